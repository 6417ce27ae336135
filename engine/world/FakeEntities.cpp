#include "engine/world/FakeEntities.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"
#include "engine/world/entities/Entity.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kFakeProperties[] = {
    PropertyRecord{0x1, 0x0EA1C978u, World::kClassId, TypeCode::Kind(ValueKind::Handle), LayoutWord::Make(offsetof(FakeEntities, Owner)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xC69A7F31u, Entity::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference), LayoutWord::Make(offsetof(FakeEntities, Entities)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x047BF2A9u, 0, TypeCode::Kind(ValueKind::Vector4), LayoutWord::Make(offsetof(FakeEntities, Center)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xA6A0B7B6u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(FakeEntities, HalfExtent)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x77EE2F9Eu, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(FakeEntities, FitToGrid)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(FakeEntities, ManagedObject, .properties = PropertyTable(kFakeProperties))

static_assert(FakeEntities::kClassId == 0xC69A7F31u);

namespace {

std::atomic<FakeEntities::LoadDistanceQuery> g_loadDistance{nullptr};

const SharedPtr& NullReference() {
  static const SharedPtr kNull;
  return kNull;
}

int64_t ClampHalfCell(int64_t v) { return v <= 0 ? 0 : (v >= 127 ? 127 : v); }

}  // namespace

void FakeEntities::SetLoadDistanceQuery(LoadDistanceQuery query) { g_loadDistance.store(query); }

FakeEntities::FakeEntities() { Entities.Resize(kCells); }

FakeEntities::~FakeEntities() { Entities.Reset(); }

bool FakeEntities::IsValidHalfExtent(float halfExtent) { return std::isfinite(halfExtent) && halfExtent > 0.0f; }

bool FakeEntities::SetHalfExtent(float halfExtent) {
  if (!IsValidHalfExtent(halfExtent)) return false;
  HalfExtent = halfExtent;
  return true;
}

zovVector4 FakeEntities::GetMinCorner() const {
  return zovVector4(Center.x - HalfExtent, Center.y - HalfExtent, Center.z, Center.w);
}

bool FakeEntities::FitToGridPartition(uint32_t cellCount, float cellSize, float originX, float originY) {
  if (!FitToGrid) return true;
  const float half = static_cast<float>(cellCount) * cellSize * 0.5f;
  if (!IsValidHalfExtent(half) || !std::isfinite(originX) || !std::isfinite(originY)) return false;
  HalfExtent = half;
  Center = zovVector4(originX + half, originY + half, 0.0f, 0.0f);
  return true;
}

bool FakeEntities::SerializeProperties(BufferedReader& reader) {
  if (!BufferedReader::ReadWeakHandle(reader, Owner)) return false;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > BinaryReader::BytesLeft(reader) / 4) return false;
  Entities.Reset();
  if (count && !Entities.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr reference;
    if (!BinaryReader::ReadHandle(reference, reader, 0) || !Entities.PushBack(reference)) return false;
  }
  float center[4];
  float halfExtent = 0.0f;
  if (!reader.Read(center, 4, 4, 1) || !reader.Read(&halfExtent, 4, 1, 1) || !reader.ReadBool(FitToGrid)) return false;
  Center = zovVector4(center[0], center[1], center[2], center[3]);
  if (!SetHalfExtent(halfExtent)) return false;
  return Entities.Resize(kCells);
}

void FakeEntities::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact) {
    float halfExtent = HalfExtent;
    const bool ok = s.SerializeHandleValue(World::kClassId, &Owner, &kFakeProperties[0]) &&
                    LinkedForm::SerializeReferenceList(s, Entity::kClassId, Entities, kFakeProperties[1].id, 1u << 20) &&
                    s.SerializeVector4Value(&kFakeProperties[2], &Center.x) &&
                    s.SerializeFloatValue(&kFakeProperties[3], &halfExtent) &&
                    s.SerializeBoolValue(&kFakeProperties[4], &FitToGrid) && !s.StreamFailed();
    if (s.IsReading() && ok) {
      if (!SetHalfExtent(halfExtent) || !Entities.Resize(kCells)) {
        if (auto* binary = dynamic_cast<BinaryStream*>(s.GetStream()))
          if (ByteStream* bytes = binary->GetByteStream()) bytes->MarkCorrupt("fake-entity grid refused", binary->GetPosition());
      }
    }
  }
  s.EndObject();
}

Object* FakeEntities::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<FakeEntities*>(target)
                      : static_cast<FakeEntities*>(ObjectFactory::Create<FakeEntities>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  CloneContext::CopyWeakRef(copy->Owner, Owner);
  copy->Entities.Reset();
  if (!copy->Entities.Resize(Entities.Count())) return copy;
  for (uint32_t i = 0; i < Entities.Count(); ++i) {
    auto* entity = dynamic_cast<ManagedObject*>(static_cast<HandleObject*>(Entities[i].Get()));
    if (!entity) continue;
    auto* clone = dynamic_cast<ManagedObject*>(entity->Clone(nullptr));
    if (clone) copy->Entities[i].FromObject(clone);
  }
  copy->Center = Center;
  copy->HalfExtent = HalfExtent;
  copy->FitToGrid = FitToGrid;
  return copy;
}

void FakeEntities::Finalize() {
  if (IsFinalized()) return;
  Entities.Reset();
  ManagedObject::Finalize();
}

const SharedPtr& FakeEntities::GetCellEntity(uint32_t cx, uint32_t cy) const {
  const uint32_t index = cy * kGridSide + cx;
  if (cx >= kGridSide || cy >= kGridSide || index >= Entities.Count()) return NullReference();
  return Entities[index];
}

bool FakeEntities::SetCellEntity(uint32_t cx, uint32_t cy, const SharedPtr& entity) {
  const uint32_t index = cy * kGridSide + cx;
  if (cx >= kGridSide || cy >= kGridSide || index >= Entities.Count()) return false;
  Entities[index] = entity;
  return true;
}

void FakeEntities::ClearHalfCell(uint8_t* mask, int64_t x, int64_t y) {
  const int64_t cx = ClampHalfCell(x) / 2, cy = ClampHalfCell(y) / 2;
  const uint32_t bit = static_cast<uint32_t>(cy * kGridSide + cx);
  mask[bit / 8] = static_cast<uint8_t>(mask[bit / 8] & ~(1u << (bit % 8)));
}

bool FakeEntities::BuildCellMask(uint8_t* mask, const World* world, const zovVector4& position) {
  const FakeEntities* fakes = world ? world->GetFakeEntities() : nullptr;
  return fakes && fakes->BuildMask(mask, position);
}

bool FakeEntities::BuildMask(uint8_t* mask, const zovVector4& position) const {
  if (!mask || !IsValidHalfExtent(HalfExtent)) return false;
  const double halfCell = static_cast<double>(HalfExtent) / 64.0;
  const zovVector4 corner = GetMinCorner();
  const double fx = (static_cast<double>(position.x) - corner.x) / halfCell;
  const double fy = (static_cast<double>(position.y) - corner.y) / halfCell;
  // Non-finite positions land on the low border, like the clamp does for any value at or below 0.
  const int64_t hx = std::isfinite(fx) ? ClampHalfCell(static_cast<int64_t>(std::clamp(fx, -1.0, 128.0))) : 0;
  const int64_t hy = std::isfinite(fy) ? ClampHalfCell(static_cast<int64_t>(std::clamp(fy, -1.0, 128.0))) : 0;

  uint32_t distance = 0;
  LoadDistanceQuery query = g_loadDistance.load();
  const bool streamed = query && query(position, &distance);
  int64_t reach = 0;
  if (streamed) {
    const double k = 1.0 + std::trunc(2.0 * distance / (static_cast<double>(HalfExtent) / 32.0));
    // A reach past the whole lattice is refused, never looped over.
    if (!std::isfinite(k) || k > static_cast<double>(kHalfCells)) return false;
    reach = static_cast<int64_t>(k);
  }

  std::memset(mask, 0xFF, kMaskBytes);
  if (streamed) {
    // Half-cells outside the lattice clamp onto its border: walk only the lattice part.
    const int64_t x0 = ClampHalfCell(hx - reach), x1 = ClampHalfCell(hx + reach);
    const int64_t y0 = ClampHalfCell(hy - reach), y1 = ClampHalfCell(hy + reach);
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) ClearHalfCell(mask, x, y);
  } else if (vortagen::GetProcessSettings().largeFakeEntityRange) {
    for (int64_t j = -2; j <= 2; j += 2)
      for (int64_t i = -2; i <= 2; i += 2) ClearHalfCell(mask, hx + i, hy + j);
  } else {
    for (int64_t j = -1; j <= 1; j += 2)
      for (int64_t i = -1; i <= 1; i += 2) ClearHalfCell(mask, hx + i, hy + j);
  }
  return true;
}
