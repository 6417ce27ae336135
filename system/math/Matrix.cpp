#include "system/math/Matrix.h"

#include "system/math/Quaternion.h"

using SimdVector::Value;

namespace {
inline Value Splat0(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)); }
inline Value Splat1(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)); }
inline Value Splat2(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)); }
inline Value Splat3(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }
}  // namespace

zovMatrix44& zovMatrix44::SetIdentity() {
  row[0] = zovVector4(1.0f, 0.0f, 0.0f, 0.0f);
  row[1] = zovVector4(0.0f, 1.0f, 0.0f, 0.0f);
  row[2] = zovVector4(0.0f, 0.0f, 1.0f, 0.0f);
  row[3] = zovVector4(0.0f, 0.0f, 0.0f, 1.0f);
  return *this;
}

zovMatrix44& zovMatrix44::Set16(float a0, float a1, float a2, float a3, float a4, float a5,
                                float a6, float a7, float a8, float a9, float a10, float a11,
                                float a12, float a13, float a14, float a15) {
  row[0] = zovVector4(a0, a4, a8, a12);
  row[1] = zovVector4(a1, a5, a9, a13);
  row[2] = zovVector4(a2, a6, a10, a14);
  row[3] = zovVector4(a3, a7, a11, a15);
  return *this;
}

zovMatrix44& zovMatrix44::Multiply(const zovMatrix44& b) {
  const Value r0 = row[0].Load(), r1 = row[1].Load(), r2 = row[2].Load(), r3 = row[3].Load();
  Value out[4];
  for (int i = 0; i < 4; ++i) {
    const Value bi = b.row[i].Load();
    Value s = _mm_add_ps(_mm_mul_ps(Splat0(bi), r0), _mm_mul_ps(Splat1(bi), r1));
    s = _mm_add_ps(s, _mm_mul_ps(Splat2(bi), r2));
    out[i] = _mm_add_ps(s, _mm_mul_ps(Splat3(bi), r3));
  }
  // Written only after all four rows are formed, so b may be this matrix.
  for (int i = 0; i < 4; ++i) SimdVector::Store(out[i], row[i]);
  return *this;
}

zovMatrix44& zovMatrix44::MultiplyInto(zovMatrix44& out, const zovMatrix44& a,
                                       const zovMatrix44& b) {
  zovMatrix44 copy = a;
  copy.Multiply(b);
  out = copy;
  return out;
}

zovMatrix44& zovMatrix44::Inverse() {
  // Cramer's rule on the transposed matrix, cofactors built two lanes at a time.
  const Value m0 = row[0].Load(), m1 = row[1].Load(), m2 = row[2].Load(), m3 = row[3].Load();
  Value tmp = SimdVector::PairLow(m0, m1);   // m00 m01 m10 m11
  Value r1 = SimdVector::PairLow(m2, m3);    // m20 m21 m30 m31
  Value r0 = _mm_shuffle_ps(tmp, r1, 0x88);  // column 0
  r1 = _mm_shuffle_ps(r1, tmp, 0xDD);        // column 1, halves swapped
  tmp = SimdVector::PairHigh(m0, m1);        // m02 m03 m12 m13
  Value r3 = SimdVector::PairHigh(m2, m3);   // m22 m23 m32 m33
  Value r2 = _mm_shuffle_ps(tmp, r3, 0x88);  // column 2
  r3 = _mm_shuffle_ps(r3, tmp, 0xDD);        // column 3, halves swapped

  Value minor0, minor1, minor2, minor3;

  tmp = _mm_mul_ps(r2, r3);
  tmp = _mm_shuffle_ps(tmp, tmp, 0xB1);
  minor0 = _mm_mul_ps(r1, tmp);
  minor1 = _mm_mul_ps(r0, tmp);
  tmp = _mm_shuffle_ps(tmp, tmp, 0x4E);
  minor0 = _mm_sub_ps(_mm_mul_ps(r1, tmp), minor0);
  minor1 = _mm_sub_ps(_mm_mul_ps(r0, tmp), minor1);
  minor1 = _mm_shuffle_ps(minor1, minor1, 0x4E);

  tmp = _mm_mul_ps(r1, r2);
  tmp = _mm_shuffle_ps(tmp, tmp, 0xB1);
  minor0 = _mm_add_ps(_mm_mul_ps(r3, tmp), minor0);
  minor3 = _mm_mul_ps(r0, tmp);
  tmp = _mm_shuffle_ps(tmp, tmp, 0x4E);
  minor0 = _mm_sub_ps(minor0, _mm_mul_ps(r3, tmp));
  minor3 = _mm_sub_ps(_mm_mul_ps(r0, tmp), minor3);
  minor3 = _mm_shuffle_ps(minor3, minor3, 0x4E);

  tmp = _mm_mul_ps(_mm_shuffle_ps(r1, r1, 0x4E), r3);
  tmp = _mm_shuffle_ps(tmp, tmp, 0xB1);
  r2 = _mm_shuffle_ps(r2, r2, 0x4E);
  minor0 = _mm_add_ps(_mm_mul_ps(r2, tmp), minor0);
  minor2 = _mm_mul_ps(r0, tmp);
  tmp = _mm_shuffle_ps(tmp, tmp, 0x4E);
  minor0 = _mm_sub_ps(minor0, _mm_mul_ps(r2, tmp));
  minor2 = _mm_sub_ps(_mm_mul_ps(r0, tmp), minor2);
  minor2 = _mm_shuffle_ps(minor2, minor2, 0x4E);

  tmp = _mm_mul_ps(r0, r1);
  tmp = _mm_shuffle_ps(tmp, tmp, 0xB1);
  minor2 = _mm_add_ps(_mm_mul_ps(r3, tmp), minor2);
  minor3 = _mm_sub_ps(_mm_mul_ps(r2, tmp), minor3);
  tmp = _mm_shuffle_ps(tmp, tmp, 0x4E);
  minor2 = _mm_sub_ps(_mm_mul_ps(r3, tmp), minor2);
  minor3 = _mm_sub_ps(minor3, _mm_mul_ps(r2, tmp));

  tmp = _mm_mul_ps(r0, r3);
  tmp = _mm_shuffle_ps(tmp, tmp, 0xB1);
  minor1 = _mm_sub_ps(minor1, _mm_mul_ps(r2, tmp));
  minor2 = _mm_add_ps(_mm_mul_ps(r1, tmp), minor2);
  tmp = _mm_shuffle_ps(tmp, tmp, 0x4E);
  minor1 = _mm_add_ps(_mm_mul_ps(r2, tmp), minor1);
  minor2 = _mm_sub_ps(minor2, _mm_mul_ps(r1, tmp));

  tmp = _mm_mul_ps(r0, r2);
  tmp = _mm_shuffle_ps(tmp, tmp, 0xB1);
  minor1 = _mm_add_ps(_mm_mul_ps(r3, tmp), minor1);
  minor3 = _mm_sub_ps(minor3, _mm_mul_ps(r1, tmp));
  tmp = _mm_shuffle_ps(tmp, tmp, 0x4E);
  minor1 = _mm_sub_ps(minor1, _mm_mul_ps(r3, tmp));
  minor3 = _mm_add_ps(_mm_mul_ps(r1, tmp), minor3);

  Value det = _mm_mul_ps(r0, minor0);
  det = _mm_add_ps(_mm_shuffle_ps(det, det, 0x4E), det);
  det = _mm_add_ss(_mm_shuffle_ps(det, det, 0xB1), det);
  // A true division instead of the reciprocal estimate: the estimate differs between
  // processor makers, and inverses must be the same on every machine.
  det = _mm_div_ss(_mm_set_ss(1.0f), det);
  det = _mm_shuffle_ps(det, det, 0x00);

  SimdVector::Store(_mm_mul_ps(det, minor0), row[0]);
  SimdVector::Store(_mm_mul_ps(det, minor1), row[1]);
  SimdVector::Store(_mm_mul_ps(det, minor2), row[2]);
  SimdVector::Store(_mm_mul_ps(det, minor3), row[3]);
  return *this;
}

zovMatrix44& zovMatrix44::InvertInto(zovMatrix44& out, const zovMatrix44& m) {
  zovMatrix44 copy = m;
  copy.Inverse();
  out = copy;
  return out;
}

zovMatrix44& zovMatrix44::InvertRigid() {
  const zovVector4& r0 = row[0];
  const zovVector4& r1 = row[1];
  const zovVector4& r2 = row[2];
  const zovVector4& t = row[3];
  const auto negDot = [&t](const zovVector4& r) {
    const double d = (static_cast<double>(t.x) * r.x + static_cast<double>(t.y) * r.y) +
                     static_cast<double>(t.z) * r.z;
    return static_cast<float>(-d);
  };
  zovMatrix44 inv;
  inv.row[0] = zovVector4(r0.x, r1.x, r2.x, 0.0f);
  inv.row[1] = zovVector4(r0.y, r1.y, r2.y, 0.0f);
  inv.row[2] = zovVector4(r0.z, r1.z, r2.z, 0.0f);
  inv.row[3] = zovVector4(negDot(r0), negDot(r1), negDot(r2), 1.0f);
  *this = inv;
  return *this;
}

void zovMatrix44::Transform4(const zovVector4& v, zovVector4& out) const {
  const Value p = v.Load();
  Value s = _mm_add_ps(_mm_mul_ps(Splat2(p), row[2].Load()), _mm_mul_ps(Splat3(p), row[3].Load()));
  s = _mm_add_ps(_mm_mul_ps(Splat1(p), row[1].Load()), s);
  SimdVector::Store(_mm_add_ps(_mm_mul_ps(Splat0(p), row[0].Load()), s), out);
}

void zovMatrix44::TransformPointEx(const float* p, const zovVector4& wsrc, zovVector4& out) const {
  const Value v = _mm_loadu_ps(p);
  Value s = _mm_add_ps(_mm_mul_ps(Splat2(v), row[2].Load()), row[3].Load());
  s = _mm_add_ps(_mm_mul_ps(Splat1(v), row[1].Load()), s);
  s = _mm_add_ps(_mm_mul_ps(Splat0(v), row[0].Load()), s);
  const Value mask = SimdVector::MaskBits(~0u, ~0u, ~0u, 0u);
  SimdVector::Store(_mm_or_ps(_mm_and_ps(mask, s), _mm_andnot_ps(mask, wsrc.Load())), out);
}

void zovMatrix44::TransformPoint(const float* p, zovVector4& out) const {
  const zovVector4 zero = zovVector4::Zero();
  TransformPointEx(p, zero, out);
}

void zovMatrix44::TransformPoint3(const zovVector3& p, zovVector3& out) const {
  const double x = p.x, y = p.y, z = p.z;
  float result[3];
  for (int j = 0; j < 3; ++j) {
    const double r0 = (&row[0].x)[j], r1 = (&row[1].x)[j], r2 = (&row[2].x)[j],
                 r3 = (&row[3].x)[j];
    result[j] = static_cast<float>(((r1 * y + r0 * x) + r2 * z) + r3);
  }
  out.x = result[0], out.y = result[1], out.z = result[2];
}

void zovMatrix44::Rotate3(const zovVector4& v, zovVector4& out) const {
  const Value p = v.Load();
  Value s = _mm_add_ps(_mm_mul_ps(Splat1(p), row[1].Load()), _mm_mul_ps(Splat2(p), row[2].Load()));
  SimdVector::Store(_mm_add_ps(_mm_mul_ps(Splat0(p), row[0].Load()), s), out);
}

void zovMatrix44::GetOrigin(zovVector4& out) const {
  const zovVector4 zero = zovVector4::Zero();
  TransformPointEx(zero, zero, out);
}

zovMatrix44 zovMatrix44::FromQuaternion(const zovQuaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  zovMatrix44 m;
  m.row[0] = zovVector4(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z),
                        2.0f * (x * z - w * y), 0.0f);
  m.row[1] = zovVector4(2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z),
                        2.0f * (y * z + w * x), 0.0f);
  m.row[2] = zovVector4(2.0f * (x * z + w * y), 2.0f * (y * z - w * x),
                        1.0f - 2.0f * (x * x + y * y), 0.0f);
  m.row[3] = zovVector4(0.0f, 0.0f, 0.0f, 1.0f);
  return m;
}

zovMatrix44 zovMatrix44::FromAxisAngle(const zovVector4& axis, float a) {
  const float c = Cosf(a), s = Sinf(a);
  const float omc = 1.0f - c;
  const float n[3] = {axis.x, axis.y, axis.z};
  // e(i, j): the skew part that carries the sine.
  const float e[3][3] = {{0.0f, axis.z, -axis.y}, {-axis.z, 0.0f, axis.x}, {axis.y, -axis.x, 0.0f}};
  zovMatrix44 m;
  for (int i = 0; i < 3; ++i) {
    float r[3];
    for (int j = 0; j < 3; ++j) {
      const float delta = (i == j) ? 1.0f : 0.0f;
      r[j] = (n[i] * n[j] * omc + c * delta) + s * e[i][j];
    }
    m.row[i] = zovVector4(r[0], r[1], r[2], axis.w);
  }
  m.row[3] = zovVector4(0.0f, 0.0f, 0.0f, 1.0f);
  return m;
}

zovMatrix44& zovMatrix44::SetRotationZ(float a) {
  const float c = Cosf(a), s = Sinf(a);
  row[0] = zovVector4(c, s, 0.0f, 0.0f);
  row[1] = zovVector4(-s, c, 0.0f, 0.0f);
  row[2] = zovVector4(0.0f, 0.0f, 1.0f, 0.0f);
  row[3] = zovVector4(0.0f, 0.0f, 0.0f, 1.0f);
  return *this;
}

zovMatrix44& zovMatrix44::Orthonormalize() {
  const zovVector4 y = zovVector4::Normalized(row[1]);
  const zovVector4 x = zovVector4::Normalized(zovVector4::Cross3(y, row[2]));
  const zovVector4 z = zovVector4::Normalized(zovVector4::Cross3(x, y));
  row[0] = x;
  row[1] = y;
  row[2] = z;
  row[3].w = 1.0f;
  return *this;
}

bool zovMatrix44::NotEquals(const zovMatrix44& a, const zovMatrix44& b) {
  Value diff = _mm_setzero_ps();
  for (int i = 0; i < 4; ++i) diff = _mm_or_ps(diff, _mm_cmpneq_ps(a.row[i].Load(), b.row[i].Load()));
  return _mm_movemask_ps(diff) != 0;
}
