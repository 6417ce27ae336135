#include "engine/managed/saves/SaveGameManager.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/saves/SaveDevice.h"
#include "engine/managed/saves/SaveGameCodec.h"
#include "engine/managed/saves/SaveLoadManager.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "engine/serialization/LoadingService.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/common/TempFolder.h"
#include "tests/engine/PropertyTestSupport.h"

// A persistent object with two saved properties and one that is not saved.
class SgmRider : public ManagedObject {
  GLS_CLASS(SgmRider)
  float score = 0;
  int32_t lives = 0;
  uint32_t unsaved = 0;
};

namespace SaveGameManagerTestFile {
constexpr uint32_t kSaved = SaveGameObject::kSaveFlag | 0x1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kRiderProperties[] = {
    MakeProperty(kSaved, "Score", 0, TypeCode::Kind(ValueKind::Float), offsetof(SgmRider, score)),
    MakeProperty(kSaved, "Lives", 0, TypeCode::Kind(ValueKind::S32), offsetof(SgmRider, lives)),
    MakeProperty(0x1, "Unsaved", 0, TypeCode::Kind(ValueKind::U32), offsetof(SgmRider, unsaved)),
};
#pragma GCC diagnostic pop
}  // namespace SaveGameManagerTestFile
using namespace SaveGameManagerTestFile;  // names above stay visible to the rest of this file
GLS_REGISTER_CLASS(SgmRider, ManagedObject, .properties = PropertyTable(SaveGameManagerTestFile::kRiderProperties))

namespace SaveGameManagerTestFile {

using Bytes = std::vector<uint8_t>;

int g_resets = 0;
void CountReset() { ++g_resets; }

class SaveGameManagerTest : public PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    classes.RegisterClass(SaveGameObject::GetStaticDescriptor());
    classes.RegisterClass(SaveGame::GetStaticDescriptor());
    classes.RegisterClass(SgmRider::GetStaticDescriptor());
    classes.Validate();
    g_resets = 0;
    device = std::make_unique<SaveDevice>(folder.File("glissandor"));
    ASSERT_TRUE(device->IsReady());
    queue = std::make_unique<SaveLoadManager>(nullptr);
    SaveGameManager::SetResetRequester(&CountReset);
    manager = Make<SaveGameManager>();
    manager->AddSaveFailedListener([this](IORequest* request) { failures.push_back(request); });
  }
  void TearDown() override {
    queue.reset();
    HandleManager::Instance().ProcessDestructionQueue();
    PropertyFixture::TearDown();
    SaveGameManager::SetResetRequester(nullptr);
    device.reset();
  }

  // Runs the queue until it is idle (at most 20 frames), waiting for the thread, never sleeping.
  void Pump() {
    for (int frame = 0; frame < 20 && !queue->IsIdle(); ++frame) {
      ASSERT_TRUE(queue->WaitForSerialization(5000));
      queue->Update();
    }
    EXPECT_TRUE(queue->IsIdle());
  }
  Bytes ReadSave(const char* name) {
    std::ifstream in(folder.File(std::string("glissandor/saves/") + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TypedSharedPtr<SaveGame> Reference(SaveGame* saveGame) {
    TypedSharedPtr<SaveGame> reference;
    reference.FromObject(saveGame);
    return reference;
  }
  // A template that records the given objects.
  TypedSharedPtr<SaveGame> Template(std::initializer_list<Object*> objects) {
    SaveGame* saveGame = Make<SaveGame>();
    for (Object* object : objects) saveGame->AddObject(object);
    return Reference(saveGame);
  }

  TempFolder folder{"gls-sgm"};
  std::unique_ptr<SaveDevice> device;
  std::unique_ptr<SaveLoadManager> queue;
  SaveGameManager* manager = nullptr;
  std::vector<IORequest*> failures;
};

TEST_F(SaveGameManagerTest, FourFrameSaveWritesTheEmptySaveOnTheFourthFrame) {
  manager->SetTemplateSaveGame(Template({}));
  ASSERT_NE(manager->GetCurrentSaveGame(), nullptr);
  Engine::SaveGame::Install(nullptr);
  manager->InstallAsEngineService();
  manager->Activate();
  Engine::SaveGame::BeginSave(true);
  EXPECT_TRUE(manager->IsBusy());
  // The engine's switch holds the steps back.
  Engine::SetSaveGameUpdate(false);
  Engine::SaveGame::Update();
  EXPECT_EQ(manager->GetSaveStep(), 0u);
  Engine::SetSaveGameUpdate(true);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    Engine::SaveGame::Update();
    EXPECT_EQ(manager->GetSaveStep(), frame + 1);
    EXPECT_EQ(queue->GetWaitingCount(), 0u) << frame;
  }
  EXPECT_NE(manager->GetSnapshot(), nullptr);  // taken in the third frame
  Engine::SaveGame::Update();
  EXPECT_FALSE(manager->IsBusy());
  EXPECT_EQ(queue->GetWaitingCount(), 1u);
  Pump();
  const Bytes expected = {0x00, 0x00, 0x00, 0x0E, 0x12, 0x34, 0xFE, 0xDC, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(ReadSave("DEFAULT.SAV"), expected);
  EXPECT_TRUE(failures.empty());
  Engine::SaveGame::Install(nullptr);
}

TEST_F(SaveGameManagerTest, LoadFromFileThenTheResetStepRestoresLiveValues) {
  SgmRider* rider = Make<SgmRider>();
  rider->score = 5;
  rider->lives = 3;
  manager->SetTemplateSaveGame(Template({rider}));
  manager->Activate();
  manager->BeginSave(true);
  for (int frame = 0; frame < 4; ++frame) manager->Update();
  Pump();
  ASSERT_EQ(ReadSave("DEFAULT.SAV").size() > 14, true);

  rider->score = 1;
  rider->lives = 0;
  rider->unsaved = 42;
  TypedSharedPtr<LoadRequest> load = manager->RequestLoad(true, true);
  ASSERT_NE(load.Get(), nullptr);
  EXPECT_TRUE(manager->IsLoadRequested());
  Pump();
  EXPECT_EQ(load.Get()->GetStatus(), SaveLoadStatus_Success);
  EXPECT_EQ(g_resets, 1);
  ASSERT_NE(manager->GetSnapshot(), nullptr);
  EXPECT_EQ(rider->score, 1.0f);  // nothing changes before the reset step
  // The engine's reset step.
  manager->ApplyLoadedSaveGame();
  manager->ClearLoadRequest();
  EXPECT_EQ(rider->score, 5.0f);
  EXPECT_EQ(rider->lives, 3);
  EXPECT_EQ(rider->unsaved, 42u);
  EXPECT_FALSE(manager->IsLoadRequested());
  // The current save game took the loaded values too: a capture-free save writes them.
  rider->score = 9;
  manager->GetCurrentSaveGame()->Restore(rider);
  EXPECT_EQ(rider->score, 5.0f);
}

// The program's wiring: the engine object owns the queue and updates it each frame, the frame
// steps the save, and a completed load's full reset applies the save before the worlds return.
TEST_F(SaveGameManagerTest, EngineFramesSaveAndTheirResetAppliesALoadedSave) {
  queue.reset();
  // No device published: the engine's queue makes one in the user's data folder for its first
  // request.
  device.reset();
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = xdg ? xdg : "";
  setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
  SaveLoadManager::InstallInEngine();
  EngineInitializationParams params;
  params.primaryModeFlag = 1;
  ASSERT_TRUE(Engine::Initialize(params));
  Engine* engine = Engine::GetInstance();
  SaveLoadManager* owned = SaveLoadManager::GetInstance();
  ASSERT_NE(owned, nullptr);
  const auto frames = [&](int most, auto done) {
    for (int frame = 0; frame < most && !done(); ++frame) {
      ASSERT_TRUE(owned->WaitForSerialization(5000));
      engine->RunFrame();
    }
  };

  SgmRider* rider = Make<SgmRider>();
  rider->score = 5;
  rider->lives = 3;
  manager->SetTemplateSaveGame(Template({rider}));
  manager->InstallAsEngineService();
  manager->Activate();
  Engine::SaveGame::BeginSave(true);
  frames(20, [&] { return !manager->IsBusy() && owned->IsIdle(); });
  EXPECT_GT(ReadSave("DEFAULT.SAV").size(), 14u);

  rider->score = 1;
  rider->lives = 0;
  EXPECT_TRUE(Tolm::RegularFileExists(folder.File("glissandor/saves/DEFAULT.SAV").c_str()));
  ASSERT_TRUE(Engine::SaveGame::RequestLoad(true, true));
  frames(20, [&] { return !manager->IsLoadRequested(); });
  EXPECT_FALSE(manager->IsLoadRequested());
  EXPECT_FALSE(engine->GetFrameState().IsEngineResetPending());
  EXPECT_EQ(rider->score, 5.0f);
  EXPECT_EQ(rider->lives, 3);
  EXPECT_TRUE(failures.empty());

  Engine::Teardown();
  EXPECT_EQ(SaveLoadManager::GetInstance(), nullptr);
  EXPECT_EQ(SaveDevice::Get(), nullptr);
  Engine::SaveGame::SetQueueMaker(nullptr);
  Engine::SaveGame::Install(nullptr);
  if (xdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// Enumerating lists the files of the extension with their entry texts; a folder that does not
// exist is an empty list, and still a success.
TEST_F(SaveGameManagerTest, EnumerateListsTheFolderThroughTheQueue) {
  const char byte = 1;
  for (const char* name : {"0000000B_a.REP", "00000002_b.REP", "notes.txt"})
    ASSERT_EQ(SaveGameWriter::WriteFile("save", "replays", name, &byte, 1), SaveLoadError_None);
  const auto enumerate = [&](const char* directory) {
    auto* request = static_cast<EnumerateRequest*>(ClassDetail::CreateObject<EnumerateRequest>(0, nullptr));
    request->saveDirectory = directory;
    request->extension = "REP";
    TypedSharedPtr<EnumerateRequest> keep;
    keep.FromObject(request);
    EXPECT_TRUE(queue->Submit(request));
    Pump();
    EXPECT_EQ(request->GetStatus(), SaveLoadStatus_Success);
    return keep;
  };
  TypedSharedPtr<EnumerateRequest> listed = enumerate("replays");
  ASSERT_EQ(listed.Get()->results.size(), 2u);
  EXPECT_EQ(listed.Get()->results[0].fileName, "00000002_b.REP");
  EXPECT_EQ(listed.Get()->results[1].fileName, "0000000B_a.REP");
  EXPECT_FALSE(listed.Get()->results[0].displayText.empty());
  EXPECT_TRUE(enumerate("missing").Get()->results.empty());
}

// Read from data: two save-game references by id (another class under an id is refused); after the
// load the manager follows the loader's objects and turns active when the game is created.
TEST_F(SaveGameManagerTest, ReadFromDataThenFollowsLoadedObjectsAndTheGameStart) {
  StreamTest::ItemSource items;
  SaveGame* templateSave = Make<SaveGame>();
  SaveGame* options = Make<SaveGame>();
  // The manager's references own these two: they go when it lets them go.
  std::erase_if(made, [&](ManagedObject* o) { return o == templateSave || o == options; });
  SgmRider* rider = Make<SgmRider>();
  rider->score = 5;
  templateSave->AddObject(rider);
  const auto idOf = [&](ManagedObject* o) { return objects.FindObjectID(o); };
  const auto stream = [&](uint32_t a, uint32_t b) {
    RecordStream::Bytes bytes;
    RecordStream::U32(bytes, a);
    RecordStream::U32(bytes, b);
    return bytes;
  };
  const auto read = [&](const RecordStream::Bytes& bytes) {
    return RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return manager->SerializeProperties(r); });
  };
  ASSERT_TRUE(read(stream(idOf(templateSave), idOf(options))));
  EXPECT_EQ(manager->templateSaveGame.Get(), templateSave);
  EXPECT_EQ(manager->gameOptionsSave.Get(), options);
  EXPECT_FALSE(read(stream(idOf(rider), idOf(options))));
  EXPECT_FALSE(read(stream(idOf(templateSave), idOf(rider))));
  EXPECT_EQ(manager->templateSaveGame.Get(), templateSave);
  EXPECT_EQ(manager->gameOptionsSave.Get(), options);
  EXPECT_FALSE(read(RecordStream::Bytes{1, 2, 3}));
  EXPECT_EQ(manager->templateSaveGame.Get(), templateSave);

  EngineSignals signals;
  manager->InitAfterLoad(0);
  ASSERT_NE(manager->GetCurrentSaveGame(), nullptr);
  EXPECT_TRUE(manager->IsConnected());
  manager->InitAfterLoad(0);  // one connection of each kind
  rider->score = 1;
  LoadingService::InvokeLoadedDataCallbacks(static_cast<ManagedObject*>(rider));
  EXPECT_EQ(rider->score, 5.0f);  // a loaded object takes the values the current save game holds
  EXPECT_EQ(signals.Count(EngineSignals::GameCreated), 1u);
  manager->BeginSave(false);
  manager->Update();
  EXPECT_EQ(manager->GetSaveStep(), 0u);  // not active before the game exists
  signals.Fire(EngineSignals::GameCreated);
  manager->Update();
  EXPECT_EQ(manager->GetSaveStep(), 1u);
  manager->Finalize();
  EXPECT_FALSE(manager->IsConnected());
  EXPECT_EQ(signals.Count(EngineSignals::GameCreated), 0u);
  rider->score = 1;
  LoadingService::InvokeLoadedDataCallbacks(static_cast<ManagedObject*>(rider));
  EXPECT_EQ(rider->score, 1.0f);
}

// Requests a manager submitted still finish after it is gone: the save is written and its copy
// freed, a load completes without reaching the manager.
TEST_F(SaveGameManagerTest, RequestsOutliveTheirManager) {
  SgmRider* rider = Make<SgmRider>();
  rider->score = 4;
  {
    // The manager's reference owns the template: it goes with the manager.
    TypedSharedPtr<SaveGame> reference = Template({rider});
    std::erase(made, static_cast<ManagedObject*>(reference.Get()));
    manager->SetTemplateSaveGame(reference);
  }
  manager->Activate();
  manager->BeginSave(true);
  for (int frame = 0; frame < 4; ++frame) manager->Update();
  TypedSharedPtr<LoadRequest> load = manager->RequestLoad(true, true);
  ASSERT_NE(load.Get(), nullptr);
  ASSERT_EQ(queue->GetWaitingCount(), 2u);
  Destroy(manager);
  manager = nullptr;
  Pump();
  EXPECT_GT(ReadSave("DEFAULT.SAV").size(), 14u);
  EXPECT_EQ(load.Get()->GetStatus(), SaveLoadStatus_Success);
  EXPECT_EQ(g_resets, 0);
  EXPECT_TRUE(failures.empty());
}

TEST_F(SaveGameManagerTest, OptionsFileRoundTripsFromACopyTakenAtSubmission) {
  SgmRider* options = Make<SgmRider>();
  SaveGame* optionsSave = Make<SaveGame>();
  manager->SetGameOptions(Reference(optionsSave));
  manager->AddGameOptionsObject(options);
  options->lives = 7;
  TypedSharedPtr<SaveRequest> save = manager->SaveGameOptions();
  ASSERT_NE(save.Get(), nullptr);
  EXPECT_EQ(save.Get()->GetFilename(), "OPTIONS.DAT");
  EXPECT_NE(save.Get()->objectToEncode, optionsSave);  // the thread encodes a copy
  options->lives = 8;
  optionsSave->CaptureAll();  // the live options move on while the request waits
  Pump();
  EXPECT_EQ(save.Get()->GetStatus(), SaveLoadStatus_Success);
  EXPECT_EQ(save.Get()->objectToEncode, nullptr);  // the copy is gone
  EXPECT_FALSE(ReadSave("OPTIONS.DAT").empty());
  options->lives = 0;
  manager->LoadGameOptions();
  Pump();
  EXPECT_EQ(options->lives, 7);
}

TEST_F(SaveGameManagerTest, FailedLoadsAndRefusedOrFailedSavesChangeNothingAndAreReported) {
  SgmRider* rider = Make<SgmRider>();
  manager->SetTemplateSaveGame(Template({rider}));
  manager->Activate();

  // A missing file: the load fails, no reset, nothing left requested.
  TypedSharedPtr<LoadRequest> missing = manager->RequestLoad(true, true);
  Pump();
  EXPECT_EQ(missing.Get()->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(missing.Get()->GetError(), static_cast<uint32_t>(SaveLoadError_NoSaveExists));
  EXPECT_FALSE(manager->IsLoadRequested());
  EXPECT_EQ(manager->GetSnapshot(), nullptr);
  EXPECT_EQ(g_resets, 0);

  // A damaged file: refused by the codec, same outcome.
  {
    std::ofstream out(folder.File("glissandor/saves/DEFAULT.SAV"), std::ios::binary);
    out << "not a save game";
  }
  TypedSharedPtr<LoadRequest> damaged = manager->RequestLoad(true, true);
  Pump();
  EXPECT_EQ(damaged.Get()->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_FALSE(manager->IsLoadRequested());
  EXPECT_EQ(manager->GetSnapshot(), nullptr);

  // A write that fails (the folder is a file) is reported with its request.
  std::filesystem::remove_all(folder.File("glissandor/saves"));
  { std::ofstream blocker(folder.File("glissandor/saves")); }
  manager->BeginSave(true);
  for (int frame = 0; frame < 4; ++frame) manager->Update();
  Pump();
  ASSERT_EQ(failures.size(), 1u);
  ASSERT_NE(failures[0], nullptr);
  EXPECT_EQ(failures[0]->GetStatus(), SaveLoadStatus_Failed);

  // Disabled: file saves are refused and reported, loads are not requested.
  failures.clear();
  manager->SetSavingEnabled(false);
  manager->BeginSave(true);
  for (int frame = 0; frame < 4; ++frame) manager->Update();
  EXPECT_EQ(queue->GetWaitingCount(), 0u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], nullptr);
  EXPECT_EQ(manager->RequestLoad(true, true).Get(), nullptr);
  EXPECT_FALSE(manager->IsLoadRequested());
  EXPECT_EQ(manager->SaveGameOptions().Get(), nullptr);
}

TEST_F(SaveGameManagerTest, NewSaveFinishesOrRestartsTheOneInProgress) {
  manager->SetTemplateSaveGame(Template({}));
  manager->Activate();
  // Past step 0: the earlier save (with its file write) completes at once, then a fresh one starts.
  manager->BeginSave(true);
  manager->Update();
  manager->Update();
  ASSERT_EQ(manager->GetSaveStep(), 2u);
  manager->BeginSave(false);
  EXPECT_EQ(queue->GetWaitingCount(), 1u);
  EXPECT_TRUE(manager->IsBusy());
  EXPECT_EQ(manager->GetSaveStep(), 0u);
  EXPECT_FALSE(manager->IsWriteRequested());
  // Still at step 0: the save restarts and keeps its write request, so the file is written once.
  manager->BeginSave(true);
  manager->BeginSave(false);
  EXPECT_TRUE(manager->IsWriteRequested());
  for (int frame = 0; frame < 4; ++frame) manager->Update();
  EXPECT_EQ(queue->GetWaitingCount(), 2u);
  Pump();
  // A reload from the checkpoint without a snapshot still asks for the reset; applying it does
  // nothing.
  manager->ReleaseSnapshot();
  EXPECT_EQ(manager->RequestLoad(false, false).Get(), nullptr);
  EXPECT_EQ(g_resets, 1);
  manager->ApplyLoadedSaveGame();
  manager->ClearLoadRequest();
}

}  // namespace SaveGameManagerTestFile
