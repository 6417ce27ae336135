#include "runtime/tolm/math/Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace RandomTestFile {

// The published subtractive generator, 1-based over entries 1..55, written straight from the
// algorithm with 64-bit arithmetic.
class ReferenceSubtractive {
 public:
  explicit ReferenceSubtractive(int64_t seed) {
    const int64_t big = 1000000000;
    int64_t mj = 161803398 - (seed < 0 ? -seed : seed);
    if (mj < 0) mj = -mj;
    mj %= big;
    ma_[55] = mj;
    int64_t mk = 1;
    for (int i = 1; i <= 54; ++i) {
      const int ii = (21 * i) % 55;
      ma_[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += big;
      mj = ma_[ii];
    }
    for (int k = 1; k <= 4; ++k)
      for (int i = 1; i <= 55; ++i) {
        ma_[i] -= ma_[1 + (i + 30) % 55];
        if (ma_[i] < 0) ma_[i] += big;
      }
    inext_ = 0;
    inextp_ = 31;
  }
  int64_t Next() {
    if (++inext_ == 56) inext_ = 1;
    if (++inextp_ == 56) inextp_ = 1;
    int64_t mj = ma_[inext_] - ma_[inextp_];
    if (mj < 0) mj += 1000000000;
    ma_[inext_] = mj;
    return mj;
  }

 private:
  int64_t ma_[56] = {};
  int inext_ = 0;
  int inextp_ = 0;
};

TEST(RandomXorshift, FirstStepFromStateOne) {
  Tolm::Ziggurat z(Tolm::Ziggurat::kInitialState ^ 1u);  // the seed is mixed into the initial state
  EXPECT_TRUE(z.IsSetUp());
  ASSERT_EQ(z.GetState(), 1u);
  EXPECT_EQ(z.Next32(), 270370u);
  EXPECT_EQ(z.GetPreviousState(), 1u);
  EXPECT_EQ(z.GetState(), 270369u);
}

TEST(RandomXorshift, SequencesReproduceFromASeed) {
  Tolm::Ziggurat a(987654321u), b(987654321u), c(987654322u);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t va = a.Next32();
    ASSERT_EQ(va, b.Next32());
    differs |= va != c.Next32();
  }
  EXPECT_TRUE(differs);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(a.Gaussian(0.0f, 1.0f), b.Gaussian(0.0f, 1.0f));
    ASSERT_EQ(a.Exponential(), b.Exponential());
    ASSERT_EQ(a.NextUniform(), b.NextUniform());
  }
}

// A seed that would clear the state would leave xorshift at 0 for ever.
TEST(RandomXorshift, NoSeedLeavesTheStateAtZero) {
  Tolm::Ziggurat z(Tolm::Ziggurat::kInitialState);
  EXPECT_NE(z.GetState(), 0u);
  const uint32_t first = z.Next32();
  EXPECT_NE(z.Next32(), first);
}

TEST(RandomXorshift, UniformStaysInsideTheUnitInterval) {
  EXPECT_LT(Tolm::Ziggurat::UniformFromStep(0x7FFFFFFFu), 1.0f);
  EXPECT_GT(Tolm::Ziggurat::UniformFromStep(0x80000000u), 0.0f);
  EXPECT_EQ(Tolm::Ziggurat::UniformFromStep(0), 0.5f);
  Tolm::Ziggurat z(42);
  for (int i = 0; i < 200000; ++i) {
    const float u = z.NextUniform();
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

TEST(RandomZiggurat, Tables) {
  Tolm::Ziggurat z(1);
  EXPECT_EQ(z.GetKn(1), 0u);
  EXPECT_EQ(z.GetKe(1), 0u);
  EXPECT_EQ(z.GetFn(0), 1.0f);
  EXPECT_EQ(z.GetFe(0), 1.0f);
  EXPECT_NEAR(z.GetFn(127), std::exp(-0.5 * 3.442619855899 * 3.442619855899), 1e-9);
  EXPECT_NEAR(z.GetFe(255), std::exp(-7.697117470131487), 1e-10);
  EXPECT_FLOAT_EQ(z.GetWn(127), static_cast<float>(3.442619855899 / 2147483648.0));
  EXPECT_FLOAT_EQ(z.GetWe(255), static_cast<float>(7.697117470131487 / 4294967296.0));
  // The layers narrow towards the tail: densities fall, the acceptance bounds stay below 2^31 / 2^32.
  for (uint32_t i = 1; i < 128; ++i) EXPECT_LT(z.GetFn(i), z.GetFn(i - 1)) << i;
  for (uint32_t i = 1; i < 256; ++i) EXPECT_LT(z.GetFe(i), z.GetFe(i - 1)) << i;
  for (uint32_t i = 2; i < 128; ++i) EXPECT_LT(z.GetKn(i), 2147483648u) << i;
  EXPECT_GT(z.GetKn(0), 0u);
  EXPECT_GT(z.GetKe(0), 0u);
}

TEST(RandomZiggurat, GaussianScalesOneSample) {
  Tolm::Ziggurat a(77), b(77), c(77);
  for (int i = 0; i < 1000; ++i) {
    const float n = a.Gaussian(0.0f, 1.0f);
    EXPECT_EQ(b.Gaussian(5.0f, 2.0f), 5.0f + 2.0f * n);
    EXPECT_EQ(c.Gaussian(0.0f, 0.0f), 0.0f);
  }
}

// Loose checks with fixed seeds: the sample moments and the use of the tails.
TEST(RandomZiggurat, SampleStatistics) {
  const int count = 200000;
  Tolm::Ziggurat z(12345);
  double sum = 0, squares = 0;
  int tail = 0;
  for (int i = 0; i < count; ++i) {
    const double x = z.Gaussian(0.0f, 1.0f);
    ASSERT_TRUE(std::isfinite(x));
    sum += x;
    squares += x * x;
    tail += std::fabs(x) > 3.44262;
  }
  double mean = sum / count;
  double variance = squares / count - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(variance, 1.0, 0.03);
  EXPECT_GT(tail, 40);  // about 115 expected
  EXPECT_LT(tail, 250);

  sum = squares = 0;
  tail = 0;
  for (int i = 0; i < count; ++i) {
    const double x = z.Exponential();
    ASSERT_GE(x, 0.0);
    sum += x;
    squares += x * x;
    tail += x > 7.69711;
  }
  mean = sum / count;
  variance = squares / count - mean * mean;
  EXPECT_NEAR(mean, 1.0, 0.02);
  EXPECT_NEAR(variance, 1.0, 0.05);
  EXPECT_GT(tail, 30);  // about 90 expected
  EXPECT_LT(tail, 200);
}

TEST(RandomSubtractive, MatchesThePublishedAlgorithm) {
  const int32_t seeds[] = {1, -1, 12345, -987654, 161803398, 1000000000, INT32_MAX, INT32_MIN};
  for (int32_t seed : seeds) {
    Tolm::SubtractiveRandom generator(seed);
    EXPECT_EQ(generator.GetSeed(), seed);
    ReferenceSubtractive reference(seed);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(generator.Next(), reference.Next()) << "seed " << seed << " value " << i;
  }
}

TEST(RandomSubtractive, SeedSignAndReseeding) {
  Tolm::SubtractiveRandom positive(4711), negative(-4711);
  std::vector<int32_t> first;
  for (int i = 0; i < 200; ++i) {
    const int32_t v = positive.Next();
    ASSERT_EQ(v, negative.Next());
    ASSERT_GE(v, 0);
    ASSERT_LT(v, Tolm::SubtractiveRandom::kModulus);
    first.push_back(v);
  }
  positive.Seed(4711);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(positive.Next(), first[i]);

  // Seed 0 takes the counter; the stored seed reproduces the sequence.
  Tolm::SubtractiveRandom fromCounter(0);
  Tolm::SubtractiveRandom again(fromCounter.GetSeed());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(fromCounter.Next(), again.Next());

  Tolm::SubtractiveRandom floats(99);
  for (int i = 0; i < 10000; ++i) {
    const float f = floats.NextFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
}

TEST(RandomService, BuildsBothGeneratorsAndPublishes) {
  Tolm::RandomService service;
  EXPECT_TRUE(service.ziggurat.IsSetUp());
  EXPECT_NE(service.subtractive.GetLock(), nullptr);
  EXPECT_NE(service.ziggurat.GetLock(), nullptr);
  EXPECT_NE(static_cast<void*>(service.subtractive.GetLock()), static_cast<void*>(service.ziggurat.GetLock()));
  EXPECT_EQ(service.subtractive.GetLock()->GetSpinCount(), Tolm::kDefaultSpinCount);
  EXPECT_EQ(service.ziggurat.GetLock()->GetSpinCount(), Tolm::kDefaultSpinCount);

  Tolm::RandomService* previous = Tolm::GetRandomService();
  Tolm::PublishRandomService(&service);
  EXPECT_EQ(Tolm::GetRandomService(), &service);
  Tolm::PublishRandomService(previous);
}

}  // namespace RandomTestFile
