#include "engine/serialization/ArrayFieldAccessor.h"

#include <cstring>
#include <new>

#include "engine/managed/ObjectManager.h"
#include "engine/managed/TypeDescriptor.h"
#include "engine/streams/BinaryStream.h"
#include "engine/serialization/BlockAllocator.h"
#include "engine/serialization/SerializerDetail.h"
#include "engine/serialization/values/ValueLifecycle.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/system/Settings.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

namespace {

using EngineArrayDetail::kBigCapacityMask;
using EngineArrayDetail::kBigOwnsElements;
using EngineArrayDetail::kBigOwnsStorage;
using EngineArrayDetail::kBigSpare;
using EngineArrayDetail::kCapacityMask;
using EngineArrayDetail::kCapacityShift;
using EngineArrayDetail::kCountMask;
using EngineArrayDetail::kOrdered;
using EngineArrayDetail::kOwnsElements;
using EngineArrayDetail::kOwnsStorage;
using EngineArrayDetail::kReserved;

using SerializerDetail::K;

// Both engine arrays begin with the data pointer; the small one's header word follows it, the
// large one's count and capacity word follow it.
constexpr size_t kWordOffset = sizeof(void*);
constexpr size_t kBigWordOffset = sizeof(void*) + sizeof(uint32_t);
static_assert(sizeof(EngineArray<uint32_t>) == sizeof(void*) + sizeof(uint32_t) + 4 ||
              sizeof(EngineArray<uint32_t>) == sizeof(void*) + sizeof(uint32_t));
static_assert(sizeof(BigEngineArray<uint32_t>) == sizeof(void*) + 2 * sizeof(uint32_t));

template <typename T>
T Load(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof(T));
  return value;
}
template <typename T>
void Store(void* base, size_t offset, T value) {
  std::memcpy(static_cast<char*>(base) + offset, &value, sizeof(T));
}

bool ArrayFieldAccessorIsPointerKind(uint32_t kind) { return kind == K(ValueKind::ObjectPtr) || kind == K(ValueKind::BaseObjectPtr); }

}  // namespace

bool ArrayFieldAccessor::DescribeElement(uint32_t kind, uint32_t typeId, ElementInfo* info) {
  ElementInfo e;
  if (kind <= K(ValueKind::Matrix44)) {
    e.size = GetKindSize(kind);
    e.plain = true;
    const uint16_t components = GetKindComponents(kind);
    if (kind >= K(ValueKind::Vector2)) {
      e.scalarSize = 4;
      e.scalarsPerElement = components;
      const bool wide = kind == K(ValueKind::Vector4) || kind == K(ValueKind::Quaternion) ||
                        kind == K(ValueKind::Matrix44);
      e.alignment = wide ? 16 : 4;
    } else {
      e.scalarSize = e.size;
      e.scalarsPerElement = 1;
      e.alignment = e.size;
    }
  } else {
    switch (static_cast<ValueKind>(kind)) {
      case ValueKind::ObjectID:
      case ValueKind::Enum:
        e.size = e.alignment = 4;
        break;
      case ValueKind::Handle:
      case ValueKind::SloppyHandle:
        e.size = sizeof(Handle), e.alignment = alignof(Handle);
        break;
      case ValueKind::Reference:
        e.size = sizeof(SharedPtr), e.alignment = alignof(SharedPtr);
        break;
      case ValueKind::ObjectPtr:
      case ValueKind::BaseObjectPtr:
        e.size = sizeof(void*), e.alignment = alignof(void*);
        break;
      case ValueKind::String:
        e.size = sizeof(SimpleString), e.alignment = alignof(SimpleString);
        break;
      case ValueKind::LString:
        e.size = sizeof(WideSimpleString), e.alignment = alignof(WideSimpleString);
        break;
      case ValueKind::BaseObject: {
        ClassManager* classes = ClassManager::GetInstance();
        const ClassDescriptor* d = classes ? classes->FindClass(typeId) : nullptr;
        if (!d || !d->create || !d->destroy || d->size == 0) return false;
        e.size = d->size;
        e.alignment = d->alignment ? d->alignment : 1;
        break;
      }
      default:  // embedded managed objects, arrays of arrays, kinds 31 to 63
        return false;
    }
  }
  if (info) *info = e;
  return true;
}

bool ArrayFieldAccessor::Setup(void* field, const PropertyRecord* record) {
  return record && Setup(field, record->typeId, record->typeCode);
}

bool ArrayFieldAccessor::Setup(void* field, uint32_t typeId, uint32_t typeCode) {
  *this = ArrayFieldAccessor();
  const uint32_t kind = TypeCode::GetKind(typeCode);
  if (!field || !TypeCode::IsArrayKind(kind)) return false;
  ElementInfo info;
  const uint32_t elementKind = TypeCode::GetElementKind(typeCode);
  if (!DescribeElement(elementKind, typeId, &info)) return false;
  if (elementKind == K(ValueKind::BaseObject)) m_elementClass = ClassManager::GetInstance()->FindClass(typeId);
  m_field = field;
  m_typeId = typeId;
  m_arrayKind = kind;
  m_elementKind = elementKind;
  m_staticCount = TypeCode::GetCount(typeCode);
  m_elementSize = info.size;
  m_elementAlignment = info.alignment;
  m_scalarSize = info.scalarSize;
  m_scalarsPerElement = info.scalarsPerElement;
  m_plain = info.plain;
  return true;
}

bool ArrayFieldAccessor::SetOwnsPointees(bool owning) {
  if (!m_field || !ArrayFieldAccessorIsPointerKind(m_elementKind)) return false;
  m_ownsPointees = owning;
  return true;
}

uint32_t ArrayFieldAccessor::GetMaxCount() const {
  if (m_arrayKind == K(ValueKind::StaticArray)) return m_staticCount;
  if (m_arrayKind == K(ValueKind::SmallArray)) return EngineArrayDetail::kMaxCount;
  return EngineArrayDetail::kBigMaxCount;
}

uint32_t ArrayFieldAccessor::Count() const {
  if (!m_field) return 0;
  if (m_arrayKind == K(ValueKind::StaticArray)) return m_staticCount;
  if (m_arrayKind == K(ValueKind::SmallArray)) return Load<uint32_t>(m_field, kWordOffset) & kCountMask;
  return Load<uint32_t>(m_field, kWordOffset);
}

void* ArrayFieldAccessor::Data() const {
  if (!m_field) return nullptr;
  if (m_arrayKind == K(ValueKind::StaticArray)) return m_field;
  return Load<void*>(m_field, 0);
}

void* ArrayFieldAccessor::ElementAt(uint32_t index) const {
  return static_cast<char*>(Data()) + static_cast<size_t>(index) * m_elementSize;
}

uint32_t ArrayFieldAccessor::Capacity() const {
  if (m_arrayKind == K(ValueKind::SmallArray))
    return (Load<uint32_t>(m_field, kWordOffset) & kCapacityMask) >> kCapacityShift;
  return Load<uint32_t>(m_field, kBigWordOffset) & kBigCapacityMask;
}

bool ArrayFieldAccessor::OwnsStorage() const {
  if (m_arrayKind == K(ValueKind::SmallArray)) return (Load<uint32_t>(m_field, kWordOffset) & kOwnsStorage) != 0;
  return (Load<uint32_t>(m_field, kBigWordOffset) & kBigOwnsStorage) != 0;
}

bool ArrayFieldAccessor::OwnsElements() const {
  if (m_arrayKind == K(ValueKind::StaticArray)) return true;
  if (m_arrayKind == K(ValueKind::SmallArray)) return (Load<uint32_t>(m_field, kWordOffset) & kOwnsElements) != 0;
  return (Load<uint32_t>(m_field, kBigWordOffset) & kBigOwnsElements) != 0;
}

bool ArrayFieldAccessor::Install(void* data, uint32_t count, uint32_t capacity, bool ownsStorage) {
  Store<void*>(m_field, 0, data);
  if (m_arrayKind == K(ValueKind::SmallArray)) {
    const uint32_t old = Load<uint32_t>(m_field, kWordOffset);
    Store<uint32_t>(m_field, kWordOffset,
                    (old & (kOrdered | kReserved | kOwnsElements)) | (count & kCountMask) |
                        ((capacity << kCapacityShift) & kCapacityMask) | (ownsStorage ? kOwnsStorage : 0u));
  } else {
    const uint32_t old = Load<uint32_t>(m_field, kBigWordOffset);
    Store<uint32_t>(m_field, kWordOffset, count);
    Store<uint32_t>(m_field, kBigWordOffset,
                    (old & (kBigSpare | kBigOwnsElements)) | (capacity & kBigCapacityMask) |
                        (ownsStorage ? kBigOwnsStorage : 0u));
  }
  return true;
}

bool ArrayFieldAccessor::Reserve(uint32_t capacity, void** holder) {
  if (Capacity() >= capacity) return true;
  if (capacity > GetMaxCount()) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(capacity) * m_elementSize;
  if (bytes > 0xFFFFFFFFull) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return false;
  }
  void* storage = nullptr;
  bool owned = true;
  if (holder && *holder) {
    storage = BlockAllocator::Alloc(*holder, m_elementAlignment, static_cast<uint32_t>(bytes));
    owned = storage == nullptr;
  }
  if (!storage) storage = EngineArrayDetail::AllocElements(capacity, m_elementSize, m_elementAlignment, nullptr);
  if (!storage) return false;
  const uint32_t count = Count();
  void* old = Data();
  if (count) std::memcpy(storage, old, static_cast<size_t>(count) * m_elementSize);
  if (OwnsStorage() && old) EngineArrayDetail::FreeElements(old);
  return Install(storage, count, capacity, owned);
}

void ArrayFieldAccessor::ConstructElement(void* memory) const {
  switch (static_cast<ValueKind>(m_elementKind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      ::new (memory) Handle();
      break;
    case ValueKind::Reference:
      ::new (memory) SharedPtr();
      break;
    case ValueKind::BaseObject:
      m_elementClass->create(0, memory);
      break;
    default:
      std::memset(memory, 0, m_elementSize);
      break;
  }
}

void ArrayFieldAccessor::DestroyElement(void* element) const {
  switch (static_cast<ValueKind>(m_elementKind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      static_cast<Handle*>(element)->~Handle();
      break;
    case ValueKind::Reference:
      static_cast<SharedPtr*>(element)->~SharedPtr();
      break;
    case ValueKind::String:
      static_cast<SimpleString*>(element)->Free();
      break;
    case ValueKind::LString:
      static_cast<WideSimpleString*>(element)->Free();
      break;
    case ValueKind::BaseObject:
      m_elementClass->destroy(element);
      break;
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
      if (m_ownsPointees)
        TypeDescriptor::DeleteOwnedPointees(element, TypeDescriptor::Make(m_typeId, TypeCode::Kind(
                                                                                         static_cast<ValueKind>(m_elementKind))));
      break;
    default:
      break;
  }
}

bool ArrayFieldAccessor::Resize(uint32_t count, void** holder) {
  if (!m_field || m_arrayKind == K(ValueKind::StaticArray)) return false;
  const uint32_t current = Count();
  if (count > current && !Reserve(count, holder)) return false;
  if (count < current && OwnsElements())
    for (uint32_t i = count; i < current; ++i) DestroyElement(ElementAt(i));
  for (uint32_t i = current; i < count; ++i) ConstructElement(ElementAt(i));
  if (m_arrayKind == K(ValueKind::SmallArray)) {
    const uint32_t word = Load<uint32_t>(m_field, kWordOffset);
    Store<uint32_t>(m_field, kWordOffset, (word & ~kCountMask) | count);
  } else {
    Store<uint32_t>(m_field, kWordOffset, count);
  }
  return true;
}

void* ArrayFieldAccessor::InsertAt(uint32_t index) {
  if (!m_field || m_arrayKind == K(ValueKind::StaticArray)) return nullptr;
  const uint32_t count = Count();
  if (count >= GetMaxCount()) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return nullptr;
  }
  if (index > count) index = count;
  if (Capacity() <= count) {
    uint32_t next = m_arrayKind == K(ValueKind::SmallArray) ? EngineArrayDetail::NextCapacity(Capacity())
                                                            : EngineArrayDetail::BigNextCapacity(Capacity());
    if (next > GetMaxCount()) next = GetMaxCount();
    if (next <= count) next = count + 1;
    if (!Reserve(next, nullptr)) return nullptr;
  }
  char* at = static_cast<char*>(ElementAt(index));
  std::memmove(at + m_elementSize, at, static_cast<size_t>(count - index) * m_elementSize);
  ConstructElement(at);
  if (m_arrayKind == K(ValueKind::SmallArray)) {
    const uint32_t word = Load<uint32_t>(m_field, kWordOffset);
    Store<uint32_t>(m_field, kWordOffset, (word & ~kCountMask) | (count + 1));
  } else {
    Store<uint32_t>(m_field, kWordOffset, count + 1);
  }
  return at;
}

bool ArrayFieldAccessor::RemoveAt(uint32_t index) {
  if (!m_field || m_arrayKind == K(ValueKind::StaticArray)) return false;
  const uint32_t count = Count();
  if (index >= count) return false;
  char* at = static_cast<char*>(ElementAt(index));
  if (OwnsElements()) DestroyElement(at);
  const bool unordered = m_elementKind == K(ValueKind::BaseObject) && m_arrayKind == K(ValueKind::SmallArray) &&
                         (Load<uint32_t>(m_field, kWordOffset) & kOrdered) == 0;
  if (unordered && index + 1 < count)
    std::memcpy(at, ElementAt(count - 1), m_elementSize);
  else
    std::memmove(at, at + m_elementSize, static_cast<size_t>(count - index - 1) * m_elementSize);
  if (m_arrayKind == K(ValueKind::SmallArray)) {
    const uint32_t word = Load<uint32_t>(m_field, kWordOffset);
    Store<uint32_t>(m_field, kWordOffset, (word & ~kCountMask) | (count - 1));
  } else {
    Store<uint32_t>(m_field, kWordOffset, count - 1);
  }
  return true;
}

uint32_t ArrayFieldAccessor::RemoveNullPointers() {
  if (!m_field || !ArrayFieldAccessorIsPointerKind(m_elementKind) || m_arrayKind == K(ValueKind::StaticArray)) return 0;
  const uint32_t count = Count();
  void** data = static_cast<void**>(Data());
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (data[i]) data[kept++] = data[i];
  if (m_arrayKind == K(ValueKind::SmallArray)) {
    const uint32_t word = Load<uint32_t>(m_field, kWordOffset);
    Store<uint32_t>(m_field, kWordOffset, (word & ~kCountMask) | kept);
  } else {
    Store<uint32_t>(m_field, kWordOffset, kept);
  }
  return count - kept;
}

uint32_t ArrayFieldAccessor::FindByKey(uint32_t key, uint32_t start) const {
  const uint32_t count = Count();
  for (uint32_t i = start; i < count; ++i) {
    const void* element = ElementAt(i);
    uint32_t value = 0;
    switch (static_cast<ValueKind>(m_elementKind)) {
      case ValueKind::ObjectPtr:
      case ValueKind::BaseObjectPtr: {
        void* object = *static_cast<void* const*>(element);
        ObjectManager* objects = ObjectManager::GetInstance();
        value = object && objects ? objects->FindObjectID(object) : 0;
        break;
      }
      case ValueKind::Handle:
      case ValueKind::SloppyHandle:
        value = static_cast<const Handle*>(element)->GetId();
        break;
      case ValueKind::Reference:
        value = static_cast<const SharedPtr*>(element)->GetId();
        break;
      case ValueKind::Object:
      case ValueKind::BaseObject: {
        // Embedded objects are found by the id they are registered under.
        ObjectManager* objects = ObjectManager::GetInstance();
        value = objects ? objects->FindObjectID(element) : 0;
        break;
      }
      default:
        if (m_elementSize > 4 || m_elementKind == K(ValueKind::String) || m_elementKind == K(ValueKind::LString))
          return kNotFound;
        std::memcpy(&value, element, m_elementSize);
        break;
    }
    if (value == key) return i;
  }
  return kNotFound;
}

void ArrayFieldAccessor::Clear() {
  if (!m_field || m_arrayKind == K(ValueKind::StaticArray)) return;
  const uint32_t count = Count();
  if (OwnsElements())
    for (uint32_t i = 0; i < count; ++i) DestroyElement(ElementAt(i));
  void* data = Data();
  if (OwnsStorage() && data) EngineArrayDetail::FreeElements(data);
  Install(nullptr, 0, 0, false);
}

bool ArrayFieldAccessor::Swap(uint32_t i, uint32_t j) {
  const uint32_t count = Count();
  if (i >= count || j >= count) return false;
  if (i == j) return true;
  unsigned char* a = static_cast<unsigned char*>(ElementAt(i));
  unsigned char* b = static_cast<unsigned char*>(ElementAt(j));
  for (uint32_t k = 0; k < m_elementSize; ++k) {
    const unsigned char t = a[k];
    a[k] = b[k];
    b[k] = t;
  }
  return true;
}

namespace {

template <typename S, typename C>
bool CopyText(S* target, const S* source) {
  if (!source->text) {
    target->Free();
    return true;
  }
  const uint32_t n = source->Length();
  if (!target->Resize(n)) return false;
  std::memcpy(target->text, source->text, (static_cast<size_t>(n) + 1) * sizeof(C));
  return true;
}

}  // namespace

bool ArrayFieldAccessor::CopyFrom(const ArrayFieldAccessor& source) {
  if (!m_field || !source.m_field || source.m_elementKind != m_elementKind || source.m_elementSize != m_elementSize)
    return false;
  if (&source == this || source.m_field == m_field) return true;
  uint32_t count = source.Count();
  if (m_arrayKind != K(ValueKind::StaticArray) && Count() != count && !Resize(count)) return false;
  if (Count() < count) count = Count();
  if (count == 0) return true;
  if (m_elementKind <= K(ValueKind::ObjectID)) {
    std::memcpy(Data(), source.Data(), static_cast<size_t>(count) * m_elementSize);
    return true;
  }
  bool copied = true;
  for (uint32_t i = 0; i < count; ++i) {
    void* to = ElementAt(i);
    const void* from = source.ElementAt(i);
    switch (static_cast<ValueKind>(m_elementKind)) {
      case ValueKind::Handle:
      case ValueKind::SloppyHandle:
        static_cast<Handle*>(to)->Assign(*static_cast<const Handle*>(from));
        break;
      case ValueKind::Reference:
        static_cast<SharedPtr*>(to)->Assign(*static_cast<const SharedPtr*>(from));
        break;
      case ValueKind::String:
        copied &= CopyText<SimpleString, char>(static_cast<SimpleString*>(to), static_cast<const SimpleString*>(from));
        break;
      case ValueKind::LString:
        copied &= CopyText<WideSimpleString, char16_t>(static_cast<WideSimpleString*>(to),
                                                       static_cast<const WideSimpleString*>(from));
        break;
      case ValueKind::BaseObject:
        if (m_elementClass && m_elementClass->copy) m_elementClass->copy(from, to);
        else copied = false;
        break;
      default:
        std::memcpy(to, from, m_elementSize);
        break;
    }
  }
  return copied;
}
