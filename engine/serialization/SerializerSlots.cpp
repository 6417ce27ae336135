// Object slots: which object receives a stream's data, object-id mapping while writing, and the
// serializer's diagnostics.
#include <cstdio>
#include <cstring>

#include "engine/managed/CloneScope.h"
#include "engine/managed/Diagnostics.h"
#include "engine/serialization/LoadingService.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/serialization/BlockAllocator.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/reflection/IdHashMap.h"
#include "engine/serialization/Serializer.h"
#include "engine/serialization/SerializerDetail.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"

namespace {

using namespace SerializerDetail;

constexpr uint32_t kRigidBodyComponentId = StringId("RigidBodyComponent");

// The serializer whose outermost read is in progress on this thread.
thread_local Serializer* t_trackingSerializer = nullptr;

ManagedObject* SerializerSlotsAsManaged(void* object) {
  if (!object) return nullptr;
  return dynamic_cast<ManagedObject*>(static_cast<Object*>(object));
}

void MarkCorrupt(SerializationStream* stream, const char* what) {
  if (BinaryStream* binary = AsBinaryStream(stream))
    if (ByteStream* bytes = binary->GetByteStream()) bytes->MarkCorrupt(what, binary->GetPosition());
}

void PostLoad(void* /*object*/, void* /*argument*/) {}

}  // namespace

bool Serializer::DerivesFromCached(const ClassDescriptor* d, uint32_t baseId) {
  const ClassDescriptor* base = d ? FindClassCached(baseId) : nullptr;
  return base && d->IsKindOf(base);
}

void Serializer::TrackRegistration(void* context, void* memory, uint32_t objectId) {
  Serializer* self = static_cast<Serializer*>(context);
  if (self && memory && objectId != 0) self->m_registeredByRead.PushBack(memory);
}

void Serializer::TrackCreated(void* object, uint32_t objectId) {
  if (!object || objectId == 0 || t_trackingSerializer != this || m_registeredByRead.Find(object)) return;
  ObjectManager* objects = ObjectManager::GetInstance();
  if (objects && objects->FindObjectID(object) == objectId) m_registeredByRead.PushBack(object);
}

bool Serializer::SerializeObject(ManagedObject** slot, BlockAllocatorContext* loadContext) {
  return SerializeObjectAs(slot, loadContext, 0);
}

void Serializer::SkipObjectBlocks() {
  if (mode != Standard) return;
  stream->SkipBlock();
  stream->SkipBlock();
}

bool Serializer::SerializeObjectAs(ManagedObject** slot, BlockAllocatorContext* loadContext,
                                   uint32_t expectedClassId) {
  if (!slot || !stream) return false;
  if (!IsReading()) {
    WriteObject(slot);
    return true;
  }
  const bool outermost = t_trackingSerializer != this;
  if (outermost) {
    t_trackingSerializer = this;
    m_registeredByRead.SetCount(0);
    m_requestMark = LoadingService::GetQueuedRequests().Count();
    m_previousObserver = ObjectManager::SetThreadRegistrationObserver({&Serializer::TrackRegistration, this});
  }
  const bool ok = ReadObject(slot, loadContext, expectedClassId);
  if (outermost) {
    ObjectManager::SetThreadRegistrationObserver(m_previousObserver);
    m_previousObserver = {};
    t_trackingSerializer = nullptr;
    if (!ok) {
      // Nothing a rejected stream made stays reachable: registrations and queued links go.
      if (ObjectManager* objects = ObjectManager::GetInstance())
        for (void* object : m_registeredByRead) objects->UnregisterObject(object);
      LoadingService::TruncateQueuedRequests(m_requestMark);
    }
    m_registeredByRead.SetCount(0);
  }
  return ok;
}

void Serializer::WriteObject(ManagedObject** slot) {
  ManagedObject* object = *slot;
  if (!object) return;
  if (mode == Standard) {
    // Only the id's creation or remapping has an effect here: a class written without an id
    // needs neither look-up.
    const ClassDescriptor* d = object->GetClassInfo();
    const bool createIfMissing = !d || (d->flags & kClassNoId) == 0;
    if (createIfMissing || remapIds) MapReferencedObjectID(object, createIfMissing);
  }
  ManagedObject* saved = state.currentObject;
  object->Serialize(*this);
  state.currentObject = saved;
}

bool Serializer::ReadObject(ManagedObject** slot, BlockAllocatorContext* loadContext, uint32_t expectedClassId) {
  if (m_objectDepth >= kMaxObjectDepth) {
    MarkCorrupt(stream, "objects nested too deep");
    return false;
  }
  ++m_objectDepth;
  const bool walking = IsWalking();
  ManagedObject* const original = *slot;

  // Step 1: saved state.
  state.flags &= static_cast<uint8_t>(~kGenericRead);
  ManagedObject* savedCurrent = state.currentObject;
  void* savedLoading = walking ? nullptr : LoadingService::GetCurrentLoadingObject();
  LoadingService::DescriptionSnapshot savedDescription;
  if (!walking) LoadingService::SaveDescription(savedDescription);
  const ObjectState saved = state;

  // Step 2: object information.
  uint32_t classId = 0, objectId = 0, fatherId = 0;
  uint8_t instancing = 0;
  // Class versions are read past: they are never compared with the registered ones.
  char* name = nullptr;
  SerializeObjectInfo(nullptr, &classId, &objectId, &fatherId, &instancing, nullptr, &name);
  state.fatherId = fatherId;

  // Steps 3-5: class and existing object.
  if (const ClassDescriptor* alias = FindAliasCached(classId)) classId = alias->classId;
  state.classId = classId;
  const ClassDescriptor* classInfo = FindClassCached(classId);
  state.classInfo = classInfo;
  if (classInfo && (classInfo->flags & kClassNoId) != 0) objectId = 0;
  state.objectId = objectId;
  ObjectManager* objects = ObjectManager::GetInstance();
  ManagedObject* existing = FindManagedObject(objectId);

  // Step 6: memory tags.
  Tolm::MemoryInterface* const tags = Tolm::GetMemoryInterface();
  if (tags) {
    tags->PushTag(classInfo && (classInfo->flags & kClassData) != 0 ? "::Data" : "Embedded");
    tags->PushTag(classInfo && classInfo->name ? classInfo->name : "UnknownType");
  }

  // Steps 7-9.
  if (loadContext && loadContext->haveBlockAllocator) state.pendingBlockAllocator = loadContext;
  if (!walking)
    LoadingService::SetCurrentObject(name, classInfo, classId, objectId);
  if (state.version < 14 && instancing == 2 && fatherId == 0) instancing = 0;

  // Step 10.
  bool slotIsExisting = false;
  if (!existing && *slot && (*slot)->GetClassInfo() != classInfo && instancing != 0) {
    existing = *slot;
    slotIsExisting = true;
  }

  ManagedObject* created = nullptr;    // made by this read; destroyed again when it fails
  ManagedObject* displaced = nullptr;  // slot's object of another class; destroyed once the read holds
  bool readFields = false;
  const ClassDescriptor* expected = expectedClassId != 0 ? FindClassCached(expectedClassId) : nullptr;
  if (expected && !(classInfo && classInfo->IsKindOf(expected))) {
    // An owning field never takes an object of another kind, nor loses the one it holds to data
    // it cannot read: the stored object is skipped.
    state.flags |= kSkippedObject;
    SkipObjectBlocks();
  } else if (existing && !slotIsExisting && m_registeredByRead.Find(existing)) {
    // An object this read made is met again in place (an object inside itself, or stored twice):
    // its owners would share it, so the stream is not accepted.
    MarkCorrupt(stream, "object stored in place twice");
    existing = nullptr;
  } else if (existing) {
    // Step 11: already loaded.
    SkipObjectBlocks();
    if (!slotIsExisting) PrepareErrorReport(&saved);
    const ClassDescriptor* own = existing->GetClassInfo();
    *slot = (classInfo && own && own->IsKindOf(classInfo)) ? existing : nullptr;
  } else if (instancing != 0) {
    // Step 12: instance of a father.
    ManagedObject* father = FindManagedObject(fatherId);
    if (father) {
      if (!*slot) {
        CloneScope::Begin();
        created = SerializerSlotsAsManaged(father->Clone(nullptr));
        CloneScope::End();
        *slot = created;
      } else {
        state.fatherId = 0;
      }
      if (*slot && objectId != 0 && objects && objects->RegisterObject(*slot, objectId, true))
        m_registeredByRead.PushBack(*slot);
    } else {
      if (classInfo && saved.classInfo) {
        std::snprintf(m_lastDiagnostic, sizeof(m_lastDiagnostic),
                      "Trying to load an instance of an object that isn't already loaded.\nThis is probably because "
                      "the father has been deleted or because the\ninstance is breaking our instancing rules.\n\n"
                      "This object will NOT be loaded to ensure we don't create bad data\n\nObject: %s - %s "
                      "(0x%x)\nFather: (0x%x)\nCurrent Object: %s\n\n%s",
                      name ? name : "", classInfo->name ? classInfo->name : "", objectId, fatherId, "",
                      FormatErrorReport(&saved));
      }
      state.fatherId = 0;
    }
    // An empty slot still skips the object's blocks, or every later read lands inside them.
    readFields = true;
  } else {
    // Step 13: a plain object.
    if (*slot && (*slot)->GetClassID() != classId && !DerivesFromCached(classInfo, kRigidBodyComponentId)) {
      displaced = *slot;
      *slot = nullptr;
    }
    if (!*slot) {
      // No managed object holds the id (step 11 took it otherwise); one that is taken anyway
      // belongs to something else, a structure read in place, and is not this object to build on.
      const bool idTaken = objects && objectId != 0 && objects->FindObject(objectId) != nullptr;
      if (DerivesFromCached(classInfo, ManagedObject::kClassId) && !idTaken) {
        created = SerializerSlotsAsManaged(CreateObjectForLoad(classInfo, objectId));
        *slot = created;
      }
    } else if (objectId != 0 && objects && objects->RegisterObject(*slot, objectId, false)) {
      m_registeredByRead.PushBack(*slot);
    }
    readFields = true;
  }

  if (readFields) {
    // Steps 14-15.
    if (!walking) LoadingService::SetCurrentLoadingObject(*slot);
    if (*slot) {
      if (request) request->OnObjectBegin(&state);
      (*slot)->Serialize(*this);
      if (classInfo && (classInfo->flags & kClassData) != 0) LoadingService::InvokeLoadedDataCallbacks(*slot);
      if (request) request->OnObjectEnd(&state);
    } else {
      state.flags |= kSkippedObject;
      SkipObjectBlocks();
    }
  }

  const bool failed = StreamFailed();
  if (failed) {
    // The stream was rejected: the slot keeps what it held and nothing made here survives.
    *slot = original;
    if (created) DestroyManagedObject(created);
  } else if (displaced) {
    DestroyManagedObject(displaced);
  }

  // Step 16.
  Diagnostics::DescribeObject(name ? name : "", nullptr, 0, 0);
  if (name) Tolm::MemFree(name);
  if (!failed && objectId != 0 && *slot) HandleManager::Instance().LinkObject(objectId, (*slot)->GetHandleView());
  if (tags) {
    tags->PopTag();
    tags->PopTag();
  }

  // Step 17.
  if (!walking) {
    LoadingService::RestoreDescription(savedDescription);
    LoadingService::SetCurrentLoadingObject(savedLoading);
  }
  const BlockAllocatorContext* pending = state.pendingBlockAllocator;
  RestoreNestedState(saved);
  if (!state.pendingBlockAllocator && pending) state.pendingBlockAllocator = const_cast<BlockAllocatorContext*>(pending);
  state.currentObject = savedCurrent;
  --m_objectDepth;
  return !failed;
}

uint32_t Serializer::MapObjectID(void* object, uint32_t id, bool clearTemporary, bool keepId) {
  if (id == 0) {
    if (!object) return 0;
    ObjectManager* objects = ObjectManager::GetInstance();
    id = objects ? objects->GetObjectID(object, clearTemporary || keepId) : 0;
    if (id == 0) return 0;
  }
  if (remapIds && !keepId) {
    if (!localIds) localIds = Tolm::New<IdHashMap<uint32_t>>(nullptr);
    if (!localIds) return 0;
    uint32_t local = 0;
    if (localIds->TryGet(id, &local)) return local;
    local = nextLocalId++;
    localIds->Insert(nullptr, id, local);
    return local;
  }
  if (clearTemporary && IsTemporaryId(id)) return 0;
  return id;
}

uint32_t Serializer::MapReferencedObjectID(void* object, bool createIfMissing) {
  if (!object) return 0;
  ObjectManager* objects = ObjectManager::GetInstance();
  if (!objects) return 0;
  uint32_t id = objects->GetObjectID(object, mode == Walk);
  if (remapIds) return id == 0 ? 0 : MapObjectID(object, id, false, false);
  if (createIfMissing) {
    if (id == 0) id = objects->GetObjectID(object, true);
    if (IsTemporaryId(id)) return 0;
  }
  return id;
}

void* Serializer::CreateObjectForLoad(uint32_t classId, uint32_t objectId) {
  return CreateObjectForLoad(FindDescriptor(classId), objectId);
}

void* Serializer::CreateObjectForLoad(const ClassDescriptor* descriptor, uint32_t objectId) {
  if (!descriptor) return nullptr;
  // An object already registered under the id is the one meant, wherever it would be made.
  ObjectManager* objects = ObjectManager::GetInstance();
  if (objects && objectId != 0)
    if (void* found = objects->FindObject(objectId)) return found;
  void* made = nullptr;
  if (state.blockAllocator && (state.flags & kUseBlockAllocator) != 0 && state.pointerStatus == InPlace)
    made = BlockAllocator::CreateObject(descriptor, objectId, *state.blockAllocator);
  else if (descriptor->create)
    made = descriptor->create(objectId, nullptr);
  TrackCreated(made, objectId);
  return made;
}

void Serializer::QueueInitializer(void* object, void (*callback)(void*, void*), void* argument) {
  if (mode == Standard) LoadingService::EnqueueLateSetUp(object, callback, argument);
}

void Serializer::QueueDeferredInitializer(void* object) { LoadingService::EnqueueDeferredSetUp(object, &PostLoad, nullptr); }

const char* Serializer::FormatErrorReport(const ObjectState* report) const {
  if (!report) report = &state;
  const char* rootClass = "Unknown class";
  if (ManagedObject* root = FindManagedObject(report->rootObjectId))
    if (const ClassDescriptor* d = root->GetClassInfo()) rootClass = d->name;
  char className[32];
  const ClassDescriptor* own = FindDescriptor(report->classId);
  if (own && own->name)
    std::snprintf(className, sizeof(className), "%s", own->name);
  else
    std::snprintf(className, sizeof(className), "0x%x (Unknown)", report->classId);
  std::snprintf(m_lastReport, sizeof(m_lastReport),
                "%s: %s (0x%x), of class: %s \n%sInternal object being serialized is %s (0x%x), and of class: "
                "%s\n%s   => Current property being serialized is %s\n",
                "Error occurred while serializing object", "Unnamed", report->rootObjectId, rootClass, "",
                "Unnamed", report->objectId, own && own->name ? own->name : className, "", "");
  return m_lastReport;
}

void Serializer::PrepareErrorReport(const ObjectState* report) { FormatErrorReport(report); }
