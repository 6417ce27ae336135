#pragma once
// Save games: for each persistent object, the saved properties (named by property paths) and the
// values they had when last captured. SaveGame keeps its records sorted by object id, at most one
// per object; SaveGameObject is one record.
//
// A record names its object by id and finds it through the object manager each time, so a record
// read from a file before its object is loaded stays valid and comes alive with the object.
// Values are kept in their in-memory form with their type (type word in the high half, class or
// enum id in the low half); a value is only ever written back into a property of exactly that
// type.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/properties/paths/PropertyPath.h"
#include "engine/managed/properties/paths/PropertyPathArray.h"
#include "engine/reflection/ClassDescriptor.h"

namespace SaveValue {
constexpr uint32_t TypeWord(uint64_t type) { return static_cast<uint32_t>(type >> 32); }
constexpr uint32_t TypeId(uint64_t type) { return static_cast<uint32_t>(type); }
constexpr uint64_t MakeType(uint32_t typeWord, uint32_t typeId) {
  return (static_cast<uint64_t>(typeWord) << 32) | typeId;
}
// Plain kinds (Bool .. Matrix44) and Enum: the values a record holds alone.
bool IsPlainKind(uint32_t kind);
// Plain, Enum, or a SmallArray/BigArray of a plain kind: what a save file may carry.
bool IsStorableType(uint64_t type);
// Bytes of one plain value or one array element of the type; 0 when not storable.
uint32_t ElementSize(uint64_t type);
// Bytes of one component of a plain value (the unit that is byte-swapped on disk).
uint32_t ComponentSize(uint64_t type);
bool IsArray(uint64_t type);
// The most elements an engine array holds.
constexpr uint32_t kMaxArrayElements = 16383;
}  // namespace SaveValue

// One saved value: its type and its bytes (for an array, the elements one after another).
struct SavedValue {
  uint64_t type = 0;
  uint32_t elementCount = 1;  // 1 for a plain value
  std::vector<uint8_t> bytes;
};

class SaveGameObject : public Object {
  GLS_CLASS(SaveGameObject)

  static constexpr uint32_t kSaveFlag = 0x08000000u;  // property record flag: saved with what is below

  SaveGameObject() = default;
  ~SaveGameObject() override = default;
  SaveGameObject(const SaveGameObject&) = default;
  SaveGameObject& operator=(const SaveGameObject&) = default;

  // The record's object by id, then BuildPaths.
  void Initialize(Object* object, uint32_t objectId);
  // BuildPaths again when the object is alive.
  void Rebuild();
  void BuildPaths(Object* object);
  // Resolves the path against the object and records it with the live value; nothing is added
  // when it does not resolve or its value is not one a save file can carry.
  bool AddPropertyPath(const PropertyPath& path);
  void Capture();
  void Restore();
  void CopyValuesFrom(const SaveGameObject& source);
  void Clear();

  // The live object, null while it is not loaded.
  Object* GetObject() const;
  uint32_t GetObjectID() const { return objectId; }
  uint32_t PathCount() const { return paths.Count(); }

  // The stream form: object id, paths, layout signature, follow references, then the values
  // (count, types, area size, values). The record changes only when the whole read succeeded.
  bool SerializeProperties(BufferedReader& reader) override;

  uint64_t layoutSignature = 0;
  uint32_t objectId = 0;
  PropertyPathArray paths;  // path i has value i (value id i + 1)
  bool followReferences = false;
  std::vector<SavedValue> values;

 private:
  bool AddPropertyPathTo(Object* object, const PropertyPath& path);
  // Reads the live value at the path into value when the types match exactly.
  bool ReadLive(Object* object, const PropertyPath& path, SavedValue& value) const;
};

class SaveGame : public ManagedObject {
  GLS_CLASS(SaveGame)

  // Object id of the default save game.
  static constexpr uint32_t kDefaultObjectId = 2104;

  SaveGame() = default;
  ~SaveGame() override;
  SaveGame(const SaveGame&) = delete;
  SaveGame& operator=(const SaveGame&) = delete;

  // A record for the object (object manager id; an object without id is ignored). An existing
  // record is rebuilt when the object's class layout changed.
  void AddObject(Object* object);
  void AddObjectWithID(Object* object, uint32_t objectId);
  void RemoveObject(Object* object);
  // Takes the record out of the array and hands it to the caller.
  std::unique_ptr<SaveGameObject> RemoveRecordAt(uint32_t index);
  bool FindRecord(const Object* object, uint32_t* index) const;
  bool FindRecordByID(uint32_t objectId, uint32_t* index) const;
  void CaptureAll();
  void RestoreAll();
  void Capture(const Object* object);
  void Restore(const Object* object);
  void CopyValuesTo(SaveGame& target) const;
  void PruneUnloaded();
  static void MergeMissingFrom(const SaveGame& from, SaveGame& target);
  void Merge(const SaveGame& other);
  // Records cloned into a new save game (the name too).
  std::unique_ptr<SaveGame> CloneSaveGame() const;
  // Appends a record whose id is above every other; false (record dropped) otherwise. Readers use
  // it to keep the array sorted.
  bool AppendRecord(std::unique_ptr<SaveGameObject> record);

  // The save game registered under id 2104 while the object manager is enabled; else null.
  static SaveGame* FindDefault();

  // The stream form: SaveGameName, then the records (a count, then each as an owned object: its
  // class id and its own read). Refused, nothing changed, unless every record reads and the ids
  // ascend strictly.
  bool SerializeProperties(BufferedReader& reader) override;

  uint32_t RecordCount() const { return static_cast<uint32_t>(records.size()); }
  SaveGameObject& Record(uint32_t i) { return *records[i]; }
  const SaveGameObject& Record(uint32_t i) const { return *records[i]; }

  std::string saveGameName;  // not written to a save file
  std::vector<std::unique_ptr<SaveGameObject>> records;  // ascending object id

 private:
  uint32_t LowerBound(uint32_t objectId) const;
};

// Points every property of the object (of class classId) that refers to oldObject at newObject
// instead, among the properties whose declared class is the reference class or derives from it
// (or, for a reference class that is not registered, is exactly it); owned objects are searched
// the same way. Pointers, handles and references are set; an embedded object is only searched.
// Objects are given by their Object address.
void ReplaceReferences(void* object, uint32_t classId, void* oldObject, void* newObject, uint32_t referenceClassId);
