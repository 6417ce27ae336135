#include "engine/serialization/values/ValueLifecycle.h"

#include <cstring>
#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/TypeDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/streams/BinaryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

namespace TypeDescriptor {
namespace {

constexpr uint32_t ValueLifecycleKind(ValueKind kind) { return static_cast<uint32_t>(kind); }

const ClassDescriptor* ValueLifecycleFindClass(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes ? classes->FindClass(classId) : nullptr;
}

bool IsPointer(uint32_t kind) { return kind == ValueLifecycleKind(ValueKind::ObjectPtr) || kind == ValueLifecycleKind(ValueKind::BaseObjectPtr); }

// Arrays of object records, and kinds past the table, are not handled here.
bool Handled(uint64_t descriptor) {
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t kind = TypeCode::GetKind(code);
  if (kind >= kValueKindCount) return false;
  if (TypeCode::IsArrayKind(kind) && TypeCode::GetElementKind(code) >= kValueKindCount) return false;
  if ((code & kRecordArray) != 0 && TypeCode::IsArrayKind(kind)) return false;
  return IsResolvable(descriptor);
}

template <typename S, typename C>
void CopyText(S* into, const S* from) {
  if (into == from) return;
  if (!from->text) {
    into->Free();
    return;
  }
  const uint32_t n = from->Length();
  if (into->Resize(n)) std::memcpy(into->text, from->text, (static_cast<size_t>(n) + 1) * sizeof(C));
}

// Finalizes, destroys and frees one pointed object: by its own class for ObjectPtr, by the
// descriptor's class for BaseObjectPtr.
void DeletePointee(void* object, uint32_t kind, uint32_t classId) {
  if (!object) return;
  ObjectManager* objects = ObjectManager::GetInstance();
  if (kind == ValueLifecycleKind(ValueKind::ObjectPtr)) {
    Object* base = static_cast<Object*>(object);
    if (auto* managed = dynamic_cast<ManagedObject*>(base)) {
      DestroyManagedObject(managed);
      return;
    }
    base->Finalize();
    if (objects) objects->UnregisterObject(base);
    const ClassDescriptor* d = base->GetClassInfo();
    if (d && d->destroy) d->destroy(base);
    else base->~Object();
    Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, object, nullptr);
    return;
  }
  const ClassDescriptor* d = ValueLifecycleFindClass(classId);
  if (d && d->finalize) d->finalize(object);
  if (objects) objects->UnregisterObject(object);
  if (d && d->destroy) d->destroy(object);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, object, nullptr);
}

bool SetupArray(ArrayFieldAccessor& a, void* field, uint64_t descriptor) {
  return a.Setup(field, ClassIdOf(descriptor), TypeCodeOf(descriptor));
}

// Runs op on each element of a static array in place.
template <typename Op>
bool EachStaticElement(void* field, uint64_t descriptor, Op op) {
  const uint64_t element = GetElementType(descriptor);
  const uint32_t count = GetFixedCount(descriptor, field);
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) ok &= op(GetElementAddress(descriptor, field, i), element);
  return ok;
}

}  // namespace

bool ConstructValue(void* storage, uint64_t descriptor) {
  if (!storage || !Handled(descriptor)) return false;
  const uint32_t kind = KindOf(descriptor);
  if (IsPlainKind(kind)) {
    std::memset(storage, 0, GetKindSize(kind));
    return true;
  }
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle: ::new (storage) Handle(); return true;
    case ValueKind::Reference: ::new (storage) SharedPtr(); return true;
    case ValueKind::Object:
    case ValueKind::BaseObject: {
      const ClassDescriptor* d = ValueLifecycleFindClass(ClassIdOf(descriptor));
      return d && d->create && d->create(0, storage) != nullptr;
    }
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: {
      void* null = nullptr;
      std::memcpy(storage, &null, sizeof(null));
      return true;
    }
    case ValueKind::String:
    case ValueKind::LString: {
      void* null = nullptr;
      std::memcpy(storage, &null, sizeof(null));
      return true;
    }
    case ValueKind::SmallArray: {
      uint32_t header = 0;
      std::memcpy(&header, static_cast<char*>(storage) + sizeof(void*), sizeof(header));
      header = (header & EngineArrayDetail::kReserved) | EngineArrayDetail::kDefaultHeader;
      void* null = nullptr;
      std::memcpy(storage, &null, sizeof(null));
      std::memcpy(static_cast<char*>(storage) + sizeof(void*), &header, sizeof(header));
      return true;
    }
    case ValueKind::BigArray: {
      const uint32_t words[2] = {0, EngineArrayDetail::kBigOwnsStorage | EngineArrayDetail::kBigOwnsElements};
      void* null = nullptr;
      std::memcpy(storage, &null, sizeof(null));
      std::memcpy(static_cast<char*>(storage) + sizeof(void*), words, sizeof(words));
      return true;
    }
    case ValueKind::StaticArray:
      return EachStaticElement(storage, descriptor, [](void* e, uint64_t t) { return ConstructValue(e, t); });
    case ValueKind::Enum: return true;
    default: return false;
  }
}

bool CloneValue(void* into, const void* from, uint64_t descriptor) {
  if (!into || !from || !Handled(descriptor)) return false;
  const uint32_t kind = KindOf(descriptor);
  if (IsPlainKind(kind) || kind == ValueLifecycleKind(ValueKind::Enum)) return true;
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      static_cast<Handle*>(into)->Assign(*static_cast<const Handle*>(from));
      return true;
    case ValueKind::Reference:
      static_cast<SharedPtr*>(into)->Assign(*static_cast<const SharedPtr*>(from));
      return true;
    case ValueKind::Object: {
      CloneScope::Begin();
      const Object* copy = static_cast<const Object*>(from)->Clone(static_cast<Object*>(into));
      CloneScope::End();
      return copy != nullptr;
    }
    case ValueKind::BaseObject: {
      const ClassDescriptor* d = ValueLifecycleFindClass(ClassIdOf(descriptor));
      if (!d || !d->copy) return false;
      CloneScope::Begin();
      const void* copy = d->copy(from, into);
      CloneScope::End();
      return copy != nullptr;
    }
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: std::memcpy(into, from, sizeof(void*)); return true;
    case ValueKind::String:
      CopyText<SimpleString, char>(static_cast<SimpleString*>(into), static_cast<const SimpleString*>(from));
      return true;
    case ValueKind::LString:
      CopyText<WideSimpleString, char16_t>(static_cast<WideSimpleString*>(into),
                                           static_cast<const WideSimpleString*>(from));
      return true;
    case ValueKind::StaticArray:
    case ValueKind::BigArray:
    case ValueKind::SmallArray: {
      ArrayFieldAccessor target, source;
      return SetupArray(target, into, descriptor) && SetupArray(source, const_cast<void*>(from), descriptor) &&
             target.CopyFrom(source);
    }
    default: return false;
  }
}

bool FinalizeValue(void* storage, uint64_t descriptor) {
  if (!storage || !Handled(descriptor)) return false;
  const uint32_t kind = KindOf(descriptor);
  if (kind == ValueLifecycleKind(ValueKind::Object) || kind == ValueLifecycleKind(ValueKind::BaseObject)) {
    const ClassDescriptor* d = ValueLifecycleFindClass(ClassIdOf(descriptor));
    if (d && d->finalize) d->finalize(storage);
    return d != nullptr;
  }
  if (kind == ValueLifecycleKind(ValueKind::Reference)) static_cast<SharedPtr*>(storage)->Reset();
  return true;
}

bool DestroyValue(void* storage, uint64_t descriptor) {
  if (!storage || !Handled(descriptor)) return false;
  const uint32_t kind = KindOf(descriptor);
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle: static_cast<Handle*>(storage)->~Handle(); return true;
    case ValueKind::Reference: static_cast<SharedPtr*>(storage)->~SharedPtr(); return true;
    case ValueKind::Object:
    case ValueKind::BaseObject: {
      const ClassDescriptor* d = ValueLifecycleFindClass(ClassIdOf(descriptor));
      if (!d || !d->destroy) return false;
      d->destroy(storage);
      return true;
    }
    case ValueKind::String: static_cast<SimpleString*>(storage)->Free(); return true;
    case ValueKind::LString: static_cast<WideSimpleString*>(storage)->Free(); return true;
    case ValueKind::StaticArray:
      return EachStaticElement(storage, descriptor, [](void* e, uint64_t t) { return DestroyValue(e, t); });
    case ValueKind::SmallArray:
    case ValueKind::BigArray: {
      ArrayFieldAccessor a;
      if (!SetupArray(a, storage, descriptor)) return false;
      a.Clear();
      return true;
    }
    default: return true;
  }
}

bool DeleteOwnedPointees(void* storage, uint64_t descriptor) {
  if (!storage || !Handled(descriptor)) return false;
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t kind = TypeCode::GetKind(code);
  void* null = nullptr;
  if (IsPointer(kind)) {
    void* object = nullptr;
    std::memcpy(&object, storage, sizeof(object));
    std::memcpy(storage, &null, sizeof(null));
    DeletePointee(object, kind, ClassIdOf(descriptor));
    return true;
  }
  if (!TypeCode::IsArrayKind(kind) || !IsPointer(TypeCode::GetElementKind(code))) return true;
  const uint32_t count = GetFixedCount(descriptor, storage);
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = GetElementAddress(descriptor, storage, i);
    void* object = nullptr;
    std::memcpy(&object, slot, sizeof(object));
    std::memcpy(slot, &null, sizeof(null));
    DeletePointee(object, TypeCode::GetElementKind(code), ClassIdOf(descriptor));
  }
  return true;
}

}  // namespace TypeDescriptor
