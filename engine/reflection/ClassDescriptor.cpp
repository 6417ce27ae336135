#include "engine/reflection/ClassDescriptor.h"

#include <cstring>

#include "engine/memory/FreeMemory.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

struct KindInfo {
  const char* name;
  uint16_t size;
  uint16_t components;
};

constexpr KindInfo kKinds[kValueKindCount] = {
    {"zovBool", 1, 1},       {"zovChar", 1, 1},         {"zovS8", 1, 1},         {"zovU8", 1, 1},
    {"zovS16", 2, 1},        {"zovU16", 2, 1},          {"zovS32", 4, 1},        {"zovU32", 4, 1},
    {"zovS64", 8, 1},        {"zovU64", 8, 1},          {"zovFloat", 4, 1},      {"zovVector2", 8, 2},
    {"zovVector3", 12, 3},   {"zovVector4", 16, 4},     {"zovQuaternion", 16, 4}, {"zovMatrix33", 36, 9},
    {"zovMatrix44", 64, 16}, {"ObjectID", 4, 1},        {"Handle", 4, 1},        {"Object", 0xFFFF, 0},
    {"ObjectPtr", 4, 1},     {"BaseObjectPtr", 4, 1},   {"BaseObject", 0xFFFF, 0}, {"StaticArray", 0xFFFF, 0},
    {"BigArray", 0xFFFF, 0}, {"Enum", 4, 1},            {"String", 4, 1},        {"LString", 4, 1},
    {"Reference", 4, 1},     {"SloppyHandle", 4, 1},    {"SmallArray", 0xFFFF, 0},
};

RegisterObjectHook g_registerObject = nullptr;

void QueueClass(void* context);

constinit ClassRegistrar* g_queueHead = nullptr;
constinit ClassRegistrar** g_queueTail = &g_queueHead;
constinit EnumRegistrar* g_enumQueueHead = nullptr;
constinit EnumRegistrar** g_enumQueueTail = &g_enumQueueHead;

void QueueClass(void* context) {
  auto* registrar = static_cast<ClassRegistrar*>(context);
  registrar->nextQueued = nullptr;
  *g_queueTail = registrar;
  g_queueTail = &registrar->nextQueued;
}

void QueueEnum(void* context) {
  auto* registrar = static_cast<EnumRegistrar*>(context);
  registrar->nextQueued = nullptr;
  *g_enumQueueTail = registrar;
  g_enumQueueTail = &registrar->nextQueued;
}

bool IsObjectValueKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(ValueKind::Object) || kind == static_cast<uint32_t>(ValueKind::ObjectPtr) ||
         kind == static_cast<uint32_t>(ValueKind::BaseObjectPtr) ||
         kind == static_cast<uint32_t>(ValueKind::BaseObject);
}

}  // namespace

const char* GetKindName(uint32_t kind) { return kind < kValueKindCount ? kKinds[kind].name : ""; }
uint16_t GetKindSize(uint32_t kind) { return kind < kValueKindCount ? kKinds[kind].size : 0; }
uint16_t GetKindComponents(uint32_t kind) { return kind < kValueKindCount ? kKinds[kind].components : 0; }

ClassRegistrar::ClassRegistrar(ClassDescriptor& d)
    : descriptor(&d), initialiser(StartupStep::ObjectModel, d.name, &QueueClass, this) {}

EnumRegistrar::EnumRegistrar(const EnumDescriptor& d)
    : descriptor(&d), initialiser(StartupStep::ObjectModel, d.name, &QueueEnum, this) {}

namespace ClassQueue {
const ClassRegistrar* FirstClass() { return g_queueHead; }
const EnumRegistrar* FirstEnum() { return g_enumQueueHead; }
}  // namespace ClassQueue

// The root class: a virtual-table pointer only, parent id 0, no create function.
constinit ClassDescriptor g_objectDescriptor = [] {
  ClassDescriptor d{};
  d.name = "Object";
  d.classId = ClassId::Object;
  d.parentId = ClassId::None;
  d.size = sizeof(Object);
  d.alignment = alignof(Object);
  d.destroy = &ClassDetail::DestroyObject<Object>;
  d.finalize = &ClassDetail::FinalizeObject;
  return d;
}();

ClassDescriptor* Object::GetStaticDescriptor() { return &g_objectDescriptor; }
const ClassDescriptor* Object::GetClassInfo() const { return &g_objectDescriptor; }
Object* Object::Clone(Object*) const { return nullptr; }

RegisterObjectHook SetRegisterObjectHook(RegisterObjectHook hook) {
  RegisterObjectHook previous = g_registerObject;
  g_registerObject = hook;
  return previous;
}

namespace ClassDetail {

bool KindOfUnnumbered(const ClassDescriptor* a, const ClassDescriptor* b) {
  TOLM_ASSERT_MSG(false, "kind-of test on a class outside the validated class tree");
  (void)a;
  (void)b;
  return false;
}

void* AllocateObject(size_t size, size_t alignment) {
  Tolm::Allocator* allocator =
      FreeMemory::SelectAllocator(size, static_cast<int32_t>(alignment), FreeMemory::DefaultPool);
  return Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNew, size, alignment, allocator);
}

void RegisterObject(void* memory, uint32_t objectId) {
  if (objectId != 0 && g_registerObject) g_registerObject(memory, objectId, 0);
}

}  // namespace ClassDetail

namespace ClassInfo {

const PropertyRecord* FindProperty(const ClassDescriptor* d, uint32_t propertyId) {
  for (; d; d = d->parent) {
    for (uint32_t i = 0; i < d->propertyCount; ++i)
      if (d->properties[i].id == propertyId) return &d->properties[i];
  }
  return nullptr;
}

const PropertyRecord* FindPropertyByOffset(const ClassDescriptor* d, uint32_t offset) {
  for (; d; d = d->parent) {
    for (uint32_t i = 0; i < d->propertyCount; ++i)
      if (LayoutWord::GetOffset(d->properties[i].layout) == offset) return &d->properties[i];
  }
  return nullptr;
}

const PropertyRecord* FindOwnPropertyByName(const ClassDescriptor* d, const char* name) {
  if (!d || !name) return nullptr;
  const uint32_t id = Crc32::ComputeText(name);
  for (uint32_t i = 0; i < d->propertyCount; ++i)
    if (d->properties[i].id == id) return &d->properties[i];
  return nullptr;
}

const EnumDescriptor* FindEnum(const ClassDescriptor* d, uint32_t enumId) {
  for (const ClassDescriptor* c = d; c; c = c->parent) {
    for (uint32_t i = 0; i < c->enumCount; ++i)
      if (c->enums[i].id == enumId) return &c->enums[i];
  }
  ClassManager* manager = ClassManager::GetInstance();
  return manager ? manager->FindEnum(enumId) : nullptr;
}

bool FindEmbeddedProperty(const ClassDescriptor* d, uint32_t propertyId, EmbeddedHit* hit) {
  ClassManager* manager = ClassManager::GetInstance();
  if (!manager) return false;
  for (; d; d = d->parent) {
    for (uint32_t i = 0; i < d->propertyCount; ++i) {
      const PropertyRecord& p = d->properties[i];
      if (!(p.flags & PropertyFlag::Embedded) || !IsObjectValueKind(TypeCode::ValueKindOf(p.typeCode))) continue;
      const ClassDescriptor* embedded = manager->FindClass(p.typeId);
      if (!embedded) continue;
      if (const PropertyRecord* found = FindProperty(embedded, propertyId)) {
        if (hit) {
          hit->found = found;
          hit->container = &p;
        }
        return true;
      }
    }
  }
  return false;
}

const FunctionRecord* FindFunction(const ClassDescriptor* d, uint32_t functionId) {
  for (; d; d = d->parent) {
    for (uint32_t i = 0; i < d->functionCount; ++i)
      if (d->functions[i].id == functionId) return &d->functions[i];
  }
  return nullptr;
}

const FunctionRecord* FindOwnFunctionByName(const ClassDescriptor* d, const char* name) {
  if (!d || !name || !d->functions) return nullptr;
  for (uint32_t i = 0; i < d->functionCount; ++i) {
    const char* candidate = d->functions[i].name;
    if (candidate && std::strcmp(candidate, name) == 0) return &d->functions[i];
  }
  return nullptr;
}

}  // namespace ClassInfo

int32_t EnumDescriptor::IndexOfValue(uint32_t value) const {
  for (uint32_t i = 0; i < count; ++i)
    if (static_cast<uint32_t>(entries[i].value) == value) return static_cast<int32_t>(i);
  return -1;
}

int32_t EnumDescriptor::IndexOfName(const char* entryName) const {
  if (!entryName) return -1;
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].name && std::strcmp(entries[i].name, entryName) == 0) return static_cast<int32_t>(i);
  return -1;
}

int32_t EnumDescriptor::IndexOfHash(uint32_t hash) const {
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].id == hash) return static_cast<int32_t>(i);
  return -1;
}
