#include "engine/data/access/ArchiveStatistics.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/memory/FreeMemory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/managed/ClassRegistration.h"

namespace {

constexpr uint32_t kFigureFlags = 0x2000001u;

constexpr PropertyRecord Figure(uint32_t id, ValueKind kind, uint32_t offset) {
  return PropertyRecord{kFigureFlags, id, 0, TypeCode::Kind(kind), LayoutWord::Make(offset), nullptr, nullptr, 0};
}

PropertyRecord kFigures[] = {
    Figure(0xE61641C1u, ValueKind::U64, offsetof(BigFileStatistics, figureE61641C1)),
    Figure(0x7D176969u, ValueKind::U32, offsetof(BigFileStatistics, numberOfFile)),
    Figure(0xFF86759Bu, ValueKind::U64, offsetof(BigFileStatistics, totalFileSize)),
    Figure(0x57892D4Fu, ValueKind::U32, offsetof(BigFileStatistics, figure57892D4F)),
    Figure(0x4D564F25u, ValueKind::Float, offsetof(BigFileStatistics, figure4D564F25)),
    Figure(0x43FFEC02u, ValueKind::U32, offsetof(BigFileStatistics, figure43FFEC02)),
    Figure(0xA33B1B6Cu, ValueKind::U32, offsetof(BigFileStatistics, fileRead)),
};

static_assert(offsetof(BigFileStatistics, figureE61641C1) == 0 && offsetof(BigFileStatistics, totalFileSize) == 8 &&
              offsetof(BigFileStatistics, numberOfFile) == 16 && offsetof(BigFileStatistics, figure57892D4F) == 20 &&
              offsetof(BigFileStatistics, figure4D564F25) == 24 && offsetof(BigFileStatistics, figure43FFEC02) == 28 &&
              offsetof(BigFileStatistics, fileRead) == 32);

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
  CloneContext::RecordClone(source, target);
  if (source != target) std::memcpy(target, source, sizeof(BigFileStatistics));  // the float bit for bit
  return target;
}

bool BigFileStatistics::Read(void* instance, BufferedReader& input) {
  auto* s = static_cast<BigFileStatistics*>(instance);
  uint32_t bits = 0;
  if (!input.Read64(s->figureE61641C1)) return false;
  if (!input.ReadU32Array(1, &s->numberOfFile)) return false;
  if (!input.Read64(s->totalFileSize)) return false;
  if (!input.ReadU32Array(1, &s->figure57892D4F)) return false;
  if (!input.ReadU32Array(1, &bits)) return false;
  std::memcpy(&s->figure4D564F25, &bits, 4);
  if (!input.ReadU32Array(1, &s->figure43FFEC02)) return false;
  return input.ReadU32Array(1, &s->fileRead);
}

void BigFileStatistics::Serialize(Serializer& serializer, void* instance) {
  auto* s = static_cast<BigFileStatistics*>(instance);
  serializer.SerializeU64Value(&kFigures[0], &s->figureE61641C1);
  serializer.SerializeScalarValue(&kFigures[1], &s->numberOfFile);
  serializer.SerializeU64Value(&kFigures[2], &s->totalFileSize);
  serializer.SerializeScalarValue(&kFigures[3], &s->figure57892D4F);
  serializer.SerializeFloatValue(&kFigures[4], &s->figure4D564F25);
  serializer.SerializeScalarValue(&kFigures[5], &s->figure43FFEC02);
  serializer.SerializeScalarValue(&kFigures[6], &s->fileRead);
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
