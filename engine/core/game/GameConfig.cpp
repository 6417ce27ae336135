#include "engine/core/game/GameConfig.h"

#include <cstddef>
#include <atomic>

#include "engine/core/startup/Language.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"

namespace {
// A property by its stored id (the names are the tools'); saved ones carry flag 1.
constexpr PropertyRecord GameConfigField(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset,
                               PropertyGetter getter = nullptr, PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), getter, setter, 0};
}
void GetWorldID(const void* instance, void* value) {
  *static_cast<uint32_t*>(value) = const_cast<GameplayManager*>(static_cast<const GameplayManager*>(instance))->GetWorldID();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kConfigProperties[] = {
    GameConfigField(0x1, 0x4A986682u, StringId("Language"), TypeCode::Array(ValueKind::SmallArray, ValueKind::Enum),
          offsetof(GameConfig, SupportedLanguages)),
    GameConfigField(0x1, 0x23A59D45u, StringId("Language"), TypeCode::Kind(ValueKind::Enum), offsetof(GameConfig, DefaultLanguage)),
};
PropertyRecord kFixProperties[] = {
    GameConfigField(0x1, 0x1F90885Au, ManagedObject::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference),
          offsetof(GameFix, FixObjects)),
};
// Computed: no storage, never in archives.
PropertyRecord kGameplayProperties[] = {
    GameConfigField(PropertyFlag::HasGetter, 0x6F8A5CE5u, 0, TypeCode::Kind(ValueKind::ObjectID), 0, &GetWorldID),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(GameConfig, ManagedObject, .properties = PropertyTable(kConfigProperties))
GLS_REGISTER_CLASS(GameFix, ManagedObject, .properties = PropertyTable(kFixProperties))
GLS_REGISTER_CLASS(GameplayManager, ManagedObject, .properties = PropertyTable(kGameplayProperties))

static_assert(GameConfig::kClassId == 0x2470BC89u && GameFix::kClassId == 0x2CC42429u &&
              GameplayManager::kClassId == 0x0BDED2EDu);

namespace {

constexpr uint32_t kGameConfigMaxEntries = 16383;

std::atomic<GameConfig*> g_config{nullptr};
std::atomic<GameFix*> g_fix{nullptr};
std::atomic<GameplayManager*> g_gameplay{nullptr};
GameplayManager::LastWorldQuery g_lastWorld = nullptr;

template <typename T>
void Withdraw(std::atomic<T*>& global, T* self) {
  global.compare_exchange_strong(self, nullptr);
}

template <typename T>
T* MakeCopy(Object* target) {
  return target ? dynamic_cast<T*>(target) : static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
}

void GameConfigNoInitializer(void*, uint32_t, const InitializerLevel* const*) {}

}  // namespace

// ---- GameConfig ----

GameConfig::GameConfig() { g_config.store(this); }
GameConfig::~GameConfig() {
  SupportedLanguages.Reset();
  Withdraw(g_config, this);
}
GameConfig* GameConfig::GetInstance() { return g_config.load(); }

bool GameConfig::IsSupported(uint32_t language) const {
  for (uint32_t supported : SupportedLanguages)
    if (supported == language) return true;
  return false;
}

void GameConfig::CorrectCurrentLanguage() const {
  if (!IsSupported(vortagen::GetCurrentLanguage())) vortagen::SetCurrentLanguage(DefaultLanguage);
}

bool GameConfig::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kGameConfigMaxEntries || count > EngineText::BytesLeft(reader) / 4) return false;
  SupportedLanguages.Reset();
  if (!EngineText::ResizeForLoad(SupportedLanguages, count, 0u)) return false;
  if (count && !reader.ReadU32Array(count, SupportedLanguages.Data())) return false;
  if (!reader.ReadU32(DefaultLanguage)) return false;
  CorrectCurrentLanguage();
  return true;
}

void GameConfig::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact && LinkedForm::SerializeU32List(s, SupportedLanguages, kGameConfigMaxEntries) &&
      s.SerializeNamedU32("DefaultLanguage", DefaultLanguage) && !s.StreamFailed() && s.IsReading())
    CorrectCurrentLanguage();
  s.EndObject();
}

Object* GameConfig::Clone(Object* target) const {
  GameConfig* copy = MakeCopy<GameConfig>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->SupportedLanguages.Reset();
  if (copy->SupportedLanguages.Reserve(SupportedLanguages.Count()))
    for (uint32_t language : SupportedLanguages)
      if (!copy->SupportedLanguages.PushBack(language)) break;
  copy->DefaultLanguage = DefaultLanguage;
  return copy;
}

// ---- GameFix ----

GameFix::GameFix() { g_fix.store(this); }
GameFix::~GameFix() {
  FixObjects.Reset();
  Withdraw(g_fix, this);
}
GameFix* GameFix::GetInstance() { return g_fix.load(); }

bool GameFix::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kGameConfigMaxEntries || count > EngineText::BytesLeft(reader) / 4) return false;
  FixObjects.Reset();
  if (count && !FixObjects.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr object;
    if (!BinaryReader::ReadHandle(object, reader, 0) || !FixObjects.PushBack(object)) return false;
  }
  return true;
}

void GameFix::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact)
    (void)LinkedForm::SerializeReferenceList(s, ManagedObject::kClassId, FixObjects, 0x1F90885Au,
                                             kGameConfigMaxEntries);
  s.EndObject();
}

Object* GameFix::Clone(Object* target) const {
  GameFix* copy = MakeCopy<GameFix>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->FixObjects.Reset();
  if (copy->FixObjects.Reserve(FixObjects.Count()))
    for (const SharedPtr& object : FixObjects) {
      SharedPtr* entry = copy->FixObjects.PushBack(SharedPtr());
      if (!entry) break;
      CloneContext::CopyStrongRef(*entry, object);
    }
  return copy;
}

void GameFix::Finalize() {
  if (IsFinalized()) return;
  FixObjects.Reset();
  ManagedObject::Finalize();
}

// ---- GameplayManager ----

void GameplayManager::SetLastWorldQuery(LastWorldQuery query) { g_lastWorld = query; }

GameplayManager::GameplayManager() { g_gameplay.store(this); }
GameplayManager::~GameplayManager() { Withdraw(g_gameplay, this); }
GameplayManager* GameplayManager::GetInstance() { return g_gameplay.load(); }

bool GameplayManager::SerializeProperties(BufferedReader&) {
  (void)Initializer::EnqueueForThread(Initializer::LoadLevel, this, &GameConfigNoInitializer, 0);
  return true;
}

Object* GameplayManager::Clone(Object* target) const {
  GameplayManager* copy = MakeCopy<GameplayManager>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->m_worldId = m_worldId;
  return copy;
}

void GameplayManager::Reset() { m_worldId = 0; }
bool GameplayManager::TestID(uint32_t) { return false; }

uint32_t GameplayManager::GetWorldID() {
  uint32_t id = 0;
  bool gameplay = false;
  if (!g_lastWorld || !g_lastWorld(id, gameplay) || !gameplay) return m_worldId;
  m_worldId = id;
  return m_worldId;
}
