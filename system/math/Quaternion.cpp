#include "system/math/Quaternion.h"

#include <cmath>

#include "system/math/Matrix.h"

using SimdVector::Value;

namespace {
constexpr float kSmallLength = 0.0005f;
}  // namespace

zovQuaternion& zovQuaternion::Normalize() {
  const Value q = Load();
  _mm_store_ps(&x, _mm_div_ps(q, _mm_sqrt_ps(SimdVector::Dot4(q, q))));
  return *this;
}

void zovQuaternion::Rotate(const zovVector4& v, zovVector4& out) const {
  const Value u = Load();
  const Value p = v.Load();
  const Value w4 = SimdVector::SplatW(u);
  const Value d = SimdVector::Dot3(u, p);
  Value r = _mm_mul_ps(SimdVector::Cross3(u, p), w4);
  r = _mm_add_ps(_mm_mul_ps(u, d), r);
  r = _mm_add_ps(_mm_mul_ps(p, _mm_sub_ps(_mm_mul_ps(w4, w4), HalfSplat().Load())), r);
  SimdVector::Store(_mm_mul_ps(r, TwoXYZ().Load()), out);
}

void zovQuaternion::RotateVector3(const zovVector3& p, zovVector3& out) const {
  zovVector4 r;
  Rotate(zovVector4::FromVector3(p), r);
  out = zovVector3::FromVector4(r);
}

zovQuaternion zovQuaternion::FromAxisAngle(const zovVector4& axis, float a) {
  const float length = zovVector4::Length3(axis);
  if (!(kSmallLength < std::fabs(length))) return Identity();
  const float h = a * 0.5f;
  const float f = Sinf(h) / length;
  return {axis.x * f, axis.y * f, axis.z * f, Cosf(h)};
}

void zovQuaternion::GetAxisAngle(float& angle, zovVector3& axis) const {
  // q and -q are the same rotation: work on the one with w >= 0, so the angle lies in 0..pi
  // and the axis keeps the sense of the rotation.
  const zovQuaternion q = (w < 0.0f) ? zovQuaternion(-x, -y, -z, -w) : *this;
  angle = 2.0f * Acosf(q.w);
  const zovVector3 xyz = {q.x, q.y, q.z};
  if (zovVector4::IsNearlyEqualDefault(q.ToVector4(), zovVector4(0.0f, 0.0f, 0.0f, 1.0f)) ||
      (xyz.x == 0.0f && xyz.y == 0.0f && xyz.z == 0.0f)) {
    axis = {0.0f, 0.0f, 1.0f};
    return;
  }
  axis = xyz;
  axis.Normalize();
}

zovQuaternion zovQuaternion::FromMatrix(const zovMatrix44& m) {
  const auto e = [&m](int i, int j) { return m.GetElement(i, j); };
  const float trace = e(0, 0) + e(1, 1) + e(2, 2);
  if (trace > 0.0f) {
    const float s = Sqrtf(trace + 1.0f);
    const float k = 1.0f / (s + s);
    return {(e(1, 2) - e(2, 1)) * k, (e(2, 0) - e(0, 2)) * k, (e(0, 1) - e(1, 0)) * k, 0.5f * s};
  }
  static constexpr int kNext[3] = {1, 2, 0};
  int i = e(1, 1) > e(0, 0) ? 1 : 0;
  if (e(2, 2) > e(i, i)) i = 2;
  const int j = kNext[i], k = kNext[j];
  const float s = Sqrtf(((e(i, i) - e(j, j)) - e(k, k)) + 1.0f);
  const float f = 1.0f / (s + s);
  float q[4];
  q[i] = 0.5f * s;
  q[j] = (e(j, i) + e(i, j)) * f;
  q[k] = (e(k, i) + e(i, k)) * f;
  q[3] = (e(j, k) - e(k, j)) * f;
  return {q[0], q[1], q[2], q[3]};
}

zovQuaternion zovQuaternion::Slerp(const zovQuaternion& from, const zovQuaternion& to, float t) {
  const Value a = from.Load(), b = to.Load();
  const float d = _mm_cvtss_f32(SimdVector::Dot4(a, b));
  if (d <= -1.0f || d >= 1.0f || std::isnan(d)) return to;
  float theta, wa, wb;
  if (d < 0.0f) {
    theta = Acosf(-d);
    wa = Sinf((1.0f - t) * theta);
    wb = -Sinf(t * theta);
  } else {
    theta = Acosf(d);
    wa = Sinf((1.0f - t) * theta);
    wb = Sinf(t * theta);
  }
  if (std::fabs(theta) <= kSmallLength) return to;
  const float k = 1.0f / Sinf(theta);
  zovQuaternion r(
      _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(wa * k)), _mm_mul_ps(b, _mm_set1_ps(wb * k))));
  r.Normalize();
  return r;
}

zovQuaternion zovQuaternion::FastSlerp(const zovQuaternion& from, const zovQuaternion& to,
                                       float t) {
  const Value a = from.Load(), b = to.Load();
  const float d = _mm_cvtss_f32(SimdVector::Dot4(a, b));
  // The correction depends on the angle of the arc actually blended: when the negated end is
  // taken that arc has cosine -d, so the factor uses |d|. (With the signed value, short arcs
  // through the negated end were bent far off the spherical path.)
  const float cosArc = d < 0.0f ? -d : d;
  // The two constants are single-precision values widened to double.
  const float base = static_cast<float>(1.0 - 0.8227968811988831 * static_cast<double>(cosArc));
  const float square = static_cast<float>(static_cast<double>(base) * base);
  const double k = static_cast<float>(0.5854921936988831 * static_cast<double>(square));
  float tc;
  if (t <= 0.5f) {
    const double td = t;
    tc = static_cast<float>(td * (k * td * (2.0 * td - 3.0) + 1.0 + k));
  } else {
    const double u = static_cast<float>(1.0f - t);
    tc = static_cast<float>(1.0 - u * (k * u * (2.0 * u - 3.0) + 1.0 + k));
  }
  const Value target = d < 0.0f ? _mm_xor_ps(b, _mm_set1_ps(-0.0f)) : b;
  zovQuaternion r(_mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(tc), _mm_sub_ps(target, a))));
  r.Normalize();
  return r;
}

zovQuaternion& zovQuaternion::Multiply(const zovQuaternion& p) {
  const Value q = Load(), pv = p.Load();
  const Value sx = _mm_xor_ps(SimdVector::SplatX(q), _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f));
  const Value sy = _mm_xor_ps(SimdVector::SplatY(q), _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f));
  const Value sz = _mm_xor_ps(SimdVector::SplatZ(q), _mm_setr_ps(-0.0f, 0.0f, 0.0f, -0.0f));
  const Value pWZYX = _mm_shuffle_ps(pv, pv, _MM_SHUFFLE(0, 1, 2, 3));
  const Value pZWXY = _mm_shuffle_ps(pv, pv, _MM_SHUFFLE(1, 0, 3, 2));
  const Value pYXWZ = _mm_shuffle_ps(pv, pv, _MM_SHUFFLE(2, 3, 0, 1));
  Value r = _mm_mul_ps(SimdVector::SplatW(q), pv);
  r = _mm_add_ps(r, _mm_mul_ps(sx, pWZYX));
  r = _mm_add_ps(r, _mm_mul_ps(sy, pZWXY));
  r = _mm_add_ps(r, _mm_mul_ps(sz, pYXWZ));
  _mm_store_ps(&x, r);
  return *this;
}

zovQuaternion& zovQuaternion::Product(zovQuaternion& out, const zovQuaternion& a,
                                      const zovQuaternion& b) {
  const zovQuaternion bCopy = b;  // out may be b
  out = a;
  return out.Multiply(bCopy);
}

zovQuaternion zovQuaternion::Conjugate(const zovQuaternion& q) {
  return zovQuaternion(_mm_xor_ps(q.Load(), _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f)));
}

zovQuaternion zovQuaternion::Inverse(const zovQuaternion& q) {
  const Value v = q.Load();
  return zovQuaternion(
      _mm_div_ps(_mm_xor_ps(v, _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f)), SimdVector::Dot4(v, v)));
}

zovQuaternion zovQuaternion::FromEulerAngles(float yaw, float pitch, float roll) {
  const double c1 = Cosf(yaw * 0.5f), s1 = Sinf(yaw * 0.5f);
  const double c2 = Cosf(pitch * 0.5f), s2 = Sinf(pitch * 0.5f);
  const double c3 = Cosf(roll * 0.5f), s3 = Sinf(roll * 0.5f);
  zovQuaternion q;
  q.x = static_cast<float>(c1 * s2 * c3 + s1 * c2 * s3);
  q.y = static_cast<float>(s1 * c2 * c3 - c1 * s2 * s3);
  q.z = static_cast<float>(c1 * c2 * s3 - s1 * s2 * c3);
  q.w = static_cast<float>(c1 * c2 * c3 + s1 * s2 * s3);
  return q;
}

zovQuaternion zovQuaternion::Exp(const zovVector4& v) {
  const double x = v.x, y = v.y, z = v.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  const double s = std::sin(length), c = std::cos(length);
  if (std::fabs(s) < static_cast<double>(kSmallLength))
    return {v.x, v.y, v.z, static_cast<float>(c)};
  const double f = s / length;
  return {static_cast<float>(x * f), static_cast<float>(y * f), static_cast<float>(z * f),
          static_cast<float>(c)};
}

zovQuaternion zovQuaternion::Log(const zovQuaternion& q) {
  const double w = q.w;
  if (std::fabs(w) < 1.0) {
    const double a = std::acos(w);
    const double s = std::sin(a);
    if (std::fabs(s) >= static_cast<double>(kSmallLength)) {
      const double f = a / s;
      return {static_cast<float>(q.x * f), static_cast<float>(q.y * f),
              static_cast<float>(q.z * f), 0.0f};
    }
  }
  return {q.x, q.y, q.z, 0.0f};
}

zovQuaternion zovQuaternion::SlerpNoFlip(const zovQuaternion& from, const zovQuaternion& to,
                                         float t) {
  const double d = zovVector4::Dot(from.ToVector4(), to.ToVector4());
  const double small = kSmallLength;
  const double td = t;
  if (1.0 + d > small) {
    double wa = 1.0 - td, wb = td;
    if (1.0 - d > small) {
      const double a = std::acos(d);
      const double s = std::sin(a);
      if (s >= small) {
        wa = std::sin((1.0 - td) * a) / s;
        wb = std::sin(td * a) / s;
      }
    }
    return {static_cast<float>(from.x * wa + to.x * wb), static_cast<float>(from.y * wa + to.y * wb),
            static_cast<float>(from.z * wa + to.z * wb), static_cast<float>(from.w * wa + to.w * wb)};
  }
  // Nearly opposite: go through a quaternion perpendicular to from.
  const zovQuaternion p(-from.y, from.x, -from.w, from.z);
  const double halfPi = 1.5707964f;
  const double wa = std::sin((1.0 - td) * halfPi), wb = std::sin(td * halfPi);
  return {static_cast<float>(from.x * wa + p.x * wb), static_cast<float>(from.y * wa + p.y * wb),
          static_cast<float>(from.z * wa + p.z * wb), static_cast<float>(from.w * wa + p.w * wb)};
}

zovQuaternion zovQuaternion::SquadInner(const zovQuaternion& previous,
                                        const zovQuaternion& current, const zovQuaternion& next) {
  const zovQuaternion inv = Inverse(current);
  zovQuaternion toPrevious, toNext;
  Product(toPrevious, inv, previous);
  Product(toNext, inv, next);
  const zovQuaternion a = Log(toPrevious), b = Log(toNext);
  const zovVector4 sum = {static_cast<float>((static_cast<double>(a.x) + b.x) * -0.25),
                          static_cast<float>((static_cast<double>(a.y) + b.y) * -0.25),
                          static_cast<float>((static_cast<double>(a.z) + b.z) * -0.25),
                          static_cast<float>((static_cast<double>(a.w) + b.w) * -0.25)};
  zovQuaternion result;
  Product(result, current, Exp(sum));
  return result;
}

SquadControlBlock zovQuaternion::SquadControlPoints(const zovQuaternion& before,
                                                    const zovQuaternion& start,
                                                    const zovQuaternion& end,
                                                    const zovQuaternion& after) {
  SquadControlBlock block;
  block.start = start;
  block.end = end;
  block.startInner = SquadInner(before, start, end);
  block.endInner = SquadInner(start, end, after);
  return block;
}

zovQuaternion zovQuaternion::Squad(const SquadControlBlock& block, float t) {
  const zovQuaternion p = Slerp(block.start, block.end, t);
  const zovQuaternion q = Slerp(block.startInner, block.endInner, t);
  const float h = static_cast<float>((1.0 - t) * (2.0 * t));
  return SlerpNoFlip(p, q, h);
}

zovVector4 zovVector4::RotateAroundAxis(const zovVector4& v, float angle, const zovVector4& axis) {
  const zovQuaternion q = zovQuaternion::FromAxisAngle(axis, angle);
  zovVector4 out;
  q.Rotate(Normalized(v), out);
  return out;
}
