#include "engine/logic/LogicStream.h"

#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "system/handles/Handle.h"

namespace LogicStream {

namespace {
template <typename F>
bool Named(Serializer& s, const char* name, F&& transfer) {
  if (!s.stream) return false;
  s.stream->BeginName(name);
  const bool ok = transfer(*s.stream);
  s.stream->EndName(name);
  return ok && !s.StreamFailed();
}
}  // namespace

bool U8(Serializer& s, const char* name, uint8_t& value) {
  return Named(s, name, [&](SerializationStream& st) { return st.zovU8(value); });
}
bool Bool(Serializer& s, const char* name, bool& value) {
  uint8_t byte = value ? 1 : 0;
  if (!U8(s, name, byte)) return false;
  value = byte != 0;
  return true;
}
bool U32(Serializer& s, const char* name, uint32_t& value) {
  return Named(s, name, [&](SerializationStream& st) { return st.zovU32(value); });
}
bool S32(Serializer& s, const char* name, int32_t& value) {
  return Named(s, name, [&](SerializationStream& st) { return st.zovS32(value); });
}
bool Float(Serializer& s, const char* name, float& value) {
  return Named(s, name, [&](SerializationStream& st) { return st.zovFloat(value); });
}

bool Enum(Serializer& s, const char* name, uint32_t& value, uint32_t count) {
  uint32_t read = value;
  if (!U32(s, name, read) || (s.IsReading() && read >= count)) return false;
  value = read;
  return true;
}

bool ObjectId(Serializer& s, const char* name, Handle& handle) {
  uint32_t id = handle.GetId();
  const uint32_t before = id;
  if (!U32(s, name, id)) return false;
  if (s.IsReading() && id != before) handle.FromId(id);
  return true;
}

bool MoreFields(Serializer& s) { return s.IsWriting() || (s.stream && !s.stream->IsBlockEnd()); }

bool IsKindOf(const ClassDescriptor* descriptor, const ClassDescriptor* base) {
  if (!descriptor || !base) return false;
  if (descriptor->IsNumbered() && base->IsNumbered()) return descriptor->IsKindOf(base);
  ClassManager* classes = ClassManager::GetInstance();
  // Bounded: a damaged registry cannot make the walk loop.
  for (uint32_t depth = 0; descriptor && depth < 64; ++depth) {
    if (descriptor->classId == base->classId) return true;
    if (!classes || descriptor->parentId == descriptor->classId) return false;
    descriptor = classes->FindClass(descriptor->parentId);
  }
  return false;
}

Object* CreateOfClass(uint32_t classId, const ClassDescriptor* base) {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* d = classes ? classes->FindClass(classId) : nullptr;
  if (!d || !d->create || !IsKindOf(d, base)) return nullptr;
  return static_cast<Object*>(d->create(0, nullptr));
}

void Destroy(Object* object) {
  if (object) Tolm::Delete(object);
}

bool OwnedObject(Serializer& s, const char* name, Object*& slot, const ClassDescriptor* base, FieldsFunction fields) {
  uint32_t classId = slot ? slot->GetClassID() : 0;
  if (!U32(s, name, classId)) return false;
  SerializationStream& st = *s.stream;
  if (s.IsWriting()) {
    if (!slot) return true;
    st.OpenBlock("Object");
    const bool ok = fields(s, slot);
    st.CloseBlock("Object");
    return ok && !s.StreamFailed();
  }
  if (classId == 0) {
    Destroy(slot);
    slot = nullptr;
    return true;
  }
  Object* made = CreateOfClass(classId, base);
  if (!made) return false;
  const bool opened = st.OpenBlock("Object");
  bool ok = opened && fields(s, made);
  // Fields a newer writer added are passed over; a failed read still leaves the block.
  if (opened) ok = st.SkipBlock() && ok;
  if (!ok || s.StreamFailed()) {
    Destroy(made);
    return false;
  }
  Destroy(slot);
  slot = made;
  return true;
}

}  // namespace LogicStream
