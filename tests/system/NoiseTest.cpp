#include "system/math/Noise.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/tolm/base/Hash.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace NoiseTestFile {

// CRC-32 over the four tables, in a fixed order.
uint32_t TableChecksum() {
  uint32_t crc = Tolm::Crc32(Noise::HashTable(), Noise::kTableSize);
  crc = Tolm::Crc32(Noise::ValueTable(), Noise::kTableSize * sizeof(float), crc);
  crc = Tolm::Crc32(Noise::Gradients3(), Noise::kTableSize * 3 * sizeof(float), crc);
  return Tolm::Crc32(Noise::Gradients2(), Noise::kTableSize * 2 * sizeof(float), crc);
}

std::vector<uint8_t> Snapshot() {
  std::vector<uint8_t> all(Noise::HashTable(), Noise::HashTable() + Noise::kTableSize);
  auto add = [&](const float* f, size_t n) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(f);
    all.insert(all.end(), b, b + n * sizeof(float));
  };
  add(Noise::ValueTable(), Noise::kTableSize);
  add(Noise::Gradients3(), Noise::kTableSize * 3);
  add(Noise::Gradients2(), Noise::kTableSize * 2);
  return all;
}

// The checksum every build and every run must give (tables from the fixed seeds).
constexpr uint32_t kTablesChecksum = 0x0633585E;

TEST(NoiseTablesTest, EveryConstructionBuildsTheSameTables) {
  std::vector<uint8_t> first;
  {
    NoiseTables tables;
    EXPECT_EQ(NoiseTables::GetInstance(), &tables);
    first = Snapshot();
    EXPECT_EQ(TableChecksum(), kTablesChecksum);
  }
  EXPECT_EQ(NoiseTables::GetInstance(), nullptr);
  // Built again under another rounding mode: the same bytes.
  const int mode = std::fegetround();
  std::fesetround(FE_TOWARDZERO);
  NoiseTables again;
  std::fesetround(mode);
  EXPECT_EQ(Snapshot(), first);

  for (uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(Noise::HashTable()[i], Noise::HashTable()[i + 256]);
    EXPECT_EQ(Noise::ValueTable()[i], Noise::ValueTable()[i + 256]);
    EXPECT_GE(Noise::ValueTable()[i], -1.0f);
    EXPECT_LT(Noise::ValueTable()[i], 1.0f);
    const float* g3 = Noise::Gradients3() + 3 * i;
    const float* g2 = Noise::Gradients2() + 2 * i;
    EXPECT_EQ(memcmp(g3, g3 + 3 * 256, 12), 0);
    EXPECT_EQ(memcmp(g2, g2 + 2 * 256, 8), 0);
    EXPECT_NEAR(g3[0] * g3[0] + g3[1] * g3[1] + g3[2] * g3[2], 1.0f, 1e-5f);
    EXPECT_NEAR(g2[0] * g2[0] + g2[1] * g2[1], 1.0f, 1e-5f);
  }
}

TEST(NoiseTablesTest, InstallsTheFractalNoiseSourceAndPutsThePreviousBack) {
  const NoiseSource before = GetNoiseSource();
  {
    NoiseTables tables;
    const NoiseSource& now = GetNoiseSource();
    EXPECT_EQ(now.permutation, Noise::HashTable());
    EXPECT_EQ(now.gradient1, Noise::ValueTable());
    EXPECT_EQ(now.noise2(0.3f, 0.7f), Noise::Perlin2(0.3f, 0.7f));
    EXPECT_EQ(now.noise3(0.3f, 0.7f, 1.1f), Noise::Perlin3(0.3f, 0.7f, 1.1f));
  }
  EXPECT_EQ(GetNoiseSource().permutation, before.permutation);
  EXPECT_EQ(GetNoiseSource().noise2, before.noise2);
}

class NoiseTest : public ::testing::Test {
 protected:
  NoiseTables tables_;
};

TEST_F(NoiseTest, LatticePointsGiveZeroOrTheLatticeValue) {
  for (int c : {-300, -1, 0, 1, 7, 255, 256, 1000}) {
    SCOPED_TRACE(c);
    const float x = static_cast<float>(c), y = static_cast<float>(c + 3), z = static_cast<float>(-c);
    EXPECT_EQ(Noise::ImprovedPerlin1(x), 0.0f);
    EXPECT_EQ(Noise::ImprovedPerlin2(x, y), 0.0f);
    EXPECT_EQ(Noise::ImprovedPerlin3(x, y, z), 0.0f);
    EXPECT_EQ(Noise::Perlin1(x), 0.0f);
    EXPECT_EQ(Noise::Perlin2(x, y), 0.0f);
    EXPECT_EQ(Noise::Perlin3(x, y, z), 0.0f);
    EXPECT_EQ(Noise::Value1(x), Noise::Lattice1(c));
    EXPECT_EQ(Noise::Value2(x, y), Noise::Lattice2(c, c + 3));
    EXPECT_EQ(Noise::Value3(x, y, z), Noise::Lattice3(c, c + 3, -c));
  }
}

TEST_F(NoiseTest, CellsWrapAndNegativeCoordinatesUseTheFloor) {
  // Improved noise repeats every 256 units on each axis (exact fractions keep the offsets equal).
  for (float f : {0.25f, 0.5f, 0.875f}) {
    EXPECT_EQ(Noise::ImprovedPerlin1(f + 256.0f), Noise::ImprovedPerlin1(f));
    EXPECT_EQ(Noise::ImprovedPerlin2(f, f + 512.0f), Noise::ImprovedPerlin2(f, f));
    EXPECT_EQ(Noise::ImprovedPerlin3(f - 256.0f, f, f + 256.0f), Noise::ImprovedPerlin3(f, f, f));
  }
  // -0.5 lies in cell 255 at offset 0.5.
  const uint8_t* h = Noise::HashTable();
  const float expected = Noise::Lerp(Noise::Fade(0.5f), Noise::Grad1(h[h[255]], 0.5f), Noise::Grad1(h[h[255] + 1], -0.5f));
  EXPECT_EQ(Noise::ImprovedPerlin1(-0.5f), expected);

  // Classic noise adds 4096 and truncates: below -4096 the offset is negative.
  const float t = -5000.25f + 4096.0f;  // -904.25
  const int b0 = -904 & 255, b1 = (b0 + 1) & 255;
  const float r0 = t - std::trunc(t);
  ASSERT_LT(r0, 0.0f);
  const float* v = Noise::ValueTable();
  EXPECT_EQ(Noise::Perlin1(-5000.25f), Noise::Lerp(Noise::SCurve(r0), r0 * v[h[b0]], (r0 - 1.0f) * v[h[b1]]));
}

TEST_F(NoiseTest, BuildingBlocksFollowTheirFormulas) {
  EXPECT_EQ(Noise::Fade(0.0f), 0.0f);
  EXPECT_EQ(Noise::Fade(1.0f), 1.0f);
  EXPECT_EQ(Noise::Fade(0.5f), 0.5f);
  EXPECT_EQ(Noise::CatmullRom(1, 2, 3, 4, 0), 2.0f);
  EXPECT_EQ(Noise::CatmullRom(1, 2, 3, 4, 1), 3.0f);
  // Gradient selection by the low four bits of the hash.
  const struct {
    uint32_t h;
    float expected;
  } grads[] = {{0, 1 + 2}, {1, -1 + 2}, {2, 1 - 2}, {3, -1 - 2}, {4, 1 + 3}, {8, 2 + 3},
               {12, 2 + 1}, {13, -2 + 3}, {14, 2 - 1}, {15, -2 - 3}, {16 + 5, -1 + 3}};
  for (const auto& g : grads) EXPECT_EQ(Noise::Grad3(g.h, 1, 2, 3), g.expected) << g.h;
  EXPECT_EQ(Noise::Grad2(3, 1, 2), -3.0f);
  EXPECT_EQ(Noise::Grad1(1, 2), -2.0f);
}

TEST_F(NoiseTest, ExtremeCoordinatesStayDefined) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float c : {3e9f, -3e9f, 1e30f, -1e30f, inf, -inf, nan}) {
    // Whatever they give, these must not read outside the tables or convert out of range.
    (void)Noise::Perlin3(c, 1.5f, c);
    (void)Noise::ImprovedPerlin3(c, c, 0.5f);
    (void)Noise::Value3(c, 0.5f, c);
    (void)Noise::Lattice3(INT32_MIN, INT32_MAX, -1);
  }
  EXPECT_TRUE(std::isfinite(Noise::Perlin2(3e9f, -3e9f)));
}

}  // namespace NoiseTestFile
