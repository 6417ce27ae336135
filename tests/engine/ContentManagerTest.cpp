// The content manager: the start-up pass over "game:" (which archives are loaded, which skipped),
// the start-up videos, activation and the switch from immediate to deferred work, the serialised
// on-demand queue, menu notifications, observers, the engine's start-up wait, shutdown, and a
// seeded damage loop over the archives the pass reads.
#include "engine/core/content/ContentManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/archives/ArchiveDataSource.h"
#include "engine/archives/ArchiveWriter.h"
#include "engine/archives/TaggedValueList.h"
#include "engine/core/Engine.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/data/ContentPackage.h"
#include "engine/data/LoadOnDemandContentElement.h"
#include "engine/data/VideoContentElement.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/StringId.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/BigFileReaderTestSupport.h"
#include "tests/engine/SerializerTestSupport.h"

namespace {

constexpr uint32_t kFirstPackageId = 0x100;   // roots 0x100 to 0x1FF read as content packages
constexpr uint32_t kOtherObjectId = 0x200;    // a root that reads as something else
constexpr uint32_t kUnreadableId = 0x301;     // a root whose read fails

// Stands in for the object reader: makes the root object the test asked for and remembers which
// roots it was asked for.
class RootReader final : public Loading::ObjectReader {
 public:
  bool Read(const Loading::ReadArguments& arguments, bool*) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      asked.insert(arguments.objectId);
    }
    ManagedObject* object = nullptr;
    const bool package = arguments.objectId >= kFirstPackageId && arguments.objectId < kOtherObjectId;
    if (package)
      object = Tolm::New<ContentPackage>(nullptr);
    else if (arguments.objectId == kOtherObjectId)
      object = Tolm::New<LoadOnDemandContentElement>(nullptr);
    else
      return false;
    // The object takes its id before anything refers to it, as a read object does.
    HandleRecord* record = HandleManager::Instance().GetOrCreateRecord(arguments.objectId, object);
    if (!record || record->object.load() != object) return false;
    if (ContentElement* element = package ? elementFor(arguments.objectId) : nullptr) {
      static_cast<ContentPackage*>(object)->AddElement(element);
      std::lock_guard<std::mutex> hold(lock);
      owners.emplace_back();
      owners.back().FromObject(element);
    }
    return true;
  }
  std::set<uint32_t> Asked() {
    std::lock_guard<std::mutex> hold(lock);
    return asked;
  }
  std::mutex lock;
  std::set<uint32_t> asked;
  std::vector<SharedPtr> owners;  // of the elements made for packages
  ContentElement* (*elementFor)(uint32_t id) = [](uint32_t) -> ContentElement* { return nullptr; };
};

// An element whose activation is counted; it activates automatically.
class CountingElement : public ContentElement {
 public:
  bool Activate() override {
    activations.fetch_add(1);
    return true;
  }
  bool CanActivate() override { return true; }
  void OnPackageEvent() override { updates.fetch_add(1); }
  void OnLoaded() override {}
  void OnUnloaded() override {}
  std::atomic<int> activations{0};
  std::atomic<int> updates{0};
};

// An archive with one entry and, unless root is 0, metadata key 15 naming the root object.
bool WriteRootArchive(const std::string& path, uint32_t root, const std::vector<uint8_t>& entry = {1, 2, 3}) {
  ArchiveWriter writer;
  if (!writer.Open(path.c_str())) return false;
  if (!writer.AddEntry(root ? root : 0x999, entry.data(), static_cast<uint32_t>(entry.size()))) return false;
  if (root) {
    TaggedValueWriter list;
    if (!list.WriteValue(15, root) || !writer.AddDescription(StringId("description"), list.GetData(), list.GetSize()))
      return false;
  }
  return writer.Finish();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ThreadedContentManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game.ok());
    Loading::SetObjectReader(&reader);
    ASSERT_TRUE(Loading::Start());
  }
  void TearDown() override {
    ContentManager::DestroyInstance();
    ContentManager::SetHooks({});
    ContentManager::SetRegion(0);
    Loading::WaitIdleAndCollect();
    HandleManager::Instance().Flush();
    reader.owners.clear();  // after the packages that list them
    HandleManager::Instance().Flush();
    Loading::Shutdown();
    Loading::SetObjectReader(nullptr);
  }
  std::string Game(const std::string& name) { return game.File(name); }
  ContentManager& Start() {
    ContentManager* manager = ContentManager::ConstructInstance();
    EXPECT_NE(manager, nullptr);
    EXPECT_TRUE(manager->GetLoadingThread()->WaitIdle(20000));
    return *manager;
  }
  // The file names of the packages' first sources, sorted ("Videos" for the videos package).
  static std::vector<std::string> PackageNames(ContentManager& manager) {
    SharedPtrArray packages;
    manager.CopyPackages(packages);
    std::vector<std::string> names;
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    for (SharedPtr& p : packages)
      if (auto* package = dynamic_cast<ContentPackage*>(p.Get())) names.push_back(package->GetPackageName());
    packages.Reset();
    std::sort(names.begin(), names.end());
    return names;
  }

  ObjectManager objects;
  GameFolder game;
  ArchiveDataSource source;
  ScopedDataSource scopedSource{&source};
  EngineSignals signals;
  EngineCommandQueue commands;
  RootReader reader;
};

TEST_F(ThreadedContentManagerTest, StartupPassLoadsThePlatformArchivesAndSkipsTheRest) {
  struct Case {
    const char* name;
    uint32_t root;
  };
  const Case cases[] = {
      {"DataPC.forge", kFirstPackageId},               // loaded, becomes a package
      {"WorldPC.forge", kFirstPackageId + 1},          // loaded, becomes a package
      {"OtherPC.forge", kOtherObjectId},               // loaded, not a package: not listed
      {"LostPC.forge", kUnreadableId},                 // the load fails: not listed, the pass still ends
      {"EmptyPC.forge", 0},                            // no root object: never loaded
      {"DataPC_Ext.forge", 0x110},                     // the skipped names
      {"DataPC_Dep.forge", 0x111},
      {"PC_CompiledResourceCache.forge", 0x112},
      {"PCStreamedSounds.forge", 0x113},
      {"DataXB.forge", 0x114},                         // no "PC": never seen
      {"DataPC.forge.bak", 0x115},                     // not a .forge name
      {"Levelpc.forge", 0x116},                        // the match is case-sensitive
  };
  for (const Case& c : cases) ASSERT_TRUE(WriteRootArchive(Game(c.name), c.root)) << c.name;
  WriteBytes(Game("BrokenPC.forge"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
  std::filesystem::create_directories(Game("FolderPC.forge"));  // not a file

  ContentManager& manager = Start();
  ContentManager::ContentLoadingThread& thread = *manager.GetLoadingThread();
  EXPECT_FALSE(thread.IsBusy());
  EXPECT_EQ(thread.GetPendingArchives(), 0u);
  EXPECT_EQ(reader.Asked(), (std::set<uint32_t>{kFirstPackageId, kFirstPackageId + 1, kOtherObjectId, kUnreadableId}));
  EXPECT_EQ(thread.GetArchivesRequested(), 4u);
  EXPECT_EQ(thread.GetArchivesSkipped(), 2u);  // the broken file and the one without a root
  EXPECT_EQ(PackageNames(manager), (std::vector<std::string>{"DataPC.forge", "Videos", "WorldPC.forge"}));

  // The packages are kept sorted by object id.
  SharedPtrArray packages;
  manager.CopyPackages(packages);
  for (uint32_t i = 1; i < packages.Count(); ++i) EXPECT_LT(packages[i - 1].GetId(), packages[i].GetId());
  packages.Reset();
}

TEST_F(ThreadedContentManagerTest, AFolderWithoutArchivesEndsThePassAtOnce) {
  ContentManager& manager = Start();
  EXPECT_TRUE(reader.Asked().empty());
  EXPECT_EQ(PackageNames(manager), (std::vector<std::string>{"Videos"}));
  // A second wait returns at once: the thread never becomes busy again.
  EXPECT_TRUE(manager.GetLoadingThread()->WaitIdle(0));
}

TEST_F(ThreadedContentManagerTest, StartupVideosFollowTheirFolderAndRegion) {
  const char* files[] = {"Videos/Intro.bik",
                         "Videos/Notes.txt",
                         "Videos/Startup/Europe/logo_global.bik",
                         "Videos/Startup/Europe/legal_localized.bik",
                         "Videos/Startup/Europe/both_localized_global.bik",
                         "Videos/Startup/Europe/other.bik",
                         "Videos/Startup/NorthAmerica/na_global.bik",
                         "Videos/AttractMode/demo.bik",
                         "Videos/Menu/back.bik"};
  for (const char* f : files) WriteBytes(Game(f), {0});
  ContentManager::SetRegion(1);
  ContentManager& manager = Start();

  SharedPtrArray packages;
  manager.CopyPackages(packages);
  ASSERT_EQ(packages.Count(), 1u);
  ThreadContext::Scope full(ThreadContext::kFullAccess);
  auto* videos = dynamic_cast<ContentPackage*>(packages[0].Get());
  ASSERT_NE(videos, nullptr);
  EXPECT_STREQ(videos->GetPackageName(), "Videos");
  struct Found {
    std::string name;
    uint32_t kind;
    uint8_t localized;
    bool operator<(const Found& o) const { return name < o.name; }
    bool operator==(const Found& o) const { return name == o.name && kind == o.kind && localized == o.localized; }
  };
  std::vector<Found> found;
  for (ContentElement* e : videos->elements) {
    auto* video = dynamic_cast<VideoContentElement*>(e);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->ResolvePackage(), videos);
    found.push_back({video->fileName, video->kind, video->localized});
  }
  std::sort(found.begin(), found.end());
  const std::vector<Found> expected = {
      {"Intro.bik", VideoContentElement::Video_Normal, 0},
      {"back.bik", VideoContentElement::Video_Menu, 0},
      {"both_localized_global.bik", VideoContentElement::Video_Startup, 0},  // "_global.bik" is tested first
      {"demo.bik", VideoContentElement::Video_AttractMode, 0},
      {"legal_localized.bik", VideoContentElement::Video_Startup, 1},
      {"logo_global.bik", VideoContentElement::Video_Startup, 0},
  };
  EXPECT_EQ(found, expected);
  packages.Reset();
}

TEST_F(ThreadedContentManagerTest, AdditionsRunAtOnceBeforeActivationAndOnTheMainThreadAfter) {
  ContentManager& manager = Start();
  EXPECT_TRUE(manager.IsImmediate());
  ASSERT_TRUE(commands.HasListener(manager.GetDeferredCalls()));

  // Before activation: done on the calling thread, once however often it is posted.
  auto* early = Tolm::New<ContentPackage>(nullptr);
  auto* lazy = Tolm::New<LoadOnDemandContentElement>(nullptr);
  auto* eager = Tolm::New<CountingElement>(nullptr);
  early->AddElement(lazy);
  early->AddElement(eager);
  SharedPtr earlyHandle, lazyOwner, eagerOwner;
  earlyHandle.FromObject(early);
  lazyOwner.FromObject(lazy);
  eagerOwner.FromObject(eager);
  ASSERT_TRUE(manager.PostPackageAddition(earlyHandle));
  ASSERT_TRUE(manager.PostPackageAddition(earlyHandle));
  EXPECT_EQ(manager.GetPackageCount(), 2u);  // the videos package and this one
  EXPECT_EQ(eager->activations.load(), 0);

  // Activation activates the elements that activate themselves; the load-on-demand one stays out.
  signals.Fire(EngineSignals::PostInitialize);
  EXPECT_TRUE(manager.IsActive());
  EXPECT_FALSE(manager.IsImmediate());
  EXPECT_EQ(eager->activations.load(), 1);
  EXPECT_EQ(lazy->loaded, 0);
  EXPECT_EQ(lazy->option, 1);

  // After activation: posted, and done at the command queue's next execution.
  auto* late = Tolm::New<ContentPackage>(nullptr);
  SharedPtr lateHandle;
  lateHandle.FromObject(late);
  ASSERT_TRUE(manager.PostPackageAddition(lateHandle));
  ASSERT_TRUE(manager.PostPackageAddition(lateHandle));
  EXPECT_EQ(manager.GetPackageCount(), 2u);
  commands.Execute();
  EXPECT_EQ(manager.GetPackageCount(), 3u);
  ContentManagerDeferredCalls& deferred = *manager.GetDeferredCalls();
  EXPECT_EQ(deferred.GetSinceFlip(ContentManagerDeferredCalls::PackageAdditions), 2u);
  commands.Publish();  // flips the statistics
  EXPECT_EQ(deferred.GetSinceFlip(ContentManagerDeferredCalls::PackageAdditions), 0u);
  EXPECT_EQ(deferred.GetTotal(ContentManagerDeferredCalls::PackageAdditions), 2u);

  // Updates go the same way once active: elements, then the observers in their order.
  std::vector<int> order;
  auto first = [](void* c) { static_cast<std::vector<int>*>(c)->push_back(1); };
  auto second = [](void* c) { static_cast<std::vector<int>*>(c)->push_back(2); };
  ASSERT_TRUE(manager.AddUpdateObserver(first, &order));
  ASSERT_TRUE(manager.AddUpdateObserver(second, &order));
  EXPECT_FALSE(manager.AddUpdateObserver(first, &order));
  ASSERT_TRUE(manager.RunOrPostUpdate());
  EXPECT_TRUE(order.empty());
  commands.Execute();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(eager->updates.load(), 1);
  EXPECT_TRUE(manager.RemoveUpdateObserver(first, &order));
  // The elements go before the package that lists them.
  early->RemoveElement(lazy);
  early->RemoveElement(eager);

  // Mission notifications reach the installed mission target, deferred as well.
  static std::vector<uint32_t> missions;
  missions.clear();
  ContentManagerHooks hooks;
  hooks.notifyMission = [](const SharedPtr& h) { missions.push_back(h.GetId()); };
  ContentManager::SetHooks(hooks);
  ASSERT_TRUE(manager.PostMissionNotification(lateHandle));
  EXPECT_TRUE(missions.empty());
  commands.Execute();
  EXPECT_EQ(missions, (std::vector<uint32_t>{lateHandle.GetId()}));
}

TEST_F(ThreadedContentManagerTest, AFullDeferredQueueRefusesAndCountsInsteadOfDropping) {
  ContentManager& manager = Start();
  signals.Fire(EngineSignals::PostInitialize);
  ContentManagerDeferredCalls& deferred = *manager.GetDeferredCalls();
  for (int32_t i = 0; i < ContentManagerDeferredCalls::kUpdateCapacity; ++i) ASSERT_TRUE(manager.RunOrPostUpdate());
  EXPECT_FALSE(manager.RunOrPostUpdate());
  EXPECT_EQ(deferred.GetRefused(), 1u);
  commands.Execute();
  EXPECT_TRUE(manager.RunOrPostUpdate());  // room again
}

TEST_F(ThreadedContentManagerTest, MenuNotificationsFireOnceWhenTheMenusAreReadyAndFree) {
  ContentManager& manager = Start();
  static std::vector<uint64_t> dispatched;
  static bool busy;
  dispatched.clear();
  busy = true;
  ContentManagerHooks hooks;
  hooks.dispatchMenuNotification = [](const ContentMenuNotification& n) {
    if (busy) return false;
    dispatched.push_back(n.words[0]);
    return true;
  };
  ContentManager::SetHooks(hooks);
  manager.AddMenuNotification({{7, 0}, 0});
  manager.AddMenuNotification({{7, 0}, 0});  // equal: kept once
  manager.AddMenuNotification({{8, 1}, 0});
  EXPECT_EQ(manager.GetPendingMenuNotifications(), 2u);
  manager.Update();  // menus not ready yet
  EXPECT_TRUE(dispatched.empty());
  manager.FireMenuNotifications();  // ready, but the user-focus object is busy
  EXPECT_TRUE(manager.AreMenusReady());
  EXPECT_TRUE(dispatched.empty());
  busy = false;
  manager.Update();
  EXPECT_EQ(dispatched, (std::vector<uint64_t>{7, 8}));
  manager.FireMenuNotifications();
  EXPECT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(manager.GetPendingMenuNotifications(), 0u);
}

struct Completions {
  std::mutex lock;
  std::vector<uint32_t> ids;
  static void Record(void* context, const SharedPtr& handle) {
    auto* self = static_cast<Completions*>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    self->ids.push_back(handle.GetId());
  }
  std::vector<uint32_t> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return ids;
  }
};

TEST_F(ThreadedContentManagerTest, OnDemandLoadsRunOneAtATimeInOrderAndWaitForAPlayingVideo) {
  ContentManager& manager = Start();
  static std::atomic<bool> playing;
  playing = true;
  ContentManagerHooks hooks;
  hooks.isVideoPlaying = [] { return playing.load(); };
  ContentManager::SetHooks(hooks);

  // A package on a present medium is a usable source (its load opens its archive); one without
  // media is not.
  ASSERT_TRUE(WriteTestArchive(Game("OnDemand.forge"), {{kFirstPackageId + 5, {1}}, {kFirstPackageId + 7, {2}},
                                                         {kUnreadableId, {3}}}));
  auto* usable = Tolm::New<ContentPackage>(nullptr);
  usable->AddSource(ContentPackage::Source{"OnDemand.forge", manager.GetLoadingThread()->GetMount(), 1});
  ASSERT_TRUE(usable->AcquireLoad());
  EXPECT_TRUE(source.IsArchiveOpen(usable->GetRequestId()));
  auto* unusable = Tolm::New<ContentPackage>(nullptr);
  SharedPtr usableOwner, unusableOwner;
  usableOwner.FromObject(usable);
  unusableOwner.FromObject(unusable);

  Completions done;
  const uint32_t ids[] = {kFirstPackageId + 5, kUnreadableId, kFirstPackageId + 6, kFirstPackageId + 7};
  for (uint32_t id : ids) {
    SharedPtr handle;
    handle.FromId(id);
    ContentPackage* from = id == kFirstPackageId + 6 ? unusable : usable;
    ASSERT_TRUE(manager.CreateLoadRequest(&Completions::Record, &done, from, handle, id & 1));
  }
  Loading::WaitIdleAndCollect();
  EXPECT_TRUE(done.Take().empty()) << "a request ran while a video played";
  EXPECT_EQ(manager.GetLoadQueue()->GetCount(), 4u);

  playing = false;
  manager.OnVideoStopped();
  for (int i = 0; i < 2000 && !manager.GetLoadQueue()->IsEmpty(); ++i) Loading::WaitIdleAndCollect();
  EXPECT_TRUE(manager.GetLoadQueue()->IsEmpty());
  // Completion order is queue order, the failed read and the unusable source included.
  EXPECT_EQ(done.Take(), std::vector<uint32_t>(std::begin(ids), std::end(ids)));
  EXPECT_EQ(reader.Asked(), (std::set<uint32_t>{kFirstPackageId + 5, kUnreadableId, kFirstPackageId + 7}));
  const uint32_t archive = usable->GetRequestId();
  EXPECT_TRUE(usable->ReleaseLoad());
  EXPECT_FALSE(source.IsArchiveOpen(archive));
}

TEST_F(ThreadedContentManagerTest, TheFiveHundredAndFirstRequestIsRefusedLoudly) {
  ContentManager& manager = Start();
  static std::atomic<bool> playing;
  playing = true;  // holds every request in the ring
  ContentManagerHooks hooks;
  hooks.isVideoPlaying = [] { return playing.load(); };
  ContentManager::SetHooks(hooks);
  Completions done;
  SharedPtr handle;
  handle.FromId(0x777);
  for (uint32_t i = 0; i < ContentLoadRequestQueue::kCapacity; ++i)
    ASSERT_TRUE(manager.CreateLoadRequest(&Completions::Record, &done, nullptr, handle, false)) << i;
  EXPECT_FALSE(manager.CreateLoadRequest(&Completions::Record, &done, nullptr, handle, false));
  EXPECT_EQ(manager.GetLoadQueue()->GetRefused(), 1u);
  EXPECT_EQ(manager.GetLoadQueue()->GetCount(), ContentLoadRequestQueue::kCapacity);
  // Requests still queued at destruction are dropped with their handles (LeakSanitizer checks).
}

TEST_F(ThreadedContentManagerTest, DestructionStopsTheThreadAndLeavesTheMarker) {
  ASSERT_TRUE(WriteRootArchive(Game("DataPC.forge"), kFirstPackageId));
  ContentManager* manager = ContentManager::ConstructInstance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(ContentManager::ConstructInstance(), nullptr);  // one instance
  EXPECT_EQ(signals.Count(EngineSignals::PostInitialize), 1u);
  const ContentManagerDeferredCalls* deferred = manager->GetDeferredCalls();
  EXPECT_TRUE(commands.HasListener(deferred));
  // Destroyed at once, possibly while its archive is still loading.
  ContentManager::DestroyInstance();
  EXPECT_EQ(ContentManager::GetInstance(), nullptr);
  EXPECT_EQ(ContentManager::GetStorageWord(), ContentManager::kDestroyedMarker);
  EXPECT_EQ(signals.Count(EngineSignals::PostInitialize), 0u);
  EXPECT_FALSE(commands.HasListener(deferred));
  Loading::WaitIdleAndCollect();
  HandleManager::Instance().Flush();
  // A new instance can be built in the same storage.
  ContentManager& again = Start();
  EXPECT_EQ(PackageNames(again), (std::vector<std::string>{"DataPC.forge", "Videos"}));
}

// Damaged archives never stop the start: every pass ends, whatever the bytes.
TEST_F(ThreadedContentManagerTest, DamagedArchivesAreSkippedAndThePassEnds) {
  ASSERT_TRUE(WriteRootArchive(Game("DataPC.forge"), kFirstPackageId));
  const std::vector<uint8_t> good = ReadBytes(Game("DataPC.forge"));
  ASSERT_FALSE(good.empty());
  std::mt19937 random(20261217);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (round % 5 == 4) bytes.resize(random() % bytes.size());  // cut short
    WriteBytes(Game("DataPC.forge"), bytes);
    ContentManager* manager = ContentManager::ConstructInstance();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->GetLoadingThread()->WaitIdle(20000)) << "round " << round;
    ContentManager::DestroyInstance();
    Loading::WaitIdleAndCollect();
    HandleManager::Instance().Flush();
  }
}

// The loading thread held inside a function request until the gate opens.
struct LoaderGate {
  static Tolm::Event& Entered() {
    static Tolm::Event event{false, false};
    return event;
  }
  static Tolm::Event& Open() {
    static Tolm::Event event{false, false};
    return event;
  }
  static void Hold(uint32_t) {
    Entered().Set();
    Open().Wait();
  }
};

TEST_F(ThreadedContentManagerTest, AStuckStartupLoadEndsTheWaitWithAnErrorInsteadOfHanging) {
  ASSERT_TRUE(WriteRootArchive(Game("DataPC.forge"), kFirstPackageId));
  LoaderGate::Entered().Reset();
  LoaderGate::Open().Reset();
  ASSERT_TRUE(Loading::RunOnLoader(&LoaderGate::Hold, 0));
  LoaderGate::Entered().Wait();
  EngineInitializationParams params;
  params.primaryModeFlag = 0;
  EXPECT_FALSE(Engine::Initialize(params, 50));
  ContentManager* manager = Engine::GetInstance()->GetContent();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->GetLoadingThread()->IsBusy());
  EXPECT_FALSE(manager->IsActive());
  LoaderGate::Open().Set();
  EXPECT_TRUE(manager->GetLoadingThread()->WaitIdle(20000));
  Engine::Teardown();
}

TEST_F(ThreadedContentManagerTest, EngineInitializeWaitsForTheStartupArchivesThenActivates) {
  static int eagerActivations;
  eagerActivations = 0;
  reader.elementFor = [](uint32_t) -> ContentElement* {
    struct Eager : CountingElement {
      bool Activate() override {
        ++eagerActivations;
        return true;
      }
    };
    return Tolm::New<Eager>(nullptr);
  };
  ASSERT_TRUE(WriteRootArchive(Game("DataPC.forge"), kFirstPackageId));
  EngineInitializationParams params;
  params.primaryModeFlag = 0;
  ASSERT_TRUE(Engine::Initialize(params, 20000));
  ContentManager* manager = Engine::GetInstance()->GetContent();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager, ContentManager::GetInstance());
  EXPECT_TRUE(manager->IsActive());
  EXPECT_EQ(PackageNames(*manager), (std::vector<std::string>{"DataPC.forge", "Videos"}));
  EXPECT_EQ(eagerActivations, 1);
  Engine::Teardown();
  EXPECT_EQ(ContentManager::GetInstance(), nullptr);
  EXPECT_EQ(ContentManager::GetStorageWord(), ContentManager::kDestroyedMarker);
}

// The whole path with the engine's own reader: a package written by the serializer into an
// archive of the game folder is read on the loading thread and listed under its file name.
class ThreadedContentArchiveTest : public SerializerTest::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {ContentElement::GetStaticDescriptor(), ContentPackage::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(Loading::Start());
  }
  void TearDown() override {
    ContentManager::DestroyInstance();
    Loading::WaitIdleAndCollect();
    HandleManager::Instance().Flush();
    Loading::Shutdown();
  }
  GameFolder game;
  ArchiveDataSource archives;
  ScopedDataSource scopedSource{&archives};
  EngineSignals signals;
  EngineCommandQueue commands;
};

TEST_F(ThreadedContentArchiveTest, APackageWrittenByTheSerializerLoadsAtStartup) {
  constexpr uint32_t kPackageId = 0x4400;
  auto* package = Tolm::New<ContentPackage>(nullptr);
  package->label.Resize(4);
  std::memcpy(package->label.text, "peak", 5);
  ASSERT_TRUE(objects.RegisterObject(package, kPackageId));
  const std::vector<uint8_t> bytes = Write(package);
  DestroyManagedObject(package);
  ASSERT_TRUE(WriteRootArchive(game.File("DataPC.forge"), kPackageId, bytes));

  ContentManager* manager = ContentManager::ConstructInstance();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(manager->GetLoadingThread()->WaitIdle(20000));
  EXPECT_EQ(manager->GetLoadingThread()->GetArchivesRequested(), 1u);
  signals.Fire(EngineSignals::PostInitialize);  // publishes what the loading thread read
  SharedPtr loaded;
  loaded.FromId(kPackageId);
  auto* read = dynamic_cast<ContentPackage*>(loaded.Get());
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->label.text, "peak");
  EXPECT_STREQ(read->GetPackageName(), "DataPC.forge");
  EXPECT_EQ(read->GetMedium(), nullptr);  // no load of its own yet
  EXPECT_EQ(read->GetSourceCount(), 1u);
  SharedPtrArray packages;
  manager->CopyPackages(packages);
  EXPECT_EQ(packages.Count(), 2u);  // it and the videos package
  EXPECT_TRUE(packages.Find(loaded) != nullptr);
  packages.Reset();
}

}  // namespace
