#include "engine/core/game/LocalizationManager.h"

#include <cstddef>
#include <atomic>

#include "engine/core/startup/Language.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/streams/BufferedReader.h"

namespace {
// A property by its stored id (the names are the tools'); saved ones carry flag 1.
constexpr PropertyRecord LocalizationManagerField(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset,
                               PropertyGetter getter = nullptr, PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), getter, setter, 0};
}
void GetActiveLanguage(const void* instance, void* value) {
  *static_cast<uint32_t*>(value) = static_cast<const LocalizationManager*>(instance)->GetLanguage();
}
void SetActiveLanguage(void* instance, const void* value) {
  static_cast<LocalizationManager*>(instance)->SetLanguage(*static_cast<const uint32_t*>(value));
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kLocalizationManagerPackageProperties[] = {
    LocalizationManagerField(0x1, 0x2DAD13E3u, StringId("Language"), TypeCode::Kind(ValueKind::Enum), offsetof(LocalizationPackage, Language)),
    LocalizationManagerField(0x1, 0xA07388BCu, LocalizedString::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
          offsetof(LocalizationPackage, LocalizedData)),
};
PropertyRecord kLocalizationManagerProperties[] = {
    // Computed through the current package.
    LocalizationManagerField(PropertyFlag::HasGetter | PropertyFlag::HasSetter, 0xC87FD1EBu, StringId("Language"),
          TypeCode::Kind(ValueKind::Enum), 0, &GetActiveLanguage, &SetActiveLanguage),
    LocalizationManagerField(0x1, 0x07C70223u, LocalizationPackage::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference),
          offsetof(LocalizationManager, SupportedPackages)),
    LocalizationManagerField(0, 0x224B1B3Cu, LocalizationPackage::kClassId, TypeCode::Kind(ValueKind::Reference),
          offsetof(LocalizationManager, CurrentPackage)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(LocalizationPackage, ManagedObject, .properties = PropertyTable(kLocalizationManagerPackageProperties))
GLS_REGISTER_CLASS(LocalizationManager, ManagedObject, .properties = PropertyTable(kLocalizationManagerProperties))

static_assert(LocalizationPackage::kClassId == 0x6E3C9C6Fu && LocalizationManager::kClassId == 0x4A70DE43u);

namespace {

std::atomic<LocalizationManager*> g_manager{nullptr};

void ApplyEngineLanguage(void* object, uint32_t, const InitializerLevel* const*) {
  static_cast<LocalizationManager*>(object)->SetLanguage(vortagen::GetCurrentLanguage());
}

}  // namespace

// ---- LocalizationPackage ----

bool LocalizationPackage::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(Language) || !reader.ReadU32(count)) return false;
  // A record takes its two ids and a text length.
  if (count > kMaxStrings || count > EngineText::BytesLeft(reader) / 12) return false;
  LocalizedData.Reset();
  if (!EngineText::ResizeForLoad(LocalizedData, count, LocalizedString())) return false;
  for (LocalizedString& record : LocalizedData) {
    uint32_t id = 0;
    WideSimpleString text;
    const bool ok = reader.ReadU32(id) && reader.ReadU32(record.key) && BinaryReader::ReadWideString(text, reader);
    record.id = static_cast<int32_t>(id);
    if (ok) record.Text.Assign(text.text);
    text.Free();
    if (!ok) return false;
  }
  return true;
}

Object* LocalizationPackage::Clone(Object* target) const {
  LocalizationPackage* copy =
      target ? dynamic_cast<LocalizationPackage*>(target)
             : static_cast<LocalizationPackage*>(ClassDetail::CreateObject<LocalizationPackage>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->Language = Language;
  copy->LocalizedData.Reset();
  if (copy->LocalizedData.Reserve(LocalizedData.Count()))
    for (const LocalizedString& record : LocalizedData)
      if (!copy->LocalizedData.PushBack(record)) break;
  return copy;
}

// ---- LocalizationManager ----

LocalizationManager::LocalizationManager() { g_manager.store(this); }

LocalizationManager::~LocalizationManager() {
  SupportedPackages.Reset();
  CurrentPackage.Reset();
  LocalizationManager* self = this;
  g_manager.compare_exchange_strong(self, nullptr);
}

LocalizationManager* LocalizationManager::GetInstance() { return g_manager.load(); }

LocalizationPackage* LocalizationManager::Current() const {
  return dynamic_cast<LocalizationPackage*>(CurrentPackage.Get());
}

uint32_t LocalizationManager::GetLanguage() const {
  const LocalizationPackage* current = Current();
  return current ? current->Language : 0;
}

void LocalizationManager::SetLanguage(uint32_t language) {
  if (const LocalizationPackage* current = Current(); current && current->Language == language) return;
  SharedPtr chosen;
  for (const SharedPtr& entry : SupportedPackages)
    if (auto* package = dynamic_cast<LocalizationPackage*>(entry.Get()); package && package->Language == language)
      chosen = entry;
  CurrentPackage = chosen;
  RebuildLookup();
}

void LocalizationManager::RebuildLookup() {
  m_byFirstId.clear();
  m_bySecondId.clear();
  const LocalizationPackage* current = Current();
  if (!current) return;
  for (uint32_t i = 0; i < current->LocalizedData.Count(); ++i) {
    const LocalizedString& record = current->LocalizedData[i];
    m_byFirstId.emplace(static_cast<uint32_t>(record.id), i);
    m_bySecondId.emplace(record.key, i);
  }
}

::WideString LocalizationManager::TextAt(const std::unordered_map<uint32_t, uint32_t>& table, uint32_t id) const {
  const LocalizationPackage* current = Current();
  if (!current) return ::WideString();
  auto it = table.find(id);
  if (it == table.end() || it->second >= current->LocalizedData.Count()) return ::WideString();
  return current->LocalizedData[it->second].Text;
}

::WideString LocalizationManager::GetString(uint32_t firstId) const { return TextAt(m_byFirstId, firstId); }

::WideString LocalizationManager::GetStringBySecondId(uint32_t secondId) const {
  return secondId == kNoSecondId ? ::WideString() : TextAt(m_bySecondId, secondId);
}

bool LocalizationManager::HasSecondId(uint32_t secondId) const {
  return Current() && secondId != kNoSecondId && m_bySecondId.count(secondId) != 0;
}

bool LocalizationManager::SerializeProperties(BufferedReader& reader) {
  uint32_t language = 0;
  if (!reader.ReadU32(language)) return false;
  SetLanguage(language);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxPackages || count > EngineText::BytesLeft(reader) / 4) return false;
  SupportedPackages.Reset();
  if (count && !SupportedPackages.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr package;
    if (!BinaryReader::ReadHandle(package, reader, 0) || !SupportedPackages.PushBack(package)) return false;
  }
  // The packages may be linked only when the load ends: the engine's language is applied then,
  // or now when no load queue is open.
  if (!Initializer::EnqueueForThread(Initializer::LoadLevel, this, &ApplyEngineLanguage, 0))
    SetLanguage(vortagen::GetCurrentLanguage());
  return true;
}

Object* LocalizationManager::Clone(Object* target) const {
  LocalizationManager* copy =
      target ? dynamic_cast<LocalizationManager*>(target)
             : static_cast<LocalizationManager*>(ClassDetail::CreateObject<LocalizationManager>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->SupportedPackages.Reset();
  if (copy->SupportedPackages.Reserve(SupportedPackages.Count()))
    for (const SharedPtr& package : SupportedPackages) {
      SharedPtr* entry = copy->SupportedPackages.PushBack(SharedPtr());
      if (!entry) break;
      CloneContext::CopyStrongRef(*entry, package);
    }
  CloneContext::CopyStrongRef(copy->CurrentPackage, CurrentPackage);
  copy->RebuildLookup();
  return copy;
}

void LocalizationManager::Finalize() {
  if (IsFinalized()) return;
  SupportedPackages.Reset();
  CurrentPackage.Reset();
  m_byFirstId.clear();
  m_bySecondId.clear();
  ManagedObject::Finalize();
}
