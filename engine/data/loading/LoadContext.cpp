#include "engine/data/loading/LoadContext.h"

#include <cstring>

#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/serialization/LoadingService.h"
#include "engine/streams/ByteStream.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

namespace {

LoadContext* ContextOf(BufferedReader& reader) { return static_cast<LoadContext*>(reader.context); }

HandleObject* HandleView(void* object) {
  return object ? dynamic_cast<HandleObject*>(static_cast<Object*>(object)) : nullptr;
}

// Nesting of embedded objects is counted on the context when there is one, else per thread.
thread_local uint32_t t_nestingWithoutContext = 0;

struct NestingGuard {
  explicit NestingGuard(BufferedReader& reader)
      : depth(ContextOf(reader) ? ContextOf(reader)->nesting : t_nestingWithoutContext) {
    ok = depth < LoadContext::kMaxNesting;
    if (ok) ++depth;
  }
  ~NestingGuard() {
    if (ok) --depth;
  }
  uint32_t& depth;
  bool ok;
};

// Reads the object's fields (its own read, or `read` when given) with the reader's context hidden
// when the property asks for it.
bool ReadFields(void* object, BufferedReader& reader, uint32_t propertyFlags,
                BinaryReader::ObjectReadFunction read = nullptr) {
  void* saved = reader.context;
  if (propertyFlags & BufferedReader::kHideContextFlags) reader.context = nullptr;
  const bool ok = read ? read(object, reader) : static_cast<Object*>(object)->SerializeProperties(reader);
  reader.context = saved;
  return ok && reader.IsSourceOk();
}

const ClassDescriptor* FindClass(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes && classId ? classes->FindClass(classId) : nullptr;
}

// expected: the class a stored object must be of (or derive from) before anything is created.
bool ReadEmbedded(BufferedReader& reader, void** field, uint32_t propertyFlags,
                  const ClassDescriptor* expected = nullptr, BinaryReader::ObjectReadFunction read = nullptr) {
  NestingGuard guard(reader);
  if (!guard.ok) return false;
  uint32_t classId = 0, objectId = 0;
  if (!reader.ReadU32(classId) || !reader.ReadU32(objectId)) return false;
  if (expected) {
    const ClassDescriptor* stored = FindClass(classId);
    if (!stored || !stored->IsKindOf(expected)) return false;
  }
  ObjectManager* manager = ObjectManager::GetInstance();
  if (!manager) return false;
  void* object = *field;
  if (!object) {
    // A taken id leaves the registry as it was: the new object stays unregistered and is read.
    object = ObjectManager::CreateObjectByClassId(classId, objectId);
    if (!object) return false;  // unknown class or one without a create function
    *field = object;
  } else if (objectId != 0) {
    manager->RegisterObject(object, objectId, false, HandleView(object));
  }
  if (objectId != 0) HandleManager::Instance().BindObject(objectId);
  return ReadFields(object, reader, propertyFlags, read);
}

bool ReadObjectFields(void* object, BufferedReader& reader) {
  return static_cast<Object*>(object)->SerializeProperties(reader);
}

// Classes with a virtual table read themselves; plain structures have no read of their own here.
bool ReadsItself(const ClassDescriptor* d) {
  const ClassDescriptor* root = FindClass(ClassId::Object);
  return d && root && d->IsKindOf(root);
}

template <typename Text, typename Char>
bool ReadText(Text& text, BufferedReader& reader) {
  uint32_t length = 0;
  if (!reader.ReadU32(length)) return false;
  if (length == 0) return true;
  const uint64_t bytes = (uint64_t{length} + 1) * sizeof(Char);
  if (length > EngineText::kMaxLength || bytes > BinaryReader::BytesLeft(reader)) return false;
  Text read;
  if (!read.Resize(length)) return false;
  if (!reader.Read(read.text, sizeof(Char), length + 1, 1) || read.text[length] != 0) {
    read.Free();
    return false;
  }
  text.Free();
  text.text = read.text;
  return true;
}

// A new value buffer took the place of [oldBase, oldBase + size): the reader's pending fix-ups
// into the old one follow their values.
void RelocateSlots(BufferedReader& reader, const void* oldBase, uint32_t size, void* newBase) {
  LoadContext* context = ContextOf(reader);
  if (!context) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(oldBase);
  for (SlotLinkRequestList* list : {&context->fixups, &context->ownedRefs, &context->linkRequests})
    for (SlotLinkRequest& r : *list) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(r.slot);
      if (r.slot && at >= base && at - base < size)
        r.slot = reinterpret_cast<void**>(static_cast<char*>(newBase) + (at - base));
    }
}

// Installed while the program starts, before any thread reads values: this file's readers are
// linked in wherever a load context is.
[[maybe_unused]] const bool g_valueReaderInstalled = (BinaryReader::InstallValueReader(), true);

bool ReadStatus(BufferedReader& reader, uint8_t& status) {
  if (!reader.ReadByte(status)) return false;
  return status <= BinaryReader::kNull;  // any other value is damage, not a reference
}

// A reference stored as an object id: resolved now, or left to the context's link requests until
// the object is loaded; without a context only an object already loaded resolves.
bool ReadIdReference(BufferedReader& reader, void** field) {
  uint32_t id = 0;
  if (!reader.ReadU32(id)) return false;
  LoadContext* context = ContextOf(reader);
  if (!context) {
    *field = id ? SlotLinkRequests::FindLoadedObject(id) : nullptr;
    return true;
  }
  return SlotLinkRequests::ResolveOrDeferLoaded(id, field, context->ownedRefs);
}

}  // namespace

// ---- context ----

LoadContext::LoadContext() : reader(nullptr, 0, this) {}

LoadContext::~LoadContext() {
  ReleaseLists();
  description.Free();
}

void LoadContext::SetStream(ByteStream* stream) {
  m_stream = stream;
  reader.source = stream;
  reader.sourceLeft = 0;
  reader.cursor = reader.end = reader.buffer;
}

bool LoadContext::IsStreamGood() const { return m_stream && m_stream->IsValid(); }

void LoadContext::ResolveFixups() { SlotLinkRequests::ResolveAll(ObjectManager::GetInstance(), fixups); }

void LoadContext::ResetObjectState() {
  ownedRefs.SetCount(0);
  description.Free();
  nesting = 0;
}

void LoadContext::ReleaseLists() {
  linkRequests.SetCount(0);
  linkRequests.Free();
  fixups.SetCount(0);
  fixups.Free();
  ownedRefs.SetCount(0);
  ownedRefs.Free();
  initializers.Finish();
}

bool ReadLinkHeader(LoadContext& context, ByteStream& stream) {
  context.objects.SetCount(0);
  uint16_t count = 0;
  if (!stream.ReadU16(&count) || !stream.IsValid()) return false;
  if (count == 0) return true;
  if (!context.objects.Resize(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    LoadObjectEntry& entry = context.objects[i];
    if (!stream.ReadU32(&entry.id) || !stream.ReadU32(&entry.size) || !stream.IsValid()) {
      context.objects.SetCount(0);
      return false;
    }
  }
  return true;
}

bool ReadObjectRecordHeader(LoadContext& context, uint32_t* firstWord, uint32_t* dataSize) {
  context.description.Free();
  ByteStream* stream = context.GetStream();
  if (!stream) return false;
  uint32_t skipped = 0;
  if (!stream->ReadU32(firstWord) || !stream->ReadU32(dataSize) || !stream->ReadU32(&skipped) || !stream->IsValid())
    return false;
  if (!stream->Skip(skipped) || !stream->IsValid()) return false;
  uint8_t hasDescription = 0;
  if (!stream->ReadU8(&hasDescription) || !stream->IsValid()) return false;
  if (hasDescription) {
    uint32_t length = 0;
    if (!stream->ReadU32(&length) || !stream->IsValid()) return false;
    if (length > EngineText::kMaxLength) return false;  // refused before anything is allocated
    if (length > 0) {
      if (!context.description.Resize(length)) return false;
      if (stream->Read(context.description.text, length + 1) != length + 1 || !stream->IsValid() ||
          context.description.text[length] != '\0') {
        context.description.Free();
        return false;
      }
    }
  }
  return stream->IsValid();
}

// ---- readers ----

namespace BinaryReader {

uint64_t BytesLeft(const BufferedReader& reader) { return EngineText::BytesLeft(reader); }

bool QueueLinkRequest(SlotLinkRequestList& list, uint32_t id) {
  if (id == 0) return true;
  ObjectManager* manager = ObjectManager::GetInstance();
  if (manager && manager->FindObject(id)) return true;
  return list.PushBack(SlotLinkRequest{nullptr, id}) != nullptr;
}

bool ReadEmbeddedObject(BufferedReader& reader, void** field) { return ReadEmbedded(reader, field, 0); }

void InstallValueReader() { DynamicProperties::SetValueReader({&ReadValue, &RelocateSlots}); }

bool ReadString(SimpleString& text, BufferedReader& reader) { return ReadText<SimpleString, char>(text, reader); }

bool ReadWideString(WideSimpleString& text, BufferedReader& reader) {
  return ReadText<WideSimpleString, char16_t>(text, reader);
}

bool ReadObjectPointerWithFactory(void** field, BufferedReader& reader, const ClassDescriptor* factoryClass,
                                  ObjectReadFunction read) {
  if (!factoryClass || !read) return false;
  uint8_t status = 0;
  if (!ReadStatus(reader, status)) return false;
  switch (status) {
    case kEmbedded:
      return ReadEmbedded(reader, field, 0, factoryClass, read);
    case kId:
      return ReadIdReference(reader, field);
    case kNull:
      *field = nullptr;
      return true;
    default:
      return false;
  }
}

bool ReadValue(void* value, BufferedReader& reader, const PropertyRecord& record) {
  const uint32_t code = record.typeCode;
  const uint32_t kind = TypeCode::GetKind(code);
  if (!value || TypeCode::IsBitField(code) || kind >= kValueKindCount) return false;
  auto k = [](ValueKind v) { return static_cast<uint32_t>(v); };
  if (kind <= k(ValueKind::Matrix44) || kind == k(ValueKind::StaticArray)) {
    const uint32_t element = kind == k(ValueKind::StaticArray) ? TypeCode::GetElementKind(code) : kind;
    const uint32_t count = kind == k(ValueKind::StaticArray) ? TypeCode::GetCount(code) : 1;
    ArrayFieldAccessor::ElementInfo e;
    if (element > k(ValueKind::Matrix44) || !ArrayFieldAccessor::DescribeElement(element, 0, &e)) return false;
    if (!reader.Read(value, e.scalarSize, e.scalarsPerElement, count)) return false;
    if (element == k(ValueKind::Bool))
      for (uint32_t i = 0; i < count; ++i) static_cast<uint8_t*>(value)[i] = static_cast<uint8_t*>(value)[i] != 0;
    return true;
  }
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::ObjectID:
    case ValueKind::Enum: {
      uint32_t word = 0;
      if (!reader.ReadU32(word)) return false;
      std::memcpy(value, &word, sizeof word);
      return true;
    }
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      return BufferedReader::ReadWeakHandle(reader, *static_cast<Handle*>(value));
    case ValueKind::Reference:
      return ReadHandle(*static_cast<SharedPtr*>(value), reader, record.flags);
    case ValueKind::String:
      return ReadString(*static_cast<SimpleString*>(value), reader);
    case ValueKind::LString:
      return ReadWideString(*static_cast<WideSimpleString*>(value), reader);
    case ValueKind::Object: {
      const ClassDescriptor* expected = FindClass(record.typeId);
      if (record.typeId != 0 && !expected) return false;
      return ReadEmbedded(reader, static_cast<void**>(value), record.flags, expected);
    }
    case ValueKind::ObjectPtr:
      return ReadObjectPointer(static_cast<void**>(value), reader, record.flags);
    case ValueKind::BaseObjectPtr:
    case ValueKind::BaseObject: {
      const ClassDescriptor* d = FindClass(record.typeId);
      if (!d || !d->create || !ReadsItself(d)) return false;
      return ReadObjectPointerWithFactory(static_cast<void**>(value), reader, d, &ReadObjectFields);
    }
    case ValueKind::SmallArray:
    case ValueKind::BigArray: {
      ArrayFieldAccessor array;
      if ((code & TypeCode::kSerializerMark) != 0 || !array.Setup(value, record.typeId, code) ||
          !array.IsPlainOldData())
        return false;
      uint32_t count = 0;
      if (!reader.ReadU32(count)) return false;
      if (count > array.GetMaxCount() || uint64_t{count} * array.GetElementSize() > BytesLeft(reader)) return false;
      if (!array.Resize(count)) return false;
      if (!reader.Read(array.Data(), array.GetScalarSize(), array.GetScalarsPerElement(), count)) return false;
      if (array.GetElementKind() == k(ValueKind::Bool))
        for (uint32_t i = 0; i < count; ++i)
          static_cast<uint8_t*>(array.Data())[i] = static_cast<uint8_t*>(array.Data())[i] != 0;
      return true;
    }
    default:
      return false;
  }
}

bool ReadObjectPointer(void** field, BufferedReader& reader, uint32_t propertyFlags) {
  uint8_t status = 0;
  if (!ReadStatus(reader, status)) return false;
  switch (status) {
    case kEmbedded:
      return ReadEmbedded(reader, field, propertyFlags);
    case kObjectId:
    case kId: {
      uint32_t id = 0;
      if (!reader.ReadU32(id)) return false;
      LoadContext* context = ContextOf(reader);
      if (!context) {
        *field = id ? ObjectManager::GetInstance()->FindObject(id) : nullptr;
        return true;
      }
      return SlotLinkRequests::ResolveOrDefer(ObjectManager::GetInstance(), id, field, context->fixups);
    }
    default:
      *field = nullptr;
      return true;
  }
}

bool ReadOwnedPointer(void** field, BufferedReader& reader, uint32_t propertyFlags) {
  uint8_t status = 0;
  if (!ReadStatus(reader, status)) return false;
  switch (status) {
    case kEmbedded:
      return ReadEmbedded(reader, field, propertyFlags);
    case kId:
      return ReadIdReference(reader, field);
    case kNull:
      *field = nullptr;
      return true;
    default:
      return false;  // an id of the object-pointer kind names no owned object
  }
}

bool ReadHandle(SharedPtr& field, BufferedReader& reader, uint32_t propertyFlags) {
  uint32_t id = 0;
  if (!reader.ReadU32(id)) return false;
  field.FromId(id);
  if (id == 0) return true;
  if (!(propertyFlags & kHandleInPlaceFlag)) {
    LoadContext* context = ContextOf(reader);
    return !context || QueueLinkRequest(context->linkRequests, id);
  }
  NestingGuard guard(reader);
  if (!guard.ok) return false;
  uint32_t classId = 0;
  if (!reader.ReadU32(classId)) return false;
  ObjectManager* manager = ObjectManager::GetInstance();
  if (manager && manager->FindObject(id)) return false;  // the id is taken: the data is not ours to read
  void* object = ObjectManager::CreateObjectByClassId(classId, id);
  if (!object) return false;
  HandleManager::Instance().BindObject(id);
  return ReadFields(object, reader, propertyFlags);
}

}  // namespace BinaryReader
