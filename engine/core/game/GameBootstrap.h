#pragma once
// The game bootstrap: the data object from which the running game finds its global singletons
// (by fixed object id and class id) and the names of its loadable files; the loader step that
// takes it from the first root content package; and the singleton references that obtain one
// singleton each and give it back in reverse order.
//
// Threads: all of it runs on the main thread during start-up and shutdown.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/streams/BinaryStream.h"
#include "system/Delegate.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

// One row of the load table: a file name and the object id it stands for.
struct LoadInfo {
  GLS_STRUCT(LoadInfo)
  LoadInfo() = default;
  LoadInfo(const LoadInfo& other);
  LoadInfo& operator=(const LoadInfo& other);
  ~LoadInfo();

  SimpleString FileName;  // null when absent
  uint32_t ObjectID = 0;
};

class GameBootstrap : public ManagedObject {
  GLS_CLASS(GameBootstrap)

  // A count a stream announces above this is refused (the engine array's own limit).
  static constexpr uint32_t kMaxEntries = 16383;

  // Publishes the new object (a second instance replaces the first).
  GameBootstrap();
  // Withdraws the process-wide pointer when it is this object; releases both arrays and the
  // mission reference.
  ~GameBootstrap() override;
  GameBootstrap(const GameBootstrap&) = delete;
  GameBootstrap& operator=(const GameBootstrap&) = delete;

  static GameBootstrap* GetInstance();

  // The object registered under objectId, else a new instance of the class registered under that
  // id. Null (and a logged error) when the class registry does not know the class or its
  // creation fails. The caller takes its own reference.
  static ManagedObject* Load(uint32_t objectId, uint32_t classId);

  // Object id of the first load record whose file name (compared without case over its own
  // length) begins the given name; a record without a name matches nothing. 0 when none matches.
  uint32_t FindObjectIDByName(const char* name) const;
  // File name of the first record with the id: "Unknown" when none has it, "" when it has no name.
  const char* GetFileName(uint32_t objectId) const;
  // Removes the first global-objects entry that refers to the object; nothing when none does.
  void ForgetObject(const HandleObject* object);

  // The mission reference (u32 id), the global objects (count, ids as owning handles), then the
  // load table (count, then each record's text and id). Stops at the first failed read.
  bool SerializeProperties(BufferedReader& reader) override;
  // The serializer's frame; in its compact mode (the entries of linked objects) the fields in the
  // order SerializeProperties reads them.
  void Serialize(Serializer& serializer) override;
  // New owning references to the same global objects, a copy of every load record, the same
  // mission reference; the reserved word is not copied.
  Object* Clone(Object* target) const override;
  // Releases the global objects before the object leaves the object manager.
  void Finalize() override;

  // Whether one of the global objects is the object.
  bool HoldsObject(const HandleObject* object) const;

  Handle InitialGameMission;
  EngineArray<SharedPtr> GlobalObjects;
  EngineArray<LoadInfo> LoadInfos;
  uint32_t ReservedWord = 0;

 private:
  bool SerializeStored(Serializer& serializer);
};

// The loader step "::Engine::Init::GameBootstrap": takes the bootstrap object (the root object
// of the first root content package), and in deferred-content mode holds every singleton
// reference empty until the bootstrap has been delivered. One instance, reachable while it lives.
class GameBootstrapLoader {
 public:
  // The first root package the content manager holds, as the installed source finds it.
  struct RootPackage {
    Handle package;                 // weak
    uint32_t packageId = 0;         // the package object's id
    ManagedObject* root = nullptr;  // the object that should be the bootstrap (null: none found)
    uint32_t bootstrapId = 0;       // the bootstrap's object id as the package names it (0: none)
  };
  // Where the bootstrap object comes from: the upper layers install the source (tests give their
  // own). False: no root package.
  using RootSource = bool (*)(void* context, RootPackage& out);
  static void SetRootSource(RootSource source, void* context);

  explicit GameBootstrapLoader(bool deferred);
  ~GameBootstrapLoader();
  GameBootstrapLoader(const GameBootstrapLoader&) = delete;
  GameBootstrapLoader& operator=(const GameBootstrapLoader&) = delete;

  static GameBootstrapLoader* GetInstance();

  // False when no root package (or no bootstrap object in it) was found: the failure is logged
  // and the singletons are then created from their class defaults.
  bool HasBootstrap() const { return !m_bootstrap.IsNull(); }
  // Whether a root package was found, and its object id (0 when none).
  bool HasPackage() const { return m_packageId != 0 || m_package.IsSet(); }
  uint32_t GetPackageId() const { return m_packageId; }
  bool IsDeferred() const { return m_deferred; }
  // Deferred content: the engine's bootstrap-delivery signal calls it; it queues the bootstrap's
  // load through the content manager, and when that has loaded an engine command clears the
  // deferred flag and fires the engine's game-created list. Once per loader.
  void OnDeliveryRequested();
  // The end of a delivery: clears the deferred flag.
  void OnDelivered();
  bool IsDeliveryPending() const { return m_deliveryToken != 0 && m_deferred; }
  size_t GetSubscriptionCount() const { return m_subscriptions.GetCount(); }
  // The engine command of a finished delivery (exposed for the engine's command queue and tests):
  // ends the delivery of the loader whose token is payload[0]; nothing for a loader that is gone.
  static void CompleteDelivery(const uint64_t* payload, uint64_t argument);
  GameBootstrap* GetBootstrap() const;
  // The bootstrap's object id (0 without one); known before a deferred bootstrap has loaded.
  uint32_t GetBootstrapId() const { return m_bootstrap.GetId(); }

  // Reads the entry of linked objects stored under the held reference's id (the bootstrap with
  // the singletons it lists) on the loading thread, or on the calling thread when no loading
  // thread runs, and publishes what it made; the reference keeps the object alive. The object
  // afterwards, null when the entry gave none.
  static ManagedObject* LoadEntry(const SharedPtr& held);

 private:
  SharedPtr m_bootstrap;
  bool m_deferred = false;
  Handle m_package;
  uint32_t m_packageId = 0;
  uint64_t m_deliveryToken = 0;  // non-zero once the delivery's load was asked for
  DelegateConnectionMap m_subscriptions;
};

// One singleton: obtained through GameBootstrap::Load when constructed (empty while the loader
// waits for a deferred bootstrap), forgotten by the bootstrap and released when destroyed.
class BootstrapSingletonRef {
 public:
  BootstrapSingletonRef(uint32_t objectId, uint32_t classId);
  // An empty reference (a singleton this program has no class for).
  BootstrapSingletonRef() = default;
  ~BootstrapSingletonRef();
  BootstrapSingletonRef(const BootstrapSingletonRef&) = delete;
  BootstrapSingletonRef& operator=(const BootstrapSingletonRef&) = delete;

  ManagedObject* Get() const;
  const SharedPtr& GetHandle() const { return m_handle; }

 private:
  SharedPtr m_handle;
};
