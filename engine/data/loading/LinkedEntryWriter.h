#pragma once
// The writer of entries that list several cross-referencing objects, in the layout LoadContext.h
// describes and Engine::ExecuteLinkRequests reads. Each object's own fields are written by the
// object's Serialize in the serializer's compact mode, so one operation of a class says both how
// it is read back by the serializer and what the entry's reader takes.
//
// A class stored in such an entry gives Serialize its compact form (fields in the order its
// SerializeProperties(BufferedReader&) reads them); the base frame writes no fields.
#include <cstdint>

#include "system/arrays/EngineArray.h"

class ManagedObject;
class Object;
class Serializer;
class SharedPtr;

class LinkedEntryWriter {
 public:
  // The reader's object list is counted in 16 bits.
  static constexpr uint32_t kMaxObjects = 0xFFFFu;

  LinkedEntryWriter() = default;
  ~LinkedEntryWriter();
  LinkedEntryWriter(const LinkedEntryWriter&) = delete;
  LinkedEntryWriter& operator=(const LinkedEntryWriter&) = delete;

  // Lists an object under its registered id, in the order the reader will read them. False (and
  // nothing listed) when the object is null, has no id or a temporary one, is listed already or
  // the list is full.
  bool Add(ManagedObject* object);
  uint32_t GetCount() const { return m_objects.Count(); }

  // The whole entry: the object list, then one record per object (record header, class id,
  // object id, the object's fields). False, out left empty, when an object's write failed. (A
  // big array: an entry outgrows the small array's 16,383 elements at once.)
  bool Build(BigEngineArray<uint8_t>& out) const;

  // One object's record data (class id, id, fields), as the reader's embedded-object read takes it.
  static bool WriteObjectData(ManagedObject* object, uint32_t objectId, BigEngineArray<uint8_t>& out);

 private:
  struct Listed {
    ManagedObject* object;
    uint32_t id;
  };
  EngineArray<Listed> m_objects;
};

// The value forms of the entry's objects that the serializer has no single operation for; each
// reads or writes, as the serializer does. Compact mode only.
namespace LinkedForm {
// The fields of an object held by an owner: a managed object's Serialize by default.
using FieldsFunction = bool (*)(Object* object, Serializer& serializer);
bool SerializeManagedFields(Object* object, Serializer& serializer);
// An owned object: u32 class id (0: none), then the object's own fields. Reading makes an object of
// a registered class of baseClassId's kind, which replaces (and destroys) the slot's; a class id of
// 0 keeps the slot's object when keepOnNull, else destroys it. False on a refused class or a failed
// read (the slot keeps what it held, what was made is destroyed).
bool SerializeOwned(Serializer& serializer, uint32_t baseClassId, Object*& slot, bool keepOnNull,
                    FieldsFunction fields = &SerializeManagedFields);
// A u32 count (bounded by maxCount and the bytes left), then that many references by id.
bool SerializeReferenceList(Serializer& serializer, uint32_t classId, EngineArray<SharedPtr>& list,
                            uint32_t propertyId, uint32_t maxCount);
bool SerializeReferenceList(Serializer& serializer, uint32_t classId, BigEngineArray<SharedPtr>& list,
                            uint32_t propertyId, uint32_t maxCount);
// A u32 count, then that many u32 values.
bool SerializeU32List(Serializer& serializer, EngineArray<uint32_t>& list, uint32_t maxCount);
}  // namespace LinkedForm
