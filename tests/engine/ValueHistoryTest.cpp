#include "engine/managed/geometry/ValueHistory.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "system/Stopwatch.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ValueHistoryTestFile {

// Game time starts at 0 ms; samples are fed 100 ms apart, oldest first.
class ValueHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GameClock::GetTicks();
    GameClock::SetTicks(0);
  }
  void TearDown() override { GameClock::SetTicks(saved_); }

  static ValueHistory Fed(std::initializer_list<float> oldestFirst) {
    ValueHistory h;
    uint64_t t = 0;
    for (float v : oldestFirst) h.AddSample(v, t += 100);
    return h;
  }

  uint64_t saved_ = 0;
};


TEST_F(ValueHistoryTest, RepeatedValuesExtendTheNewestSampleAndTheCountStopsAt24) {
  ValueHistory h;
  h.AddSample(1.0f, 100);
  h.AddSample(1.0f, 300);
  h.AddSample(1.0004f, 600);  // within 0.0005 of both newest values
  ASSERT_EQ(h.Count(), 2u);
  EXPECT_FLOAT_EQ(h.At(0).duration, 0.5f);
  EXPECT_FLOAT_EQ(h.At(1).duration, 0.1f);
  EXPECT_EQ(h.GetLastTime(), 600u);

  ValueHistory many;
  for (int i = 0; i < 30; ++i) many.AddSample(static_cast<float>(i), 100u * (i + 1));
  EXPECT_EQ(many.Count(), 24u);
  EXPECT_EQ(many.At(0).value, 29.0f);
  EXPECT_EQ(many.At(23).value, 6.0f);
  EXPECT_EQ(many.At(24).value, 5.0f);  // the sample that dropped out

  many.epsilon = 0.5f;
  GameClock::SetTicks(30 * 5000);
  many.Reset();
  EXPECT_EQ(many.Count(), 0u);
  EXPECT_EQ(many.At(0).value, 0.0f);
  EXPECT_EQ(many.GetLastTime(), 5000u);
  EXPECT_EQ(many.epsilon, 0.5f);
  many.AddSampleNow(2.0f);
  EXPECT_EQ(many.At(0).duration, 0.0f);
}

TEST_F(ValueHistoryTest, AverageWeighsByDurationWithinTheWindow) {
  ValueHistory h;
  h.AddSample(2.0f, 1000);
  h.AddSample(4.0f, 1500);
  h.AddSample(6.0f, 1750);  // newest first: (6, 0.25), (4, 0.5), (2, 1.0)
  EXPECT_FLOAT_EQ(h.Average(1.0f), 8.5f);  // 6 + 0.5 x 4 + 0.25 x 2 over 1 s
  EXPECT_FLOAT_EQ(h.Average(0.1f), 6.0f / 0.25f);  // window shorter than the newest sample
  EXPECT_FLOAT_EQ(h.Average(10.0f), (6.0f + 2.0f + 2.0f) / 1.75f);
  EXPECT_EQ(ValueHistory().Average(1.0f), 0.0f);
}

TEST_F(ValueHistoryTest, MaxInWindowSkipsTheNewestSampleAndStopsAtOne) {
  EXPECT_EQ(Fed({3.0f, 0.5f, 1.0f, 0.2f, 5.0f}).MaxInWindow(10.0f), 1.0f);
  EXPECT_EQ(Fed({3.0f, 0.5f, 0.95f, 0.2f, 5.0f}).MaxInWindow(10.0f), 3.0f);
  EXPECT_EQ(Fed({3.0f, 0.5f, 0.95f, 0.2f, 5.0f}).MaxInWindow(0.25f), 0.95f);  // samples starting within 0.25 s
  EXPECT_EQ(Fed({-3.0f, -1.0f}).MaxInWindow(10.0f), 0.0f);
}

TEST_F(ValueHistoryTest, ChangesWithinEpsilonHaveNoSlope) {
  const ValueHistory h = Fed({1.0f, 1.005f, 1.0f, 1.005f});
  ASSERT_EQ(h.Count(), 4u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(h.SlopeAt(i), 0.0f) << i;
  EXPECT_NEAR(h.SlopeAt(3), 10.0f, 1e-4f);  // the oldest sample against the zero pair after it
  float amplitude = 42.0f;
  EXPECT_EQ(h.MeasureRun(0, true, 0.0f, amplitude), 0.0f);
  EXPECT_EQ(amplitude, 42.0f);
  EXPECT_EQ(h.MeasureFallingRun(amplitude), 0.0f);
  EXPECT_EQ(amplitude, 42.0f);
  EXPECT_EQ(ValueHistory().MeasureRun(0, true, 0.0f, amplitude), 0.0f);
  EXPECT_EQ(amplitude, 0.0f);
}

TEST_F(ValueHistoryTest, SwingAmplitudeIsHalfTheChangeSinceTheTurn) {
  // Up 0, 1, 2, 3, then down 2, 1: newest first 1, 2, 3, 2, 1, 0.
  const ValueHistory h = Fed({0.0f, 1.0f, 2.0f, 3.0f, 2.0f, 1.0f});
  EXPECT_NEAR(h.SlopeAt(0), -10.0f, 1e-4f);
  EXPECT_NEAR(h.SlopeAt(2), 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(h.SwingAmplitude(10.0f), -1.0f);
  EXPECT_FLOAT_EQ(h.SwingAmplitude(0.15f), -0.5f);  // the window ends after the first sample
  EXPECT_FLOAT_EQ(Fed({0.0f, 1.0f, 2.0f}).SwingAmplitude(10.0f), 1.0f);  // no turn: the whole change
  EXPECT_EQ(Fed({4.0f}).SwingAmplitude(10.0f), 0.0f);
}

TEST_F(ValueHistoryTest, RunsAndSwings) {
  const ValueHistory h = Fed({0.0f, 1.0f, 2.0f, 3.0f, 2.0f, 1.0f});
  float amplitude = 0.0f;
  EXPECT_NEAR(h.MeasureFallingRun(amplitude), -10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, -2.0f);
  EXPECT_NEAR(h.MeasureRisingRun(2, amplitude), 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, 3.0f);  // down to the zero pair after the oldest sample

  uint32_t start = 99;
  EXPECT_NEAR(h.FindLargestRun(true, 0.0f, amplitude, start), 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, 3.0f);
  EXPECT_EQ(start, 2u);
  EXPECT_NEAR(h.FindLargestRun(false, 0.0f, amplitude, start), -10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, -2.0f);
  EXPECT_EQ(start, 0u);

  // Equal steepness: the falling run; the rising one starts further back.
  EXPECT_NEAR(h.FindSteepestSwing(0.0f, amplitude), -10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, -2.0f);
  EXPECT_NEAR(h.FindOlderSwing(0.0f, amplitude), 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, 3.0f);

  // A flat sample ends a run unless the tolerance allows it.
  const ValueHistory stepped = Fed({1.0f, 2.0f, 2.0f, 3.0f});
  EXPECT_NEAR(stepped.MeasureRun(0, true, 0.0f, amplitude), 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, 1.0f);
  EXPECT_NEAR(stepped.MeasureRun(0, true, 1.0f, amplitude), 7.5f, 1e-4f);
  EXPECT_FLOAT_EQ(amplitude, 3.0f);

  EXPECT_TRUE(SameSign(-2.0f, -0.5f));
  EXPECT_FALSE(SameSign(0.0f, 1.0f));
}

}  // namespace ValueHistoryTestFile
