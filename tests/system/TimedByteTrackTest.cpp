#include "system/math/animation/TimedByteTrack.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TimedByteTrackTestFile {

void Fill(TimedByteTrack& track, std::initializer_list<float> keys, std::initializer_list<uint8_t> values = {}) {
  track.keys.Clear();
  track.values.Clear();
  for (float k : keys) ASSERT_NE(track.keys.PushBack(k), nullptr);
  uint8_t v = 0;
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_NE(track.values.PushBack(i < values.size() ? values.begin()[i] : v++), nullptr);
}

TEST(TimedByteTrackTest, FindRecordSlot) {
  struct Case {
    std::initializer_list<float> keys;
    float t;
    uint32_t slot;
  } cases[] = {
      {{}, 100, 0},
      {{80, 90}, 100, 2},                 // nothing stale: append
      {{10, 80, 90}, 100, 3},             // one stale sample alone is kept
      {{10, 20, 90}, 100, 0},             // two stale, the second newer: the first is reused
      {{20, 10, 90}, 100, 1},             // the second older: the second
      {{20, 20, 90}, 100, 1},             // a tie goes to the second
      {{70, 69.9f, 5}, 100, 2},           // exactly 30 older is not stale: 69.9 and 5 are, 5 the older
      {{10, 20, 5}, 100, 0},              // the scan stops at the second stale sample: 5 is never seen
      {{90, 60, 50, 40}, 100, 2},         // stale from index 2 on: 50 and 40, 40 the older
  };
  TimedByteTrack track;
  for (const Case& c : cases) {
    Fill(track, c.keys);
    EXPECT_EQ(track.FindRecordSlot(c.t), c.slot) << "t " << c.t << " first key "
                                                 << (c.keys.size() ? *c.keys.begin() : -1);
  }
}

TEST(TimedByteTrackTest, FindBracket) {
  const uint32_t kNone = TimedByteTrack::kNone;
  TimedByteTrack track;
  uint32_t prev = 7, next = 7;
  track.FindBracket(1.0f, &prev, &next);
  EXPECT_EQ(prev, kNone);
  EXPECT_EQ(next, kNone);

  Fill(track, {1, 2, 2, 2, 5});
  struct Case {
    float t;
    uint32_t prev, next;
  } cases[] = {
      {0.5f, kNone, kNone},  // before the first sample
      {1.0f, 0, 1},
      {1.5f, 0, 1},
      {2.0f, 3, 4},          // the last key equal to t
      {4.9f, 3, 4},
      {5.0f, 4, 4},          // at the last
      {90.0f, 4, 4},         // after the last
  };
  for (const Case& c : cases) {
    track.FindBracket(c.t, &prev, &next);
    EXPECT_EQ(prev, c.prev) << c.t;
    EXPECT_EQ(next, c.next) << c.t;
  }
}

TEST(TimedByteTrackTest, SortKeepsValuesWithTheirKeys) {
  TimedByteTrack track;
  Fill(track, {3, 1, 2}, {'a', 'b', 'c'});
  ASSERT_TRUE(track.SortByKey());
  const float keys[] = {1, 2, 3};
  const uint8_t values[] = {'b', 'c', 'a'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(track.keys[i], keys[i]);
    EXPECT_EQ(track.values[i], values[i]);
  }

  // Larger shuffles: the value encodes its key, so every pairing can be checked.
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    track.keys.Clear();
    track.values.Clear();
    const uint32_t n = 1 + rng() % 60;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t v = static_cast<uint8_t>(rng() % 200);
      track.keys.PushBack(static_cast<float>(v) * 0.5f);
      track.values.PushBack(v);
    }
    ASSERT_TRUE(track.SortByKey());
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(track.keys[i], track.values[i] * 0.5f);
      if (i) {
        EXPECT_LE(track.keys[i - 1], track.keys[i]);
      }
    }
    EXPECT_EQ(track.KeysEnd() - track.KeysBegin(), static_cast<ptrdiff_t>(n));
  }

  // Mismatched arrays are refused rather than read past the shorter one.
  track.values.SetCount(track.values.Count() - 1);
  Tolm::SetLastError(Tolm::Ok);
  EXPECT_FALSE(track.SortByKey());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Corrupted);
}

TEST(TimedByteTrackTest, CursorLifecycle) {
  TimedByteTrack track;
  Fill(track, {9, 4, 6}, {1, 2, 3});
  track.stateFlag = 1;
  TimedByteTrackCursor* cursor = TimedByteTrackCursor::Create(&track);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(track.stateFlag, 0);
  EXPECT_EQ(cursor->currentIndex, TimedTrackCursor::kNone);
  float key = -1;
  EXPECT_FALSE(cursor->CurrentKey(&key));
  EXPECT_EQ(key, -1.0f);

  EXPECT_TRUE(cursor->Prepare());
  EXPECT_EQ(track.keys[0], 4.0f);
  EXPECT_EQ(track.values[0], 2);
  cursor->currentIndex = 2;
  EXPECT_TRUE(cursor->CurrentKey(&key));
  EXPECT_EQ(key, 9.0f);
  cursor->currentIndex = 3;  // beyond the track: no key rather than a stray read
  EXPECT_FALSE(cursor->CurrentKey(&key));
  Tolm::Delete(cursor);
}

}  // namespace TimedByteTrackTestFile
