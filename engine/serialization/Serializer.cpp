#include "engine/serialization/Serializer.h"
#include "engine/serialization/SerializeOptions.h"

#include <cstring>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/serialization/BlockAllocator.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/IdHashMap.h"
#include "engine/streams/MemoryStream.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "engine/serialization/SerializerDetail.h"
#include "runtime/tolm/memory/Memory.h"

void SerializerRequest::Destroy() { Tolm::Delete(this); }

SerializeOptions* SerializeOptions::Create(bool followReferences, bool loadOwnedReferences, bool skipProperties) {
  return Tolm::New<SerializeOptions>(nullptr, followReferences, loadOwnedReferences, skipProperties);
}

namespace {

using namespace SerializerDetail;

// Bytes left in a memory stream from its cursor; unknown (max) for other byte streams.
uint64_t BytesLeft(SerializationStream* stream) {
  auto* binary = dynamic_cast<BinaryStream*>(stream);
  auto* memory = binary ? dynamic_cast<MemoryStream*>(binary->GetByteStream()) : nullptr;
  if (!memory) return UINT64_MAX;
  return memory->GetSize() - memory->GetOffset();
}

void MarkStreamCorrupt(SerializationStream* stream, const char* what) {
  if (auto* binary = dynamic_cast<BinaryStream*>(stream))
    if (ByteStream* bytes = binary->GetByteStream()) bytes->MarkCorrupt(what, binary->GetPosition());
}

}  // namespace

Serializer::Serializer(SerializationStream* s) : stream(s) {
  if (stream) stream->version = kVersion;
}

Serializer::~Serializer() {
  SetRequest(nullptr);
  prerequisites.Free();
  recordSizes.Free();
  m_registeredByRead.Free();
  if (localIds) Tolm::Delete(localIds);
}

void Serializer::RestoreNestedState(const ObjectState& saved) {
  const uint8_t skipped = state.flags & kSkippedObject;
  state = saved;
  state.flags |= skipped;
}

void Serializer::SerializeReferencedId(uint32_t classId, uint32_t& id) {
  if (IsWalking()) SerializeNamedU32("ClassID", classId);
  SerializeNamedU32("Value", id);
  if (IsReading() && state.version < 2 && id == kOldNoId) id = 0;
  if ((mode == Standard || mode == Compact) && IsTemporaryId(id)) {
    id = 0;
    PrepareErrorReport(&state);
  }
  lastObjectId = id;
}

bool Serializer::StreamFailed() const {
  if (!stream) return true;
  if (BinaryStream* binary = AsBinaryStream(stream)) return binary->IsCorrupt();
  return false;
}

void Serializer::SetRequest(SerializerRequest* r) {
  if (r) r->AddRef();
  SerializerRequest* old = request;
  request = r;
  if (old) old->ReleaseRef();
}

bool Serializer::SerializeNamedU8(const char* name, uint8_t& value) { return Framing(stream).NamedU8(name, value); }

bool Serializer::SerializeNamedU16(const char* name, uint16_t& value) { return Framing(stream).NamedU16(name, value); }

bool Serializer::SerializeNamedU32(const char* name, uint32_t& value) { return Framing(stream).NamedU32(name, value); }

// ---- header ----

bool Serializer::ReadPrerequisiteList(uint32_t count) {
  // The count comes from outside: the list it announces must fit in what the data still holds.
  if (static_cast<uint64_t>(count) * 4u > BytesLeft(stream)) {
    MarkStreamCorrupt(stream, "prerequisite count beyond the data");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    stream->BeginName("PrerequisiteObjectID");
    const bool ok = stream->zovU32(id);
    stream->EndName("PrerequisiteObjectID");
    if (!ok || !prerequisites.PushBack(id)) return false;
  }
  return true;
}

bool Serializer::SerializeHeader(BlockAllocatorContext* loadContext) {
  if (!stream) return false;
  const bool reading = IsReading();
  state.objectInfoState = 2;
  state.currentProperty = nullptr;
  if (mode == Standard) {
    uint16_t v = reading ? 0 : static_cast<uint16_t>(kVersion);
    if (!SerializeNamedU16("SerializerVersion", v) && reading) return false;
    state.version = v;
    stream->version = v;
    prerequisites.SetCount(0);
    if (state.version >= 8) {
      prerequisitesMark = stream->CreateMark();
      uint32_t listMark = prerequisitesMark;
      stream->BeginName("PrerequisitesMark");
      stream->SerializeMark(listMark);
      stream->EndName("PrerequisitesMark");
      uint32_t count = 0;
      SerializeNamedU32("NumberOfPrerequisites", count);
      if (reading && count > 0 && !StreamFailed()) {
        const uint32_t back = stream->CreateMark();
        if (!stream->SeekToMark(listMark)) return false;
        if (!ReadPrerequisiteList(count)) return false;
        if (!stream->SeekToMark(back)) return false;
      }
    }
  }
  if (state.version >= 10) {
    BlockAllocatorContext local;
    BlockAllocatorContext* context = loadContext ? loadContext : &local;
    bool have = false;
    if (!reading) {
      const ClassDescriptor* d = state.currentObject ? state.currentObject->GetClassInfo() : nullptr;
      have = d && (d->flags & kClassBlockAllocator) != 0;
    }
    stream->BeginName("HaveBlockAllocator");
    stream->zovBool(have);
    stream->EndName("HaveBlockAllocator");
    if (reading) context->haveBlockAllocator = have ? 1 : 0;
    // A true flag is always followed by a description, so a reader of our own output finds one.
    if (have && !BlockAllocatorDescription::Serialize(*stream, *context) && reading) return false;
  }
  if (mode == Compact) headerEndMark = stream->CreateMark();
  return !(reading && StreamFailed());
}

void Serializer::WritePrerequisites() {
  if (!stream || IsReading()) return;
  if (mode == Standard) {
    if (prerequisites.IsEmpty()) return;
    uint32_t end = stream->CreateMark();
    stream->SeekToMark(prerequisitesMark);
    stream->BeginName("PrerequisitesMark");
    stream->SerializeMark(end);
    stream->EndName("PrerequisitesMark");
    uint32_t count = prerequisites.Count();
    SerializeNamedU32("NumberOfPrerequisites", count);
    stream->SeekToMark(end);
    for (uint32_t id : prerequisites) SerializeNamedU32("PrerequisiteObjectID", id);
  } else if (mode == Compact) {
    const uint32_t here = stream->CreateMark();
    uint32_t size = stream->DistanceFromMark(headerEndMark);
    if (recordSizeIndex < recordSizes.Count()) recordSizes[recordSizeIndex].size = stream->DistanceFromMark(recordMark);
    ++recordSizeIndex;
    stream->SeekToMark(sizeMark);
    SerializeNamedU32("Size", size);
    stream->SeekToMark(here);
  }
}

void Serializer::AddPrerequisite(uint32_t objectId) {
  if (IsReading()) return;
  if (prerequisites.Find(objectId)) return;
  prerequisites.PushBack(objectId);
}

bool Serializer::ActivateBlockAllocator(void*& holder) {
  if (!state.pendingBlockAllocator) return false;
  BlockAllocator::CreateFromDescription(*state.pendingBlockAllocator, holder);
  state.blockAllocator = &holder;
  state.pendingBlockAllocator = nullptr;
  return true;
}

void Serializer::DeactivateBlockAllocator(void*& holder) {
  if (state.blockAllocator == &holder) state.blockAllocator = nullptr;
}

// ---- object framing ----

void Serializer::BeginObject(const char* className, uint32_t classId, uint32_t objectId, uint32_t fatherId) {
  if (IsReading()) return;
  const ClassDescriptor* d = FindClassCached(classId);
  uint32_t father = 0;
  uint8_t instancing = 0;
  if ((!d || (d->flags & kClassNoId) == 0) && mode != Walk) {
    objectId = MapObjectID(state.currentObject, objectId, keepTemporaryIds == 0, false);
    if (fatherId != 0) {
      ObjectManager* objects = ObjectManager::GetInstance();
      void* fatherObject = objects ? objects->FindObject(fatherId) : nullptr;
      father = MapObjectID(fatherObject, fatherId, true, false);
      instancing = 1;
    }
  } else {
    objectId = 0;
  }
  ClassVersionList versions;
  FillClassVersions(d, versions);
  char* name = nullptr;
  SerializeObjectInfo(className, &classId, &objectId, &father, &instancing, &versions, &name);
  versions.Free();
}

void Serializer::SerializeObjectInfo(const char* className, uint32_t* classId, uint32_t* objectId,
                                     uint32_t* fatherId, uint8_t* instancingMode, ClassVersionList* versions,
                                     char** objectName) {
  const bool reading = IsReading();
  if (mode == Walk || mode == Collect) {
    state.classId = *classId;
    state.objectId = *objectId;
    if (collector)
      collector->PushPath(*objectId, *classId, state.currentProperty ? state.currentProperty->id : 0);
    return;
  }
  if (state.objectInfoState == 0) {
    state.flags &= static_cast<uint8_t>(~kFramingOff);
    return;
  }
  Framing framing(stream);
  framing.Begin("ObjectInfo");
  int32_t localVersion = kVersion;
  uint16_t localClassVersion = 0;
  if (state.version < 8 && state.objectInfoState != 2) {
    uint16_t v = static_cast<uint16_t>(localVersion);
    framing.NamedU16("SerializerVersion", v);
    localVersion = v;
  } else {
    localVersion = state.version;
  }
  if (state.objectInfoState == 2) state.objectInfoState = 1;
  if (mode != Compact) {
    if (localVersion < 13) {
      framing.NamedU16("ClassVersion", localClassVersion);
    } else {
      uint8_t n = static_cast<uint8_t>(versions ? (versions->Count() < kMaxClassVersions ? versions->Count()
                                                                                          : kMaxClassVersions)
                                                : 0);
      framing.NamedU8("NbClassVersionsInfo", n);
      if (reading && versions && !versions->Resize(n)) n = 0;
      for (uint32_t i = 0; i < n; ++i) {
        ClassVersion scratch;
        ClassVersion& entry = versions ? (*versions)[i] : scratch;
        framing.NamedU32("VersionClassID", entry.classId);
        framing.NamedU16("Version", entry.version);
      }
    }
    SerializeNamedText(framing, "ObjectName", reading, objectName);
  }
  framing.Begin("ObjectID");
  framing.ObjectID(*objectId);
  framing.End("ObjectID");
  if (mode != Compact) {
    if (localVersion < 14) {
      framing.NamedU32("InstanceOf", *fatherId);
      *instancingMode = 2;
    } else {
      framing.NamedU8("InstancingMode", *instancingMode);
      if (*instancingMode == 1)
        framing.NamedU32("FatherID", *fatherId);
      else
        *fatherId = 0;
    }
  }
  framing.Begin("Type");
  (void)className;  // the dumps name the class; the binary form holds the id alone
  framing.StringID32(*classId);
  framing.End("Type");
  state.classVersion = localClassVersion;
  state.version = localVersion;
  state.dynamicPropertiesSlot = nullptr;
  framing.End("ObjectInfo");
  if (mode != Compact) {
    framing.Open("Object");
    framing.Open("Properties");
  }
  if (localVersion < 2) {
    if (*classId == 0)
      *classId = ClassId::Object;
    else if (*classId == kOldNoId)
      *classId = ClassId::PlainStructure;
    if (*objectId == kOldNoId) *objectId = 0;
    if (*fatherId == kOldNoId) *fatherId = 0;
  }
  state.classId = *classId;
  state.objectId = *objectId;
  state.classInfo = nullptr;
  state.flags &= static_cast<uint8_t>(~kFramingOff);
}

void Serializer::EndObject() {
  if (mode == Walk || mode == Collect || mode == Compact) {
    if (collector) collector->PopPath();
    return;
  }
  if (state.objectInfoState == 0) return;
  FinishProperties();
  Framing framing(stream);
  framing.Close("Properties");
  framing.Open("Dynamic Properties");
  if (state.dynamicPropertiesSlot) SerializeDynamicProperties(state.dynamicPropertiesSlot);
  framing.Close("Dynamic Properties");
  framing.Close("Object");
}

void Serializer::FinishProperties() {
  if (IsReading()) SkipRemainingProperties();
}

void Serializer::SkipRemainingProperties() {
  Framing framing(stream);
  while (!framing.IsBlockEnd() && !StreamFailed()) {
    if (!stream->OpenBlock("Property")) break;
    uint32_t id = 0;
    stream->BeginName("Name");
    stream->zovStringID32(id);
    stream->EndName("Name");
    if (state.version < 2 && id == kOldNoId) id = 0;
    // The one type read: streams older than version 9 keep only the bits their encoding carried.
    uint64_t type = 0;
    SerializePropertyType(type);
    HandleUnexpectedProperty(id, type);
  }
}

void Serializer::SetDynamicProperties(void* member) {
  if (mode == Compact)
    SerializeDynamicProperties(member);
  else
    state.dynamicPropertiesSlot = member;
}

bool Serializer::ReadObjectHeader(uint32_t* classId, uint32_t* objectId, uint32_t* fatherId, char** name,
                                  ClassVersionList* versions, uint8_t* instancingMode) {
  if (!IsReading()) return false;
  if (!SerializeHeader(nullptr)) return false;
  uint32_t c = 0, o = 0, f = 0;
  uint8_t instancing = 0;
  char* n = nullptr;
  // Only the information: the caller inspects the stream and no block is opened.
  stream->BeginName("ObjectInfo");
  int32_t localVersion = state.version;
  uint16_t classVersion = 0;
  if (localVersion < 13) {
    SerializeNamedU16("ClassVersion", classVersion);
  } else {
    uint8_t count = 0;
    SerializeNamedU8("NbClassVersionsInfo", count);
    if (versions && !versions->Resize(count)) count = 0;
    for (uint32_t i = 0; i < count; ++i) {
      ClassVersion scratch;
      ClassVersion& entry = versions ? (*versions)[i] : scratch;
      SerializeNamedU32("VersionClassID", entry.classId);
      SerializeNamedU16("Version", entry.version);
    }
  }
  stream->BeginName("ObjectName");
  stream->zovString(n);
  stream->EndName("ObjectName");
  stream->BeginName("ObjectID");
  stream->ObjectID(o);
  stream->EndName("ObjectID");
  if (localVersion < 14) {
    SerializeNamedU32("InstanceOf", f);
    instancing = 2;
  } else {
    SerializeNamedU8("InstancingMode", instancing);
    if (instancing == 1) SerializeNamedU32("FatherID", f);
  }
  stream->BeginName("Type");
  stream->zovStringID32(c);
  stream->EndName("Type");
  stream->EndName("ObjectInfo");
  if (localVersion < 2) {
    if (c == 0)
      c = ClassId::Object;
    else if (c == kOldNoId)
      c = ClassId::PlainStructure;
    if (o == kOldNoId) o = 0;
    if (f == kOldNoId) f = 0;
  }
  state.classVersion = classVersion;
  if (StreamFailed()) {
    Tolm::MemFree(n);
    return false;
  }
  if (classId) *classId = c;
  if (objectId) *objectId = o;
  if (fatherId) *fatherId = f;
  if (instancingMode) *instancingMode = instancing;
  if (name)
    *name = n;
  else
    Tolm::MemFree(n);
  return true;
}

// The base class's frame: defined here, with the serializer it writes to, because the object layer
// lies below serialization.
void ManagedObject::Serialize(Serializer& serializer) {
  serializer.state.currentObject = this;
  if (serializer.IsWriting())
    serializer.BeginObject("ManagedObject", Serializer::kManagedObjectClassId, GetObjectID(), 0);
  serializer.EndObject();
}
