#pragma once
// The content manager: the engine's owner of loaded content packages. Its background thread (the
// content loading thread) finds the platform's engine archives in "game:" at start-up, has the
// loading thread load each one, and registers the start-up videos as a package of their own. The
// manager keeps the packages sorted, activates and updates their elements, runs a serialised
// queue of on-demand loads, and hands main-thread work to deferred-call queues that the engine
// command queue drains once per frame.
//
// There is one engine instance, constructed in place by the engine object (ConstructInstance) and
// destroyed in place with it; its storage then holds kDestroyedMarker in its first word. The class
// is reflected so that a create function and a clone exist: an object made that way is inert (no
// thread, no process-wide registration).
//
// Threads: the content loading thread runs the start-up pass; archive and on-demand completions
// arrive on the loading thread; the main thread runs Engine::Initialize's waits and the deferred
// calls. Packages and menu notifications are guarded by the package lock (updates, activation and
// firing read; additions write).
#include <atomic>
#include <cstdint>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/tasks/EngineThread.h"
#include "engine/managed/ManagedObject.h"
#include "runtime/tolm/threads/ReadWriteLock.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"
#include "system/containers/LockedRingQueue.h"
#include "system/handles/HandleArray.h"
#include "system/handles/RefCounted.h"

class ContentManager;
class ContentPackage;
class Medium;

// One notification the pre-game menus get once they are ready; two words of payload.
struct ContentMenuNotification {
  uint64_t words[2] = {0, 0};
  uint8_t fired = 0;
  bool SamePayload(const ContentMenuNotification& other) const {
    return words[0] == other.words[0] && words[1] == other.words[1];
  }
};

// The services of the layers above the core that the manager calls; each may be missing.
struct ContentManagerHooks {
  // The video player has a current video and it plays: on-demand loads wait.
  bool (*isVideoPlaying)() = nullptr;
  // Hands a notification to the menu manager; false while the user-focus object is busy (the
  // notification stays pending and is fired later).
  bool (*dispatchMenuNotification)(const ContentMenuNotification& notification) = nullptr;
  // Hands a loaded handle to the current mission's item list.
  void (*notifyMission)(const SharedPtr& handle) = nullptr;
};

// The main-thread half of the manager: three queues run in this order by Execute, which the
// engine command queue calls after its own commands; FlipCounters when it publishes.
class ContentManagerDeferredCalls final : public EngineCommandListener {
 public:
  static constexpr int32_t kPackageCapacity = 256;
  static constexpr int32_t kUpdateCapacity = 16;
  static constexpr int32_t kMissionCapacity = 256;
  enum Queue : uint32_t { PackageAdditions = 0, Updates = 1, MissionNotifications = 2, QueueCount = 3 };

  explicit ContentManagerDeferredCalls(ContentManager& owner);
  ~ContentManagerDeferredCalls() override;
  ContentManagerDeferredCalls(const ContentManagerDeferredCalls&) = delete;
  ContentManagerDeferredCalls& operator=(const ContentManagerDeferredCalls&) = delete;

  // False when the queue is full: the item is not kept, and the refusal is logged and counted.
  bool PostPackageAddition(const SharedPtr& handle);
  bool PostUpdate();
  bool PostMissionNotification(const SharedPtr& handle);

  // Runs what was posted before the call, queue by queue; main thread.
  void Execute();
  // Moves each queue's count since the last flip into its running total.
  void FlipCounters();
  void OnExecuted() override { Execute(); }
  void OnPublished() override { FlipCounters(); }

  uint64_t GetTotal(uint32_t queue) const { return queue < QueueCount ? m_stats[queue].total.load() : 0; }
  uint32_t GetSinceFlip(uint32_t queue) const { return queue < QueueCount ? m_stats[queue].sinceFlip.load() : 0; }
  uint32_t GetRefused() const { return m_refused.load(); }

 private:
  struct Statistics {
    std::atomic<uint64_t> total{0};
    std::atomic<uint32_t> sinceFlip{0};
  };
  bool Posted(bool accepted, uint32_t queue, const char* what);

  ContentManager& m_owner;
  LockedRingQueue<SharedPtr> m_packages{kPackageCapacity};
  LockedRingQueue<uint8_t> m_updates{kUpdateCapacity};
  LockedRingQueue<SharedPtr> m_missions{kMissionCapacity};
  Statistics m_stats[QueueCount];
  std::atomic<uint32_t> m_refused{0};
  EngineCommandQueue* m_registeredWith = nullptr;
};

// The serialised on-demand loads: one request in flight at a time, completed in queue order.
class ContentLoadRequestQueue {
 public:
  static constexpr uint32_t kCapacity = 500;
  // Called on the loading thread (or at once on the caller's) with the handle of the request.
  using Completion = void (*)(void* context, const SharedPtr& handle);

  ContentLoadRequestQueue() = default;
  ~ContentLoadRequestQueue();
  ContentLoadRequestQueue(const ContentLoadRequestQueue&) = delete;
  ContentLoadRequestQueue& operator=(const ContentLoadRequestQueue&) = delete;

  // Queues the load of the handle's object from the source's archive, then pumps. False, with
  // nothing kept, when the ring holds kCapacity requests or no request can be made; the refusal
  // is logged and counted.
  bool CreateLoadRequest(Completion completion, void* context, ContentPackage* source, const SharedPtr& handle,
                         bool highPriority);
  // Starts the next request unless one is in flight or a video plays.
  void Pump();

  // Requests queued or in flight.
  uint32_t GetCount();
  bool IsEmpty() { return GetCount() == 0; }
  uint32_t GetRefused() const { return m_refused.load(); }

 private:
  struct Request;
  friend struct ContentLoadCallbacks;
  void Finish(uint32_t ticket);

  Tolm::CriticalSection m_lock;
  Request* m_ring[kCapacity] = {};
  uint32_t m_count = 0;
  uint32_t m_write = 0;
  uint32_t m_read = 0;
  Request* m_inFlight = nullptr;
  uint32_t m_ticket = 0;  // names the request in flight to the loading thread's callback
  std::atomic<uint32_t> m_refused{0};
};

class ContentManager : public ManagedObject {
  GLS_CLASS(ContentManager)

  static constexpr uint32_t kDestroyedMarker = 0x789ABCDEu;
  static constexpr const char* kPlatformName = "PC";

  // The thread of the start-up pass; it then sleeps until the manager goes.
  class ContentLoadingThread final : public EngineThread {
   public:
    explicit ContentLoadingThread(ContentManager& owner);
    ~ContentLoadingThread() override;

    void Body() override;
    // Sets the stop request, wakes the thread and waits for its end.
    void Stop();
    // Waits until the first pass and every archive load it started are over; false when that
    // takes longer than timeoutMs (Tolm::kInfinite: no limit).
    bool WaitIdle(uint32_t timeoutMs);
    bool IsBusy();
    uint32_t GetPendingArchives();
    Medium* GetMount() const { return m_mount.Get(); }
    // Archives requested and packages registered by the first pass (the program's trace).
    uint32_t GetArchivesRequested() const { return m_archivesRequested.load(); }
    uint32_t GetArchivesSkipped() const { return m_archivesSkipped.load(); }

    // The loading thread's completion of one archive load.
    void OnArchiveLoaded(uint32_t result, SharedPtr* loaded, struct ContentArchiveRequest* request);

   private:
    void LoadPlatformArchives();
    void RequestArchive(const char* fileName);
    void RegisterStartupVideos();
    void ArchiveDone();

    ContentManager& m_owner;
    CountedRef<Medium> m_mount;
    std::atomic<uint8_t> m_stopRequested{0};
    uint8_t m_busy = 1;  // under the idle lock
    uint32_t m_pendingArchives = 0;  // under the loop lock
    Tolm::Event m_wake{false, false};
    Tolm::CriticalSection m_loopLock;
    Tolm::CriticalSection m_idleLock;
    // Set once busy clears, for every waiter at once (busy never comes back).
    Tolm::Event m_idle{false, false};
    Tolm::ConditionVariable m_resume;
    std::atomic<uint32_t> m_archivesRequested{0};
    std::atomic<uint32_t> m_archivesSkipped{0};
    // The video elements this thread made: their package lists them, these handles own them.
    SharedPtrArray m_videoElements;
    friend class ContentManager;
  };

  // The inert object of the reflected create path.
  ContentManager();
  ~ContentManager() override;
  ContentManager(const ContentManager&) = delete;
  ContentManager& operator=(const ContentManager&) = delete;

  // The engine's instance, built in place in static storage: starts the content loading thread.
  // Null when the storage is in use already.
  static ContentManager* ConstructInstance();
  // Destroys the instance in place and writes kDestroyedMarker; nothing without one.
  static void DestroyInstance();
  static ContentManager* GetInstance();
  // The first word of the instance's storage (the marker once it is destroyed).
  static uint32_t GetStorageWord();

  // Services of the upper layers; the region whose start-up videos are scanned (0 North America,
  // 1 Europe, 2 Asia, 3 other; any other value scans none).
  static void SetHooks(const ContentManagerHooks& hooks);
  static const ContentManagerHooks& GetHooks();
  static void SetRegion(uint32_t region);
  static uint32_t GetRegion();

  Object* Clone(Object* target) const override;
  // Releases and empties Packages, then unregisters.
  void Finalize() override;

  // Run once by the engine's post-initialisation signal: activates every package's elements and
  // turns further work over to the deferred calls.
  void Activate();
  // Updates the packages' elements (once active), calls the update observers in order, and fires
  // pending menu notifications once the menus are ready.
  void Update();
  // Adds the package unless it is listed already and keeps the list sorted; a new package is
  // activated when the manager is active. False when the handle names no package or it was listed.
  bool AddPackage(const SharedPtr& handle);
  void AddMenuNotification(const ContentMenuNotification& notification);
  void FireMenuNotifications();

  // Done at once while `immediate` is set, else posted to the deferred calls. False when a full
  // queue refused the item.
  bool PostPackageAddition(const SharedPtr& handle);
  bool PostMissionNotification(const SharedPtr& handle);
  bool RunOrPostUpdate();

  using UpdateObserver = void (*)(void* context);
  // A callback is listed once per context.
  bool AddUpdateObserver(UpdateObserver observer, void* context);
  bool RemoveUpdateObserver(UpdateObserver observer, void* context);

  bool CreateLoadRequest(ContentLoadRequestQueue::Completion completion, void* context, ContentPackage* source,
                         const SharedPtr& handle, bool highPriority);
  // Video playback calls it when a video stops: waiting requests go on.
  void OnVideoStopped();

  bool IsActive() const { return m_active.load() != 0; }
  bool IsImmediate() const { return m_immediate.load() != 0; }
  bool AreMenusReady() const { return m_menusReady.load() != 0; }
  uint32_t GetPackageCount();
  // The packages in their sorted order (a copy of the handles).
  void CopyPackages(SharedPtrArray& out);
  uint32_t GetPendingMenuNotifications();

  ContentLoadingThread* GetLoadingThread() { return m_thread; }
  ContentLoadRequestQueue* GetLoadQueue() { return m_queue; }
  ContentManagerDeferredCalls* GetDeferredCalls() { return m_deferred; }

  // The one reflected property.
  SharedPtrArray Packages;

 private:
  struct EngineInstanceTag {};
  explicit ContentManager(EngineInstanceTag);
  static void OnPostInitialize(void* context, uint64_t argument);
  void NotifyMission(const SharedPtr& handle);

  struct Observer {
    UpdateObserver callback;
    void* context;
    friend bool operator==(const Observer& a, const Observer& b) {
      return a.callback == b.callback && a.context == b.context;
    }
  };
  Tolm::CriticalSection m_observerLock;
  EngineArray<Observer> m_observers;
  ContentLoadingThread* m_thread = nullptr;
  ContentLoadRequestQueue* m_queue = nullptr;
  ContentManagerDeferredCalls* m_deferred = nullptr;
  std::atomic<uint8_t> m_immediate{1};
  EngineArray<ContentMenuNotification> m_menuNotifications;
  Tolm::ReadWriteLock m_packageLock;
  bool m_postInitHooked = false;
  std::atomic<uint8_t> m_active{0};
  std::atomic<uint8_t> m_menusReady{0};
};
