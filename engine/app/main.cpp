// Process entry of glissandor: one instance per data folder, then the start-up sequence in its
// fixed order on the main thread, the frame loop, and everything down again in reverse. The steps
// of subsystems still to come run through their seams (graphics, the engine object, the frame
// scheduler, the start-up loading step, the platform archive, the registry).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/LinkedEntryReader.h"
#include "engine/core/content/ContentManager.h"
#include "engine/core/startup/CommandLineOptions.h"
#include "engine/core/Engine.h"
#include "engine/core/game/GameObject.h"
#include "engine/core/startup/FrameLoop.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/core/startup/InputMappingSetup.h"
#include "engine/core/pads/PadManager.h"
#include "engine/core/startup/Language.h"
#include "engine/core/startup/StartupLoading.h"
#include "engine/data/config/EngineConfig.h"
#include "engine/data/config/EngineRegistry.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/data/input/SdlInputDeviceManager.h"
#include "engine/logic/EventQueue.h"
#include "engine/managed/saves/SaveGameManager.h"
#include "engine/memory/FreeMemory.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/StartupInitialisers.h"
#include "engine/streams/DataSource.h"
#include "engine/world/World.h"
#include "engine/world/WorldDivision.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/flow/BootstrapHooks.h"
#include "engine/world/streaming/GridDynamicLoader.h"
#include "graphics/renderer/GraphicStart.h"
#include "graphics/renderer/WorldScene.h"
#include "platform/os/Process.h"
#include "platform/physics/PhysicsKit.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/system/Time.h"
#include "system/Timer.h"
#include "system/handles/HandleManager.h"

namespace {

constexpr const char* kEngineIniFileName = "vortagen.ini";

// Ends a start-up that cannot go on; the exit code tells the caller.
constexpr int kExitStartFailed = 2;
constexpr int kExitAnotherInstance = 1;
constexpr int kExitError = 3;

// The install's "Language" value under the machine's uninstall key of the product; -1 when the
// key or the value is missing.
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5B0E9C1A-3D47-4E8B-A6F2-71C9D4E8B035}";
int64_t ReadRegistryLanguage() {
  const uint32_t value = EngineRegistry::ReadDword(kUninstallKey, "Language", EngineRegistry::Root::LocalMachine);
  return value == EngineRegistry::kNotFound ? -1 : static_cast<int64_t>(value);
}

void ReadInstallLanguage() {
  const int64_t id = ReadRegistryLanguage();
  vortagen::SetCurrentLanguage(id >= 0 ? vortagen::LanguageFromLanguageId(static_cast<uint32_t>(id))
                                       : vortagen::LanguageFromLocale(Platform::GetUserLocaleName().c_str()));
}

void PrintToStandardOutput(void*, uint32_t, const char* text) {
  std::printf("%s\n", text);
}

struct FrameHookState {
  const vortagen::CommandLineOptions* options;
  Timer quitTimer;
  uint64_t frames = 0;
  // Microseconds between frame ends; the first frame's start is the loop's.
  uint64_t lastFrameEnd = 0;
  std::vector<uint32_t> frameTimes;
};

// The start hook sets up the input-device mapping (its file is read with the devices).
void OnFrameLoopStart(void* context) {
  auto* state = static_cast<FrameHookState*>(context);
  state->quitTimer.Start(static_cast<float>(state->options->quitAfterSeconds));
  state->lastFrameEnd = Tolm::Time::GetMicroseconds();
  if (PadManager* pads = PadManager::GetInstance())
    InputMappingSetup::SetupInputMapping(*pads, InputMappingSetup::DefaultMappingPath());
}

// The window's messages are pumped on this thread while the frames run on the workers.
void OnFrameLoopWait(void*) { GraphicStart::PumpWindowMessages(); }

// /quit ends the run once its time has passed; otherwise the window's close request does.
void OnFrame(void* context) {
  auto* state = static_cast<FrameHookState*>(context);
  ++state->frames;
  const uint64_t now = Tolm::Time::GetMicroseconds();
  // Bounded: a run far longer than the trace needs keeps its first million frames' times.
  if (state->frameTimes.size() < (1u << 20))
    state->frameTimes.push_back(static_cast<uint32_t>(std::min<uint64_t>(now - state->lastFrameEnd, UINT32_MAX)));
  state->lastFrameEnd = now;
  const bool stop = state->options->quit ? state->quitTimer.IsElapsed() : GraphicStart::IsWindowCloseRequested();
  if (stop) FrameLoop::RequestFrameLoopStop();
}

void ReportStartup(uint32_t initialisers, uint32_t registered) {
  std::printf("glissandor on Tolm %s\n", Tolm::GetVersion());
  std::vector<char> info(Tolm::FormatSystemInfo(nullptr, 0) + 1);
  Tolm::FormatSystemInfo(info.data(), info.size());
  std::fputs(info.data(), stdout);
  std::printf("Memory in use after start-up: %u bytes\n", Tolm::GetStartUpMemory());
  ClassManager* classes = ClassManager::GetInstance();
  std::printf("Start-up initialisers run: %u\n", initialisers);
  std::printf("Classes registered: %u (registry signature %016llx)\n", registered,
              static_cast<unsigned long long>(classes ? classes->GetRegistrySignature() : 0));
  std::printf("Data source: %s\n", GetDataSource() && GetDataSource()->IsArchiveSource() ? "archives" : "none");
}

// What the content manager's start-up pass found. A world start has waited for it already; a tool
// start waits here, bounded, so the figures are the pass's own.
void ReportContent() {
  Engine* engine = Engine::GetInstance();
  ContentManager* content = engine ? engine->GetContent() : nullptr;
  ContentManager::ContentLoadingThread* thread = content ? content->GetLoadingThread() : nullptr;
  if (!thread) {
    std::printf("Content: no content manager\n");
    return;
  }
  const bool idle = thread->WaitIdle(60000);
  std::printf("Content: %u archives requested, %u skipped, %u packages%s\n", thread->GetArchivesRequested(),
              thread->GetArchivesSkipped(), content->GetPackageCount(), idle ? "" : " (still loading)");
}

// The root package the game bootstrap started from, the bootstrap it found there and which of
// the engine's singletons came from the bootstrap (the rest were made from their class defaults).
void ReportBootstrap() {
  GameObject* game = GameObject::GetInstance();
  const GameBootstrapLoader* loader = game ? &game->GetLoader() : nullptr;
  if (!loader || !loader->HasPackage()) {
    std::printf("Bootstrap: no root package\n");
    return;
  }
  const GameBootstrap* bootstrap = loader->GetBootstrap();
  if (!bootstrap) {
    if (loader->IsDeferred() && loader->GetBootstrapId() != 0)
      std::printf("Bootstrap: root package 0x%08X, game bootstrap 0x%08X (deferred)\n", loader->GetPackageId(),
                  loader->GetBootstrapId());
    else
      std::printf("Bootstrap: root package 0x%08X, no game bootstrap in it (singletons from class defaults)\n",
                  loader->GetPackageId());
    return;
  }
  std::string fromData;
  uint32_t fromDefaults = 0;
  for (uint32_t i = 0; i < GameObject::kSingletonCount; ++i) {
    const ManagedObject* singleton = game->GetSingleton(i);
    if (!singleton) continue;
    if (!bootstrap->HoldsObject(singleton)) {
      ++fromDefaults;
      continue;
    }
    const ClassDescriptor* d = singleton->GetClassInfo();
    fromData += fromData.empty() ? "" : ", ";
    fromData += d && d->name ? d->name : "?";
  }
  std::printf("Bootstrap: root package 0x%08X, game bootstrap 0x%08X with %u global objects (singletons from it: "
              "%s; %u from class defaults)\n",
              loader->GetPackageId(), bootstrap->GetObjectID(), bootstrap->GlobalObjects.Count(),
              fromData.empty() ? "none" : fromData.c_str(), fromDefaults);
}

// Frame-time percentiles of the run (nearest rank), in milliseconds.
void ReportFrameTimes(std::vector<uint32_t> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  auto at = [&times](double p) {
    const size_t rank = static_cast<size_t>(p * static_cast<double>(times.size() - 1) + 0.5);
    return static_cast<double>(times[rank]) / 1000.0;
  };
  std::printf("Frame time (ms): p50 %.3f, p90 %.3f, p99 %.3f, max %.3f\n", at(0.5), at(0.9), at(0.99),
              static_cast<double>(times.back()) / 1000.0);
}

// The configuration's default archive becomes the current archive of the data source: the entries
// start-up loads by id alone (the worlds of /world) are read from it.
void OpenPlatformArchive() {
  StartupLoading::PlatformArchive::Open();
  const EngineConfig* config = EngineConfig::GetInstance();
  const char* name = config ? config->GetDefaultArchive() : nullptr;
  DataSource* source = GetDataSource();
  if (!name || !*name || !source) {
    std::printf("Platform archive: none\n");
    return;
  }
  uint32_t result = DataAccessResult::OR_FAILED;
  source->OpenArchive(name, &result);
  std::printf("Platform archive: %s%s\n", name, result == DataAccessResult::OR_SUCCESS ? "" : " (cannot be opened)");
}

// A world named on the command line is an entry of cross-referencing objects in the platform
// archive: the loading thread reads it with the linked-entry reader (only start-up loads by id
// alone, and the content pass is over by then), then the object reader goes back to the default.
void LoadStartupWorld(uint32_t objectId) {
  static LinkedEntryReader reader;
  Loading::SetObjectReader(&reader);
  SharedPtr none;
  Loading::LoadAndWait(objectId, Loading::kNoArchive, Loading::kNoTag, none, nullptr, 0);
  Loading::SetObjectReader(nullptr);
}

// The entities the world's divisions hold: loaded with the world, they enter it through deferred
// commands during the first frame.
uint32_t CountDivisionEntities(const World& world) {
  uint32_t count = 0;
  if (const WorldDivisionContainer* divisions = world.GetDivisionContainer())
    for (const SharedPtr& held : divisions->WorldDivisions)
      if (const auto* division = dynamic_cast<const WorldDivision*>(held.Get()))
        for (const SharedPtr& entity : division->DivisionEntities)
          if (entity.Get()) ++count;
  return count;
}

void ReportWorlds() {
  const uint32_t count = WorldRoot::GetWorldCount();
  const SharedPtr current = WorldRoot::GetCurrentWorldHandle();
  const World* world = WorldRoot::GetCurrentWorld();
  if (current.IsSet() && world)
    std::printf("Worlds loaded: %u (game world 0x%08X, %u components, %u entities, %s scene)\n", count,
                current.GetId(), world->GetComponentCount(), CountDivisionEntities(*world),
                dynamic_cast<const WorldScene*>(world->GetGraphicScene()) ? "renderer" : "minimal");
  else
    std::printf("Worlds loaded: %u\n", count);
}

// The start-up sequence; the exit code (0 after a normal run).
int RunGame(const std::string& folder, int argc, char** argv) {
  // 1. Every relative path (the ini file, archives, logs) is relative to the executable's folder.
  if (!Platform::SetCurrentFolder(folder)) {
    std::fprintf(stderr, "glissandor: cannot enter %s\n", folder.c_str());
    return kExitStartFailed;
  }
  // 2-4. Language, options, command line (from vortagen.ini when there is none).
  ReadInstallLanguage();
  vortagen::CommandLineOptions options;
  std::string iniProblem;
  const std::string line = vortagen::GetStartupCommandLine(argc, argv, kEngineIniFileName, &iniProblem);
  if (!iniProblem.empty()) std::fprintf(stderr, "glissandor: %s; going on with defaults\n", iniProblem.c_str());
  vortagen::ResetProcessSettings();
  options.ParseCommandLine(line.c_str());

  // 5-6. The engine: runtime, scheduler, configuration, loading, object manager. The program's
  // allocator choice is the engine's own heap.
  EngineConfig::SetFileName(kEngineIniFileName);
  EngineInitParams params = options.engineParams;
  params.memoryMode = FreeMemory::kNewHeapMode;
  Engine::Init(&params);
  int exitCode = 0;
  if (Engine::GetSystemsUp() != EngineSystem_Count) {
    std::fprintf(stderr, "glissandor: engine start-up stopped after %u of %u systems\n", Engine::GetSystemsUp(),
                 static_cast<unsigned>(EngineSystem_Count));
    exitCode = kExitStartFailed;
  }
  if (exitCode == 0) {
    const uint32_t initialisers = RunStartupInitialisers();
    ReportStartup(initialisers, Engine::InitStep::RegisterSystemClasses());
    // The log gets the settings; Describe shows only whether the online password is set.
    if (const EngineConfig* config = EngineConfig::GetInstance(); config && config->GetAudioDataPath())
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Configuration:\n%s", config->Describe().c_str());

    // 7-9. The "Init" scope, the inside-world-step flag, the frame hooks.
    Tolm::MemoryTagScope init("Init");
    FrameLoop::SetInsideWorldStep(true);
    FrameHookState hooks{&options, Timer(), 0, 0, {}};
    FrameLoop::SetHooks(&OnFrameLoopStart, &OnFrame, &hooks);
    FrameLoop::SetWaitHook(&OnFrameLoopWait, nullptr);

    // 10. /consoleout: the console output file, and every log text to standard output.
    if (options.consoleOut) {
      const std::string consoleFile = folder + "tolm_output.txt";
      if (!Tolm::ReplaceFileAtomically(consoleFile.c_str(), "", 0))
        std::fprintf(stderr, "glissandor: cannot create %s\n", consoleFile.c_str());
      Tolm::Debug::AddOutput(Tolm::Debug::MakeOutput(&PrintToStandardOutput, nullptr));
    }

    // 11-13. Data access, the platform archive, the engine object.
    Engine::InitStep::DataAccess();
    OpenPlatformArchive();
    EngineInitializationParams engineParams;
    engineParams.optionWord = options.taskThreadLimit;
    engineParams.primaryModeFlag = options.noWorld;
    engineParams.secondaryModeFlag = options.replayEncode;
    WorldRoot::InstallEngineHooks();
    BootstrapHooks::Install();
    GridStreaming::Install();
    if (!StartupLoading::GetServices().loadWorld) StartupLoading::GetServices().loadWorld = &LoadStartupWorld;
    EventQueue::InstallEngineMaker();
    bool started = GameLifecycle::Initialize(engineParams);
    if (started) ReportContent();

    // 14-18. Graphics, the game, the mode holder.
    GraphicsStartDescriptor graphics;
    if (options.replayEncode) {
      graphics.flagB = 0;
      graphics.aspectCode = options.encodeAspect;
    }
    graphics.fullscreen = options.fullscreen;
    graphics.replayEncode = options.replayEncode;
    graphics.encodeWidth = options.encodeWidth;
    graphics.encodeHeight = options.encodeHeight;
    started = started && Init::Graphic(graphics) && GameLifecycle::CreateGame();
    // The save-game manager serves Engine::SaveGame once the game has made it.
    if (started)
      if (SaveGameManager* saves = SaveGameManager::GetInstance()) saves->InstallAsEngineService();
    if (started) ReportBootstrap();
    if (started) GameLifecycle::EnterModeHolder();
    init.Close();

    if (started) {
      // 19. Worlds load unless the program runs as a tool. A /world that names no world the data
      // holds ends the run before its frames: a run on the wrong world would tell nothing.
      if (!GameLifecycle::IsNoGame()) {
        StartupLoading::LoadingReport loading;
        if (!GameLifecycle::RunStartupLoading(options, &loading)) {
          exitCode = kExitStartFailed;
          if (loading.firstMissing[0])
            std::fprintf(stderr, "glissandor: /world:%s names no world in the data (%u of %u worlds loaded)\n",
                         loading.firstMissing, loading.loaded, loading.requested);
          else
            std::fprintf(stderr, "glissandor: the worlds cannot be loaded without a game\n");
        }
        GameLifecycle::ApplyMissionOptions(options);
        ReportWorlds();
      }
    }
    if (started && exitCode == 0) {
      // 20-22. Frames run with deferred handle destruction.
      HandleManager& handles = HandleManager::Instance();
      handles.SetImmediateRelease(false);
      FrameLoop::SetInsideWorldStep(false);
      FrameLoop::StartFrameLoop();
      const uint64_t frames = FrameLoop::WaitFrameLoopEnd();
      handles.SetImmediateRelease(true);
      handles.ProcessDestructionQueue();
      // The entities that entered the game world during the frames.
      const World* world = WorldRoot::GetCurrentWorld();
      const EntityManager* entities = world ? world->GetEntityManager() : nullptr;
      std::printf("Frames run: %llu (%s, physics %s, %u entities in the game world)\n",
                  static_cast<unsigned long long>(frames), GameLifecycle::IsNoGame() ? "tool mode" : "game",
                  Platform::GetPhysicsKit().GetName(), entities ? entities->GetEntityCount() : 0u);
      ReportFrameTimes(std::move(hooks.frameTimes));
    } else {
      std::fprintf(stderr, "glissandor: start-up failed\n");
      exitCode = kExitStartFailed;
    }
    // 23-24. Engine object, game, graphics down; the platform archive's use given back.
    GameLifecycle::EngineShutdown();
    GameLifecycle::DestroyGame();
    Shutdown::Graphic();
    Shutdown::GraphicHardware();
    GameLifecycle::EngineTeardown();
    StartupLoading::PlatformArchive::Close();
    FrameLoop::SetHooks(nullptr, nullptr, nullptr);
    FrameLoop::SetWaitHook(nullptr, nullptr);
    FrameLoop::SetInsideWorldStep(false);
  }
  // 25. The timer list's storage is the runtime's: it goes before the runtime does.
  TimerList::Clear();
  Engine::Shutdown();
  // 26.
  vortagen::CommandLineOptions::ClearInstance();
  if (exitCode == 0) std::printf("Shutdown: clean\n");
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = Platform::GetExecutableFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "glissandor: cannot find the executable's folder\n");
    return kExitStartFailed;
  }
  // One instance per data folder; a second one leaves at once.
  Platform::SingleInstanceLock instance;
  std::string lockProblem;
  switch (instance.Acquire(folder, &lockProblem)) {
    case Platform::SingleInstanceLock::Result::Acquired: break;
    case Platform::SingleInstanceLock::Result::HeldElsewhere:
      std::fprintf(stderr, "glissandor: another instance is running on %s\n", folder.c_str());
      return kExitAnotherInstance;
    case Platform::SingleInstanceLock::Result::Failed:
      std::fprintf(stderr, "glissandor: no instance lock (%s); running unguarded\n", lockProblem.c_str());
      break;
  }

  Platform::AllowAccessibilityShortcutKeys(false);
  int exitCode = 0;
  try {
    exitCode = RunGame(folder, argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "glissandor: %s\n", error.what());
    exitCode = kExitError;
  } catch (...) {
    std::fprintf(stderr, "glissandor: an unknown error ended the run\n");
    exitCode = kExitError;
  }
  Platform::AllowAccessibilityShortcutKeys(true);
  Platform::RemoveKeyboardHook();
  // Nothing written is lost, whichever way the run ended.
  std::fflush(stdout);
  std::fflush(stderr);
  return exitCode;
}
