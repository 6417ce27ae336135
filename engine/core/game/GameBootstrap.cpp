#include "engine/core/game/GameBootstrap.h"

#include <cstddef>
#include <atomic>
#include <cctype>

#include "engine/core/Engine.h"
#include "engine/core/LinkedEntryReader.h"
#include "engine/core/content/ContentManager.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/data/ContentPackage.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"

namespace {
// A property by its stored id (the names are the tools'); saved ones carry flag 1.
constexpr PropertyRecord Field(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset,
                               PropertyGetter getter = nullptr, PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), getter, setter, 0};
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kLoadInfoProperties[] = {
    Field(0x1, 0x654F240Du, 0, TypeCode::Kind(ValueKind::String), offsetof(LoadInfo, FileName)),
    Field(0x1, 0x5B6A6F41u, 0, TypeCode::Kind(ValueKind::ObjectID), offsetof(LoadInfo, ObjectID)),
};
PropertyRecord kBootstrapProperties[] = {
    Field(0x1, 0x953FD925u, StringId("MissionItem"), TypeCode::Kind(ValueKind::Handle),
          offsetof(GameBootstrap, InitialGameMission)),
    Field(0x1, 0xD87B4C49u, ManagedObject::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference),
          offsetof(GameBootstrap, GlobalObjects)),
    Field(0x1, 0x830B78C0u, LoadInfo::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
          offsetof(GameBootstrap, LoadInfos)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_STRUCT(LoadInfo, .properties = PropertyTable(kLoadInfoProperties))
GLS_REGISTER_CLASS(GameBootstrap, ManagedObject, .properties = PropertyTable(kBootstrapProperties))

static_assert(GameBootstrap::kClassId == 0xE5A83560u && LoadInfo::kClassId == 0x830B78C0u);

namespace {

std::atomic<GameBootstrap*> g_bootstrap{nullptr};
GameBootstrapLoader* g_loader = nullptr;
GameBootstrapLoader::RootSource g_rootSource = nullptr;
std::atomic<uint64_t> g_nextToken{1};

// The content manager's completion (loading thread, or the caller's): the rest of the delivery
// runs as an engine command on the main thread. The context is the loader's token, never the
// loader itself, which may be gone by then.
void OnBootstrapLoaded(void* context, const SharedPtr&) {
  const auto token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
  Engine* engine = Engine::GetInstance();
  if (!engine || !engine->GetCommands().PostCall(token, 0, 0, &GameBootstrapLoader::CompleteDelivery)) {
    const uint64_t payload[2] = {token, 0};
    GameBootstrapLoader::CompleteDelivery(payload, 0);
  }
}
void* g_rootContext = nullptr;

ManagedObject* ObjectOf(const HandleRef& handle) { return dynamic_cast<ManagedObject*>(handle.Get()); }

// Reads one entry of linked objects from the current archive; what it attached may be published.
void GameBootstrapReadEntry(uint32_t objectId) {
  LinkedEntryReader reader;
  bool consumed = false;
  const Loading::ReadArguments arguments{objectId, 0, Loading::kNoArchive, Loading::kNoTag, false};
  if (!reader.Read(arguments, &consumed))
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "GameBootstrap: entry 0x%08x gave no object\n", objectId);
  HandleManager::Instance().CommitPublications();
}

}  // namespace

LoadInfo::LoadInfo(const LoadInfo& other) : ObjectID(other.ObjectID) {
  if (other.FileName.text) EngineText::Copy(other.FileName, FileName);
}

LoadInfo& LoadInfo::operator=(const LoadInfo& other) {
  if (this == &other) return *this;
  FileName.Free();
  if (other.FileName.text) EngineText::Copy(other.FileName, FileName);
  ObjectID = other.ObjectID;
  return *this;
}

LoadInfo::~LoadInfo() { FileName.Free(); }

GameBootstrap::GameBootstrap() { g_bootstrap.store(this); }

GameBootstrap::~GameBootstrap() {
  GameBootstrap* self = this;
  g_bootstrap.compare_exchange_strong(self, nullptr);
  GlobalObjects.Reset();
  LoadInfos.Reset();
  InitialGameMission = Handle();
}

GameBootstrap* GameBootstrap::GetInstance() { return g_bootstrap.load(); }

ManagedObject* GameBootstrap::Load(uint32_t objectId, uint32_t classId) {
  Tolm::MemoryTagScope scope("::Engine::Init::GameBootstrap::Load");
  ObjectManager* objects = ObjectManager::GetInstance();
  if (!objects) return nullptr;
  if (void* found = objects->FindObject(objectId)) return dynamic_cast<ManagedObject*>(static_cast<Object*>(found));
  // The shipped start-up sets the object-store flag, so a singleton missing from the data is
  // created with its class defaults rather than looked for in the data files.
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = classes ? classes->FindClass(classId) : nullptr;
  if (!descriptor || !descriptor->create) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                        "GameBootstrap: no class 0x%08x can be created for object %u\n", classId, objectId);
    return nullptr;
  }
  Tolm::MemoryTagScope create("Create");
  void* made = objects->FindOrCreateObject(descriptor, objectId);
  auto* object = made ? dynamic_cast<ManagedObject*>(static_cast<Object*>(made)) : nullptr;
  if (!object)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "GameBootstrap: creating object %u of class 0x%08x failed\n",
                        objectId, classId);
  return object;
}

uint32_t GameBootstrap::FindObjectIDByName(const char* name) const {
  if (!name) return 0;
  for (const LoadInfo& info : LoadInfos) {
    // A record without a name would be a prefix of every name: it matches nothing instead.
    const char* stored = info.FileName.text;
    if (!stored || !*stored) continue;
    uint32_t i = 0;
    while (stored[i] && name[i] &&
           std::tolower(static_cast<unsigned char>(stored[i])) == std::tolower(static_cast<unsigned char>(name[i])))
      ++i;
    if (!stored[i]) return info.ObjectID;
  }
  return 0;
}

const char* GameBootstrap::GetFileName(uint32_t objectId) const {
  for (const LoadInfo& info : LoadInfos)
    if (info.ObjectID == objectId) return EngineText::View(info.FileName);
  return "Unknown";
}

void GameBootstrap::ForgetObject(const HandleObject* object) {
  if (!object) return;
  for (uint32_t i = 0; i < GlobalObjects.Count(); ++i) {
    if (GlobalObjects[i].Get() == object) {
      GlobalObjects.RemoveAt(i);
      return;
    }
  }
}

bool GameBootstrap::SerializeProperties(BufferedReader& reader) {
  uint32_t missionId = 0;
  if (!reader.ReadU32(missionId)) return false;
  InitialGameMission.FromId(missionId);

  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxEntries || count > EngineText::BytesLeft(reader) / 4) return false;
  GlobalObjects.Reset();
  if (count && !GlobalObjects.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr object;
    if (!BinaryReader::ReadHandle(object, reader, 0) || !GlobalObjects.PushBack(object)) return false;
  }

  if (!reader.ReadU32(count)) return false;
  // A record takes at least its length word and its id.
  if (count > kMaxEntries || count > EngineText::BytesLeft(reader) / 8) return false;
  LoadInfos.Reset();
  if (!EngineText::ResizeForLoad(LoadInfos, count, LoadInfo())) return false;
  for (LoadInfo& info : LoadInfos)
    if (!EngineText::Read(reader, info.FileName) || !reader.ReadU32(info.ObjectID)) return false;
  return true;
}

void GameBootstrap::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact) (void)SerializeStored(s);
  s.EndObject();
}

bool GameBootstrap::SerializeStored(Serializer& s) {
  if (!s.SerializeHandleValue(StringId("MissionItem"), &InitialGameMission, &kBootstrapProperties[0]) ||
      !LinkedForm::SerializeReferenceList(s, ManagedObject::kClassId, GlobalObjects, kBootstrapProperties[1].id,
                                          kMaxEntries))
    return false;
  uint32_t count = LoadInfos.Count();
  if (!s.SerializeNamedU32("Count", count) || s.StreamFailed() || count > kMaxEntries) return false;
  if (s.IsReading()) {
    LoadInfos.Reset();
    if (!EngineText::ResizeForLoad(LoadInfos, count, LoadInfo())) return false;
  }
  for (LoadInfo& info : LoadInfos)
    if (!s.SerializeStringValue(&kLoadInfoProperties[0], &info.FileName) ||
        !s.SerializeNamedU32("ObjectID", info.ObjectID) || s.StreamFailed())
      return false;
  return true;
}

bool GameBootstrap::HoldsObject(const HandleObject* object) const {
  if (!object) return false;
  for (const SharedPtr& held : GlobalObjects)
    if (held.Get() == object) return true;
  return false;
}

Object* GameBootstrap::Clone(Object* target) const {
  GameBootstrap* copy = nullptr;
  if (target) {
    copy = dynamic_cast<GameBootstrap*>(target);
  } else {
    copy = static_cast<GameBootstrap*>(ClassDetail::CreateObject<GameBootstrap>(0, nullptr));
  }
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  CloneContext::CopyWeakRef(copy->InitialGameMission, InitialGameMission);
  copy->GlobalObjects.Reset();
  if (copy->GlobalObjects.Reserve(GlobalObjects.Count()))
    for (const SharedPtr& object : GlobalObjects) {
      SharedPtr* entry = copy->GlobalObjects.PushBack(SharedPtr());
      if (!entry) break;
      CloneContext::CopyStrongRef(*entry, object);
    }
  copy->LoadInfos.Reset();
  if (copy->LoadInfos.Reserve(LoadInfos.Count()))
    for (const LoadInfo& info : LoadInfos)
      if (!copy->LoadInfos.PushBack(info)) break;
  return copy;
}

void GameBootstrap::Finalize() {
  if (IsFinalized()) return;
  GlobalObjects.Reset();
  ManagedObject::Finalize();
}

void GameBootstrapLoader::SetRootSource(RootSource source, void* context) {
  g_rootSource = source;
  g_rootContext = context;
}

GameBootstrapLoader::GameBootstrapLoader(bool deferred) {
  g_loader = this;
  Tolm::MemoryTagScope scope("::Engine::Init::GameBootstrap");
  RootPackage found;
  if (!g_rootSource || !g_rootSource(g_rootContext, found)) {
    // Reported, and the singletons are then made from their class defaults.
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "GameBootstrap: no root content package to start from\n");
    return;
  }
  m_package = found.package;
  m_packageId = found.packageId;
  ManagedObject* root = found.root;
  // The package names a bootstrap that is not in memory yet: a direct start loads it now, a
  // deferred one when the engine mode lets the content load. The reference taken first keeps
  // what the read makes.
  const bool named = !root && found.bootstrapId != 0;
  if (named) m_bootstrap.FromId(found.bootstrapId);
  if (named && !deferred) root = LoadEntry(m_bootstrap);
  auto* bootstrap = dynamic_cast<GameBootstrap*>(root);
  if (!bootstrap && !(named && deferred)) {
    if (named)
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                          "GameBootstrap: the game bootstrap 0x%08x of package 0x%08x cannot be loaded\n",
                          found.bootstrapId, m_packageId);
    else
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                          root ? "GameBootstrap: the root object of package 0x%08x is not a game bootstrap\n"
                               : "GameBootstrap: root package 0x%08x holds no game bootstrap; the singletons "
                                 "come from their class defaults\n",
                          m_packageId);
    m_bootstrap.Reset();
    return;
  }
  if (bootstrap) m_bootstrap.FromObject(bootstrap);
  // Deferred content: the singletons come with the delivered bootstrap, so references made
  // before that stay empty until the engine mode lets the content load.
  m_deferred = deferred;
  if (m_deferred)
    if (EngineSignals* signals = EngineSignals::GetInstance())
      m_subscriptions.Connect(signals->BootstrapDeliverySignal, this, &GameBootstrapLoader::OnDeliveryRequested);
}

void GameBootstrapLoader::OnDeliveryRequested() {
  if (!m_deferred || m_deliveryToken != 0) return;
  m_deliveryToken = g_nextToken.fetch_add(1);
  ContentManager* content = ContentManager::GetInstance();
  auto* package = dynamic_cast<ContentPackage*>(static_cast<ManagedObject*>(m_package.Get()));
  void* context = reinterpret_cast<void*>(static_cast<uintptr_t>(m_deliveryToken));
  if (content && content->CreateLoadRequest(&OnBootstrapLoaded, context, package, m_bootstrap, true)) return;
  // No content manager to load through, or a full queue: the bootstrap is in memory already, so
  // the delivery ends at once rather than never.
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                      "GameBootstrap: the bootstrap's load could not be queued; delivered as it is\n");
  OnBootstrapLoaded(context, m_bootstrap);
}

void GameBootstrapLoader::CompleteDelivery(const uint64_t* payload, uint64_t) {
  GameBootstrapLoader* loader = g_loader;
  if (!loader || !payload || loader->m_deliveryToken != payload[0]) return;
  // The content manager's reader takes single objects: a bootstrap stored with its singletons as
  // linked objects is read here, on the main thread, before the game hears of it.
  if (loader->m_bootstrap.IsSet() && !LoadEntry(loader->m_bootstrap))
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "GameBootstrap: the delivered bootstrap 0x%08x did not load\n",
                        loader->m_bootstrap.GetId());
  loader->OnDelivered();
  if (EngineSignals* signals = EngineSignals::GetInstance()) signals->Fire(EngineSignals::GameCreated);
}

GameBootstrapLoader::~GameBootstrapLoader() {
  m_subscriptions.Clear();
  m_bootstrap.Reset();
  m_package = Handle();
  if (g_loader == this) g_loader = nullptr;
}

GameBootstrapLoader* GameBootstrapLoader::GetInstance() { return g_loader; }

ManagedObject* GameBootstrapLoader::LoadEntry(const SharedPtr& held) {
  const uint32_t objectId = held.GetId();
  if (!held.IsSet() || objectId == 0) return nullptr;
  if (!held.Get()) {
    if (!Loading::RunOnLoader(&GameBootstrapReadEntry, objectId)) GameBootstrapReadEntry(objectId);
    Loading::WaitIdleAndCollect();
  }
  return ObjectOf(held);
}

void GameBootstrapLoader::OnDelivered() { m_deferred = false; }

GameBootstrap* GameBootstrapLoader::GetBootstrap() const { return dynamic_cast<GameBootstrap*>(m_bootstrap.Get()); }

BootstrapSingletonRef::BootstrapSingletonRef(uint32_t objectId, uint32_t classId) {
  if (GameBootstrapLoader* loader = GameBootstrapLoader::GetInstance(); loader && loader->IsDeferred()) return;
  if (ManagedObject* object = GameBootstrap::Load(objectId, classId)) m_handle.FromObject(object);
}

BootstrapSingletonRef::~BootstrapSingletonRef() {
  if (GameBootstrap* bootstrap = GameBootstrap::GetInstance()) bootstrap->ForgetObject(m_handle.Get());
  m_handle.Reset();
}

ManagedObject* BootstrapSingletonRef::Get() const { return ObjectOf(m_handle); }
