#include "engine/core/Engine.h"

#include <cfenv>
#include <cstring>
#include <string>

#include "engine/data/access/DataAccess.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/managed/properties/PropertyOverride.h"
#include "engine/core/EngineSystemsDetail.h"
#include "engine/core/tasks/EngineThread.h"
#include "engine/data/config/EngineConfig.h"
#include "engine/data/loading/Initializer.h"
#include "engine/managed/ObjectManager.h"
#include "engine/memory/FreeMemory.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/KeyedHash.h"
#include "engine/reflection/StartupInitialisers.h"
#include "engine/serialization/LoadingService.h"
#include "engine/streams/DataSource.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/system/Time.h"
#include "system/AllocatorSelector.h"
#include "system/containers/SparseHash.h"
#include "system/math/Noise.h"
#include "system/handles/HandleManager.h"

namespace {

// Thread-exit hook slots start-up keeps reserved with no function, so no later registration takes
// them.
constexpr uint32_t kReservedHookSlots[] = {0, 6, 7, 11};

int32_t g_startCount = 0;
uint64_t g_startTime = 0;
EngineInitParams g_params;
char g_text[64] = {};
uint32_t g_values[4] = {};
bool g_saveGameUpdate = true;
Engine::SystemObserver g_observer = nullptr;
void* g_observerContext = nullptr;

// What this start-up brought up itself, so that shutdown takes down only that (a host that
// started the runtime or the scheduler before keeps them).
struct Owned {
  bool runtime = false;
  bool freeMemory = false;
  bool scheduler = false;
  AllocatorSelector previousSelector = nullptr;
  SparseStorageHooks::Reallocator previousReallocator = nullptr;
  Tolm::AssertionHandler previousAssertionHandler = nullptr;
  uint8_t previousAssertions = 1;
};
Owned g_owned;

// ---- Engine systems -------------------------------------------------------------------------
// Each system is a start and a stop; EngineSystems runs the starts in order and the stops of those
// that ran in reverse. Steps marked "seam" stand in for services still being built: they call what
// exists today and are replaced in place by the real ones.

struct TimerFigures {
  uint64_t frequency = 0;
  uint64_t ticksPerMs = 0;
  uint64_t ticksPerUs = 0;
  uint64_t counterAtStart = 0;
};
TimerFigures g_timerFigures;
uint64_t g_clockStartUs = 0;

// Seam: the timer's figures until the process timer owns them.
bool StartTimerFigures() {
  g_timerFigures.frequency = Tolm::Time::ReadFrequency();
  g_timerFigures.ticksPerMs = g_timerFigures.frequency / 1000;
  g_timerFigures.ticksPerUs = g_timerFigures.frequency / 1000000;
  g_timerFigures.counterAtStart = Tolm::Time::ReadCounter();
  return true;
}
void StopTimerFigures() { g_timerFigures = TimerFigures{}; }

// Seam: the engine clock's record.
bool StartClock() {
  g_clockStartUs = Tolm::Time::GetMicroseconds();
  return true;
}
void StopClock() { g_clockStartUs = 0; }

// The configuration from the file the process entry names (none in tests: nothing is read).
EngineConfig* g_config = nullptr;
bool StartConfigReader() {
  g_config = Tolm::New<EngineConfig>(nullptr, std::string(EngineConfig::GetFileName()));
  return g_config != nullptr;
}
void StopConfigReader() {
  Tolm::Delete(g_config);
  g_config = nullptr;
}

ClassManager* g_classes = nullptr;
bool StartClassRegistry() {
  g_classes = Tolm::New<ClassManager>(nullptr);
  return g_classes != nullptr;
}
void StopClassRegistry() {
  Tolm::Delete(g_classes);
  g_classes = nullptr;
}

// Seam: the handle pool is the global handle manager, built on first use; its pool growth is the
// loading layer's. Its shutdown runs after the object manager is gone.
bool StartHandlePool() {
  HandleManager::Instance().Reopen();
  return true;
}
void StopHandlePool() { HandleManager::Instance().Shutdown(); }

ObjectManager* g_objects = nullptr;
bool StartObjectManager() {
  g_objects = Tolm::New<ObjectManager>(nullptr);
  return g_objects != nullptr;
}
void StopObjectManager() {
  Tolm::Delete(g_objects);
  g_objects = nullptr;
}

// Data access: the process-wide data source, made from the default parameters.
bool StartDataAccess() {
  DataAccessParams params;
  return DataAccess::Initialize(params);
}
void StopDataAccess() { DataAccess::Shutdown(); }

// The slot ThreadWords registers its text buffer's hook in on first use; taking it now keeps it.
constexpr uint32_t kTextHookSlot = 2;
bool StartTextBufferHook() {
  RegisterThreadExitHook(kTextHookSlot, &ThreadWords::FreeText);
  return true;
}
void StopTextBufferHook() {}

// The loading service: its thread-exit hook frees a thread's loading storage; stopping gives the
// request queue's and this thread's storage back before the allocators go.
constexpr uint32_t kLoadingHookSlot = 3;
bool StartLoadingService() {
  RegisterThreadExitHook(kLoadingHookSlot, &LoadingService::FreeLateSetUps);
  return true;
}
void StopLoadingService() {
  LoadingService::ClearQueuedRequests();
  LoadingService::FreeLateSetUps();
}

bool StartLoadingThread() { return Loading::Start(); }
void StopLoadingThread() { Loading::Shutdown(); }

// The initializer chain's standard levels; the list goes before the allocators it lives in.
bool StartInitializerChain() {
  Initializer::RegisterStandardLevels();
  return Initializer::GetRegisteredLevelCount() >= 3;
}
void StopInitializerChain() { Initializer::UnregisterLevels(); }

// The clone-scope stack of a thread is freed by its owner; nothing per thread to free yet.
bool StartCloneStackHook() { return true; }
void StopCloneStackHook() {}

// The runtime's CRC-32 tables are built at compile time.
bool StartCrc32Tables() { return true; }
void StopCrc32Tables() {}

// The keyed 64-bit hasher derives its key material once.
bool StartKeyedHasher() {
  KeyedHash::Initialize(nullptr);
  return true;
}
void StopKeyedHasher() { KeyedHash::Shutdown(); }

// The noise tables install themselves as the fractal noise's source while they live.
NoiseTables* g_noiseTables = nullptr;
bool StartNoiseTables() {
  g_noiseTables = Tolm::New<NoiseTables>(nullptr);
  return g_noiseTables != nullptr;
}
void StopNoiseTables() {
  Tolm::Delete(g_noiseTables);
  g_noiseTables = nullptr;
}

bool StartPropertyOverrides() { return PropertyOverrideManager::Initialize(); }
void StopPropertyOverrides() { PropertyOverrideManager::Shutdown(); }

struct SystemStep {
  EngineSystem system;
  bool (*start)();
  void (*stop)();
};

constexpr SystemStep kSystems[EngineSystem_Count] = {
    {EngineSystem_TimerFigures, &StartTimerFigures, &StopTimerFigures},
    {EngineSystem_Clock, &StartClock, &StopClock},
    {EngineSystem_ConfigReader, &StartConfigReader, &StopConfigReader},
    {EngineSystem_TcpIp, &EngineSystemsDetail::StartTcpIp, &EngineSystemsDetail::StopTcpIp},
    {EngineSystem_ClassRegistry, &StartClassRegistry, &StopClassRegistry},
    {EngineSystem_HandlePool, &StartHandlePool, &StopHandlePool},
    {EngineSystem_ObjectManager, &StartObjectManager, &StopObjectManager},
    {EngineSystem_DataAccess, &StartDataAccess, &StopDataAccess},
    {EngineSystem_TextBufferHook, &StartTextBufferHook, &StopTextBufferHook},
    {EngineSystem_LoadingService, &StartLoadingService, &StopLoadingService},
    {EngineSystem_LoadingThread, &StartLoadingThread, &StopLoadingThread},
    {EngineSystem_InitializerChain, &StartInitializerChain, &StopInitializerChain},
    {EngineSystem_CloneStackHook, &StartCloneStackHook, &StopCloneStackHook},
    {EngineSystem_Crc32Tables, &StartCrc32Tables, &StopCrc32Tables},
    {EngineSystem_KeyedHasher, &StartKeyedHasher, &StopKeyedHasher},
    {EngineSystem_NoiseTables, &StartNoiseTables, &StopNoiseTables},
    {EngineSystem_PropertyOverrides, &StartPropertyOverrides, &StopPropertyOverrides},
};

constexpr bool SystemsInOrder() {
  for (uint32_t i = 0; i < EngineSystem_Count; ++i)
    if (kSystems[i].system != i) return false;
  return true;
}
static_assert(SystemsInOrder(), "the table lists the systems in their construction order");

// Brings the systems up in order; a system that fails stops the chain there (later systems depend
// on earlier ones), and the destructor takes down exactly those that came up.
class EngineSystems {
 public:
  EngineSystems() {
    for (const SystemStep& step : kSystems) {
      if (!step.start()) break;
      ++m_up;
      if (g_observer) g_observer(step.system, true, g_observerContext);
    }
  }
  virtual ~EngineSystems() {
    while (m_up > 0) {
      const SystemStep& step = kSystems[--m_up];
      step.stop();
      if (g_observer) g_observer(step.system, false, g_observerContext);
    }
  }
  EngineSystems(const EngineSystems&) = delete;
  EngineSystems& operator=(const EngineSystems&) = delete;
  uint32_t GetUp() const { return m_up; }

 private:
  uint32_t m_up = 0;
};

EngineSystems* g_systems = nullptr;

uint32_t SilentAssertionHandler(const char*, const char*, const char*, uint32_t) { return 0; }

void StoreSetting(uint32_t& word, uint32_t value) {
  if (Tolm::g_SettingsChangeHook) Tolm::g_SettingsChangeHook();
  word = value;
}

// The runtime's memory options; only before the runtime starts, since its allocator chain is
// built from them at start-up.
void SetRuntimeMemoryOptions(const EngineInitParams& params) {
  const bool tracker = (params.flags & EngineInitParams::kFlagMemTracker) != 0;
  const uint32_t on = Tolm::kSwitchOn, off = Tolm::kSwitchOff;
  StoreSetting(Tolm::g_Settings.memoryDebugMode, (params.flags & EngineInitParams::kFlagMemDebug) ? on : off);
  StoreSetting(Tolm::g_Settings.memoryLoggingLevel, tracker ? on : off);
  for (uint32_t i = 0; i < 15; ++i) StoreSetting(Tolm::g_Settings.memoryLoggerSwitches[i], i < 6 && tracker ? on : off);
  StoreSetting(Tolm::g_Settings.memoryDebuggerSize, params.debugFreeQueueSize);
}

Tessal::Parameters SchedulerParameters() {
  // The engine's job scheduler start-up values, word by word; words 13 and 17 keep their defaults.
  constexpr uint32_t kUnchanged = 0xFFFFFFFFu;
  const float zero = 0.0f;
  uint32_t zeroBits = 0;
  std::memcpy(&zeroBits, &zero, sizeof(zeroBits));
  const uint32_t values[Tessal::Parameters::kWordCount] = {
      4096, 64, 8192, 65536, 16384, 32768, 4096, 81920, 2048, 8192, 131072, zeroBits, 0, kUnchanged,
      500,  100, 4096, kUnchanged, 2};
  Tessal::Parameters parameters;
  for (uint32_t i = 0; i < Tessal::Parameters::kWordCount; ++i)
    if (values[i] != kUnchanged) parameters[i] = values[i];
  return parameters;
}

}  // namespace

void Engine::Init(const EngineInitParams* params) {
  if (++g_startCount != 1) return;
  g_params = params ? *params : EngineInitParams{};

  g_owned = Owned{};
  if (!Tolm::IsStarted()) {
    SetRuntimeMemoryOptions(g_params);
    Tolm::StartUp();
    g_owned.runtime = true;
  } else {
    Tolm::StartUp();  // counted; the matching Shutdown below only lowers the count
  }
  g_startTime = Tolm::Time::ReadCounter();

  g_owned.freeMemory = FreeMemory::Initialize(g_params.memoryMode);
  if (g_owned.freeMemory) {
    g_owned.previousSelector = SetAllocatorSelector(&FreeMemory::SelectAllocator);
    // Sparse tables grow blocks made before the selector was installed: the engine's reallocation
    // moves a block to the newly chosen allocator where the runtime's would refuse.
    g_owned.previousReallocator = SparseStorageHooks::SetReallocator(&FreeMemory::Realloc);
  }

  Tolm::MemoryTagScope tag("::Engine::Init");
  g_owned.scheduler = Tessal::Init(SchedulerParameters()) != nullptr;

  ClearThreadExitHooks();
  for (uint32_t slot : kReservedHookSlots) RegisterThreadExitHook(slot, nullptr);
  const Tolm::SystemInfo* info = Tolm::GetSystemInfo();
  FillThreadAffinityTable(info ? info->usableProcessorCount : 0);

  g_owned.previousAssertions = Tolm::g_Settings.assertionsEnabled;
  Tolm::g_Settings.assertionsEnabled = g_params.assertionMode != 0 ? 1 : 0;
  g_owned.previousAssertionHandler = Tolm::SetAssertionHandler(&SilentAssertionHandler);

  g_systems = Tolm::New<EngineSystems>(nullptr);
  ApplyFloatingPointMode();
}

void Engine::Shutdown() {
  if (g_startCount <= 0) return;
  if (--g_startCount != 0) return;

  // Global objects go while the object manager, memory and the handle manager still work.
  RunExitRoutines();
  EngineSystems* systems = g_systems;
  g_systems = nullptr;
  Tolm::Delete(systems);

  RunThreadExitHooks();
  Tolm::SetAssertionHandler(g_owned.previousAssertionHandler);
  Tolm::g_Settings.assertionsEnabled = g_owned.previousAssertions;
  if (g_owned.scheduler) Tessal::Shutdown();
  if (g_owned.freeMemory) {
    SparseStorageHooks::SetReallocator(g_owned.previousReallocator);
    SetAllocatorSelector(g_owned.previousSelector);
    FreeMemory::Shutdown();
  }
  Tolm::Shutdown();
  g_owned = Owned{};
  g_params = EngineInitParams{};
}

bool Engine::IsInitialised() { return g_startCount != 0; }
int32_t Engine::GetStartCount() { return g_startCount; }
uint64_t Engine::GetStartTime() { return g_startTime; }
const EngineInitParams& Engine::GetStartParams() { return g_params; }

const char* Engine::GetText() { return g_text; }
void Engine::SetText(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > sizeof(g_text) - 1) n = sizeof(g_text) - 1;
  if (n) std::memcpy(g_text, text, n);
  g_text[n] = '\0';
}
uint32_t Engine::GetValue(uint32_t index) { return index < 4 ? g_values[index] : 0; }
void Engine::SetValue(uint32_t index, uint32_t value) {
  if (index < 4) g_values[index] = value;
}
bool Engine::GetSaveGameUpdate() { return g_saveGameUpdate; }
void Engine::SetSaveGameUpdate(bool on) { g_saveGameUpdate = on; }

namespace {
Engine::SaveGame::Service* g_saveGameService = nullptr;
}  // namespace

void Engine::SaveGame::Install(Service* service) { g_saveGameService = service; }
Engine::SaveGame::Service* Engine::SaveGame::GetService() { return g_saveGameService; }

namespace {
Engine::SaveGame::QueueMaker g_saveQueueMaker = nullptr;
}  // namespace
void Engine::SaveGame::SetQueueMaker(QueueMaker maker) { g_saveQueueMaker = maker; }
Engine::SaveGame::Queue* Engine::SaveGame::MakeQueue() { return g_saveQueueMaker ? g_saveQueueMaker() : nullptr; }

void Engine::SaveGame::Update() {
  if (g_saveGameUpdate && g_saveGameService) g_saveGameService->Update();
}
void Engine::SaveGame::AddObject(Object* object) {
  if (g_saveGameService) g_saveGameService->AddObject(object);
}
void Engine::SaveGame::AddGameOptionsObject(Object* object) {
  if (g_saveGameService) g_saveGameService->AddGameOptionsObject(object);
}
void Engine::SaveGame::BeginSave(bool write) {
  if (g_saveGameService) g_saveGameService->BeginSave(write);
}
bool Engine::SaveGame::SaveToFile(::SaveGame* saveGame) {
  if (!g_saveGameService) return false;
  g_saveGameService->SaveToFile(saveGame);
  return true;
}
bool Engine::SaveGame::RequestLoad(bool fromFile, bool resetAfterLoad) {
  return g_saveGameService && g_saveGameService->RequestLoad(fromFile, resetAfterLoad);
}
void Engine::SaveGame::ApplyLoadedSaveGame() {
  if (g_saveGameService) g_saveGameService->ApplyLoadedSaveGame();
}
void Engine::SaveGame::ClearLoadRequest() {
  if (g_saveGameService) g_saveGameService->ClearLoadRequest();
}
bool Engine::SaveGame::SaveGameOptions() { return g_saveGameService && g_saveGameService->SaveGameOptions(); }
void Engine::SaveGame::LoadGameOptions() {
  if (g_saveGameService) g_saveGameService->LoadGameOptions();
}
void Engine::SaveGame::SetSavingEnabled(bool on) {
  if (g_saveGameService) g_saveGameService->SetSavingEnabled(on);
}

void Engine::SetSystemObserver(SystemObserver observer, void* context) {
  g_observer = observer;
  g_observerContext = context;
}
uint32_t Engine::GetSystemsUp() { return g_systems ? g_systems->GetUp() : 0; }

void Engine::ApplyFloatingPointMode() {
  std::fesetround(FE_TONEAREST);
  fedisableexcept(FE_ALL_EXCEPT);
}

uint32_t Engine::InitStep::RegisterSystemClasses() {
  ClassManager* classes = ClassManager::GetInstance();
  if (!classes) return 0;
  uint32_t registered = 0;
  {
    Tolm::MemoryTagScope tag("::Engine::Init::RegisterSystemClasses");
    registered = classes->RegisterQueuedClasses();
  }
  classes->Validate();
  return registered;
}

void Engine::InitStep::DataAccess() { Tolm::MemoryTagScope tag("::Engine::Init::DataAccess"); }
