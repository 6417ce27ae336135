#include "system/math/animation/AnimationSort.h"

#include <algorithm>
#include <cmath>

namespace AnimationSort {

namespace {

bool KeyKindLess(uint32_t keyA, uint32_t kindA, uint32_t keyB, uint32_t kindB) {
  return keyA < keyB || (keyA == keyB && kindA < kindB);
}

}  // namespace

bool PoseChannelLess(const PoseChannelDesc& a, const PoseChannelDesc& b) {
  if (a.Group() != b.Group()) return a.Group() < b.Group();
  if (a.SubGroup() != b.SubGroup()) return a.SubGroup() < b.SubGroup();
  if (a.key != b.key) return a.key < b.key;
  return a.Kind() < b.Kind();
}

void SortPoseChannels(PoseChannelDesc* descs, uint32_t count) {
  if (count > 1) std::sort(descs, descs + count, &PoseChannelLess);
}

bool ChannelIndexLess::operator()(uint16_t i, uint16_t j) const {
  return KeyKindLess(descs[i].key, descs[i].Kind(), descs[j].key, descs[j].Kind());
}

void SortChannelIndices(uint16_t* indices, uint32_t count, const PoseChannelDesc* descs) {
  if (count > 1) std::sort(indices, indices + count, ChannelIndexLess{descs});
}

uint32_t LowerBoundChannel(const uint16_t* indices, uint32_t count, const PoseChannelDesc* descs, uint32_t key,
                           uint32_t kind) {
  const uint16_t* found = std::lower_bound(indices, indices + count, 0, [&](uint16_t index, int) {
    return KeyKindLess(descs[index].key, descs[index].Kind(), key, kind);
  });
  return static_cast<uint32_t>(found - indices);
}

void SortPoseBones(SkeletonPoseBone* bones, uint32_t count) {
  if (count > 1)
    std::sort(bones, bones + count,
              [](const SkeletonPoseBone& a, const SkeletonPoseBone& b) { return a.boneId < b.boneId; });
}

void SortBoneIndexPairs(BoneIndexPair* pairs, uint32_t count) {
  if (count > 1)
    std::sort(pairs, pairs + count, [](const BoneIndexPair& a, const BoneIndexPair& b) { return a.boneId < b.boneId; });
}

uint8_t FindBoneIndex(const BoneIndexPair* pairs, uint32_t count, uint32_t boneId) {
  const BoneIndexPair* end = pairs + count;
  const BoneIndexPair* found =
      std::lower_bound(pairs, end, boneId, [](const BoneIndexPair& p, uint32_t id) { return p.boneId < id; });
  if (found == end || found->boneId != boneId) return kNoBone;
  return found->index;
}

void BindPoseToSkeleton(SkeletonPoseBone* bones, uint32_t boneCount, const BoneIndexPair* pairs,
                        uint32_t pairCount, uint8_t* boneToEntry, uint32_t skeletonBoneCount) {
  std::fill(boneToEntry, boneToEntry + skeletonBoneCount, kNoBone);
  SortPoseBones(bones, boneCount);
  for (uint32_t entry = 0; entry < boneCount && entry < kNoBone; ++entry) {
    uint8_t bone = FindBoneIndex(pairs, pairCount, bones[entry].boneId);
    if (bone != kNoBone && bone < skeletonBoneCount) boneToEntry[bone] = static_cast<uint8_t>(entry);
  }
}

bool KeyIndexLess::operator()(uint32_t i, uint32_t j) const {
  double a = keys[i];
  double b = keys[j];
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

void SortKeyIndices(uint32_t* indices, uint32_t count, const float* keys) {
  if (count > 1) std::sort(indices, indices + count, KeyIndexLess{keys});
}

void SortIds(uint32_t* ids, uint32_t count) {
  if (count > 1) std::sort(ids, ids + count);
}

uint32_t LowerBoundId(const uint32_t* ids, uint32_t count, uint32_t value) {
  return static_cast<uint32_t>(std::lower_bound(ids, ids + count, value) - ids);
}

}  // namespace AnimationSort
