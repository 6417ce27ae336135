#include "system/math/animation/AnimationSort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace AnimationSortTestFile {

using namespace AnimationSort;

PoseChannelDesc Desc(uint32_t key, uint32_t kind, uint32_t group, uint32_t subGroup, uint32_t flags = 0) {
  PoseChannelDesc d{};
  d.key = key;
  d.packed = static_cast<uint16_t>(kind | (group << 4) | (subGroup << 8) | (flags << 12));
  return d;
}

TEST(AnimationSortTest, PoseChannelOrderIsGroupSubGroupKeyKind) {
  struct Case {
    PoseChannelDesc a, b;
    bool aFirst;
  } cases[] = {
      {Desc(100, 0, 1, 0), Desc(5, 0, 2, 0), true},     // group dominates the key
      {Desc(5, 0, 2, 0), Desc(100, 0, 1, 0), false},
      {Desc(1, 0, 3, 0), Desc(1, 0, 3, 15), true},      // sub-group 15 after 0, never signed
      {Desc(9, 1, 3, 2), Desc(10, 0, 3, 2), true},      // then the key
      {Desc(9, 1, 3, 2), Desc(9, 4, 3, 2), true},       // then the kind
      {Desc(9, 4, 15, 2), Desc(9, 1, 0, 2), false},     // group 15 is the largest
      {Desc(0xFFFFFFFF, 0, 0, 0), Desc(1, 0, 0, 0), false},  // keys unsigned
      {Desc(9, 1, 3, 2, 3), Desc(9, 1, 3, 2, 0), false},     // packing flags take no part: equal
      {Desc(9, 1, 3, 2, 0), Desc(9, 1, 3, 2, 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(PoseChannelLess(c.a, c.b), c.aFirst);

  PoseChannelDesc descs[] = {Desc(7, 1, 2, 0), Desc(3, 0, 2, 0), Desc(50, 3, 0, 15), Desc(50, 1, 0, 15),
                             Desc(60, 0, 0, 1)};
  SortPoseChannels(descs, 5);
  const uint32_t keys[] = {60, 50, 50, 3, 7};
  const uint32_t kinds[] = {0, 1, 3, 0, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(descs[i].key, keys[i]) << i;
    EXPECT_EQ(descs[i].Kind(), kinds[i]) << i;
  }
}

TEST(AnimationSortTest, ChannelIndicesSortWithoutMovingDescriptors) {
  const PoseChannelDesc descs[] = {Desc(30, 1, 5, 0), Desc(10, 4, 0, 0), Desc(30, 0, 1, 9), Desc(10, 1, 7, 7),
                                   Desc(20, 0, 0, 0)};
  PoseChannelDesc before[5];
  std::memcpy(before, descs, sizeof descs);
  uint16_t indices[] = {0, 1, 2, 3, 4};
  SortChannelIndices(indices, 5, descs);
  const uint16_t expected[] = {3, 1, 4, 2, 0};  // (10,1) (10,4) (20,0) (30,0) (30,1): groups ignored
  for (int i = 0; i < 5; ++i) EXPECT_EQ(indices[i], expected[i]);
  EXPECT_EQ(std::memcmp(before, descs, sizeof descs), 0);

  struct Search {
    uint32_t key, kind, position;
  } searches[] = {{10, 1, 0}, {10, 2, 1}, {10, 4, 1}, {20, 0, 2}, {25, 0, 3}, {30, 1, 4}, {30, 2, 5}, {0, 0, 0}};
  for (const Search& s : searches) EXPECT_EQ(LowerBoundChannel(indices, 5, descs, s.key, s.kind), s.position);
}

TEST(AnimationSortTest, BoneTableLookupsAndPoseBinding) {
  BoneIndexPair table[] = {{500, 3}, {0xF0000000u, 1}, {100, 0}, {300, 2}, {700, 4}};
  SortBoneIndexPairs(table, 5);
  for (int i = 1; i < 5; ++i) EXPECT_LT(table[i - 1].boneId, table[i].boneId);
  struct Case {
    uint32_t id;
    uint8_t index;
  } cases[] = {{100, 0}, {300, 2}, {0xF0000000u, 1}, {200, kNoBone}, {50, kNoBone}, {0xFFFFFFFFu, kNoBone}};
  for (const Case& c : cases) EXPECT_EQ(FindBoneIndex(table, 5, c.id), c.index) << c.id;
  EXPECT_EQ(FindBoneIndex(table, 0, 100), kNoBone);

  // Duplicates: the first pair in sorted order is the one found.
  BoneIndexPair dup[] = {{10, 1}, {20, 2}, {20, 2}, {30, 3}};
  EXPECT_EQ(FindBoneIndex(dup, 4, 20), 2);

  // The pose names bones 700, 100 and 999; 999 is not in the skeleton, and skeleton bones 1-3 have no
  // pose entry.
  SkeletonPoseBone pose[3] = {};
  pose[0].boneId = 700;
  pose[1].boneId = 999;
  pose[2].boneId = 100;
  uint8_t map[5] = {1, 2, 3, 4, 5};
  BindPoseToSkeleton(pose, 3, table, 5, map, 5);
  EXPECT_EQ(pose[0].boneId, 100u);
  EXPECT_EQ(pose[1].boneId, 700u);
  EXPECT_EQ(pose[2].boneId, 999u);
  const uint8_t expected[5] = {0, kNoBone, kNoBone, kNoBone, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(map[i], expected[i]) << i;
}

TEST(AnimationSortTest, KeyIndicesSortByFloatKey) {
  const float keys[] = {3.0f, -1.0f, 2.5f, 1e-30f, -0.0f, 0.0f};
  uint32_t idx[] = {0, 1, 2, 3, 4, 5};
  SortKeyIndices(idx, 6, keys);
  for (int i = 1; i < 6; ++i) EXPECT_LE(keys[idx[i - 1]], keys[idx[i]]);
  EXPECT_EQ(idx[0], 1u);
  EXPECT_EQ(idx[5], 0u);

  // Arrays of 0 and 1 are left alone.
  uint32_t one[] = {7};
  SortKeyIndices(one, 1, keys);
  EXPECT_EQ(one[0], 7u);
  SortKeyIndices(nullptr, 0, keys);
}

TEST(AnimationSortTest, NaNKeysKeepTheSortConsistent) {
  // Many NaNs among ordinary keys: the ordinary keys still come out ascending, every index once.
  std::mt19937 rng(7);
  std::vector<float> keys(400);
  for (float& k : keys) k = (rng() % 4 == 0) ? NAN : static_cast<float>(rng() % 50);
  std::vector<uint32_t> idx(keys.size());
  std::iota(idx.begin(), idx.end(), 0u);
  SortKeyIndices(idx.data(), static_cast<uint32_t>(idx.size()), keys.data());
  std::vector<bool> seen(keys.size());
  float last = -1;
  bool inNaNs = false;
  for (uint32_t i : idx) {
    ASSERT_LT(i, keys.size());
    EXPECT_FALSE(seen[i]);
    seen[i] = true;
    if (std::isnan(keys[i])) {
      inNaNs = true;
    } else {
      EXPECT_FALSE(inNaNs);
      EXPECT_LE(last, keys[i]);
      last = keys[i];
    }
  }
}

TEST(AnimationSortTest, PlainIds) {
  uint32_t ids[] = {0x80000000u, 5, 0xFFFFFFFFu, 5, 0};
  SortIds(ids, 5);
  const uint32_t sorted[] = {0, 5, 5, 0x80000000u, 0xFFFFFFFFu};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ids[i], sorted[i]);
  EXPECT_EQ(LowerBoundId(ids, 5, 5), 1u);
  EXPECT_EQ(LowerBoundId(ids, 5, 6), 3u);
  EXPECT_EQ(LowerBoundId(ids, 5, 0xFFFFFFFFu), 4u);
  EXPECT_EQ(LowerBoundId(ids, 0, 1), 0u);
  EXPECT_TRUE(AnimationSort::IdLess{}(1, 0x80000000u));
  EXPECT_TRUE(AnimationSort::IdEqual{}(9, 9));
}

}  // namespace AnimationSortTestFile
