#include "engine/world/entities/BoundingVolume.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/reflection/ClassManager.h"

namespace {

BoundingVolume& BoundingVolumeOf(void* instance) {
  return *static_cast<BoundingVolume*>(static_cast<ManagedObject*>(instance));
}
const BoundingVolume& BoundingVolumeOf(const void* instance) {
  return *static_cast<const BoundingVolume*>(static_cast<const ManagedObject*>(instance));
}
const zovVector4& BoundingVolumeVector(const void* value) { return *static_cast<const zovVector4*>(value); }

void BoundingVolumeGetFirst(const void* instance, void* value) {
  *static_cast<zovVector4*>(value) = BoundingVolumeOf(instance).GetFirstPoint();
}
void BoundingVolumeSetFirst(void* instance, const void* value) {
  BoundingVolumeOf(instance).SetFirstPoint(BoundingVolumeVector(value));
}
void BoundingVolumeGetSecond(const void* instance, void* value) {
  *static_cast<zovVector4*>(value) = BoundingVolumeOf(instance).GetSecondPoint();
}
void BoundingVolumeSetSecond(void* instance, const void* value) {
  BoundingVolumeOf(instance).SetSecondPoint(BoundingVolumeVector(value));
}
void BoundingVolumeGetRadius(const void* instance, void* value) {
  *static_cast<float*>(value) = BoundingVolumeOf(instance).values[3];
}
void BoundingVolumeSetRadius(void* instance, const void* value) {
  BoundingVolumeOf(instance).values[3] = *static_cast<const float*>(value);
}
template <uint32_t Which>
void BoundingVolumeGetWorld(const void* instance, void* value) {
  *static_cast<zovVector4*>(value) = BoundingVolumeOf(instance).GetWorldPoint(Which);
}
template <uint32_t Which>
void BoundingVolumeSetWorld(void* instance, const void* value) {
  BoundingVolumeOf(instance).SetWorldPoint(Which, BoundingVolumeVector(value));
}
void BoundingVolumeSetType(void* instance, const void* value) {
  BoundingVolumeOf(instance).SetType(*static_cast<const uint32_t*>(value));
}

constexpr uint32_t kBoundingVolumeGetSet =
    PropertyFlag::HasGetter | PropertyFlag::HasSetter | 0x10;  // no storage of its own

const EnumEntry kVolumeTypeEntries[] = {
    MakeEnumEntry("AABBox", 0),
    MakeEnumEntry("Sphere", 1),
    MakeEnumEntry("OOBBox", 2),
};
const EnumDescriptor kVolumeEnums[] = {MakeEnum("BoundingVolume::BVType", kVolumeTypeEntries)};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Editors and scripts reach the points through these; none is stored.
PropertyRecord kVolumeProperties[] = {
    PropertyRecord{kBoundingVolumeGetSet, 0xDBB32611u, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetFirst, &BoundingVolumeSetFirst, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0xA03FA36Fu, 0, TypeCode::Kind(ValueKind::Float), 0, &BoundingVolumeGetRadius,
                   &BoundingVolumeSetRadius, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0x884DE463u, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetFirst, &BoundingVolumeSetFirst, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0xB440DB3Au, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetSecond, &BoundingVolumeSetSecond, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0xE9FEC2EBu, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetWorld<0>, &BoundingVolumeSetWorld<0>, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0xD5F3FDB2u, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetWorld<1>, &BoundingVolumeSetWorld<1>, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0x55052DC3u, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetFirst, &BoundingVolumeSetFirst, 0},
    PropertyRecord{kBoundingVolumeGetSet, 0x6908129Au, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &BoundingVolumeGetSecond, &BoundingVolumeSetSecond, 0},
    PropertyRecord{PropertyFlag::HasSetter, 0x2CECF817u, StringId("BoundingVolume::BVType"),
                   TypeCode::Kind(ValueKind::Enum), LayoutWord::Make(offsetof(BoundingVolume, type)), nullptr,
                   &BoundingVolumeSetType, 0},
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(BoundingVolume, ManagedObject, .properties = PropertyTable(kVolumeProperties), .enums = kVolumeEnums,
                   .enumCount = 1)

void BoundingVolume::CopyShape(const BoundingVolume& other) {
  for (int i = 0; i < 6; ++i) values[i] = other.values[i];
  type = other.type;
}

void BoundingVolume::SetUnitSphere() {
  type = kSphere;
  const float unit[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) values[i] = unit[i];
}

void BoundingVolume::SetUnitShape() {
  if (type == kSphere) {
    SetUnitSphere();
    return;
  }
  const float unit[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 6; ++i) values[i] = unit[i];
}

void BoundingVolume::Clear() {
  type = kBox;
  for (int i = 0; i < 3; ++i) {
    values[i] = 3.4028235e38f;
    values[i + 3] = -3.4028235e38f;
  }
}

namespace {

// The local-space box of a volume: min and max corners.
void BoundingVolumeLocalBox(const BoundingVolume& v, float lo[3], float hi[3]) {
  if (v.type == BoundingVolume::kSphere) {
    const float r = std::fabs(v.values[3]);
    for (int i = 0; i < 3; ++i) lo[i] = v.values[i] - r, hi[i] = v.values[i] + r;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(v.values[i], v.values[i + 3]);
    hi[i] = std::max(v.values[i], v.values[i + 3]);
  }
}

// The box holding the eight corners of [lo, hi] moved by m (row vectors).
void BoundingVolumeTransformBox(const zovMatrix44& m, float lo[3], float hi[3]) {
  float outLo[3], outHi[3];
  for (int j = 0; j < 3; ++j) outLo[j] = outHi[j] = m.GetElement(3, j);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const float a = lo[i] * m.GetElement(i, j), b = hi[i] * m.GetElement(i, j);
      outLo[j] += std::min(a, b);
      outHi[j] += std::max(a, b);
    }
  for (int j = 0; j < 3; ++j) lo[j] = outLo[j], hi[j] = outHi[j];
}

}  // namespace

void BoundingVolume::GetWorldBox(float minimum[3], float maximum[3]) const {
  BoundingVolumeLocalBox(*this, minimum, maximum);
  if (ownerMatrix) BoundingVolumeTransformBox(*ownerMatrix, minimum, maximum);
}

void BoundingVolume::Merge(const BoundingVolume& other) {
  if (other.IsEmpty()) return;
  float lo[3], hi[3];
  other.GetWorldBox(lo, hi);
  if (ownerMatrix) {
    // Into this volume's space: the inverse of its owner's (rigid) matrix.
    zovMatrix44 inverse = *ownerMatrix;
    inverse.InvertRigid();
    BoundingVolumeTransformBox(inverse, lo, hi);
  }
  if (!IsEmpty()) {
    float ownLo[3], ownHi[3];
    BoundingVolumeLocalBox(*this, ownLo, ownHi);
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], ownLo[i]), hi[i] = std::max(hi[i], ownHi[i]);
  }
  type = kBox;
  for (int i = 0; i < 3; ++i) values[i] = lo[i], values[i + 3] = hi[i];
}

bool BoundingVolume::SetType(uint32_t newType) {
  if (newType > kSegment) return false;
  if (newType == type) return true;
  if (newType == kSphere) {
    float lo[3], hi[3];
    BoundingVolumeLocalBox(*this, lo, hi);
    float squared = 0.0f;
    for (int i = 0; i < 3; ++i) {
      values[i] = (lo[i] + hi[i]) * 0.5f;
      squared += (hi[i] - lo[i]) * (hi[i] - lo[i]);
    }
    values[3] = std::sqrt(squared) * 0.5f;
    values[4] = values[5] = 0.0f;
  } else if (type == kSphere) {
    float lo[3], hi[3];
    BoundingVolumeLocalBox(*this, lo, hi);
    for (int i = 0; i < 3; ++i) values[i] = lo[i], values[i + 3] = hi[i];
  }
  type = newType;
  return true;
}

void BoundingVolume::SetFirstPoint(const zovVector4& p) { values[0] = p.x, values[1] = p.y, values[2] = p.z; }

void BoundingVolume::SetSecondPoint(const zovVector4& p) { values[3] = p.x, values[4] = p.y, values[5] = p.z; }

zovVector4 BoundingVolume::GetWorldPoint(uint32_t which) const {
  const float* at = values + (which ? 3 : 0);
  zovVector4 p(at[0], at[1], at[2], 0.0f);
  if (ownerMatrix) {
    const zovVector4 t = ownerMatrix->GetTranslation();
    p = zovVector4(p.x + t.x, p.y + t.y, p.z + t.z, 0.0f);
  }
  return p;
}

void BoundingVolume::SetWorldPoint(uint32_t which, const zovVector4& p) {
  zovVector4 local = p;
  if (ownerMatrix) {
    const zovVector4 t = ownerMatrix->GetTranslation();
    local = zovVector4(p.x - t.x, p.y - t.y, p.z - t.z, 0.0f);
  }
  if (which) {
    SetSecondPoint(local);
  } else {
    SetFirstPoint(local);
  }
}
