#include "system/math/animation/TransformKeyBlockRef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TransformKeyBlockRefTestFile {

Transform At(float x) { return Transform{{x / 10.0f, 0, 0, 0}, {0, 0, 0, 1}}; }

std::vector<float> Keys(const TransformKeyBlockRef& ref) {
  return std::vector<float>(ref.KeyAddress(0), ref.KeyAddress(0) + ref.KeyCount());
}

TEST(TransformKeyBlockRefTest, HistoryWindowScenario) {
  TransformKeyBlock block;
  TransformKeyBlockRef ref(&block);
  float key;
  Transform current;
  EXPECT_FALSE(ref.GetCurrentKey(key));
  EXPECT_FALSE(ref.GetCurrentTransform(current));

  for (float k : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f}) ASSERT_TRUE(ref.AddKey(k, At(k)));
  EXPECT_EQ(Keys(ref), (std::vector<float>{0, 10, 20, 30, 40}));  // 40 sees only key 0 beyond the window
  EXPECT_EQ(block.records.Count(), 5u * 16);

  // The same key again: refused, nothing changes.
  EXPECT_FALSE(ref.AddKey(40.0f, At(99)));
  EXPECT_EQ(ref.KeyCount(), 5u);
  ASSERT_TRUE(ref.GetCurrentTransform(current));
  EXPECT_EQ(current.position.x, 4.0f);

  // 50: keys 0 and 10 lie beyond the window; 0, the smaller, is overwritten.
  ASSERT_TRUE(ref.AddKey(50.0f, At(50)));
  EXPECT_EQ(Keys(ref), (std::vector<float>{50, 10, 20, 30, 40}));
  EXPECT_EQ(ref.GetCurrentIndex(), 0);
  ASSERT_TRUE(ref.GetCurrentKey(key));
  EXPECT_EQ(key, 50.0f);

  ASSERT_TRUE(ref.SortByKey());
  EXPECT_EQ(Keys(ref), (std::vector<float>{10, 20, 30, 40, 50}));
  for (uint32_t i = 0; i < 5; ++i) {
    Transform t;
    ref.GetRecord(i, t);
    EXPECT_NEAR(t.position.x, ref.GetKey(i) / 10.0f, 1.0f / 4096);  // records moved with their keys
  }
  // The current index is left alone and now names another entry.
  ASSERT_TRUE(ref.GetCurrentKey(key));
  EXPECT_EQ(key, 10.0f);
  ASSERT_TRUE(ref.GetCurrentTransform(current));
  EXPECT_EQ(current.position.x, 5.0f);

  // Sorted before each addition, the track keeps what lies within the window plus one older entry.
  ASSERT_TRUE(ref.AddKey(60.0f, At(60)));
  ASSERT_TRUE(ref.SortByKey());
  EXPECT_EQ(Keys(ref), (std::vector<float>{20, 30, 40, 50, 60}));
}

TEST(TransformKeyBlockRefTest, EvaluateAndBracket) {
  TransformKeyBlock block;
  TransformKeyBlockRef ref(&block);
  for (float k : {10.0f, 20.0f, 40.0f}) ASSERT_TRUE(ref.AddKey(k, At(k)));

  struct Case {
    float t;
    int32_t lower, upper;
    bool found;
    float x;
  } cases[] = {
      {5, -1, -1, false, 0},
      {10, 0, 1, true, 1.0f},    // on a key: fraction 0 towards the next
      {15, 0, 1, true, 1.5f},
      {30, 1, 2, true, 3.0f},
      {40, 2, 2, true, 4.0f},    // at the last key: the last entry unchanged
      {90, 2, 2, true, 4.0f},
  };
  for (const Case& c : cases) {
    int32_t lower = 7, upper = 7;
    ref.Bracket(c.t, lower, upper);
    EXPECT_EQ(lower, c.lower) << c.t;
    EXPECT_EQ(upper, c.upper) << c.t;
    Transform out{{-1, -1, -1, -1}, {0, 0, 0, 1}};
    EXPECT_EQ(ref.Evaluate(c.t, out), c.found) << c.t;
    if (c.found) {
      EXPECT_NEAR(out.position.x, c.x, 1.0f / 4096) << c.t;
    }
  }
  Transform last, exact;
  ref.GetRecord(2, exact);
  ref.Evaluate(90, last);
  EXPECT_EQ(std::memcmp(&last, &exact, sizeof last), 0);

  TransformKeyBlock empty;
  TransformKeyBlockRef none(&empty);
  int32_t lower, upper;
  none.Bracket(0, lower, upper);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, -1);
  Transform out;
  EXPECT_FALSE(none.Evaluate(0, out));
}

TEST(TransformKeyBlockRefTest, FullTrackGrowsByFourEntriesAtOnce) {
  TransformKeyBlock block;
  ASSERT_TRUE(block.keys.Reserve(2));
  ASSERT_TRUE(block.records.Reserve(32));
  TransformKeyBlockRef ref(&block);
  ASSERT_TRUE(ref.AddKey(1, At(1)));
  ASSERT_TRUE(ref.AddKey(2, At(2)));
  EXPECT_EQ(ref.KeyCapacity(), 2u);
  ASSERT_TRUE(ref.AddKey(3, At(3)));  // full: room for four more
  EXPECT_EQ(ref.KeyCapacity(), 6u);
  EXPECT_EQ(block.records.Capacity(), 32u + 64u);
  for (float k : {4.0f, 5.0f, 6.0f}) ASSERT_TRUE(ref.AddKey(k, At(k)));
  EXPECT_EQ(ref.KeyCapacity(), 6u);
  EXPECT_EQ(ref.KeyCount(), 6u);
}

TEST(TransformKeyBlockRefTest, AdoptingALoadedBlock) {
  // Two records stored byte-swapped; the holder puts them in order and clears the flag.
  PackedBoneTransform recs[2];
  PackedBoneTransform::Encode(Transform{{1.5f, -2, 0.25f, 0}, {0, 0.6f, 0, 0.8f}}, recs[0]);
  PackedBoneTransform::Encode(Transform{{-15, 3, 7, 0}, {1, 0, 0, 0}}, recs[1]);
  PackedBoneTransform swapped[2];
  std::memcpy(swapped, recs, sizeof recs);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(swapped);
  for (int b = 0; b < 32; b += 2) std::swap(bytes[b], bytes[b + 1]);

  TransformKeyBlock block;
  for (int b = 0; b < 32; ++b) block.records.PushBack(bytes[b]);
  block.keys.PushBack(0.5f);
  block.keys.PushBack(1.5f);
  block.swapped = 1;
  TransformKeyBlockRef ref(&block);
  EXPECT_EQ(block.swapped, 0);
  EXPECT_EQ(std::memcmp(ref.RecordAddress(0), recs, sizeof recs), 0);
  EXPECT_EQ(ref.GetCurrentIndex(), -1);

  // A flagged block without a whole record swaps nothing, yet its flag is cleared.
  TransformKeyBlock small;
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) small.records.PushBack(b);
  small.swapped = 1;
  TransformKeyBlockRef smallRef(&small);
  EXPECT_EQ(small.swapped, 0);
  EXPECT_EQ(small.records[0], 1);
  EXPECT_EQ(small.records[1], 2);
}

TEST(TransformKeyBlockRefTest, SortRefusesMismatchedBlocks) {
  TransformKeyBlock block;
  TransformKeyBlockRef ref(&block);
  ASSERT_TRUE(ref.AddKey(3, At(3)));
  ASSERT_TRUE(ref.AddKey(1, At(1)));
  block.records.SetCount(16);  // one record for two keys
  Tolm::SetLastError(Tolm::Ok);
  EXPECT_FALSE(ref.SortByKey());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Corrupted);
}

}  // namespace TransformKeyBlockRefTestFile
