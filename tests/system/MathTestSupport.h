#pragma once
// Expectations shared by the math tests: exact bit patterns and tolerance comparisons that print
// both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "system/math/Quaternion.h"
#include "system/math/Vector.h"

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

inline void ExpectBits(const zovVector4& v, float x, float y, float z, float w) {
  EXPECT_EQ(Bits(v.x), Bits(x)) << v.x << " vs " << x;
  EXPECT_EQ(Bits(v.y), Bits(y)) << v.y << " vs " << y;
  EXPECT_EQ(Bits(v.z), Bits(z)) << v.z << " vs " << z;
  EXPECT_EQ(Bits(v.w), Bits(w)) << v.w << " vs " << w;
}

inline void ExpectNear(const zovVector4& v, float x, float y, float z, float w, float tolerance = 1e-6f) {
  EXPECT_TRUE(zovVector4::IsWithinTolerance(v, zovVector4(x, y, z, w), tolerance))
      << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ") vs (" << x << ", " << y << ", " << z
      << ", " << w << ")";
}

inline void ExpectNear(const zovQuaternion& a, const zovQuaternion& b, float tolerance = 1e-6f) {
  EXPECT_TRUE(zovVector4::IsWithinTolerance(a.ToVector4(), b.ToVector4(), tolerance))
      << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", " << b.y << ", " << b.z
      << ", " << b.w << ")";
}
