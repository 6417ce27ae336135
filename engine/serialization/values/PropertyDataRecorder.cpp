#include "engine/serialization/values/PropertyDataRecorder.h"

#include <cstring>

#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/MemoryStream.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/values/PropertyData.h"
#include "engine/serialization/SerializerDetail.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

namespace {

using namespace SerializerDetail;

BinaryStream* NewWritingStream() {
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  if (!memory) return nullptr;
  BinaryStream* stream = BinaryStream::CreateOnStream(memory);
  if (!stream) Tolm::Delete(memory);
  return stream;
}

bool IsFailed(SerializationStream* stream) {
  auto* binary = dynamic_cast<BinaryStream*>(stream);
  return binary && binary->IsCorrupt();
}

// A zeroed temporary large and aligned enough for any value kind.
struct alignas(16) ValueBuffer {
  uint8_t bytes[64] = {};
};

void* PropertyDataRecorderFindObject(uint32_t objectId) {
  ObjectManager* objects = ObjectManager::GetInstance();
  return objects && objectId != 0 ? objects->FindObject(objectId) : nullptr;
}

void PropertyDataRecorderPassU32(SerializationStream& stream, const char* name, uint32_t& value) {
  stream.BeginName(name);
  stream.zovU32(value);
  stream.EndName(name);
}

}  // namespace

PropertyDataRecorder::PropertyDataRecorder(SerializationStream* references, SerializationStream* values,
                                           uint32_t recordCount, bool ownsReferences, bool ownsValues)
    : m_references(references),
      m_values(values),
      m_recordCount(recordCount),
      m_ownsReferences(ownsReferences ? 1 : 0),
      m_ownsValues(ownsValues ? 1 : 0) {}

PropertyDataRecorder::~PropertyDataRecorder() {
  ReleaseStreams();
  m_path.Free();
  m_pathElements.Free();
}

void PropertyDataRecorder::ReleaseStreams() {
  if (m_ownsReferences && m_references) Tolm::Delete(m_references);
  if (m_ownsValues && m_values && !(m_ownsReferences && m_values == m_references)) Tolm::Delete(m_values);
  m_references = m_values = nullptr;
  m_ownsReferences = m_ownsValues = 0;
}

bool PropertyDataRecorder::BeginCapture() {
  if (m_references || m_values) return false;
  BinaryStream* references = NewWritingStream();
  BinaryStream* values = references ? NewWritingStream() : nullptr;
  if (!values) {
    if (references) Tolm::Delete(references);
    return false;
  }
  m_references = references;
  m_values = values;
  m_ownsReferences = m_ownsValues = 1;
  m_recordCount = 0;
  WriteHeader();
  return true;
}

void PropertyDataRecorder::WriteHeader() {
  for (SerializationStream* stream : {m_references, m_values}) {
    if (!stream) continue;
    uint32_t version = kVersion;
    stream->BeginName("Version");
    stream->zovU32(version);
    stream->EndName("Version");
  }
}

bool PropertyDataRecorder::PushPath(uint32_t objectId, uint32_t classId, uint32_t propertyId, uint32_t elementIndex) {
  if (!m_path.PushBack(PathEntry{objectId, classId, propertyId})) return false;
  if (m_pathElements.PushBack(elementIndex)) return true;
  m_path.SetCount(m_path.Count() - 1);
  return false;
}

PropertyDataRecorder::Choice PropertyDataRecorder::ChooseReference(const PropertyRecord* record,
                                                                   uint32_t elementIndex) const {
  Choice choice;
  choice.valueKind = static_cast<uint8_t>(TypeCode::ValueKindOf(record->typeCode) & 0x3Fu);
  choice.propertyId = record->id;
  const uint32_t n = m_path.Count();
  bool found = false;
  for (uint32_t i = n; i-- > 0;) {
    if (m_path[i].objectId != 0) {
      choice.levelIndex = i;
      choice.objectId = m_path[i].objectId;
      choice.classId = m_path[i].classId;
      found = true;
      break;
    }
  }
  // An element anywhere below the found object needs its index: only type 4 carries one.
  bool crossesElement = elementIndex != kNoElement;
  for (uint32_t i = found ? choice.levelIndex + 1 : 0; i < n && !crossesElement; ++i)
    crossesElement = m_pathElements[i] != kNoElement;
  if (crossesElement) {
    choice.type = ElementPathPropertyData::kType;
    return choice;
  }
  if (!found || choice.levelIndex + 1 != n) {
    choice.type = 3;
    return choice;
  }
  // A class the registry does not hold, or that is outside the numbered tree, has no kind to
  // test: it gets the reference that names its class.
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* d = classes ? classes->FindClass(choice.classId) : nullptr;
  const ClassDescriptor* root = classes ? classes->FindClass(ClassId::Object) : nullptr;
  const bool isObject = d && root && d->IsNumbered() && root->IsNumbered() && d->IsKindOf(root);
  choice.type = isObject ? 1 : 2;
  return choice;
}

bool PropertyDataRecorder::Record(uint32_t kind, const PropertyRecord* record, const void* value,
                                  uint32_t elementIndex) {
  if (!m_references || !m_values || !record || !value) return false;
  // The value is copied first: the stream operations take their argument by reference.
  ValueBuffer scratch;
  void* transfer = scratch.bytes;
  if (kind == K(ValueKind::String) || kind == K(ValueKind::LString))
    transfer = const_cast<void*>(value);  // writing only reads the text
  else if (const uint32_t size = PropertyDataValue::FixedSize(kind); size != 0 && kind <= K(ValueKind::Matrix44))
    std::memcpy(scratch.bytes, value, size);
  else if (kind == K(ValueKind::ObjectID) || kind == K(ValueKind::Handle) || kind == K(ValueKind::Enum) ||
           kind == K(ValueKind::SloppyHandle))
    std::memcpy(scratch.bytes, value, 4);
  else
    return false;

  const Choice choice = ChooseReference(record, elementIndex);
  SerializationStream& references = *m_references;
  uint8_t type = choice.type;
  references.BeginName("Type");
  references.zovU8(type);
  references.EndName("Type");
  const uint32_t n = m_path.Count();
  const uint32_t first = m_path.IsEmpty() ? n : choice.levelIndex + 1;
  if (choice.type == 1) {
    ObjectPropertyData reference(choice.valueKind, choice.objectId, choice.propertyId);
    reference.Serialize(references);
  } else if (choice.type == 2) {
    ClassPropertyData reference(choice.valueKind, choice.objectId, choice.classId, choice.propertyId);
    reference.Serialize(references);
  } else if (choice.type == 3) {
    PathPropertyData reference(choice.valueKind, choice.objectId, choice.classId);
    for (uint32_t i = first; i < n; ++i) reference.propertyIds.PushBack(m_path[i].propertyId);
    reference.propertyIds.PushBack(choice.propertyId);
    reference.Serialize(references);
  } else {
    ElementPathPropertyData reference(choice.valueKind, choice.objectId, choice.classId);
    for (uint32_t i = first; i < n; ++i) {
      reference.propertyIds.PushBack(m_path[i].propertyId);
      reference.elementIndices.PushBack(m_pathElements[i]);
    }
    reference.propertyIds.PushBack(choice.propertyId);
    reference.elementIndices.PushBack(elementIndex);
    reference.Serialize(references);
  }
  PropertyDataValue::SerializePropertyDataValue(*m_values, kind, transfer);
  ++m_recordCount;
  return true;
}

namespace {

// What names a reference's target, kept to recognise a run of old per-element records.
struct RecorderReferenceKey {
  uint8_t type = 0;
  uint32_t objectId = 0;
  uint32_t classId = 0;
  EngineArray<uint32_t> ids;

  ~RecorderReferenceKey() { ids.Free(); }
  // Fills the key from the reference; false (key unusable) when out of memory or type 4.
  bool Take(const PropertyData& reference) {
    ids.SetCount(0);
    if (auto* r = dynamic_cast<const ObjectPropertyData*>(&reference)) {
      type = 1, objectId = r->objectId, classId = 0;
      return ids.PushBack(r->propertyId) != nullptr;
    }
    if (auto* r = dynamic_cast<const ClassPropertyData*>(&reference)) {
      type = 2, objectId = r->objectId, classId = r->classId;
      return ids.PushBack(r->propertyId) != nullptr;
    }
    if (auto* r = dynamic_cast<const PathPropertyData*>(&reference)) {
      type = 3, objectId = r->objectId, classId = r->classId;
      for (uint32_t i = 0; i < r->propertyIds.Count(); ++i)
        if (!ids.PushBack(r->propertyIds[i])) return false;
      return true;
    }
    return false;
  }
  bool Same(const RecorderReferenceKey& other) const {
    if (type != other.type || objectId != other.objectId || classId != other.classId ||
        ids.Count() != other.ids.Count())
      return false;
    return ids.IsEmpty() || std::memcmp(ids.Data(), other.ids.Data(), ids.Count() * sizeof(uint32_t)) == 0;
  }
};

}  // namespace

PropertyDataRecorder::ReplayResult PropertyDataRecorder::Replay() {
  ReplayResult result;
  if (!m_references || !m_values) return result;
  uint32_t referenceVersion = 0, valueVersion = 0;
  m_references->BeginName("Version");
  m_references->zovU32(referenceVersion);
  m_references->EndName("Version");
  m_values->BeginName("Version");
  m_values->zovU32(valueVersion);
  m_values->EndName("Version");
  if (referenceVersion != kVersion || valueVersion != kVersion) return result;
  // Old captures: a run of records with one reference naming an array are its elements in order.
  RecorderReferenceKey keys[2];
  uint32_t current = 0;
  bool previousValid = false;
  uint32_t run = 0;
  for (uint32_t i = 0; i < m_recordCount; ++i) {
    if (IsFailed(m_references) || IsFailed(m_values)) break;
    uint8_t type = 0;
    m_references->BeginName("Type");
    m_references->zovU8(type);
    m_references->EndName("Type");
    // A reference of an unknown type has no known length: neither stream can be kept in step
    // past it, so the replay ends there.
    PropertyData* reference = type == ElementPathPropertyData::kType
                                  ? Tolm::New<ElementPathPropertyData>(nullptr)
                                  : PropertyData::CreateForRead(type);
    if (!reference) break;
    reference->Serialize(*m_references);
    const bool currentValid = keys[current].Take(*reference);
    run = currentValid && previousValid && keys[current].Same(keys[current ^ 1]) ? run + 1 : 0;
    previousValid = currentValid;
    current ^= 1;
    Resolution resolution = Resolution::Unresolved;
    PropertyData::ApplyResult applied = IsFailed(m_references)
                                            ? PropertyData::ApplyResult::Damaged
                                            : ApplyReference(*reference, *m_values, run, &resolution);
    Tolm::Delete(reference);
    if (applied == PropertyData::ApplyResult::Damaged || IsFailed(m_values)) break;
    if (applied == PropertyData::ApplyResult::Applied) {
      ++result.applied;
    } else {
      ++result.skipped;
      if (resolution == Resolution::MissingElement) ++result.missing;
    }
    if (i + 1 == m_recordCount) result.complete = true;
  }
  if (m_recordCount == 0) result.complete = true;
  if (result.missing)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                        "PropertyDataRecorder: %u captured elements are past their array's end; not written\n",
                        result.missing);
  return result;
}

PropertyDataRecorder::ReplayResult PropertyDataRecorder::ReplayBytes(const uint8_t* references,
                                                                     uint32_t referenceSize, const uint8_t* values,
                                                                     uint32_t valueSize, uint32_t recordCount) {
  BinaryStream* referenceStream = OpenReadingStream(references, referenceSize);
  BinaryStream* valueStream = referenceStream ? OpenReadingStream(values, valueSize) : nullptr;
  ReplayResult result;
  if (valueStream) {
    PropertyDataRecorder recorder(referenceStream, valueStream, recordCount, true, true);
    return recorder.Replay();
  }
  if (referenceStream) Tolm::Delete(referenceStream);
  return result;
}

BinaryStream* PropertyDataRecorder::OpenReadingStream(const uint8_t* data, uint32_t size) {
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, false);
  if (!memory) return nullptr;
  // The bytes stay the caller's: file id 0 and ownsData clear keep Close from freeing them.
  memory->start = memory->cursor = const_cast<uint8_t*>(data);
  memory->size = data ? size : 0;
  memory->dataSize = memory->storedSize = memory->size;
  memory->reading = 1;
  memory->ownsData = 0;
  BinaryStream* stream = BinaryStream::CreateOnStream(memory);
  if (!stream) Tolm::Delete(memory);
  return stream;
}

bool PropertyDataRecorder::GetWrittenBytes(const SerializationStream* stream, const uint8_t** data,
                                           uint32_t* size) {
  auto* binary = dynamic_cast<const BinaryStream*>(stream);
  auto* memory = binary ? dynamic_cast<const MemoryStream*>(binary->GetByteStream()) : nullptr;
  if (!memory || memory->reading) return false;
  *data = memory->GetStart();
  *size = memory->GetOffset();
  return true;
}

namespace {

// Kinds whose values the capture writes and a replay can store.
bool RecorderIsValueKind(uint32_t kind) {
  return kind <= K(ValueKind::Handle) || kind == K(ValueKind::Enum) || kind == K(ValueKind::String) ||
         kind == K(ValueKind::LString) || kind == K(ValueKind::SloppyHandle);
}

// The property's storage inside the owner: in place, or, for indirect storage, in the owner's
// dynamic-property block at the record's value offset (checked against the block's values).
// Null for a property reached through accessors, or a block without that value.
uint8_t* RecorderStorage(const PropertyRecord* record, void* owner, DynamicProperties** block = nullptr) {
  if (!record || !owner || (record->flags & kThroughAccessor) != 0) return nullptr;
  uint8_t* at = static_cast<uint8_t*>(owner) + LayoutWord::GetOffset(record->layout);
  if ((record->layout & LayoutWord::kFlag400Copy) == 0) return at;
  auto* dynamic = reinterpret_cast<DynamicProperties*>(at);
  uint32_t size = 0;
  if (!dynamic->valueBuffer || !DynamicProperties::DescribeValue(record->typeId, record->typeCode, &size, nullptr))
    return nullptr;
  const uint32_t offset = DynamicProperties::ValueOffset(*record);
  if (offset + size > dynamic->ValueSize()) return nullptr;
  if (block) *block = dynamic;
  return dynamic->valueBuffer + offset;
}

// A property of the class (or its ancestors), else of the owner's dynamic properties.
const PropertyRecord* RecorderFindProperty(const ClassDescriptor* d, void* owner, uint32_t propertyId) {
  if (const PropertyRecord* p = ClassInfo::FindProperty(d, propertyId)) return p;
  for (const ClassDescriptor* c = d; c && owner; c = c->parent) {
    if ((c->flags & ClassFlag::DynamicProperties) == 0) continue;
    const auto* block = reinterpret_cast<const DynamicProperties*>(static_cast<const uint8_t*>(owner) + c->memberOffset);
    if (const PropertyRecord* p = block->Find(propertyId)) return p;
  }
  return nullptr;
}

// The elements of an array property of the owner; false when it has no storage or element form.
bool RecorderArray(const PropertyRecord* p, void* owner, ArrayFieldAccessor& array) {
  if (!TypeCode::IsArrayKind(TypeCode::GetKind(p->typeCode))) return false;
  uint8_t* field = RecorderStorage(p, owner);
  return field && array.Setup(field, p);
}

// One step of a path: into the structure the property holds (in place or through its pointer),
// or into the structure that element `element` of an array property holds.
PropertyDataRecorder::Resolution RecorderStepInto(void*& base, const ClassDescriptor*& d, const PropertyRecord* p,
                                                  uint32_t element) {
  using Resolution = PropertyDataRecorder::Resolution;
  uint32_t kind = TypeCode::GetKind(p->typeCode);
  void* at = nullptr;
  if (element != PropertyDataRecorder::kNoElement) {
    ArrayFieldAccessor array;
    if (!RecorderArray(p, base, array)) return Resolution::Unresolved;
    if (element >= array.Count()) return Resolution::MissingElement;
    at = array.ElementAt(element);
    kind = array.GetElementKind();
  } else {
    // Structures in a dynamic-property block are held through owned pointers: no path enters them.
    if ((p->layout & LayoutWord::kFlag400Copy) != 0) return Resolution::Unresolved;
    at = RecorderStorage(p, base);
  }
  if (!at) return Resolution::Unresolved;
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Object:
      base = at;
      // An object in place carries its own class (it may derive from the declared one).
      d = static_cast<Object*>(base)->GetClassInfo();
      break;
    case ValueKind::BaseObject:
      base = at;
      d = FindDescriptor(p->typeId);
      break;
    case ValueKind::ObjectPtr: {
      Object* object = nullptr;
      std::memcpy(&object, at, sizeof(object));
      base = object;
      d = object ? object->GetClassInfo() : nullptr;
      break;
    }
    case ValueKind::BaseObjectPtr: {
      void* structure = nullptr;
      std::memcpy(&structure, at, sizeof(structure));
      base = structure;
      d = structure ? FindDescriptor(p->typeId) : nullptr;
      break;
    }
    default:
      return Resolution::Unresolved;
  }
  return base && d ? Resolution::Resolved : Resolution::Unresolved;
}

// Reads one value of the kind into storage at `at` (a property's or an element's). Strings go
// through a temporary so that a failed read leaves the old text.
bool RecorderReadInto(SerializationStream& values, uint32_t kind, uint8_t* at) {
  if (kind == K(ValueKind::String) || kind == K(ValueKind::LString)) {
    const bool narrow = kind == K(ValueKind::String);
    ::SimpleString text;
    ::WideSimpleString wide;
    const bool ok = narrow ? values.SimpleString(text) : values.SimpleString(wide);
    if (ok && narrow) {
      auto* target = reinterpret_cast<::SimpleString*>(at);
      target->Free();
      target->text = text.text;
      text.text = nullptr;
    } else if (ok) {
      auto* target = reinterpret_cast<::WideSimpleString*>(at);
      target->Free();
      target->text = wide.text;
      wide.text = nullptr;
    }
    text.Free();
    wide.Free();
    return ok;
  }
  const uint32_t size = PropertyDataValue::FixedSize(kind);
  if (size == 0 || !RecorderIsValueKind(kind)) return false;
  ValueBuffer value;
  if (!PropertyDataValue::Transfer(values, kind, value.bytes)) return false;
  if (kind == K(ValueKind::Handle) || kind == K(ValueKind::SloppyHandle)) {
    // The stream holds the object id; the storage is a counted handle, not a word.
    uint32_t id = 0;
    std::memcpy(&id, value.bytes, 4);
    reinterpret_cast<Handle*>(at)->FromId(id);
  } else {
    std::memcpy(at, value.bytes, size);
  }
  return true;
}

}  // namespace

bool PropertyDataRecorder::ReadPropertyValue(SerializationStream& values, const PropertyRecord* record,
                                             void* object) {
  if (!record || !object) return false;
  const uint32_t kind = TypeCode::GetKind(record->typeCode);
  if (!RecorderIsValueKind(kind)) return false;
  if ((record->flags & kThroughAccessor) != 0) {
    if (!record->setter) return false;
    // Read into a temporary first; the setter keeps its own copy.
    if (kind == K(ValueKind::String) || kind == K(ValueKind::LString)) {
      ::SimpleString text;
      ::WideSimpleString wide;
      const bool narrow = kind == K(ValueKind::String);
      const bool ok = narrow ? values.SimpleString(text) : values.SimpleString(wide);
      if (ok) record->setter(object, narrow ? static_cast<const void*>(&text) : static_cast<const void*>(&wide));
      text.Free();
      wide.Free();
      return ok;
    }
    ValueBuffer value;
    if (!PropertyDataValue::Transfer(values, kind, value.bytes)) return false;
    if (kind == K(ValueKind::Handle) || kind == K(ValueKind::SloppyHandle)) {
      uint32_t id = 0;
      std::memcpy(&id, value.bytes, 4);
      Handle handle;
      handle.FromId(id);
      record->setter(object, &handle);
    } else {
      record->setter(object, value.bytes);
    }
    return true;
  }
  DynamicProperties* block = nullptr;
  uint8_t* at = RecorderStorage(record, object, &block);
  if (!at || !RecorderReadInto(values, kind, at)) return false;
  // A value in a dynamic-property block tells its owner, as the block's own setters do.
  if (block && block->changeCallback) block->changeCallback(block->GetOwner(), record->id);
  return true;
}

bool PropertyDataRecorder::ReadElementValue(SerializationStream& values, const PropertyRecord* record, void* object,
                                            uint32_t element) {
  ArrayFieldAccessor array;
  if (!record || !RecorderArray(record, object, array) || element >= array.Count()) return false;
  const uint32_t kind = array.GetElementKind();
  if (!RecorderIsValueKind(kind) || !RecorderReadInto(values, kind, static_cast<uint8_t*>(array.ElementAt(element))))
    return false;
  DynamicProperties* block = nullptr;
  if ((record->layout & LayoutWord::kFlag400Copy) != 0 && RecorderStorage(record, object, &block) && block &&
      block->changeCallback)
    block->changeCallback(block->GetOwner(), record->id);
  return true;
}

PropertyDataRecorder::Resolution PropertyDataRecorder::ResolvePath(uint32_t objectId, uint32_t classId, bool ownClass,
                                                                   const uint32_t* propertyIds,
                                                                   const uint32_t* elements, uint32_t depth,
                                                                   Target* target) {
  if (depth == 0 || !propertyIds || !target) return Resolution::Unresolved;
  void* base = PropertyDataRecorderFindObject(objectId);
  if (!base) return Resolution::Unresolved;
  // Only a managed object can be asked for its class; a plain structure registered by id has no
  // class to ask and is taken as the reference names it.
  ManagedObject* managed = FindManagedObject(objectId);
  if (ownClass && !managed) return Resolution::Unresolved;
  const ClassDescriptor* d = FindDescriptor(ownClass ? managed->GetClassID() : classId);
  if (!d) return Resolution::Unresolved;
  // A managed object is walked only as a class it is of: a record naming another class (stale or
  // damaged data) would place its value at that class's offsets, outside this object.
  if (managed && !static_cast<const Object*>(managed)->IsKindOfClass(d)) return Resolution::Unresolved;
  for (uint32_t i = 0; i + 1 < depth; ++i) {
    const PropertyRecord* p = RecorderFindProperty(d, base, propertyIds[i]);
    if (!p) return Resolution::Unresolved;
    const Resolution step = RecorderStepInto(base, d, p, elements ? elements[i] : kNoElement);
    if (step != Resolution::Resolved) return step;
  }
  const PropertyRecord* p = RecorderFindProperty(d, base, propertyIds[depth - 1]);
  if (!p) return Resolution::Unresolved;
  const uint32_t element = elements ? elements[depth - 1] : kNoElement;
  if (element != kNoElement) {
    ArrayFieldAccessor array;
    if (!RecorderArray(p, base, array)) return Resolution::Unresolved;
    if (element >= array.Count()) return Resolution::MissingElement;
  }
  target->owner = base;
  target->record = p;
  target->element = element;
  return Resolution::Resolved;
}

PropertyData::ApplyResult PropertyDataRecorder::ApplyReference(const PropertyData& reference,
                                                               SerializationStream& values, uint32_t legacyElement,
                                                               Resolution* resolution) {
  const uint32_t kind = reference.GetValueKind();
  Target target;
  Resolution resolved = Resolution::Unresolved;
  if (auto* r = dynamic_cast<const ObjectPropertyData*>(&reference)) {
    resolved = ResolvePath(r->objectId, 0, true, &r->propertyId, nullptr, 1, &target);
  } else if (auto* r2 = dynamic_cast<const ClassPropertyData*>(&reference)) {
    resolved = ResolvePath(r2->objectId, r2->classId, false, &r2->propertyId, nullptr, 1, &target);
  } else if (auto* r3 = dynamic_cast<const PathPropertyData*>(&reference)) {
    resolved = ResolvePath(r3->objectId, r3->classId, false, r3->propertyIds.Data(), nullptr, r3->propertyIds.Count(),
                           &target);
  } else if (auto* r4 = dynamic_cast<const ElementPathPropertyData*>(&reference)) {
    if (r4->elementIndices.Count() == r4->propertyIds.Count())
      resolved = ResolvePath(r4->objectId, r4->classId, false, r4->propertyIds.Data(), r4->elementIndices.Data(),
                             r4->propertyIds.Count(), &target);
  }

  bool storable = false;
  if (resolved == Resolution::Resolved) {
    const PropertyRecord* record = target.record;
    const uint32_t declared = TypeCode::GetKind(record->typeCode);
    const bool array = TypeCode::IsArrayKind(declared);
    // An old per-element record names the array itself: it takes the element of its run.
    if (array && target.element == kNoElement && legacyElement != kNoElement &&
        TypeCode::GetElementKind(record->typeCode) == kind) {
      ArrayFieldAccessor elements;
      if (RecorderArray(record, target.owner, elements) && legacyElement >= elements.Count())
        resolved = Resolution::MissingElement;
      else
        target.element = legacyElement;
    }
    if (resolved == Resolution::Resolved && target.element != kNoElement) {
      ArrayFieldAccessor elements;
      storable = array && RecorderArray(record, target.owner, elements) && elements.GetElementKind() == kind &&
                 RecorderIsValueKind(kind) && target.element < elements.Count();
    } else if (resolved == Resolution::Resolved) {
      // A single value of the captured kind, not a bit field, with storage or a setter.
      storable = declared == kind && RecorderIsValueKind(kind) && !TypeCode::IsBitField(record->typeCode) &&
                 ((record->flags & kThroughAccessor) != 0 ? record->setter != nullptr
                                                          : RecorderStorage(record, target.owner) != nullptr);
    }
  }
  if (resolution) *resolution = resolved;
  if (storable) {
    const bool ok = target.element != kNoElement
                        ? ReadElementValue(values, target.record, target.owner, target.element)
                        : ReadPropertyValue(values, target.record, target.owner);
    return ok ? PropertyData::ApplyResult::Applied : PropertyData::ApplyResult::Damaged;
  }
  return PropertyDataValue::Skip(values, kind) ? PropertyData::ApplyResult::Skipped
                                               : PropertyData::ApplyResult::Damaged;
}

// ---- the element reference ----

void ElementPathPropertyData::Serialize(SerializationStream& stream) {
  PropertyData::Serialize(stream);
  PropertyDataRecorderPassU32(stream, "ObjectID", objectId);
  PropertyDataRecorderPassU32(stream, "ClassID", classId);
  uint32_t depth = propertyIds.Count();
  PropertyDataRecorderPassU32(stream, "PropertyDepth", depth);
  if (stream.IsReadingStream()) {
    // A depth from the stream is checked before anything is allocated for it; a refused depth
    // leaves empty lists (the record cannot resolve, and the replay sees the damage).
    if (depth > kMaxPathDepth || !propertyIds.Resize(depth) || !elementIndices.Resize(depth)) {
      propertyIds.SetCount(0);
      elementIndices.SetCount(0);
      packedInfo = Pack(kType, kNoKind);
      return;
    }
  }
  const uint32_t n = propertyIds.Count() < elementIndices.Count() ? propertyIds.Count() : elementIndices.Count();
  for (uint32_t i = 0; i < n; ++i) {
    PropertyDataRecorderPassU32(stream, "PropertyIDs", propertyIds[i]);
    PropertyDataRecorderPassU32(stream, "ElementIndex", elementIndices[i]);
  }
}

bool ElementPathPropertyData::Resolve(void** object, const PropertyRecord** record) const {
  if (elementIndices.Count() != propertyIds.Count()) return false;
  PropertyDataRecorder::Target target;
  if (PropertyDataRecorder::ResolvePath(objectId, classId, false, propertyIds.Data(), elementIndices.Data(),
                                        propertyIds.Count(), &target) != PropertyDataRecorder::Resolution::Resolved)
    return false;
  *object = target.owner;
  *record = target.record;
  return true;
}
