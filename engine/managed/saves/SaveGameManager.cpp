#include "engine/managed/saves/SaveGameManager.h"

#include <utility>

#include "engine/core/engine/EngineSignals.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/saves/SaveGameCodec.h"
#include "engine/managed/saves/SaveLoadManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(SaveGameManager, ManagedObject, .flags = 0x21)
static_assert(SaveGameManager::kClassId == 0xAF8133E7u);

namespace {
SaveGameManager* g_manager = nullptr;
SaveGameManager::ResetRequester g_resetRequester = nullptr;

void Destroy(SaveGame*& saveGame) {
  if (!saveGame) return;
  saveGame->Finalize();
  delete std::exchange(saveGame, nullptr);
}

std::unique_ptr<SaveGameCodec> NewCodec() { return std::make_unique<SaveGameCodec>(); }

void RequestReset() {
  if (g_resetRequester) g_resetRequester();
}

template <typename T>
T* NewRequest() {
  return static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
}

// An owning reference that keeps the request after the queue lets it go; it also gives the request
// its object id.
template <typename T>
TypedSharedPtr<T> Keep(T* request) {
  TypedSharedPtr<T> reference;
  reference.FromObject(request);
  return reference;
}
}  // namespace

SaveGameManager::SaveGameManager() { g_manager = this; }

SaveGameManager::~SaveGameManager() {
  Disconnect();
  Destroy(m_snapshot);
  Destroy(m_current);
  templateSaveGame.Reset();
  gameOptionsSave.Reset();
  if (Engine::SaveGame::GetService() == &m_service) Engine::SaveGame::Install(nullptr);
  if (g_manager == this) g_manager = nullptr;
}

void SaveGameManager::InstallAsEngineService() { Engine::SaveGame::Install(&m_service); }

bool SaveGameManager::EngineService::RequestLoad(bool fromFile, bool reset) {
  const bool file = m.RequestLoad(fromFile, reset).Get() != nullptr;
  return !fromFile || file;
}

bool SaveGameManager::EngineService::SaveGameOptions() { return m.SaveGameOptions().Get() != nullptr; }

SaveGameManager* SaveGameManager::GetInstance() { return g_manager; }
void SaveGameManager::SetResetRequester(ResetRequester requester) { g_resetRequester = requester; }

SaveGame* SaveGameManager::CloneOf(const SaveGame& source) {
  CloneScope::Begin();
  SaveGame* copy = source.CloneSaveGame().release();
  CloneScope::End();
  return copy;
}

void SaveGameManager::Finalize() {
  Disconnect();
  if (m_snapshot) m_snapshot->Finalize();
  if (m_current) m_current->Finalize();
  templateSaveGame.Reset();
  gameOptionsSave.Reset();
  ManagedObject::Finalize();
}

Object* SaveGameManager::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<SaveGameManager*>(target)
                      : static_cast<SaveGameManager*>(ClassDetail::CreateObject<SaveGameManager>(0, nullptr));
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  if (copy == this) return copy;
  Destroy(copy->m_snapshot);
  Destroy(copy->m_current);
  if (m_snapshot) copy->m_snapshot = CloneOf(*m_snapshot);
  if (m_current) copy->m_current = CloneOf(*m_current);
  copy->templateSaveGame = templateSaveGame;
  copy->gameOptionsSave = gameOptionsSave;
  // The copy is not the published instance.
  if (g_manager == copy) g_manager = const_cast<SaveGameManager*>(this);
  return copy;
}

void SaveGameManager::InitAfterLoad(uint32_t flag) {
  if (flag == 0 && !m_current) {
    if (SaveGame* source = templateSaveGame.GetIfLoaded()) CreateCurrentFromTemplate(*source);
  }
  Connect();
}

void SaveGameManager::InitAfterLoadStep(uint32_t mode, const InitializerLevel* const*) { InitAfterLoad(mode); }

void SaveGameManager::Connect() {
  if (m_connected) return;
  m_connected = LoadingService::AddLoadedDataCallback(&SaveGameManager::OnLoadedData, this);
  if (EngineSignals* signals = EngineSignals::GetInstance())
    signals->Hook(EngineSignals::GameCreated, &SaveGameManager::OnGameCreated, this);
}

void SaveGameManager::Disconnect() {
  if (m_connected) LoadingService::RemoveLoadedDataCallback(&SaveGameManager::OnLoadedData, this);
  m_connected = false;
  if (EngineSignals* signals = EngineSignals::GetInstance())
    signals->Unhook(EngineSignals::GameCreated, &SaveGameManager::OnGameCreated, this);
}

// The loader hands over each managed object it has read.
void SaveGameManager::OnLoadedData(void* object, void* self) {
  if (object) static_cast<SaveGameManager*>(self)->OnObjectLoaded(static_cast<ManagedObject*>(object));
}

void SaveGameManager::OnGameCreated(void* self, uint64_t) { static_cast<SaveGameManager*>(self)->Activate(); }

namespace {
// An object id read as an owning reference to a save game; an id naming another class is refused.
bool ReadSaveGameReference(BufferedReader& reader, TypedSharedPtr<SaveGame>& reference) {
  uint32_t id = 0;
  if (!reader.ReadU32(id)) return false;
  // A live object of another class under the id is refused before a reference to it is taken.
  ObjectManager* objects = ObjectManager::GetInstance();
  const auto* object = static_cast<const Object*>(objects && id ? objects->FindObject(id) : nullptr);
  if (object && !dynamic_cast<const SaveGame*>(object)) return false;
  reference.FromId(id);
  return true;
}
}  // namespace

bool SaveGameManager::SerializeProperties(BufferedReader& reader) {
  if (auto* load = static_cast<LoadContext*>(reader.context))
    load->initializers.Enqueue<&SaveGameManager::InitAfterLoadStep>(Initializer::LoadLevel, this, Initializer::kModeRead);
  return ReadSaveGameReference(reader, templateSaveGame) && ReadSaveGameReference(reader, gameOptionsSave);
}

void SaveGameManager::SetTemplateSaveGame(const TypedSharedPtr<SaveGame>& reference) {
  templateSaveGame = reference;
  if (SaveGame* source = templateSaveGame.Get()) CreateCurrentFromTemplate(*source);
  else Destroy(m_current);
}

void SaveGameManager::SetGameOptions(const TypedSharedPtr<SaveGame>& reference) { gameOptionsSave = reference; }

void SaveGameManager::CreateCurrentFromTemplate(const SaveGame& source) {
  Destroy(m_current);
  m_current = CloneOf(source);
}

void SaveGameManager::OnObjectLoaded(Object* object) {
  if (!m_current || !object) return;
  const ClassDescriptor* info = object->GetClassInfo();
  if (info && (info->flags & kSavedClassFlag)) m_current->AddObject(object);
  uint32_t index = 0;
  if (m_current->FindRecord(object, &index)) m_current->Record(index).Restore();
}

void SaveGameManager::OnObjectUnLoaded(Object* object) {
  uint32_t index = 0;
  if (m_current && object && m_current->FindRecord(object, &index)) m_current->Record(index).Capture();
}

void SaveGameManager::AddObject(Object* object) {
  if (SaveGame* source = templateSaveGame.Get()) source->AddObject(object);
  if (m_current) m_current->AddObject(object);
}

void SaveGameManager::AddGameOptionsObject(Object* object) {
  if (SaveGame* options = gameOptionsSave.Get()) options->AddObject(object);
}

void SaveGameManager::BeginSave(bool write) {
  if (m_busy && m_saveStep != 0)
    while (m_busy) StepSave();
  m_busy = 1;
  m_saveStep = 0;
  // Saving to storage is always possible on this platform.
  m_writeRequested |= write ? 1 : 0;
  const auto listeners = m_saveStarted;
  for (const auto& listener : listeners) listener();
}

void SaveGameManager::StepSave() {
  switch (m_saveStep) {
    case 0:
      if (m_current) m_current->CaptureAll();
      break;
    case 1:
      ReleaseSnapshot();
      break;
    case 2:
      if (m_current) m_snapshot = CloneOf(*m_current);
      break;
    case 3:
      if (m_writeRequested) {
        if (m_current) SaveToFile(CloneOf(*m_current));
        else ReportSaveFailed(nullptr);
        m_writeRequested = 0;
      }
      m_busy = 0;
      break;
    default:
      break;
  }
  ++m_saveStep;
}

void SaveGameManager::Update() {
  if (!m_active) return;
  if (m_busy) StepSave();
}

void SaveGameManager::SaveToFile(SaveGame* saveGame) {
  SaveLoadManager* queue = SaveLoadManager::GetInstance();
  std::unique_ptr<SaveGameCodec> codec = NewCodec();
  if (!m_enabled || !queue || !codec || !saveGame) {
    // Refused: the copy goes, and the game hears of it.
    Destroy(saveGame);
    ReportSaveFailed(nullptr);
    return;
  }
  SaveRequest* request = NewRequest<SaveRequest>();
  request->codec = std::move(codec);
  request->objectToEncode = saveGame;
  request->AddCompletionCallback({&SaveGameManager::OnSaveCompleted, this});
  if (!queue->Submit(request)) {
    Destroy(saveGame);
    DestroyManagedObject(request);
    ReportSaveFailed(nullptr);
  }
}

// A request can outlive the manager that made it (the queue finishes saves at shutdown): its
// callbacks reach the manager only while it is still the published one.
SaveGameManager* SaveGameManager::LiveManager(void* self) {
  return self != nullptr && self == g_manager ? static_cast<SaveGameManager*>(self) : nullptr;
}

void SaveGameManager::OnSaveCompleted(void* self, IORequest& request) {
  auto* save = dynamic_cast<SaveRequest*>(&request);
  if (!save) return;
  // The copy goes whether or not its manager is still there.
  SaveGame* carried = dynamic_cast<SaveGame*>(save->objectToEncode);
  save->objectToEncode = nullptr;
  Destroy(carried);
  SaveGameManager* manager = LiveManager(self);
  if (manager && save->GetStatus() != SaveLoadStatus_Success) manager->ReportSaveFailed(save);
}

void SaveGameManager::ReportSaveFailed(IORequest* request) {
  const auto listeners = m_saveFailed;
  for (const auto& listener : listeners) listener(request);
}

TypedSharedPtr<LoadRequest> SaveGameManager::LoadFromFile() {
  SaveLoadManager* queue = SaveLoadManager::GetInstance();
  std::unique_ptr<SaveGameCodec> codec = NewCodec();
  if (!m_enabled || !queue || !codec) return {};
  LoadRequest* request = NewRequest<LoadRequest>();
  request->createObject = 1;
  request->secondLoadFlag = 0;
  request->codec = std::move(codec);
  request->objectId = kLoadObjectId;
  request->AddCompletionCallback({&SaveGameManager::OnLoadCompleted, this});
  TypedSharedPtr<LoadRequest> reference = Keep(request);
  if (!queue->Submit(request)) return {};
  return reference;
}

TypedSharedPtr<LoadRequest> SaveGameManager::RequestLoad(bool fromFile, bool resetAfterLoad) {
  m_loadFromFile |= fromFile ? 1 : 0;
  m_loadRequested = 1;
  m_resetAfterLoad = resetAfterLoad ? 1 : 0;
  if (fromFile) {
    TypedSharedPtr<LoadRequest> request = LoadFromFile();
    // No request could be made: nothing will ever complete this load.
    if (!request.Get()) ClearLoadRequest();
    return request;
  }
  RequestReset();
  return {};
}

void SaveGameManager::OnLoadCompleted(void* self, IORequest& request) {
  SaveGameManager* manager = LiveManager(self);
  if (!manager) return;
  auto* load = dynamic_cast<LoadRequest*>(&request);
  if (!load || load->GetStatus() != SaveLoadStatus_Success) {
    // A failed load leaves everything as it was, and no load pending.
    manager->ClearLoadRequest();
    return;
  }
  manager->ReleaseSnapshot();
  OwnedObject loaded = load->TakeLoadedObject();
  auto* saveGame = dynamic_cast<SaveGame*>(loaded.get());
  if (!saveGame) {
    manager->ClearLoadRequest();
    return;
  }
  manager->m_snapshot = CloneOf(*saveGame);
  loaded.reset();
  if (manager->m_resetAfterLoad) RequestReset();
  const auto listeners = manager->m_saveGameLoaded;
  for (const auto& listener : listeners) listener(manager->m_snapshot);
}

void SaveGameManager::ApplyLoadedSaveGame() {
  if (!m_loadRequested || !m_snapshot) return;
  if (m_busy && m_saveStep != 0)
    while (m_busy) StepSave();
  m_snapshot->RestoreAll();
  if (m_current) m_snapshot->CopyValuesTo(*m_current);
}

void SaveGameManager::ClearLoadRequest() {
  m_loadRequested = 0;
  m_loadFromFile = 0;
  m_resetAfterLoad = 0;
}

void SaveGameManager::ReleaseSnapshot() { Destroy(m_snapshot); }

TypedSharedPtr<SaveRequest> SaveGameManager::SaveGameOptions() {
  SaveLoadManager* queue = SaveLoadManager::GetInstance();
  SaveGame* options = gameOptionsSave.Get();
  if (!m_enabled || !queue || !options) {
    ReportSaveFailed(nullptr);
    return {};
  }
  std::unique_ptr<SaveGameCodec> codec = NewCodec();
  if (!codec) {
    ReportSaveFailed(nullptr);
    return {};
  }
  options->CaptureAll();
  SaveRequest* request = NewRequest<SaveRequest>();
  request->SetProfileFile(true);
  request->codec = std::move(codec);
  // The thread encodes a copy: the options object stays free to change on the frame thread.
  request->objectToEncode = CloneOf(*options);
  request->AddCompletionCallback({&SaveGameManager::OnGameOptionsSaved, this});
  TypedSharedPtr<SaveRequest> reference = Keep(request);
  if (!queue->Submit(request)) {
    OnGameOptionsSaved(this, *request);
    return {};
  }
  return reference;
}

void SaveGameManager::OnGameOptionsSaved(void* self, IORequest& request) {
  // The copy is disposed of, and a failure reported, exactly as for the progress file.
  OnSaveCompleted(self, request);
}

void SaveGameManager::LoadGameOptions() {
  SaveLoadManager* queue = SaveLoadManager::GetInstance();
  if (!m_enabled || !queue) return;
  std::unique_ptr<SaveGameCodec> codec = NewCodec();
  if (!codec) return;
  LoadRequest* request = NewRequest<LoadRequest>();
  request->SetProfileFile(true);
  request->codec = std::move(codec);
  request->objectId = kLoadObjectId;
  request->AddCompletionCallback({&SaveGameManager::OnGameOptionsLoaded, this});
  if (!queue->Submit(request)) DestroyManagedObject(request);
}

void SaveGameManager::OnGameOptionsLoaded(void* /*self*/, IORequest& request) {
  auto* load = dynamic_cast<LoadRequest*>(&request);
  if (!load || load->GetStatus() != SaveLoadStatus_Success) return;
  OwnedObject loaded = load->TakeLoadedObject();
  if (auto* saveGame = dynamic_cast<SaveGame*>(loaded.get())) saveGame->RestoreAll();
}

void SaveGameManager::AddSaveStartedListener(std::function<void()> listener) {
  m_saveStarted.push_back(std::move(listener));
}
void SaveGameManager::AddSaveGameLoadedListener(std::function<void(SaveGame*)> listener) {
  m_saveGameLoaded.push_back(std::move(listener));
}
void SaveGameManager::AddSaveFailedListener(std::function<void(IORequest*)> listener) {
  m_saveFailed.push_back(std::move(listener));
}
