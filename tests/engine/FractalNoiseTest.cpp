#include "system/math/FractalNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "system/math/Vector.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FractalNoiseTestFile {

// Noise that is simply the point's x (scaled by yScale*y and zScale*z), recording where it was
// sampled. With x = 1, lacunarity 2 and h = 1, octave i samples 2^i with amplitude 2^-i, so every
// whole octave adds exactly 1.
struct Samples {
  std::vector<float> xs;
  float yScale = 0.0f;
  float zScale = 0.0f;
};
Samples g_samples;
float Noise2(float x, float y) {
  g_samples.xs.push_back(x);
  return x + g_samples.yScale * y;
}
float Noise3(float x, float y, float z) {
  g_samples.xs.push_back(x);
  return x + g_samples.yScale * y + g_samples.zScale * z;
}

uint8_t g_permutation[256];
float g_gradient[256];

class FractalNoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 256; ++i) {
      g_permutation[i] = static_cast<uint8_t>(255 - i);
      g_gradient[i] = static_cast<float>(i - 128) / 128.0f;
    }
    NoiseSource source;
    source.noise2 = &Noise2;
    source.noise3 = &Noise3;
    source.permutation = g_permutation;
    source.gradient1 = g_gradient;
    saved_ = SetNoiseSource(source);
    g_samples = Samples{};
  }
  void TearDown() override { SetNoiseSource(saved_); }

  static FractalParams Params(float octaves, float offsetOrGain = 0.0f, float ridgeOffset = 0.0f) {
    FractalParams p;
    EXPECT_TRUE(p.Set(1.0f, 2.0f, octaves, offsetOrGain, ridgeOffset));
    return p;
  }
  NoiseSource saved_;
};


TEST_F(FractalNoiseTest, OctaveCountsAndTheRemainderOctave) {
  struct Case {
    float octaves;
    float brownian, heterogeneous, hybrid, ridged;
    std::vector<float> brownianSamples;
  };
  // Offset 0; ridged: ridge offset 1 and gain 1, |N| = 1 at x = 1, so its first signal is 0.
  const Case cases[] = {
      {2.0f, 2.0f, 2.0f, 2.0f, 0.0f, {1, 2}},        // no remainder octave at rem 0
      {2.5f, 2.5f, 3.0f, 2.5f, 0.0f, {1, 2, 4}},     // 0.5 * N(p2) * e2 added
      {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, {1}},           // the first octave alone
      {0.5f, 0.5f, 1.5f, 1.5f, 0.0f, {1}},           // remainder at p1 with slot 1 for the multifractals
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octaves);
    const FractalParams p = Params(c.octaves);
    g_samples.xs.clear();
    EXPECT_FLOAT_EQ(FractalNoise::FractalBrownianMotion(1.0f, 0.0f, p), c.brownian);
    EXPECT_EQ(g_samples.xs, c.brownianSamples);
    EXPECT_FLOAT_EQ(FractalNoise::FractalHeterogeneous(1.0f, 0.0f, p), c.heterogeneous);
    EXPECT_FLOAT_EQ(FractalNoise::FractalHybridMulti(1.0f, 0.0f, p), c.hybrid);
    const FractalParams r = Params(c.octaves, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(FractalNoise::FractalRidgedMulti(1.0f, 0.0f, r), c.ridged);
  }
}

TEST_F(FractalNoiseTest, OffsetEntersEverySampleButTheHybridRemainder) {
  const FractalParams p = Params(1.5f, 0.5f);
  // Heterogeneous: 0.5 + 1 = 1.5, then 0.5 * (2 + 0.5) * 0.5 * 1.5.
  EXPECT_FLOAT_EQ(FractalNoise::FractalHeterogeneous(1.0f, 0.0f, p), 1.5f + 0.5f * 2.5f * 0.5f * 1.5f);
  // Hybrid: (1 + 0.5) * 1, then the plain noise 0.5 * 2 * 0.5.
  EXPECT_FLOAT_EQ(FractalNoise::FractalHybridMulti(1.0f, 0.0f, p), 1.5f + 0.5f);
}

TEST_F(FractalNoiseTest, HybridClampsTheWeightButNotTheFirstOctave) {
  const FractalParams p = Params(2.0f);
  // First octave 3 (kept whole); its weight for octave 1 is clamped to 1: 3 + 1 * (6 * 0.5).
  EXPECT_FLOAT_EQ(FractalNoise::FractalHybridMulti(3.0f, 0.0f, p), 6.0f);
}

TEST_F(FractalNoiseTest, RidgedOctavesFollowTheGain) {
  // At the origin N is 0 at every octave: with ridge offset 1 each raw signal is 1.
  const FractalParams noGain = Params(4.0f, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalRidgedMulti(0.0f, 0.0f, noGain), 1.0f);  // gain 0: only the first octave
  // Gain 0.5, N = 0 at every octave: weight 0.5, 0.25, ... signal_i = weight_i.
  const FractalParams half = Params(3.0f, 0.5f, 1.0f);
  // 1 + 0.5 * 0.5 + (0.5 * 0.5) * 0.25
  EXPECT_FLOAT_EQ(FractalNoise::FractalRidgedMulti(0.0f, 0.0f, half), 1.0f + 0.25f + 0.0625f);
  // A gain that makes the weight 1 or more is held at 1; the fractional octave plays no part.
  const FractalParams big = Params(2.7f, 10.0f, 1.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalRidgedMulti(0.0f, 0.0f, big), 1.0f + 0.5f);
}

TEST_F(FractalNoiseTest, PointFormsUseTheirCoordinatesAndIgnoreW) {
  g_samples.yScale = 10.0f;
  g_samples.zScale = 100.0f;
  const FractalParams p = Params(1.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalBrownianMotion(1.0f, 2.0f, p), 21.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalBrownianMotion(1.0f, 2.0f, 3.0f, p), 321.0f);
  const zovVector4 v(1.0f, 2.0f, 3.0f, 1000.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalBrownianMotion(v, p), 321.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalHeterogeneous(v, p), 321.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalHybridMulti(1.0f, 2.0f, 3.0f, p), 321.0f);
  const FractalParams r = Params(1.0f, 0.0f, 400.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalRidgedMulti(v, r), 79.0f * 79.0f);
}

TEST_F(FractalNoiseTest, ParameterBlocksWithoutASlotForTheirOctavesAreRefused) {
  FractalParams p;
  for (float octaves : {32.0f, 32.5f, 100.0f, -0.5f, NAN, INFINITY}) {
    SCOPED_TRACE(octaves);
    EXPECT_FALSE(p.Set(1.0f, 2.0f, octaves));
  }
  EXPECT_EQ(p.octaveCount, 0u);  // unchanged
  ASSERT_TRUE(p.Set(1.0f, 2.0f, 31.5f));
  EXPECT_EQ(p.octaveCount, 31u);
  EXPECT_FLOAT_EQ(p.exponents[31], std::ldexp(1.0f, -31));

  // A block built by hand past the last slot is never read past it: every sum answers 0.
  FractalParams bad = Params(2.0f);
  bad.octaves = 40.0f;
  bad.octaveCount = 40;
  FractalParams mismatched = Params(2.0f);
  mismatched.octaveCount = 3;
  for (const FractalParams* b : {&bad, &mismatched}) {
    g_samples.xs.clear();
    EXPECT_EQ(FractalNoise::FractalBrownianMotion(1.0f, *b), 0.0f);
    EXPECT_EQ(FractalNoise::FractalBrownianMotion(1.0f, 0.0f, *b), 0.0f);
    EXPECT_EQ(FractalNoise::FractalHeterogeneous(1.0f, 0.0f, 0.0f, *b), 0.0f);
    EXPECT_EQ(FractalNoise::FractalHybridMulti(1.0f, 0.0f, *b), 0.0f);
    EXPECT_EQ(FractalNoise::FractalRidgedMulti(1.0f, 0.0f, *b), 0.0f);
    EXPECT_TRUE(g_samples.xs.empty());
  }
}

TEST_F(FractalNoiseTest, OneDimensionalNoise) {
  // Zero at every integer, down to -4096.
  for (float x : {-4096.0f, -1000.0f, -1.0f, 0.0f, 1.0f, 77.0f, 4000.0f}) EXPECT_EQ(FractalNoise::PerlinNoise1D(x), 0.0f) << x;
  // At x = 0.5: t = 4096.5, b0 = 0, b1 = 1, f = s = 0.5.
  const float u = g_gradient[g_permutation[0]] * 0.5f;
  const float v = g_gradient[g_permutation[1]] * -0.5f;
  EXPECT_FLOAT_EQ(FractalNoise::PerlinNoise1D(0.5f), u + 0.5f * (v - u));
  // Continuous across integer boundaries.
  for (float k : {-3.0f, 0.0f, 5.0f, 255.0f, 256.0f}) {
    EXPECT_NEAR(FractalNoise::PerlinNoise1D(k - 0.001f), 0.0f, 0.01f) << k;
    EXPECT_NEAR(FractalNoise::PerlinNoise1D(k + 0.001f), 0.0f, 0.01f) << k;
  }
  // Far away or not a number: no integer conversion out of range, and the answer is 0.
  for (float x : {1.0e9f, -1.0e9f, 3.0e38f, INFINITY, NAN}) EXPECT_EQ(FractalNoise::PerlinNoise1D(x), 0.0f) << x;

  // The one-dimensional sum: x = 0.5 and 1.0 at lacunarity 2: the second octave sits on an integer.
  const FractalParams p = Params(2.0f);
  EXPECT_FLOAT_EQ(FractalNoise::FractalBrownianMotion(0.5f, p), FractalNoise::PerlinNoise1D(0.5f));
}

TEST_F(FractalNoiseTest, MissingNoiseCountsAsZero) {
  SetNoiseSource(NoiseSource{});
  const FractalParams p = Params(3.0f);
  EXPECT_EQ(FractalNoise::FractalBrownianMotion(1.0f, 2.0f, p), 0.0f);
  EXPECT_EQ(FractalNoise::FractalBrownianMotion(1.0f, 2.0f, 3.0f, p), 0.0f);
  EXPECT_EQ(FractalNoise::PerlinNoise1D(0.5f), 0.0f);
}

}  // namespace FractalNoiseTestFile
