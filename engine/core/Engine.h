#pragma once
// The engine's start-up and shutdown: the runtime's memory options, the runtime, the engine's
// allocators, the job scheduler and the per-thread tables, then the engine systems (the singleton
// services) in a fixed order; shutdown undoes it in reverse. Both are counted: only the first Init
// and the matching last Shutdown do work. Both run on the main thread while no engine thread runs.
#include <cstdint>

class Object;
class SaveGame;
struct EngineInitializationParams;
class EngineSignals;
class EngineCommandQueue;
class EngineFrameState;
class PadManager;
class PauseManager;
class PadInputClaims;
class ContentManager;
class PhysicsWorkerPool;

// Eight 32-bit words at the head of the command-line options object; the options object builds
// them with these defaults and some switches change them before Engine::Init reads them.
struct EngineInitParams {
  static constexpr uint32_t kFlagFileLog = 1u << 0;        // text log to files ("novortagenoutput" clears)
  static constexpr uint32_t kFlagLogTime = 1u << 1;        // "logtime"
  static constexpr uint32_t kFlagMemDebug = 1u << 2;       // debug allocator ("memdebug")
  static constexpr uint32_t kFlagMemTracker = 1u << 3;     // runtime memory tracker ("memtolmtracker")
  static constexpr uint32_t kFlagMemStats = 1u << 4;       // runtime memory statistics ("memtolmstats")
  static constexpr uint32_t kFlagMemTag = 1u << 5;         // memory tags ("memtag")
  static constexpr uint32_t kFlagRuntimeOption = 1u << 7;  // copied into the runtime's option byte

  uint32_t debugFreeQueueSize = 0x200000;    // bytes; "memdebugfreequeuesize" N gives N MiB
  uint32_t unused1 = 0;
  uint32_t debugFreeQueueMaxAlloc = 102400;  // bytes; "memdebugfreequeuemaxalloc" N gives N KiB
  uint32_t unused3 = 32768;
  uint32_t memoryMode = 0;                   // handed to FreeMemory::Initialize
  uint32_t assertionMode = 0;                // 0 off, 1 and 2 on
  uint32_t reserved = 0;
  uint8_t flags = kFlagFileLog;
  uint8_t flagPadding[3] = {0, 0, 0};

  static constexpr uint32_t FreeQueueSizeFromMiB(uint32_t mib) { return mib << 20; }
  static constexpr uint32_t FreeQueueMaxAllocFromKiB(uint32_t kib) { return kib << 10; }
};
static_assert(sizeof(EngineInitParams) == 32, "eight 32-bit words");

// The engine systems in construction order; destruction is the exact reverse.
enum EngineSystem : uint32_t {
  EngineSystem_TimerFigures = 0,   // counter frequency, ticks per ms and per us, counter at start
  EngineSystem_Clock,              // start time in microseconds
  EngineSystem_ConfigReader,
  EngineSystem_TcpIp,              // starts and stops the socket library
  EngineSystem_ClassRegistry,
  EngineSystem_HandlePool,
  EngineSystem_ObjectManager,
  EngineSystem_DataAccess,         // with its archive data source
  EngineSystem_TextBufferHook,     // thread-exit hook freeing the per-thread text buffer
  EngineSystem_LoadingService,
  EngineSystem_LoadingThread,
  EngineSystem_InitializerChain,   // the standard initializer levels
  EngineSystem_CloneStackHook,     // thread-exit hook freeing the per-thread clone-scope stack
  EngineSystem_Crc32Tables,
  EngineSystem_KeyedHasher,
  EngineSystem_NoiseTables,
  EngineSystem_PropertyOverrides,
  EngineSystem_Count,
};

class LoadContext;

class Engine {
 public:
  // Given the options object's parameter block; null takes the defaults.
  static void Init(const EngineInitParams* params = nullptr);
  static void Shutdown();
  static bool IsInitialised();
  static int32_t GetStartCount();
  // The high-resolution counter when start-up ran.
  static uint64_t GetStartTime();
  // The parameters the running engine was started with (defaults while not started).
  static const EngineInitParams& GetStartParams();

  // Engine text of at most 63 characters; four engine values; the save-game update flag (set).
  static const char* GetText();
  static void SetText(const char* text);
  static uint32_t GetValue(uint32_t index);
  static void SetValue(uint32_t index, uint32_t value);
  static bool GetSaveGameUpdate();
  static void SetSaveGameUpdate(bool on);

  // Called with every engine system as it comes up (true) and as it goes down (false).
  using SystemObserver = void (*)(EngineSystem system, bool up, void* context);
  static void SetSystemObserver(SystemObserver observer, void* context);
  static uint32_t GetSystemsUp();

  // The floating-point mode of every engine thread: round to nearest, every exception masked.
  // Round toward zero would make libm's results wrong (it assumes round to nearest) and changes no
  // float-to-integer conversion, which truncates in any mode.
  static void ApplyFloatingPointMode();

  // Reads every object of the context's entry that is not in memory yet (skipping those that are),
  // then stores the objects of the pointer fix-ups and runs the initializers of what it created,
  // stage 3 then stage 4, while the stream is good. Closes the stream and frees the fix-up and
  // owned-reference lists; the link requests stay for the caller. False when an object could not
  // be read (the objects read before stay created).
  static bool ExecuteLinkRequests(LoadContext& context);

  // The steps other code knows as "Engine::Init::X" are Engine::InitStep::X here (Init is a
  // function, so nothing can nest under it); their profiler and memory scopes keep the texts
  // "::Engine::Init::X".
  struct InitStep {
    // Registers the classes and enums queued by the registration lines ("::Engine::Init::
    // RegisterSystemClasses"), then validates the registry ("::Engine::Init::ClassManager::
    // Validate", done by ClassManager::Validate). Returns how many classes were registered.
    static uint32_t RegisterSystemClasses();
    // Run by the process entry after Init, before the platform archive opens: only its scope.
    static void DataAccess();
    // The game's start-up state loader ("::Engine::Init::GameBootstrap"), built with the game.
    struct GameBootstrap;
    // Scope texts of the steps whose work lives with their class.
    static constexpr const char* kTcpIpConnectionSystem = "::Engine::Init::TcpIpConnectionSystem";
    static constexpr const char* kClassManagerValidate = "::Engine::Init::ClassManager::Validate";
  };

  // Saving and loading objects under the loading lock (engine/core/EngineLoading.h).
  struct Loading;
  // The save-game manager's operations as the engine and the game reach them. The manager sits
  // above the core: it installs itself as the Service while it exists; without one every call
  // does nothing (a load or save then reports failure).
  struct SaveGame {
    SaveGame() = delete;
    class Service {
     public:
      virtual void Update() = 0;
      virtual void AddObject(Object* object) = 0;
      virtual void AddGameOptionsObject(Object* object) = 0;
      virtual void BeginSave(bool write) = 0;
      virtual void SaveToFile(::SaveGame* saveGame) = 0;
      virtual bool RequestLoad(bool fromFile, bool resetAfterLoad) = 0;
      virtual void ApplyLoadedSaveGame() = 0;
      virtual void ClearLoadRequest() = 0;
      virtual bool SaveGameOptions() = 0;
      virtual void LoadGameOptions() = 0;
      virtual void SetSavingEnabled(bool on) = 0;

     protected:
      ~Service() = default;
    };
    static void Install(Service* service);
    static Service* GetService();

    // The save/load request queue the engine object owns for its life; the save layer installs
    // what builds it (without a maker the engine runs without one).
    class Queue {
     public:
      virtual ~Queue() = default;
      // Once per frame, on the frame thread, from the command step.
      virtual void Update() = 0;
    };
    using QueueMaker = Queue* (*)();
    static void SetQueueMaker(QueueMaker maker);
    static Queue* MakeQueue();

    // One save step per frame, only while the engine's save-game update flag is set.
    static void Update();
    static void AddObject(Object* object);
    static void AddGameOptionsObject(Object* object);
    static void BeginSave(bool write);
    // True when the manager took the save game (it destroys it once written or refused); false
    // leaves it with the caller.
    static bool SaveToFile(::SaveGame* saveGame);
    // True when the load was requested (a file load: its request was submitted).
    static bool RequestLoad(bool fromFile, bool resetAfterLoad);
    // The engine reset's save-game part: restore the loaded snapshot, then clear the request.
    static void ApplyLoadedSaveGame();
    static void ClearLoadRequest();
    static bool SaveGameOptions();
    static void LoadGameOptions();
    static void SetSavingEnabled(bool on);
  };

  // The engine-wide event queue lives in a layer above the core, which installs how one is made;
  // the engine object owns the queue it makes, dispatches it after each frame's commands and
  // clears and destroys it last. Without a maker the engine runs without events.
  class EventQueueService {
   public:
    virtual ~EventQueueService() = default;
    virtual void Dispatch() = 0;
    virtual void Clear() = 0;
  };
  using EventQueueMaker = EventQueueService* (*)();
  static void InstallEventQueueMaker(EventQueueMaker maker);

  // ---- The engine object: the engine-wide services for the life of the game ----
  // Builds the engine object (replacing and destroying a previous one). With the primary mode
  // flag clear it then waits for start-up content; a wait that does not end within timeoutMs
  // reports an error and returns false (the engine stays up so it can be torn down).
  static bool Initialize(const EngineInitializationParams& params, uint32_t timeoutMs = 60000);
  static Engine* GetInstance();
  // Destroys the engine object (members in reverse order) and releases the pause requests.
  static void Teardown();
  // Runs the command queue ("::Engine::ExecuteCommands").
  static void ExecuteCommands();

  // One frame on the calling thread, in the order of the frame tasks: the commands, the engine
  // step (timing, pads, a pending reset, the world step), the save-game step, presentation timing.
  void RunFrame();
  // Counts and regulates the frame, steps the pads, runs a pending reset, then the world step.
  void EngineStep();
  // The queued events (frame task 11) and the save-load queue's finished requests (task 22).
  void DispatchEvents();
  void UpdateSaveQueue();
  void WorldStep();

  EngineSignals& GetSignals() { return *m_signals; }
  EngineCommandQueue& GetCommands() { return *m_commands; }
  EngineFrameState& GetFrameState() { return *m_frameState; }
  // Null when the pad manager could not be made (the engine runs without input).
  PadManager* GetPads() { return m_pads; }
  PauseManager* GetPauses() { return m_pauses; }
  PadInputClaims* GetPadClaims() { return m_padClaims; }
  // Null when no maker was installed or it made none.
  EventQueueService* GetEventQueue() { return m_eventQueue; }
  // The content manager built in place with the engine; null when its storage was in use.
  ContentManager* GetContent() { return m_content; }
  // The physics set-up of the main thread and the scheduler's workers; null when it could not be made.
  PhysicsWorkerPool* GetPhysicsWorkers() { return m_physics; }
  bool IsNoWorld() const { return m_noWorld; }

  // Seams the later subsystems fill in place: the loading thread's and content manager's
  // start-up waits, the world root's making (last member), destruction (first), per-frame publish
  // and update.
  struct Seams {
    bool (*contentIdle)() = nullptr;  // true when no on-demand load is outstanding (null: the content manager's queue)
    void (*worldPublish)() = nullptr;
    void (*worldUpdate)() = nullptr;
    void (*worldCreate)() = nullptr;
    void (*worldDestroy)() = nullptr;
    // The engine mode holder: made after the world root from the start parameters (no world
    // named; replay encoding), stepped after the world update, destroyed before the worlds.
    void (*modeCreate)(bool deferredStart, bool replayEncode) = nullptr;
    void (*modeUpdate)() = nullptr;
    void (*modeDestroy)() = nullptr;
  };
  static void SetSeams(const Seams& seams);
  static Seams GetSeams();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

 private:
  explicit Engine(const EngineInitializationParams& params);
  ~Engine();

  EventQueueService* m_eventQueue = nullptr;
  EngineSignals* m_signals = nullptr;
  EngineCommandQueue* m_commands = nullptr;
  EngineFrameState* m_frameState = nullptr;
  PhysicsWorkerPool* m_physics = nullptr;
  PadManager* m_pads = nullptr;
  PauseManager* m_pauses = nullptr;
  PadInputClaims* m_padClaims = nullptr;
  SaveGame::Queue* m_saveQueue = nullptr;
  ContentManager* m_content = nullptr;
  bool m_noWorld = true;
};
