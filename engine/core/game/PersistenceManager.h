#pragma once
// Persistence: state of world objects that outlives their destruction. A record (ObjectPersistence)
// pairs a class's persistence template with one object (weak handle), holds the saved property
// values and the pending commands, and owns child records for sub-objects. The manager indexes
// every registered record by its object's id, writes the saved state back when an object is
// restored, and captures it when the object is forgotten.
//
// Threads: any thread that creates, resets or finalises world objects. The record lock guards the
// index and is held while a found record is used (so a concurrent RemoveRecord cannot free it
// under the caller); the object lock guards the live objects and their command handlers. Order:
// record lock, then object lock; both are re-entrant (a replayed command comes back in).
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/ClassPersistenceTemplate.h"
#include "engine/managed/ManagedObject.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/Delegate.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

// The last call of one persistent command.
struct PersistentCommandData {
  GLS_STRUCT(PersistentCommandData)
  EngineArray<uint8_t> ParameterData;
  bool HasPendingCommand = false;
  bool HasBeenExecuted = false;
};

// Whoever executes the commands of a live object.
class PersistentCommandHandler {
 public:
  virtual ~PersistentCommandHandler() = default;
  virtual void Execute(uint32_t commandId, const uint8_t* parameters) = 0;
};

// The saved state of one record: one command entry per command info of the template, and the
// saved values keyed by the property id of the last node of each property info's path.
struct ObjectPersistenceData {
  GLS_STRUCT(ObjectPersistenceData)
  ObjectPersistenceData() = default;
  ObjectPersistenceData(const ObjectPersistenceData& source) { CopyFrom(source); }
  ObjectPersistenceData& operator=(const ObjectPersistenceData& source) {
    CopyFrom(source);
    return *this;
  }
  ~ObjectPersistenceData() { SavedValues.Clear(); }

  // Command data (count, then each entry's two flags, byte count and bytes), then the saved
  // values as a dynamic-property block.
  bool Read(BufferedReader& reader);
  // Command entries and saved values alike (a copy keeps what was captured).
  bool CopyFrom(const ObjectPersistenceData& source);
  // Writes each saved value through the property its path names, then replays pending commands.
  void Restore(const ClassPersistenceTemplate* persistenceTemplate, ManagedObject* object, uint32_t objectId);
  // Reads each property the template names back into its saved value; commands are untouched.
  void Capture(const ClassPersistenceTemplate* persistenceTemplate, ManagedObject* object);
  // Stores a command of the template as pending, copying the entry's own parameter size.
  bool RecordCommand(const ClassPersistenceTemplate* persistenceTemplate, uint32_t commandId, const uint8_t* parameters);

  EngineArray<PersistentCommandData> CommandData;
  DynamicProperties SavedValues;
  uint8_t Restored = 0;
};

class ObjectPersistence : public ManagedObject {
  GLS_CLASS(ObjectPersistence)

  static constexpr uint32_t kMaxChildren = 16383;

  ObjectPersistence() = default;
  ~ObjectPersistence() override;
  ObjectPersistence(const ObjectPersistence&) = delete;
  ObjectPersistence& operator=(const ObjectPersistence&) = delete;

  // Template (owning reference by id), object (weak, by id), saved state, child records (count,
  // then each as an owned object pointer), then the path from the parent.
  bool SerializeProperties(BufferedReader& reader) override;
  // Same template and object, a copy of the saved state (values included), cloned children and
  // a copy of the path.
  Object* Clone(Object* target) const override;
  void Finalize() override;

  ClassPersistenceTemplate* GetTemplate() const;
  // The id the weak handle's record carries (the object may not be loaded).
  uint32_t GetObjectID() const { return PersistentObject.GetId(); }
  void Restore();
  void Capture();

  SharedPtr Template;
  Handle PersistentObject;
  EngineArray<ObjectPersistence*> Children;  // owned
  ObjectPersistenceData PersistentData;
  PropertyPath PathFromParent;
};

// The records the persistence manager keeps in its global list; nothing of its own.
class GlobalObjectPersistence : public ObjectPersistence {
  GLS_CLASS(GlobalObjectPersistence)
  GlobalObjectPersistence() = default;
  // The record's properties; a failed read is reported (not hidden behind success).
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
};

class PersistenceManager : public ManagedObject {
  GLS_CLASS(PersistenceManager)

  static constexpr uint32_t kObjectId = 3023;
  static constexpr uint32_t kMaxEntries = 16383;

  // Publishes itself and connects its two handlers to the engine's persistence signals (when the
  // engine's signal hub exists).
  PersistenceManager();
  ~PersistenceManager() override;
  PersistenceManager(const PersistenceManager&) = delete;
  PersistenceManager& operator=(const PersistenceManager&) = delete;
  static PersistenceManager* GetInstance();

  // The global persistence objects only (count, then owning references by id); the record
  // index is never stored.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  // Disconnects from the signals and releases the global objects.
  void Finalize() override;
  // Connections held to the engine's signals (0 or 2).
  size_t GetSignalConnectionCount() const { return m_connections.GetCount(); }

  // A record and its descendants (pre-order) enter the index, which stays sorted by object id.
  void AddRecord(ObjectPersistence* record);
  void AddRecords(const EngineArray<ObjectPersistence*>& records);
  // A record and its descendants leave the index.
  void RemoveRecord(ObjectPersistence* record);
  void RemoveRecords(const EngineArray<ObjectPersistence*>& records);
  // The record of the object id, null when none. Only meaningful while the caller keeps the
  // record alive (tests, single-threaded callers); the operations below hold the record lock.
  ObjectPersistence* FindRecord(uint32_t objectId);
  uint32_t GetRecordCount();

  // Applies the object's record once until it is forgotten; the handler (may be null) receives
  // the object's persistent commands while it is live.
  void RestoreObject(uint32_t objectId, PersistentCommandHandler* handler);
  // Captures the object's values into its record and ends its live state.
  void ForgetObject(uint32_t objectId);
  PersistentCommandHandler* GetCommandHandler(uint32_t objectId);
  bool IsLive(uint32_t objectId);

  // A persistent property of an object: written into the live object when it is loaded, else into
  // its record's saved value (when it has one). False when neither took the value.
  bool OnSetPersistentProperty(uint32_t objectId, uint32_t classId, uint32_t propertyId, const void* value);
  // One persistent property of one object, copied into out: from the live object when it is
  // loaded, else from its record's saved value. False (out untouched) when neither holds it. The
  // value is copied under the record lock: a reference into a record would outlive the lock.
  bool ReadPropertyValue(uint32_t objectId, uint32_t classId, const PropertyRecord* property, void* out);
  // The record's saved value alone, whether or not the object is live; false when there is none
  // or its value is not size bytes long.
  bool ReadSavedValue(uint32_t objectId, uint32_t propertyId, void* out, uint32_t size);
  // A persistent command: to the given handler, else to the live object's handler, else stored as
  // pending in the object's record.
  void OnExecutePersistentCommand(PersistentCommandHandler* handler, uint32_t objectId, uint32_t commandId,
                                  const uint8_t* parameters);
  bool RecordCommand(uint32_t objectId, uint32_t commandId, const uint8_t* parameters);

  EngineArray<SharedPtr> GlobalPersistentObjects;

 private:
  ObjectPersistence* FindLocked(uint32_t objectId) const;
  void AddTree(ObjectPersistence* record);
  void RemoveTree(ObjectPersistence* record);
  void SortLocked();
  // The signal-side forms of the two handlers (the extra word is ignored).
  void OnPropertySignal(uint32_t objectId, uint32_t classId, uint32_t propertyId, const void* value, uintptr_t);
  void OnCommandSignal(PersistentCommandHandler* handler, uint32_t objectId, uint32_t commandId,
                       const uint8_t* parameters, uintptr_t);

  std::vector<ObjectPersistence*> m_index;
  std::unordered_map<uint32_t, PersistentCommandHandler*> m_live;  // live object -> its handler
  Tolm::CriticalSection m_recordLock;
  Tolm::CriticalSection m_objectLock;
  DelegateConnectionMap m_connections;
};
