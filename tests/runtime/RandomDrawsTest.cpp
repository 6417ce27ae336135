#include "runtime/tolm/math/RandomDraws.h"

#include <gtest/gtest.h>

#include "runtime/tolm/math/Random.h"
#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace RandomDrawsTestFile {

TEST(RandomDraws, UnitFromDraw) {
  EXPECT_EQ(Tolm::UnitFromDraw(0), 0.0f);
  // The largest draw becomes 1e9 as a float; times the float nearest 1e-9 it stays below 1.
  const float top = Tolm::UnitFromDraw(Tolm::SubtractiveRandom::kModulus - 1);
  EXPECT_LE(top, 1.0f);
  EXPECT_EQ(top, static_cast<float>(1e9 * static_cast<double>(1e-9f)));
  // The product is taken in double precision, then rounded once.
  const int32_t drawn = 123456789;
  EXPECT_EQ(Tolm::UnitFromDraw(drawn),
            static_cast<float>(static_cast<double>(static_cast<float>(drawn)) * 9.999999717180685e-10));
}

TEST(RandomDraws, DrawsFollowTheGenerator) {
  Tolm::SubtractiveRandom a(4711), b(4711);
  for (int i = 0; i < 1000; ++i) {
    const int32_t next = b.Next();
    const float u = Tolm::NextUnit(a);
    ASSERT_EQ(u, Tolm::UnitFromDraw(next));
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
  for (int i = 0; i < 1000; ++i) {
    const double u = Tolm::UnitFromDraw(b.Next());
    const float r = Tolm::NextInRange(a, -2.0f, 6.0f);
    ASSERT_EQ(r, static_cast<float>(-2.0 + u * 8.0));
    ASSERT_GE(r, -2.0f);
    ASSERT_LE(r, 6.0f);
  }
  // A reversed range draws from high down to low.
  const double u = Tolm::UnitFromDraw(b.Next());
  EXPECT_EQ(Tolm::NextInRange(a, 1.0f, -1.0f), static_cast<float>(1.0 - u * 2.0));
}

TEST(RandomDraws, GlobalGenerator) {
  Tolm::RandomService* previous = Tolm::GetRandomService();
  Tolm::PublishRandomService(nullptr);
  EXPECT_EQ(Tolm::GetGlobalRandom(), nullptr);
  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::NextInRange(3.0f, 4.0f), 3.0f);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);

  Tolm::RandomService service;
  Tolm::PublishRandomService(&service);
  EXPECT_EQ(Tolm::GetGlobalRandom(), &service.subtractive);
  for (int i = 0; i < 100; ++i) {
    const float r = Tolm::NextInRange(3.0f, 4.0f);
    ASSERT_GE(r, 3.0f);
    ASSERT_LE(r, 4.0f);
  }
  Tolm::PublishRandomService(previous);
}

}  // namespace RandomDrawsTestFile
