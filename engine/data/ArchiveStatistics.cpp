#include "engine/data/ArchiveStatistics.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/memory/FreeMemory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/DynamicPropertySet.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/managed/ClassRegistration.h"

namespace {

constexpr uint32_t kFigureFlags = 0x2000001u;

constexpr PropertyRecord Figure(uint32_t id, ValueKind kind, uint32_t offset) {
  return PropertyRecord{kFigureFlags, id, 0, TypeCode::Kind(kind), LayoutWord::Make(offset), nullptr, nullptr, 0};
}

PropertyRecord kFigures[] = {
    Figure(0xE61641C1u, ValueKind::U64, offsetof(BigFileStatistics, value1)),
    Figure(0x7D176969u, ValueKind::U32, offsetof(BigFileStatistics, value2)),
    Figure(0xFF86759Bu, ValueKind::U64, offsetof(BigFileStatistics, value3)),
    Figure(0x57892D4Fu, ValueKind::U32, offsetof(BigFileStatistics, value4)),
    Figure(0x4D564F25u, ValueKind::Float, offsetof(BigFileStatistics, value5)),
    Figure(0x43FFEC02u, ValueKind::U32, offsetof(BigFileStatistics, value6)),
    Figure(0xA33B1B6Cu, ValueKind::U32, offsetof(BigFileStatistics, value7)),
};

static_assert(offsetof(BigFileStatistics, value1) == 0 && offsetof(BigFileStatistics, value3) == 8 &&
              offsetof(BigFileStatistics, value2) == 16 && offsetof(BigFileStatistics, value4) == 20 &&
              offsetof(BigFileStatistics, value5) == 24 && offsetof(BigFileStatistics, value6) == 28 &&
              offsetof(BigFileStatistics, value7) == 32);

void* Allocate() {
  Tolm::Allocator* heap = FreeMemory::SelectAllocator(sizeof(BigFileStatistics), alignof(BigFileStatistics),
                                                      FreeMemory::DefaultPool);
  return Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNew, sizeof(BigFileStatistics), alignof(BigFileStatistics), heap);
}

}  // namespace

GLS_REGISTER_STRUCT(BigFileStatistics, .flags = 0x8, .properties = PropertyTable(kFigures),
                    .create = &BigFileStatistics::Create, .structureSerialize = &BigFileStatistics::Serialize,
                    .copy = &BigFileStatistics::Copy, .destroy = &ClassDetail::NoOp, .finalize = &ClassDetail::NoOp)

void BigFileStatistics::Register() {
  if (ClassManager* classes = ClassManager::GetInstance()) classes->RegisterClass(&s_descriptor);
}

void* BigFileStatistics::Create(uint32_t objectId, void* memory) {
  if (!memory) memory = Allocate();
  if (!memory) return nullptr;  // a failed allocation registers nothing
  // The id is taken before the object exists, as for every created object.
  if (objectId != 0) ClassDetail::RegisterObject(memory, objectId);
  // Every figure starts at zero (the u64 at 8, the float and the u32 at 28 included).
  return ::new (memory) BigFileStatistics();
}

void* BigFileStatistics::Copy(const void* source, void* target) {
  if (!source) return nullptr;
  if (!target) target = Create(0, nullptr);
  if (!target) return nullptr;
  RecordClone(source, target);
  if (source != target) std::memcpy(target, source, sizeof(BigFileStatistics));  // the float bit for bit
  return target;
}

bool BigFileStatistics::Read(void* instance, BufferedReader& input) {
  auto* s = static_cast<BigFileStatistics*>(instance);
  uint32_t bits = 0;
  if (!input.Read64(s->value1)) return false;
  if (!input.ReadU32Array(1, &s->value2)) return false;
  if (!input.Read64(s->value3)) return false;
  if (!input.ReadU32Array(1, &s->value4)) return false;
  if (!input.ReadU32Array(1, &bits)) return false;
  std::memcpy(&s->value5, &bits, 4);
  if (!input.ReadU32Array(1, &s->value6)) return false;
  return input.ReadU32Array(1, &s->value7);
}

void BigFileStatistics::Serialize(Serializer& serializer, void* instance) {
  auto* s = static_cast<BigFileStatistics*>(instance);
  serializer.SerializeU64Value(&kFigures[0], &s->value1);
  serializer.SerializeScalarValue(&kFigures[1], &s->value2);
  serializer.SerializeU64Value(&kFigures[2], &s->value3);
  serializer.SerializeScalarValue(&kFigures[3], &s->value4);
  serializer.SerializeFloatValue(&kFigures[4], &s->value5);
  serializer.SerializeScalarValue(&kFigures[5], &s->value6);
  serializer.SerializeScalarValue(&kFigures[6], &s->value7);
}

namespace ClassInfo {

const PropertyRecord* FindObjectProperty(uint32_t propertyId, const ClassDescriptor* descriptor, const void* object) {
  if (!descriptor) return nullptr;
  if (object && descriptor->HasDynamicProperties()) {
    const auto* member =
        reinterpret_cast<const DynamicProperties*>(static_cast<const uint8_t*>(object) + descriptor->memberOffset);
    if (const PropertyRecord* found = member->Find(propertyId)) return found;
  }
  return FindProperty(descriptor, propertyId);
}

}  // namespace ClassInfo
