// Vector, matrix and quaternion operations against glm and Eigen: time per operation over
// arrays of inputs, and for the rotation interpolators the largest deviation from an exact
// (double-precision) spherical interpolation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "system/math/Matrix.h"
#include "system/math/Quaternion.h"

#if GLS_HAVE_GLM
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#endif
#if GLS_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

namespace {

constexpr int kCount = 1024;

struct Lcg {
  uint32_t state = 12345u;
  float Next() {  // in [-1, 1)
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

struct Inputs {
  std::vector<zovVector4> a, b;
  std::vector<zovMatrix44> m, n;
  std::vector<zovQuaternion> q, r;
  std::vector<float> t;

  Inputs() : a(kCount), b(kCount), m(kCount), n(kCount), q(kCount), r(kCount), t(kCount) {
    Lcg rng;
    for (int i = 0; i < kCount; ++i) {
      a[i] = zovVector4(rng.Next(), rng.Next(), rng.Next(), rng.Next());
      b[i] = zovVector4(rng.Next(), rng.Next(), rng.Next(), rng.Next());
      for (zovMatrix44* mat : {&m[i], &n[i]}) {
        const zovVector4 axis = zovVector4::Normalized(zovVector4(rng.Next(), rng.Next(), 1.5f, 0));
        *mat = zovMatrix44::FromAxisAngle(axis, 3.0f * rng.Next());
        mat->SetTranslation(zovVector4(rng.Next(), rng.Next(), rng.Next(), 0));
        mat->row[0].x += 0.25f;  // not rigid: a general inverse has work to do
      }
      // Pairs up to about 100 degrees apart, the range animation blends live in.
      const zovVector4 axis = zovVector4::Normalized(zovVector4(rng.Next(), rng.Next(), rng.Next() + 2, 0));
      q[i] = zovQuaternion::FromAxisAngle(axis, 3.0f * rng.Next());
      zovQuaternion step = zovQuaternion::FromAxisAngle(
          zovVector4::Normalized(zovVector4(rng.Next() + 2, rng.Next(), rng.Next(), 0)),
          0.9f * (rng.Next() + 1.0f));
      zovQuaternion::Product(r[i], q[i], step);
      t[i] = 0.5f * (rng.Next() + 1.0f);
    }
  }
};

const Inputs& Data() {
  static const Inputs inputs;
  return inputs;
}

void PerOp(benchmark::State& state) {
  state.counters["ns_per_op"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCount,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Exact slerp in double precision along the shorter arc.
void ReferenceSlerp(const zovQuaternion& a, const zovQuaternion& b, double t, double out[4]) {
  const double qa[4] = {a.x, a.y, a.z, a.w};
  double qb[4] = {b.x, b.y, b.z, b.w};
  double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  if (d < 0) {
    for (double& v : qb) v = -v;
    d = -d;
  }
  const double theta = std::acos(std::fmin(d, 1.0));
  const double s = std::sin(theta);
  const double wa = s > 1e-12 ? std::sin((1 - t) * theta) / s : 1 - t;
  const double wb = s > 1e-12 ? std::sin(t * theta) / s : t;
  double len = 0;
  for (int i = 0; i < 4; ++i) out[i] = wa * qa[i] + wb * qb[i], len += out[i] * out[i];
  for (int i = 0; i < 4; ++i) out[i] /= std::sqrt(len);
}

// Largest component error over the inputs, with the sign chosen per result.
template <typename Fn>
double MaxError(Fn&& interpolate) {
  const Inputs& in = Data();
  double worst = 0;
  for (int i = 0; i < kCount; ++i) {
    for (double t = 0; t <= 1.0; t += 0.125) {
      float got[4];
      interpolate(i, static_cast<float>(t), got);
      double ref[4];
      ReferenceSlerp(in.q[i], in.r[i], t, ref);
      double plus = 0, minus = 0;
      for (int k = 0; k < 4; ++k) {
        plus = std::fmax(plus, std::fabs(got[k] - ref[k]));
        minus = std::fmax(minus, std::fabs(got[k] + ref[k]));
      }
      worst = std::fmax(worst, std::fmin(plus, minus));
    }
  }
  return worst;
}

// ---- engine ----

void BM_ZovVector4Dot(benchmark::State& state) {
  const Inputs& in = Data();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kCount; ++i) sum += zovVector4::Dot(in.a[i], in.b[i]);
    benchmark::DoNotOptimize(sum);
  }
  PerOp(state);
}
BENCHMARK(BM_ZovVector4Dot);

void BM_ZovVector4Normalize(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovVector4> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = zovVector4::Normalized(in.a[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_ZovVector4Normalize);

void BM_ZovVector4Cross3(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovVector4> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = zovVector4::Cross3(in.a[i], in.b[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_ZovVector4Cross3);

void BM_ZovMatrixMultiply(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovMatrix44> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) zovMatrix44::MultiplyInto(out[i], in.m[i], in.n[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_ZovMatrixMultiply);

void BM_ZovMatrixInverse(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovMatrix44> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) zovMatrix44::InvertInto(out[i], in.m[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_ZovMatrixInverse);

void BM_ZovMatrixInvertRigid(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovMatrix44> out(in.n);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i].InvertRigid();
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_ZovMatrixInvertRigid);

void BM_ZovQuaternionRotate(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovVector4> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) in.q[i].Rotate(in.a[i], out[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_ZovQuaternionRotate);

void BM_ZovSlerp(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovQuaternion> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = zovQuaternion::Slerp(in.q[i], in.r[i], in.t[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
  state.counters["max_err"] = MaxError([&in](int i, float t, float* o) {
    const zovQuaternion q = zovQuaternion::Slerp(in.q[i], in.r[i], t);
    o[0] = q.x, o[1] = q.y, o[2] = q.z, o[3] = q.w;
  });
}
BENCHMARK(BM_ZovSlerp);

void BM_ZovFastSlerp(benchmark::State& state) {
  const Inputs& in = Data();
  std::vector<zovQuaternion> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = zovQuaternion::FastSlerp(in.q[i], in.r[i], in.t[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
  state.counters["max_err"] = MaxError([&in](int i, float t, float* o) {
    const zovQuaternion q = zovQuaternion::FastSlerp(in.q[i], in.r[i], t);
    o[0] = q.x, o[1] = q.y, o[2] = q.z, o[3] = q.w;
  });
}
BENCHMARK(BM_ZovFastSlerp);

// ---- glm ----
#if GLS_HAVE_GLM
glm::vec4 ToGlm(const zovVector4& v) { return {v.x, v.y, v.z, v.w}; }
glm::quat ToGlm(const zovQuaternion& q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::mat4 ToGlm(const zovMatrix44& m) {
  glm::mat4 g;
  for (int i = 0; i < 4; ++i) g[i] = ToGlm(m.row[i]);
  return g;
}

struct GlmInputs {
  std::vector<glm::vec4> a, b;
  std::vector<glm::mat4> m, n;
  std::vector<glm::quat> q, r;
  GlmInputs() {
    const Inputs& in = Data();
    for (int i = 0; i < kCount; ++i) {
      a.push_back(ToGlm(in.a[i])), b.push_back(ToGlm(in.b[i]));
      m.push_back(ToGlm(in.m[i])), n.push_back(ToGlm(in.n[i]));
      q.push_back(ToGlm(in.q[i])), r.push_back(ToGlm(in.r[i]));
    }
  }
};
const GlmInputs& GlmData() {
  static const GlmInputs inputs;
  return inputs;
}

void BM_GlmVec4Dot(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kCount; ++i) sum += glm::dot(in.a[i], in.b[i]);
    benchmark::DoNotOptimize(sum);
  }
  PerOp(state);
}
BENCHMARK(BM_GlmVec4Dot);

void BM_GlmVec4Normalize(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  std::vector<glm::vec4> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = glm::normalize(in.a[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_GlmVec4Normalize);

void BM_GlmVec3Cross(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  std::vector<glm::vec3> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = glm::cross(glm::vec3(in.a[i]), glm::vec3(in.b[i]));
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_GlmVec3Cross);

void BM_GlmMat4Multiply(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  std::vector<glm::mat4> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.m[i] * in.n[i];
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_GlmMat4Multiply);

void BM_GlmMat4Inverse(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  std::vector<glm::mat4> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = glm::inverse(in.m[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_GlmMat4Inverse);

void BM_GlmQuatRotate(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  std::vector<glm::vec3> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.q[i] * glm::vec3(in.a[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_GlmQuatRotate);

void BM_GlmSlerp(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  const Inputs& base = Data();
  std::vector<glm::quat> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = glm::slerp(in.q[i], in.r[i], base.t[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
  state.counters["max_err"] = MaxError([&in](int i, float t, float* o) {
    const glm::quat q = glm::slerp(in.q[i], in.r[i], t);
    o[0] = q.x, o[1] = q.y, o[2] = q.z, o[3] = q.w;
  });
}
BENCHMARK(BM_GlmSlerp);

// Normalised linear blend on the shorter arc: the usual cheap stand-in for slerp.
glm::quat GlmNlerp(const glm::quat& a, const glm::quat& b, float t) {
  const glm::quat target = glm::dot(a, b) < 0.0f ? -b : b;
  return glm::normalize(a * (1.0f - t) + target * t);
}

void BM_GlmNlerp(benchmark::State& state) {
  const GlmInputs& in = GlmData();
  const Inputs& base = Data();
  std::vector<glm::quat> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = GlmNlerp(in.q[i], in.r[i], base.t[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
  state.counters["max_err"] = MaxError([&in](int i, float t, float* o) {
    const glm::quat q = GlmNlerp(in.q[i], in.r[i], t);
    o[0] = q.x, o[1] = q.y, o[2] = q.z, o[3] = q.w;
  });
}
BENCHMARK(BM_GlmNlerp);
#endif

// ---- Eigen ----
#if GLS_HAVE_EIGEN
struct EigenInputs {
  std::vector<Eigen::Vector4f> a, b;
  std::vector<Eigen::Matrix4f> m, n;
  std::vector<Eigen::Quaternionf> q, r;
  EigenInputs() {
    const Inputs& in = Data();
    for (int i = 0; i < kCount; ++i) {
      a.emplace_back(in.a[i].x, in.a[i].y, in.a[i].z, in.a[i].w);
      b.emplace_back(in.b[i].x, in.b[i].y, in.b[i].z, in.b[i].w);
      Eigen::Matrix4f em, en;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          em(r, c) = in.m[i].GetElement(r, c), en(r, c) = in.n[i].GetElement(r, c);
      m.push_back(em), n.push_back(en);
      q.emplace_back(in.q[i].w, in.q[i].x, in.q[i].y, in.q[i].z);
      r.emplace_back(in.r[i].w, in.r[i].x, in.r[i].y, in.r[i].z);
    }
  }
};
const EigenInputs& EigenData() {
  static const EigenInputs inputs;
  return inputs;
}

void BM_EigenVector4Dot(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kCount; ++i) sum += in.a[i].dot(in.b[i]);
    benchmark::DoNotOptimize(sum);
  }
  PerOp(state);
}
BENCHMARK(BM_EigenVector4Dot);

void BM_EigenVector4Normalize(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  std::vector<Eigen::Vector4f> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.a[i].normalized();
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_EigenVector4Normalize);

void BM_EigenVector4Cross3(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  std::vector<Eigen::Vector4f> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.a[i].cross3(in.b[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_EigenVector4Cross3);

void BM_EigenMatrix4Multiply(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  std::vector<Eigen::Matrix4f> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i].noalias() = in.n[i] * in.m[i];
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_EigenMatrix4Multiply);

void BM_EigenMatrix4Inverse(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  std::vector<Eigen::Matrix4f> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.m[i].inverse();
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_EigenMatrix4Inverse);

void BM_EigenQuaternionRotate(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  std::vector<Eigen::Vector3f> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.q[i] * in.a[i].head<3>();
    benchmark::ClobberMemory();
  }
  PerOp(state);
}
BENCHMARK(BM_EigenQuaternionRotate);

void BM_EigenSlerp(benchmark::State& state) {
  const EigenInputs& in = EigenData();
  const Inputs& base = Data();
  std::vector<Eigen::Quaternionf> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = in.q[i].slerp(base.t[i], in.r[i]);
    benchmark::ClobberMemory();
  }
  PerOp(state);
  state.counters["max_err"] = MaxError([&in](int i, float t, float* o) {
    const Eigen::Quaternionf q = in.q[i].slerp(t, in.r[i]);
    o[0] = q.x(), o[1] = q.y(), o[2] = q.z(), o[3] = q.w();
  });
}
BENCHMARK(BM_EigenSlerp);
#endif

}  // namespace
