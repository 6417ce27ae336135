#pragma once
// The stream forms the event, seed and rule classes share: scalar fields by name, a weak handle
// as its object id, the block check, and owned objects and records.
//
// An owned object is stored as its class id (0 for none) followed by one block holding its
// fields; reading creates an object of that class through its class descriptor, which must be of
// the owning field's class. A read that fails leaves the slot as it was and destroys what it
// made. An owned record is a presence byte followed by its fields.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"

class Serializer;
class Handle;

namespace LogicStream {

bool U8(Serializer& s, const char* name, uint8_t& value);
bool Bool(Serializer& s, const char* name, bool& value);
bool U32(Serializer& s, const char* name, uint32_t& value);
bool S32(Serializer& s, const char* name, int32_t& value);
bool Float(Serializer& s, const char* name, float& value);
// A 32-bit enum whose read value must be below `count`; an out-of-range value fails the read and
// leaves the field as it was.
bool Enum(Serializer& s, const char* name, uint32_t& value, uint32_t count);
// The object id; reading binds the handle to the weak record of the id read.
bool ObjectId(Serializer& s, const char* name, Handle& handle);
// Writing: always true. Reading: the current block still holds data (an older block may end
// before the fields a class gained later).
bool MoreFields(Serializer& s);

// The class is the base or derives from it: the numbered tree when both are numbered, else the
// chain of registered parents.
bool IsKindOf(const ClassDescriptor* descriptor, const ClassDescriptor* base);
// A new object of the class, which must be the base class or derive from it; null otherwise.
Object* CreateOfClass(uint32_t classId, const ClassDescriptor* base);
// Destroys and frees an object made by CreateOfClass or Clone; null does nothing.
void Destroy(Object* object);

using FieldsFunction = bool (*)(Serializer& s, Object* object);
bool OwnedObject(Serializer& s, const char* name, Object*& slot, const ClassDescriptor* base, FieldsFunction fields);

template <typename T>
bool Owned(Serializer& s, const char* name, T*& slot) {
  Object* object = slot;
  const bool ok = OwnedObject(s, name, object, T::GetStaticDescriptor(),
                              [](Serializer& s, Object* o) { return static_cast<T*>(o)->Serialize(s); });
  slot = static_cast<T*>(object);
  return ok;
}

// A plain record owned through a pointer: T has a default constructor and a static
// Serialize(Serializer&, T&). Reading a present record into an empty slot allocates it.
template <typename T>
bool OwnedRecord(Serializer& s, const char* name, T*& slot);

}  // namespace LogicStream

#include "runtime/tolm/memory/Memory.h"

template <typename T>
bool LogicStream::OwnedRecord(Serializer& s, const char* name, T*& slot) {
  uint8_t present = slot ? 1 : 0;
  if (!U8(s, name, present)) return false;
  if (present > 1) return false;
  if (!present) {
    if (slot) Tolm::Delete(slot);
    slot = nullptr;
    return true;
  }
  T* record = slot ? slot : Tolm::New<T>(nullptr);
  if (!record) return false;
  T read = *record;
  const bool ok = T::Serialize(s, read);
  if (ok) *record = read;
  if (!slot) {
    if (ok) slot = record;
    else Tolm::Delete(record);
  }
  return ok;
}
