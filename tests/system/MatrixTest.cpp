#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "system/math/Matrix.h"
#include "system/math/Quaternion.h"
#include "tests/system/MathTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MatrixTestFile {

zovMatrix44 Translation(float x, float y, float z) {
  zovMatrix44 m;
  m.SetIdentity().SetTranslation(zovVector4(x, y, z, 0));
  return m;
}

// Rows whose products cancel unless the terms are added in the documented order.
zovMatrix44 CancellingRows() {
  zovMatrix44 m;
  m.SetRows(zovVector4(1e8f, 0, 0, 0), zovVector4(1, 0, 0, 0), zovVector4(-1e8f, 0, 0, 0),
            zovVector4(1, 0, 0, 0));
  return m;
}

const float kHalfPi = 1.57079637f;

TEST(MatrixTest, LayoutAccessors) {
  zovMatrix44 m;
  m.Set16(1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1);
  ExpectBits(m.GetRow(3), 5, 6, 7, 1);
  ExpectBits(m.GetRow(0), 1, 0, 0, 0);
  m.Set16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m.GetElement(k % 4, k / 4), float(k)) << k;

  ExpectBits(m.GetTranslation(), 3, 7, 11, 0);
  ExpectBits(m.GetTranslationRow(), 3, 7, 11, 15);
  m.SetTranslation(zovVector4(1, 2, 3, 9));
  ExpectBits(m.GetRow(3), 1, 2, 3, 1);
  m.AddTranslation(zovVector4(1, 1, 1, 9));
  ExpectBits(m.GetRow(3), 2, 3, 4, 1);
  m.SetRow(1, zovVector4(7, 7, 7, 7));
  ExpectBits(m.GetRow(1), 7, 7, 7, 7);

  zovMatrix44 same = m;
  EXPECT_FALSE(zovMatrix44::NotEquals(m, same));
  same.row[2].z = -same.row[2].z;
  EXPECT_TRUE(zovMatrix44::NotEquals(m, same));
  // +0 and -0 are equal; a NaN lane is always different.
  zovMatrix44 z1, z2;
  z1.SetRows(zovVector4::Zero(), zovVector4::Zero(), zovVector4::Zero(), zovVector4::Zero());
  z2 = z1;
  z2.row[1].y = -0.0f;
  EXPECT_FALSE(zovMatrix44::NotEquals(z1, z2));
  z2.row[3].w = std::nanf("");
  EXPECT_TRUE(zovMatrix44::NotEquals(z2, z2));
}

TEST(MatrixTest, MultiplyAppliesTheArgumentFirst) {
  zovMatrix44 m;
  m.SetRotationZ(kHalfPi);
  m.Multiply(Translation(1, 2, 3));
  // The translation is rotated by the old transform.
  ExpectNear(m.GetRow(3), -2, 1, 3, 1);

  // v * (b * a) == (v * b) * a.
  zovMatrix44 a, b;
  a.Set16(1, 2, 0, 1, 0, 1, 3, 2, 4, 0, 1, 3, 0, 0, 0, 1);
  b.Set16(2, 0, 1, 0, 1, 1, 0, 5, 0, 3, 1, 1, 0, 0, 0, 1);
  zovMatrix44 ba;
  zovMatrix44::MultiplyInto(ba, a, b);
  const zovVector4 v(1, -2, 3, 1);
  zovVector4 direct, viaB, viaBA;
  ba.Transform4(v, direct);
  b.Transform4(v, viaB);
  a.Transform4(viaB, viaBA);
  ExpectBits(direct, viaBA.x, viaBA.y, viaBA.z, viaBA.w);

  // b may be the object itself; MultiplyInto may write over an input.
  zovMatrix44 sq = a, expected;
  zovMatrix44::MultiplyInto(expected, a, a);
  sq.Multiply(sq);
  EXPECT_FALSE(zovMatrix44::NotEquals(sq, expected));
  zovMatrix44 inPlace = a;
  zovMatrix44::MultiplyInto(inPlace, inPlace, b);
  EXPECT_FALSE(zovMatrix44::NotEquals(inPlace, ba));
}

TEST(MatrixTest, ProductAndTransformsKeepTheirSummationOrder) {
  const zovMatrix44 rows = CancellingRows();
  zovMatrix44 m = rows;
  zovMatrix44 b;
  b.SetRows(zovVector4(1, 1, 1, 1), zovVector4(1, 1, 1, 1), zovVector4(1, 1, 1, 1),
            zovVector4(1, 1, 1, 1));
  m.Multiply(b);
  // ((x-term + y-term) + z-term) + w-term.
  EXPECT_EQ(m.GetElement(0, 0), 1.0f);

  zovVector4 out;
  // v.x*row0 + (v.y*row1 + (v.z*row2 + v.w*row3)).
  rows.Transform4(zovVector4(1, 1, 1, 1), out);
  EXPECT_EQ(out.x, 0.0f);
  // p.x*row0 + (p.y*row1 + (p.z*row2 + row3)), w from the selector (0 for TransformPoint).
  rows.TransformPoint(zovVector4(1, 1, 1, 9), out);
  ExpectBits(out, 0.0f, 0.0f, 0.0f, 0.0f);
  rows.TransformPointEx(zovVector4(1, 1, 1, 9), zovVector4(5, 5, 5, 42), out);
  EXPECT_EQ(out.w, 42.0f);
  // v.x*row0 + (v.y*row1 + v.z*row2): 1e8 + (1 - 1e8) loses the 1.
  rows.Rotate3(zovVector4(1, 1, 1, 1), out);
  EXPECT_EQ(out.x, 0.0f);
  // Three floats, summed in double: ((r1*y + r0*x) + r2*z) + r3 keeps both ones.
  zovVector3 p3;
  rows.TransformPoint3({1, 1, 1}, p3);
  EXPECT_EQ(p3.x, 2.0f);
}

TEST(MatrixTest, PointTransforms) {
  zovMatrix44 m;
  m.SetRotationZ(kHalfPi).SetTranslation(zovVector4(10, 20, 30, 0));
  zovVector4 out;
  m.TransformPoint(zovVector4(1, 2, 3, 9), out);
  ExpectNear(out, 8, 21, 33, 0);
  EXPECT_EQ(Bits(out.w), 0u);
  // The input may be the output.
  zovVector4 io(1, 2, 3, 9);
  m.TransformPoint(io, io);
  ExpectBits(io, out.x, out.y, out.z, out.w);
  // Unaligned source.
  alignas(16) float raw[5] = {0, 1, 2, 3, 9};
  m.TransformPoint(raw + 1, io);
  ExpectBits(io, out.x, out.y, out.z, out.w);

  m.Transform4(zovVector4(1, 2, 3, 0), out);  // a direction: no translation
  ExpectNear(out, -2, 1, 3, 0);
  m.Rotate3(zovVector4(1, 2, 3, 1), out);
  ExpectNear(out, -2, 1, 3, 0);
  m.GetOrigin(out);
  ExpectBits(out, 10, 20, 30, 0);
  zovVector3 p3;
  m.TransformPoint3({1, 2, 3}, p3);
  EXPECT_NEAR(p3.x, 8.0f, 1e-6f);
  EXPECT_NEAR(p3.y, 21.0f, 1e-6f);
  EXPECT_NEAR(p3.z, 33.0f, 1e-6f);
}

// Double-precision Gauss-Jordan inverse as a reference.
bool ReferenceInverse(const zovMatrix44& m, double out[4][4]) {
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = m.GetElement(i, j), a[i][j + 4] = (i == j);
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (a[pivot][c] == 0.0) return false;
    for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
    const double d = a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = a[i][j + 4];
  return true;
}

TEST(MatrixTest, GeneralInverseMatchesReference) {
  const float cases[][16] = {
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
      {2, 0, 0, 5, 0, 4, 0, -6, 0, 0, 0.5f, 7, 0, 0, 0, 1},
      {1, 2, 0, 1, 0, 1, 3, 2, 4, 0, 1, 3, 0.5f, 0, 0, 1},
      {3, -1, 2, 0.25f, 1, 4, -2, 1, 0, 2, 5, -3, 1, 1, 1, 2},
      {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0},  // zero diagonal: no pivoting needed
  };
  for (const auto& c : cases) {
    zovMatrix44 m;
    m.Set16(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12],
            c[13], c[14], c[15]);
    double ref[4][4];
    ASSERT_TRUE(ReferenceInverse(m, ref));
    zovMatrix44 inv;
    zovMatrix44::InvertInto(inv, m);
    zovMatrix44 inPlace = m;
    inPlace.Inverse();
    EXPECT_FALSE(zovMatrix44::NotEquals(inv, inPlace));
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(inv.GetElement(i, j), ref[i][j], 1e-5 * (1 + std::fabs(ref[i][j])))
            << i << "," << j;
    zovMatrix44 product = m;
    product.Multiply(inv);
    for (int i = 0; i < 4; ++i)
      ExpectNear(product.GetRow(i), i == 0, i == 1, i == 2, i == 3, 1e-5f);
  }
}

TEST(MatrixTest, SingularInverseGivesNonFiniteElements) {
  zovMatrix44 m;
  m.Set16(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 1, 1);  // two proportional columns
  m.Inverse();
  bool allFinite = true;
  for (int i = 0; i < 4; ++i) allFinite = allFinite && zovVector4::IsFinite(m.GetRow(i));
  EXPECT_FALSE(allFinite);
}

TEST(MatrixTest, RigidInverse) {
  zovMatrix44 m = zovMatrix44::FromAxisAngle(zovVector4(0.6f, 0.0f, 0.8f, 0.0f), 0.7f);
  m.SetTranslation(zovVector4(3, -4, 5, 0));
  zovMatrix44 inv = m;
  inv.InvertRigid();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(inv.GetElement(i, 3), 0.0f);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(inv.GetElement(i, j), m.GetElement(j, i));
  }
  EXPECT_EQ(inv.GetElement(3, 3), 1.0f);
  zovMatrix44 product = m;
  product.Multiply(inv);
  for (int i = 0; i < 4; ++i) ExpectNear(product.GetRow(i), i == 0, i == 1, i == 2, i == 3, 1e-5f);

  // The translation's dot products are summed in double: (1e8*1 + 1*1) + (-1e8)*1 = 1.
  zovMatrix44 sums;
  sums.SetRows(zovVector4(1, 1, 1, 0), zovVector4(0, 1, 0, 0), zovVector4(0, 0, 1, 0),
               zovVector4(1e8f, 1, -1e8f, 1));
  sums.InvertRigid();
  EXPECT_EQ(sums.GetElement(3, 0), -1.0f);
}

TEST(MatrixTest, RotationConstructors) {
  // Not normalised first: (1, 2, 3, 4) gives row 0 = (-25, 28, -10, 0).
  const zovMatrix44 q = zovMatrix44::FromQuaternion(zovQuaternion(1, 2, 3, 4));
  ExpectBits(q.GetRow(0), -25, 28, -10, 0);
  ExpectBits(q.GetRow(1), -20, -19, 20, 0);
  ExpectBits(q.GetRow(2), 22, 4, -9, 0);
  ExpectBits(q.GetRow(3), 0, 0, 0, 1);

  // The axis is not normalised: lane z of row 2 is c + 4(1 - c).
  const float a = 0.9f, c = Cosf(a);
  const zovMatrix44 scaled = zovMatrix44::FromAxisAngle(zovVector4(0, 0, 2, 0), a);
  EXPECT_EQ(scaled.GetElement(2, 2), 2.0f * 2.0f * (1.0f - c) + c);
  ExpectBits(scaled.GetRow(3), 0, 0, 0, 1);
  // The axis's w lane goes to lane w of rows 0 to 2.
  const zovMatrix44 withW = zovMatrix44::FromAxisAngle(zovVector4(0, 0, 1, 3), a);
  EXPECT_EQ(withW.GetElement(1, 3), 3.0f);

  // SetRotationZ, FromAxisAngle and FromQuaternion agree, and turn x toward y.
  zovMatrix44 rz;
  rz.SetRotationZ(a);
  const zovMatrix44 fromAxis = zovMatrix44::FromAxisAngle(zovVector4::UnitZ(), a);
  const zovMatrix44 fromQuat =
      zovMatrix44::FromQuaternion(zovQuaternion::FromAxisAngle(zovVector4::UnitZ(), a));
  for (int i = 0; i < 4; ++i) {
    ExpectNear(fromAxis.GetRow(i), rz.row[i].x, rz.row[i].y, rz.row[i].z, rz.row[i].w);
    ExpectNear(fromQuat.GetRow(i), rz.row[i].x, rz.row[i].y, rz.row[i].z, rz.row[i].w);
  }
  ExpectBits(rz.GetRow(0), c, Sinf(a), 0, 0);
  zovMatrix44 quarter;
  quarter.SetRotationZ(kHalfPi);
  zovVector4 out;
  quarter.Rotate3(zovVector4::UnitX(), out);
  ExpectNear(out, 0, 1, 0, 0);

  // A general axis: the same rotation from the axis-angle matrix and from the quaternion.
  const zovVector4 axis = zovVector4::Normalized(zovVector4(1, -2, 2, 0));
  const zovMatrix44 ma = zovMatrix44::FromAxisAngle(axis, 2.0f);
  const zovMatrix44 mq = zovMatrix44::FromQuaternion(zovQuaternion::FromAxisAngle(axis, 2.0f));
  for (int i = 0; i < 4; ++i)
    ExpectNear(ma.GetRow(i), mq.row[i].x, mq.row[i].y, mq.row[i].z, mq.row[i].w);
}

TEST(MatrixTest, OrthonormalizeKeepsRowOneDirection) {
  zovMatrix44 m;
  m.SetRows(zovVector4(5, 5, 5, 5), zovVector4(0, 2, 0, 0), zovVector4(0, 0, 3, 0),
            zovVector4(1, 2, 3, 4));
  m.Orthonormalize();
  ExpectBits(m.GetRow(0), 1, 0, 0, 0);
  ExpectBits(m.GetRow(1), 0, 1, 0, 0);
  ExpectBits(m.GetRow(2), 0, 0, 1, 0);
  ExpectBits(m.GetRow(3), 1, 2, 3, 1);

  // A skewed, scaled frame comes back right-handed and orthonormal with row 1's direction.
  zovMatrix44 s;
  s.SetRows(zovVector4(2, 0.3f, 0.1f, 0), zovVector4(0.2f, 3, -0.4f, 0),
            zovVector4(0.1f, 0.5f, 4, 0), zovVector4(0, 0, 0, 1));
  const zovVector4 dir = zovVector4::Normalized(s.GetRow(1));
  s.Orthonormalize();
  ExpectBits(s.GetRow(1), dir.x, dir.y, dir.z, dir.w);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(zovVector4::Length(s.GetRow(i)), 1.0f, 1e-6f);
    for (int j = i + 1; j < 3; ++j)
      EXPECT_NEAR(zovVector4::Dot(s.GetRow(i), s.GetRow(j)), 0.0f, 1e-6f);
  }
  const zovVector4 z = zovVector4::Cross3(s.GetRow(0), s.GetRow(1));
  ExpectNear(z, s.row[2].x, s.row[2].y, s.row[2].z, 0.0f);
}

}  // namespace MatrixTestFile
