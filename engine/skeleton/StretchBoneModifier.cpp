#include "engine/skeleton/StretchBoneModifier.h"

#include <cmath>
#include <cstddef>

#include "engine/managed/ClassRegistration.h"

namespace {

// The property writes of the two bones go through the class's setters.
void WriteParentBone(void* instance, const void* value) {
  static_cast<StretchBoneModifier*>(instance)->SetParentBone(*static_cast<Bone* const*>(value));
}
void WriteTargetBone(void* instance, const void* value) {
  static_cast<StretchBoneModifier*>(instance)->SetTargetBone(*static_cast<Bone* const*>(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kStretchBoneModifierProperties[] = {
    MakeProperty(0x1 | PropertyFlag::HasSetter, "ParentBone", Bone::kClassId, TypeCode::Kind(ValueKind::ObjectPtr),
                 offsetof(StretchBoneModifier, ParentBone), 0, nullptr, &WriteParentBone),
    MakeProperty(0x1 | PropertyFlag::HasSetter, "TargetBone", Bone::kClassId, TypeCode::Kind(ValueKind::ObjectPtr),
                 offsetof(StretchBoneModifier, TargetBone), 0, nullptr, &WriteTargetBone),
    MakeProperty(0x1, "DistanceToTarget", 0, TypeCode::Kind(ValueKind::Float),
                 offsetof(StretchBoneModifier, DistanceToTarget)),
    MakeProperty(0x1, "ParentBoneInstance", BoneHandle::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(StretchBoneModifier, ParentBoneInstance)),
    MakeProperty(0x1, "TargetBoneInstance", BoneHandle::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(StretchBoneModifier, TargetBoneInstance)),
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(StretchBoneModifier, BoneModifier, .properties = PropertyTable(kStretchBoneModifierProperties))

static_assert(StretchBoneModifier::kClassId == 0xCF6D16FAu && StringId("ParentBone") == 0xACE16906u &&
              StringId("TargetBone") == 0x58522896u && StringId("DistanceToTarget") == 0x0F198FB0u &&
              StringId("ParentBoneInstance") == 0x0BC86989u && StringId("TargetBoneInstance") == 0xE7DE34F3u);

void StretchBoneModifier::SetParentBone(Bone* bone) {
  ParentBone = bone;
  if (bone && TargetBone) UpdateDistance();
}

void StretchBoneModifier::SetTargetBone(Bone* bone) {
  TargetBone = bone;
  if (bone && ParentBone) UpdateDistance();
}

void StretchBoneModifier::UpdateDistance() {
  const zovVector4& a = TargetBone->Position;
  const zovVector4& b = ParentBone->Position;
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
  DistanceToTarget = std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
}
