#include "system/math/animation/PackedBoneTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

// File-local names stay unique when this file is compiled in a batch with others.
namespace PackedBoneTransformTestFile {

PackedBoneTransform Words(int16_t p, int16_t r) {
  PackedBoneTransform rec{};
  for (int i = 0; i < 3; ++i) rec.position[i] = p;
  for (int i = 0; i < 4; ++i) rec.rotation[i] = r;
  return rec;
}

TEST(PackedBoneTransformTest, RecordLayout) {
  PackedBoneTransform rec{};
  Transform t{{1.0f, -2.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  std::memset(&rec, 0xAB, sizeof rec);
  PackedBoneTransform::Encode(t, rec);
  const uint8_t expected[16] = {0x00, 0x08, 0x00, 0xF0, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(&rec, expected, 16), 0);  // little-endian words, pad cleared
}

TEST(PackedBoneTransformTest, DecodeExtremes) {
  Transform t;
  PackedBoneTransform::Decode(Words(32767, 32767), t);
  EXPECT_EQ(t.position.x, 32767.0f / 2048.0f);  // about 15.9995
  EXPECT_EQ(t.position.z, 32767.0f / 2048.0f);
  EXPECT_EQ(t.position.w, 0.0f);
  EXPECT_EQ(t.rotation.x, 1.0f);
  EXPECT_EQ(t.rotation.w, 1.0f);
  PackedBoneTransform::Decode(Words(-32768, -32767), t);
  EXPECT_EQ(t.position.y, -16.0f);
  EXPECT_EQ(t.rotation.y, -1.0f);
  // The same conversion over any buffer.
  const int16_t raw[4] = {16384, -16384, 0, 32767};
  zovQuaternion q;
  PackedBoneTransform::DecodeRotationWords(raw, q);
  EXPECT_EQ(q.x, static_cast<float>(16384 * 3.0518509447574615e-5));
  EXPECT_EQ(q.y, -q.x);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(PackedBoneTransformTest, PositionsClampAtTheRangeEnds) {
  struct Case {
    float in;
    int16_t word;
  } cases[] = {
      {0.0f, 0},
      {1.0f / 4096.0f, 0},             // half a unit: ties to even
      {3.0f / 4096.0f, 2},             // one and a half units: ties to even
      {-1.0f / 4096.0f, 0},
      {15.9995f, 32767},
      {16.0f, 32767},                  // would wrap to -16 in 16 bits
      {1000.0f, 32767},
      {-16.0f, -32768},
      {-16.5f, -32768},
      {INFINITY, 32767},
      {-INFINITY, -32768},
      {NAN, 0},
  };
  for (const Case& c : cases) {
    PackedBoneTransform rec{};
    PackedBoneTransform::EncodePosition({c.in, 0, 0, 0}, rec);
    EXPECT_EQ(rec.position[0], c.word) << c.in;
  }
  PackedBoneTransform rec{};
  PackedBoneTransform::EncodeRotation({1.5f, -1.5f, 1.0f, -1.0f}, rec);
  EXPECT_EQ(rec.rotation[0], 32767);
  EXPECT_EQ(rec.rotation[1], -32768);
  EXPECT_EQ(rec.rotation[2], 32767);
  EXPECT_EQ(rec.rotation[3], -32767);
}

TEST(PackedBoneTransformTest, RoundTripWithinTolerance) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> pos(-15.99f, 15.99f), rot(-1.0f, 1.0f);
  for (int i = 0; i < 5000; ++i) {
    Transform in{{pos(rng), pos(rng), pos(rng), 0.0f}, {rot(rng), rot(rng), rot(rng), rot(rng)}};
    PackedBoneTransform rec;
    PackedBoneTransform::Encode(in, rec);
    Transform out;
    PackedBoneTransform::Decode(rec, out);
    EXPECT_LE(std::fabs(out.position.x - in.position.x), 1.0f / 4096.0f);
    EXPECT_LE(std::fabs(out.position.y - in.position.y), 1.0f / 4096.0f);
    EXPECT_LE(std::fabs(out.position.z - in.position.z), 1.0f / 4096.0f);
    EXPECT_EQ(out.position.w, 0.0f);
    const float r[4] = {in.rotation.x, in.rotation.y, in.rotation.z, in.rotation.w};
    const float o[4] = {out.rotation.x, out.rotation.y, out.rotation.z, out.rotation.w};
    for (int k = 0; k < 4; ++k) EXPECT_LE(std::fabs(o[k] - r[k]), 1.0f / 65534.0f) << r[k];
    // Encoding what was decoded gives the same record.
    PackedBoneTransform again;
    PackedBoneTransform::Encode(out, again);
    EXPECT_EQ(std::memcmp(&rec, &again, 16), 0);
  }
}

TEST(PackedBoneTransformTest, SanitizeKeepsEveryDecodableRecord) {
  std::mt19937 rng(4);
  for (int i = 0; i < 2000; ++i) {
    PackedBoneTransform rec;
    for (int16_t& w : rec.position) w = static_cast<int16_t>(rng());
    for (int16_t& w : rec.rotation) w = static_cast<int16_t>(rng());
    rec.pad = 0;
    PackedBoneTransform copy = rec;
    PackedBoneTransform::Sanitize(copy);
    EXPECT_EQ(std::memcmp(&rec, &copy, 16), 0) << i;
  }
}

TEST(PackedBoneTransformTest, TransformOperations) {
  const float kHalf = 0.70710678f;
  Transform t{{1, 2, 3, 0}, {0, 0, kHalf, kHalf}};  // a quarter turn about z
  zovMatrix44 m = t.ToMatrix();
  EXPECT_TRUE(zovVector4::IsNearlyEqual(m.row[3], {1, 2, 3, 1}, 1e-6f));
  EXPECT_TRUE(zovVector4::IsNearlyEqual(m.row[0], {0, 1, 0, 0}, 1e-6f));
  Transform back = Transform::FromMatrix(m);
  EXPECT_TRUE(zovVector4::IsNearlyEqual(back.position, {1, 2, 3, 0}, 1e-6f));
  EXPECT_TRUE(zovVector4::IsNearlyEqual(back.rotation.ToVector4(), t.rotation.ToVector4(), 1e-5f));

  Transform a{{0, 0, 0, 0}, {0, 0, 0, 1}}, b{{4, -8, 2, 0}, {0, 0, kHalf, kHalf}};
  Transform mid = Transform::Interpolate(a, b, 0.25f);
  EXPECT_TRUE(zovVector4::Equals(mid.position, {1, -2, 0.5f, 0}));
  Transform start = Transform::Interpolate(a, b, 0.0f);
  EXPECT_TRUE(zovVector4::Equals(start.position, a.position));
  EXPECT_TRUE(zovVector4::IsNearlyEqual(start.rotation.ToVector4(), a.rotation.ToVector4(), 1e-6f));

  EXPECT_TRUE(Transform::IsFinite(t));
  t.rotation.y = NAN;
  EXPECT_FALSE(Transform::IsFinite(t));
  t.SetRotation({0, 0, 0, 1});
  t.SetPosition({0, INFINITY, 0, 0});
  EXPECT_FALSE(Transform::IsFinite(t));
}

TEST(PackedBoneTransformTest, AxisAngle) {
  float angle;
  zovVector4 axis;
  const float s = std::sin(0.6f), c = std::cos(0.6f);  // a rotation by 1.2 about (0, 0.6, 0.8)
  QuaternionToAxisAngle({0, 0.6f * s, 0.8f * s, c}, angle, axis);
  EXPECT_NEAR(angle, 1.2f, 1e-5f);
  EXPECT_TRUE(zovVector4::IsNearlyEqual(axis, {0, 0.6f, 0.8f, 0}, 1e-6f));
  // Negative w: the angle of |w|, the axis as it stands.
  QuaternionToAxisAngle({0, 0.6f * s, 0.8f * s, -c}, angle, axis);
  EXPECT_NEAR(angle, 1.2f, 1e-5f);
  EXPECT_TRUE(zovVector4::IsNearlyEqual(axis, {0, 0.6f, 0.8f, 0}, 1e-6f));
  QuaternionToAxisAngle({0, 0, 0, 1}, angle, axis);
  EXPECT_EQ(angle, 0.0f);
  EXPECT_FALSE(std::isfinite(axis.x));
}

TEST(PackedBoneTransformTest, MatrixHelpers) {
  zovMatrix44 m;
  m.Set16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  zovMatrix44 t = m;
  TransposeMatrix(t);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(t.GetElement(i, j), m.GetElement(j, i));

  struct Case {
    float delta, tolerance;
    bool equal;
  } cases[] = {{0.04f, 0.01f, true}, {0.0399f, 0.01f, true}, {0.0401f, 0.01f, false}, {0.0f, 0.0f, true}};
  for (const Case& c : cases) {
    zovMatrix44 n = m;
    n.row[2].z += c.delta;  // 10 + delta
    EXPECT_EQ(MatricesNearlyEqual(m, n, c.tolerance), c.equal) << c.delta;
  }
  zovMatrix44 nan = m;
  nan.row[1].y = NAN;
  EXPECT_FALSE(MatricesNearlyEqual(m, nan, 100.0f));
  EXPECT_TRUE(MatrixIsFinite(m));
  EXPECT_FALSE(MatrixIsFinite(nan));
}

}  // namespace PackedBoneTransformTestFile
