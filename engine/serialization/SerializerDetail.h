// Helpers shared by the serializer's source files and the property access code; internal to them.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "runtime/tolm/memory/Memory.h"

namespace SerializerDetail {

// The stream as a binary stream (or one derived from it), else null; the exact class, the usual
// case, is recognised without a cast through the class tree.
inline BinaryStream* AsBinaryStream(SerializationStream* stream) {
  if (!stream) return nullptr;
  if (typeid(*stream) == typeid(BinaryStream)) return static_cast<BinaryStream*>(stream);
  return dynamic_cast<BinaryStream*>(stream);
}

// The framing calls of one operation: made directly, and without the names a binary stream
// ignores, when the stream is exactly a binary stream; through the interface for any other.
class Framing {
 public:
  explicit Framing(SerializationStream* stream)
      : m_stream(stream),
        m_plain(stream && typeid(*stream) == typeid(BinaryStream) ? static_cast<BinaryStream*>(stream) : nullptr) {}

  void Begin(const char* name) {
    if (!m_plain) m_stream->BeginName(name);
  }
  void End(const char* name) {
    if (!m_plain) m_stream->EndName(name);
  }
  bool Open(const char* name) { return m_plain ? m_plain->OpenBlockDirect() : m_stream->OpenBlock(name); }
  bool IsBlockEnd() { return m_plain ? m_plain->BinaryStream::IsBlockEnd() : m_stream->IsBlockEnd(); }
  bool Close(const char* name) { return m_plain ? m_plain->CloseBlockDirect() : m_stream->CloseBlock(name); }
  bool U8(uint8_t& v) { return m_plain ? m_plain->BinaryStream::zovU8(v) : m_stream->zovU8(v); }
  bool U16(uint16_t& v) { return m_plain ? m_plain->BinaryStream::zovU16(v) : m_stream->zovU16(v); }
  bool U32(uint32_t& v) { return m_plain ? m_plain->BinaryStream::zovU32(v) : m_stream->zovU32(v); }
  bool StringID32(uint32_t& v) { return m_plain ? m_plain->BinaryStream::zovStringID32(v) : m_stream->zovStringID32(v); }
  bool ObjectID(uint32_t& v) { return m_plain ? m_plain->BinaryStream::ObjectID(v) : m_stream->ObjectID(v); }
  bool String(char*& text) { return m_plain ? m_plain->BinaryStream::zovString(text) : m_stream->zovString(text); }
  bool NamedU8(const char* name, uint8_t& v) {
    Begin(name);
    const bool ok = U8(v);
    End(name);
    return ok;
  }
  bool NamedU16(const char* name, uint16_t& v) {
    Begin(name);
    const bool ok = U16(v);
    End(name);
    return ok;
  }
  bool NamedU32(const char* name, uint32_t& v) {
    Begin(name);
    const bool ok = U32(v);
    End(name);
    return ok;
  }

 private:
  SerializationStream* m_stream;
  BinaryStream* m_plain;
};

constexpr uint32_t K(ValueKind kind) { return static_cast<uint32_t>(kind); }

// Property flags the serializer reads.
constexpr uint32_t kSerialized = 0x1u,          // written and read at all
    kThroughAccessor = 0x10u,                   // reached through its accessors, not its layout
    kCaptured = 0x20u,                          // collect mode: recorded
    kOwnedInPlace = 0x200u,                     // pointed-to object owned and stored in place
    kOwnedReference = 0x4000u,                  // the same, for pointers and references
    kNoBlockAllocator = 0x10000u,               // nothing below it goes to the load-time allocator
    kSkippableHeader = 0x20000u,                // its header tells readers they may skip it
    kSaveReferenced = 0x100000u,                // a handle's data-class object is saved as well
    kRequestFlag = 0x400000u;                   // handed on to link and load requests

// Class-descriptor flags the serializer reads.
constexpr uint32_t kClassData = 0x01u,   // kept in a stream of its own
    kClassNoId = 0x08u,                  // written without an object id
    kClassBlockAllocator = 0x400u,       // its streams announce a load-time block allocator
    kClassNotCompact = 0x1000u;          // left out of compact arrays

// Property header flag bits ("PropertyHeaderFlag", or "Final" and "Owned" in old streams).
constexpr uint8_t kHeaderFinal = 0x01, kHeaderOwned = 0x02, kHeaderSkippable = 0x04;
// What every property header is written with, before kHeaderSkippable.
constexpr uint8_t kHeaderWritten = 0x0B;
// What a stream without header flags is read as.
constexpr uint8_t kHeaderAbsent = kHeaderFinal | kHeaderOwned;

// Streams older than version 2 store "no id" as this.
constexpr uint32_t kOldNoId = 0xFFFFFFFFu;
// Type-code bits that streams older than version 9 carry over.
constexpr uint32_t kOldTypeCodeBits = 0x7FFF7FFFu;

inline const ClassDescriptor* FindDescriptor(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes ? classes->FindClass(classId) : nullptr;
}

}  // namespace SerializerDetail

// A few classes are met again and again: a short list searched in full, refilled in turn.
inline const ClassDescriptor* Serializer::FindClassCached(uint32_t classId) {
  const uint32_t stamp = ClassManager::GetChangeCount();
  for (const ClassCacheEntry& entry : m_classCache)
    if (entry.classId == classId && entry.stamp == stamp) return entry.descriptor;
  ClassCacheEntry& entry = m_classCache[m_classCacheNext++ % kClassCacheSize];
  entry = {classId, stamp, SerializerDetail::FindDescriptor(classId)};
  return entry.descriptor;
}

inline const ClassDescriptor* Serializer::FindAliasCached(uint32_t aliasId) {
  const uint32_t stamp = ClassManager::GetChangeCount();
  for (const ClassCacheEntry& entry : m_aliasCache)
    if (entry.classId == aliasId && entry.stamp == stamp) return entry.descriptor;
  ClassManager* classes = ClassManager::GetInstance();
  ClassCacheEntry& entry = m_aliasCache[m_aliasCacheNext++ % kClassCacheSize];
  entry = {aliasId, stamp, classes ? classes->FindClassAlias(aliasId) : nullptr};
  return entry.descriptor;
}

namespace SerializerDetail {

// The managed object registered under the id; null when there is none or the id names a plain
// structure (registered without a handle view, and without a virtual table to ask).
inline ManagedObject* FindManagedObject(uint32_t id) {
  if (id == 0) return nullptr;
  ObjectManager* objects = ObjectManager::GetInstance();
  if (!objects) return nullptr;
  HandleObject* view = objects->GetHandleHooks()->FindObject(id);
  return view ? dynamic_cast<ManagedObject*>(view) : nullptr;
}

inline bool IsObjectKind(uint32_t kind) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::Object:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
    case ValueKind::BaseObject:
    case ValueKind::Reference:
    case ValueKind::SloppyHandle:
      return true;
    default:
      return false;
  }
}

inline uint64_t MakeType(uint32_t id, uint32_t code) {
  return static_cast<uint64_t>(id) | (static_cast<uint64_t>(code) << 32);
}
inline uint64_t RecordType(const PropertyRecord* record) { return MakeType(record->typeId, record->typeCode); }

// Whether `count` elements of at least `bytes` each can still be in the stream: the enclosing
// block's remainder while reading inside a block; otherwise only the element limit counts.
inline bool CountFits(SerializationStream* stream, uint32_t count, uint32_t bytes) {
  BinaryStream* binary = AsBinaryStream(stream);
  if (!binary || binary->GetDepth() == 0) return true;
  return static_cast<uint64_t>(count) * bytes <= binary->GetBlockRemaining();
}

// A type read for a dynamic property, marked when its array elements have no typed form here:
// they are then held as generic value objects instead of being lost.
inline uint32_t MarkUntypedElements(uint32_t typeId, uint32_t code) {
  if (!TypeCode::IsArrayKind(TypeCode::GetKind(code))) return code;
  const uint32_t element = TypeCode::GetElementKind(code);
  const bool classed = element == K(ValueKind::BaseObject) || element == K(ValueKind::ObjectPtr) ||
                       element == K(ValueKind::BaseObjectPtr);
  if (element == K(ValueKind::Object) || (classed && !FindDescriptor(typeId))) code |= TypeCode::kSerializerMark;
  return code;
}

// The class's version table as written in an object's info, capped at what the info can hold.
inline void FillClassVersions(const ClassDescriptor* d, Serializer::ClassVersionList& versions) {
  if (!d || !d->versionTable) return;
  const uint32_t n = d->versionCount < Serializer::kMaxClassVersions ? d->versionCount : Serializer::kMaxClassVersions;
  if (versions.Resize(n))
    for (uint32_t i = 0; i < n; ++i)
      versions[i] =
          Serializer::ClassVersion{d->versionTable[2 * i], static_cast<uint16_t>(d->versionTable[2 * i + 1])};
}

// A named text: written from *text, or read into *text (the caller then owns it; freed when `text`
// is null).
inline void SerializeNamedText(Framing& framing, const char* label, bool reading, char** text) {
  char* value = reading ? nullptr : (text ? *text : nullptr);
  framing.Begin(label);
  framing.String(value);
  framing.End(label);
  if (reading) {
    if (text)
      *text = value;
    else
      Tolm::MemFree(value);
  }
}

inline void SerializeNamedText(SerializationStream* stream, const char* label, bool reading, char** text) {
  Framing framing(stream);
  SerializeNamedText(framing, label, reading, text);
}

// Rebuilds the queued requests from `first` on, each copy passed through `retarget` before it is
// queued again in the same order. Without room for the copies, the links into [begin, end) are
// dropped rather than left pointing at memory about to go, and false is returned.
template <class Retarget>
bool RequeueRequestsFrom(uint32_t first, const char* begin, const char* end, Retarget&& retarget) {
  const BigEngineArray<QueuedRequest>& queued = LoadingService::GetQueuedRequests();
  BigEngineArray<QueuedRequest> tail;
  for (uint32_t i = first; i < queued.Count(); ++i) {
    QueuedRequest r = queued[i];
    retarget(r);
    if (!tail.PushBack(r)) {
      tail.Free();
      LoadingService::ForgetTargetsIn(begin, end);
      return false;
    }
  }
  LoadingService::TruncateQueuedRequests(first);
  for (const QueuedRequest& r : tail) {
    if (r.isObjectRequest)
      LoadingService::QueueObjectRequest(r.kind, r.objectId, r.target, r.propertyFlag, r.ownerId, r.expectedClassId,
                                  r.ownerClassId, r.propertyId, r.rootObjectId);
    else
      LoadingService::QueueLinkRequest(r.kind, r.target, r.objectId, r.propertyFlag, r.ownerId, r.expectedClassId,
                                r.ownerClassId, r.propertyId);
  }
  tail.Free();
  return true;
}

}  // namespace SerializerDetail
