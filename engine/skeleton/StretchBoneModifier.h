#pragma once
// Seam: the stretch bone modifier's two bone setters, which keep the distance between the bones
// up to date. The skeleton subsystem completes the class here (its stored form and its update).
#include "engine/skeleton/CompressBoneModifier.h"

class StretchBoneModifier : public BoneModifier {
  GLS_CLASS(StretchBoneModifier)
  StretchBoneModifier() = default;

  // Each stores the bone; when both bones are then set, the distance is recomputed from their
  // positions. A null bone is stored and the old distance kept.
  void SetParentBone(Bone* bone);
  void SetTargetBone(Bone* bone);

  Bone* ParentBone = nullptr;
  Bone* TargetBone = nullptr;
  float DistanceToTarget = 0.0f;
  BoneHandle ParentBoneInstance;
  BoneHandle TargetBoneInstance;

 private:
  void UpdateDistance();
};
