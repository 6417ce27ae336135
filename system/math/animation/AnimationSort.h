#pragma once
// Sort orders of the skeleton, pose and transform-key records, and the searches that rely on them.
// The sorts are not stable: records that compare equal end in any relative order.
#include <cstdint>

#include "system/math/Quaternion.h"
#include "system/math/Vector.h"

// Descriptor of one animated value of a skeleton component's pose (12 bytes).
struct PoseChannelDesc {
  uint32_t key;         // id of the animated value
  uint16_t offsets[3];  // byte offsets in the component's three value buffers
  uint16_t packed;      // bits 0-3 value kind, 4-7 group, 8-11 sub-group, 12-13 packing flags

  uint32_t Kind() const { return packed & 0xFu; }
  uint32_t Group() const { return (packed >> 4) & 0xFu; }
  uint32_t SubGroup() const { return (packed >> 8) & 0xFu; }
};
static_assert(sizeof(PoseChannelDesc) == 12);

// One bone of a pose: its local transform and the string id of its name.
struct alignas(16) SkeletonPoseBone {
  zovVector4 position;
  zovQuaternion rotation;
  uint32_t boneId;
};

// A skeleton's (bone id, bone index) pair (8 bytes).
struct BoneIndexPair {
  uint32_t boneId;
  uint8_t index;
};
static_assert(sizeof(BoneIndexPair) == 8);

constexpr uint8_t kNoBone = 255;

namespace AnimationSort {

// Order 1: group, sub-group, key, value kind; all unsigned.
bool PoseChannelLess(const PoseChannelDesc& a, const PoseChannelDesc& b);
void SortPoseChannels(PoseChannelDesc* descs, uint32_t count);

// Order 2 over 16-bit indices into a descriptor array that itself never moves: key, then value kind.
struct ChannelIndexLess {
  const PoseChannelDesc* descs;
  bool operator()(uint16_t i, uint16_t j) const;
};
void SortChannelIndices(uint16_t* indices, uint32_t count, const PoseChannelDesc* descs);
// Position of the first index whose (key, kind) is not below the given pair (count when none).
uint32_t LowerBoundChannel(const uint16_t* indices, uint32_t count, const PoseChannelDesc* descs, uint32_t key,
                           uint32_t kind);

// Orders 3 and 4: ascending bone id.
void SortPoseBones(SkeletonPoseBone* bones, uint32_t count);
void SortBoneIndexPairs(BoneIndexPair* pairs, uint32_t count);
// Lower-bound search in a sorted pair table: the bone index when the pair found has exactly the id,
// else kNoBone.
uint8_t FindBoneIndex(const BoneIndexPair* pairs, uint32_t count, uint32_t boneId);

// Pose-to-skeleton binding: sorts the pose's bones by id, then for every skeleton bone that has a
// pose entry stores the entry's position in boneToEntry (skeletonBoneCount bytes); the others keep
// kNoBone. Entries from position 255 on cannot be named in a byte and stay unbound.
void BindPoseToSkeleton(SkeletonPoseBone* bones, uint32_t boneCount, const BoneIndexPair* pairs,
                        uint32_t pairCount, uint8_t* boneToEntry, uint32_t skeletonBoneCount);

// Order 5: index i before j when keys[i] < keys[j] compared in double precision. NaN keys, which
// have no place in that order, are kept together after every other key so that the sort always has
// a consistent order to work with.
struct KeyIndexLess {
  const float* keys;
  bool operator()(uint32_t i, uint32_t j) const;
};
void SortKeyIndices(uint32_t* indices, uint32_t count, const float* keys);

// Order 6: plain unsigned 32-bit ids.
struct IdLess {
  bool operator()(uint32_t a, uint32_t b) const { return a < b; }
};
struct IdEqual {
  bool operator()(uint32_t a, uint32_t b) const { return a == b; }
};
void SortIds(uint32_t* ids, uint32_t count);
// Position of the first id not below value (count when none).
uint32_t LowerBoundId(const uint32_t* ids, uint32_t count, uint32_t value);

}  // namespace AnimationSort
