#include "system/math/FractalNoise.h"

#include <cmath>

#include "system/math/Vector.h"

namespace {

NoiseSource g_source;

// A point of one, two or three coordinates that the sums scale by the lacunarity per octave.
struct Point1 {
  float x;
  float Noise() const { return FractalNoise::PerlinNoise1D(x); }
  void Scale(float s) { x *= s; }
};
struct Point2 {
  float x, y;
  float Noise() const { return g_source.noise2 ? g_source.noise2(x, y) : 0.0f; }
  void Scale(float s) {
    x *= s;
    y *= s;
  }
};
struct Point3 {
  float x, y, z;
  float Noise() const { return g_source.noise3 ? g_source.noise3(x, y, z) : 0.0f; }
  void Scale(float s) {
    x *= s;
    y *= s;
    z *= s;
  }
};

float Remainder(const FractalParams& p) { return p.octaves - static_cast<float>(p.octaveCount); }

template <typename P>
float Brownian(P p, const FractalParams& params) {
  if (!params.IsValid()) return 0.0f;
  float value = 0.0f;
  for (uint32_t i = 0; i < params.octaveCount; ++i) {
    value += p.Noise() * params.exponents[i];
    p.Scale(params.lacunarity);
  }
  const float rem = Remainder(params);
  if (rem != 0.0f) value += rem * p.Noise() * params.exponents[params.octaveCount];
  return value;
}

template <typename P>
float Heterogeneous(P p, const FractalParams& params) {
  if (!params.IsValid()) return 0.0f;
  float value = params.offset + p.Noise();
  p.Scale(params.lacunarity);
  for (uint32_t i = 1; i < params.octaveCount; ++i) {
    const float increment = (p.Noise() + params.offset) * params.exponents[i] * value;
    value += increment;
    p.Scale(params.lacunarity);
  }
  const uint32_t k = params.octaveCount > 1 ? params.octaveCount : 1;
  const float rem = Remainder(params);
  if (rem != 0.0f) value += rem * (p.Noise() + params.offset) * params.exponents[k] * value;
  return value;
}

template <typename P>
float HybridMulti(P p, const FractalParams& params) {
  if (!params.IsValid()) return 0.0f;
  float result = (p.Noise() + params.offset) * params.exponents[0];
  float weight = result;
  p.Scale(params.lacunarity);
  for (uint32_t i = 1; i < params.octaveCount; ++i) {
    if (weight > 1.0f) weight = 1.0f;
    const float signal = (p.Noise() + params.offset) * params.exponents[i];
    result += weight * signal;
    weight *= signal;
    p.Scale(params.lacunarity);
  }
  const uint32_t k = params.octaveCount > 1 ? params.octaveCount : 1;
  const float rem = Remainder(params);
  if (rem != 0.0f) result += rem * p.Noise() * params.exponents[k];
  return result;
}

template <typename P>
float RidgedMulti(P p, const FractalParams& params) {
  if (!params.IsValid()) return 0.0f;
  float signal = params.ridgeOffset - std::fabs(p.Noise());
  signal *= signal;
  float result = signal;
  p.Scale(params.lacunarity);
  for (uint32_t i = 1; i < params.octaveCount; ++i) {
    float weight = signal * params.offset;  // the gain
    if (!(weight > 0.0f)) weight = 0.0f;
    if (weight >= 1.0f) weight = 1.0f;
    signal = params.ridgeOffset - std::fabs(p.Noise());
    signal = signal * signal * weight;
    result += signal * params.exponents[i];
    p.Scale(params.lacunarity);
  }
  return result;
}

}  // namespace

bool FractalParams::Set(float newH, float newLacunarity, float newOctaves, float offsetOrGain, float newRidgeOffset) {
  if (!std::isfinite(newOctaves) || newOctaves < 0.0f || newOctaves >= static_cast<float>(kMaxOctaveSlots))
    return false;
  h = newH;
  lacunarity = newLacunarity;
  octaves = newOctaves;
  octaveCount = static_cast<uint32_t>(newOctaves);
  offset = offsetOrGain;
  ridgeOffset = newRidgeOffset;
  // Every slot is filled: below one whole octave the remainder reads slot 1.
  for (uint32_t i = 0; i < kMaxOctaveSlots; ++i) exponents[i] = std::pow(lacunarity, -h * static_cast<float>(i));
  return true;
}

bool FractalParams::IsValid() const {
  return octaveCount < kMaxOctaveSlots && octaves >= 0.0f && octaves < static_cast<float>(kMaxOctaveSlots) &&
         static_cast<uint32_t>(octaves) == octaveCount;
}

NoiseSource SetNoiseSource(const NoiseSource& source) {
  NoiseSource previous = g_source;
  g_source = source;
  return previous;
}

const NoiseSource& GetNoiseSource() { return g_source; }

namespace FractalNoise {

float PerlinNoise1D(float x) {
  const float t = x + 4096.0f;
  // From 2^23 on every float is a whole number: f is 0 and so is the noise. This also keeps the
  // conversion below inside the integer range (and answers 0 for a NaN).
  if (!(std::fabs(t) < 8388608.0f)) return 0.0f;
  if (!g_source.permutation || !g_source.gradient1) return 0.0f;
  const int32_t i = static_cast<int32_t>(t);
  const float f = t - static_cast<float>(i);
  const uint32_t b0 = static_cast<uint32_t>(i) & 255u;
  const uint32_t b1 = (b0 + 1) & 255u;
  const float u = g_source.gradient1[g_source.permutation[b0]] * f;
  const float v = g_source.gradient1[g_source.permutation[b1]] * (f - 1.0f);
  const float s = f * f * (3.0f - 2.0f * f);
  return u + s * (v - u);
}

float FractalBrownianMotion(float x, const FractalParams& params) { return Brownian(Point1{x}, params); }
float FractalBrownianMotion(float x, float y, const FractalParams& params) { return Brownian(Point2{x, y}, params); }
float FractalBrownianMotion(float x, float y, float z, const FractalParams& params) {
  return Brownian(Point3{x, y, z}, params);
}
float FractalBrownianMotion(const zovVector4& v, const FractalParams& params) {
  return Brownian(Point3{v.x, v.y, v.z}, params);
}

float FractalHeterogeneous(float x, float y, const FractalParams& params) { return Heterogeneous(Point2{x, y}, params); }
float FractalHeterogeneous(float x, float y, float z, const FractalParams& params) {
  return Heterogeneous(Point3{x, y, z}, params);
}
float FractalHeterogeneous(const zovVector4& v, const FractalParams& params) {
  return Heterogeneous(Point3{v.x, v.y, v.z}, params);
}

float FractalHybridMulti(float x, float y, const FractalParams& params) { return HybridMulti(Point2{x, y}, params); }
float FractalHybridMulti(float x, float y, float z, const FractalParams& params) {
  return HybridMulti(Point3{x, y, z}, params);
}
float FractalHybridMulti(const zovVector4& v, const FractalParams& params) {
  return HybridMulti(Point3{v.x, v.y, v.z}, params);
}

float FractalRidgedMulti(float x, float y, const FractalParams& params) { return RidgedMulti(Point2{x, y}, params); }
float FractalRidgedMulti(float x, float y, float z, const FractalParams& params) {
  return RidgedMulti(Point3{x, y, z}, params);
}
float FractalRidgedMulti(const zovVector4& v, const FractalParams& params) {
  return RidgedMulti(Point3{v.x, v.y, v.z}, params);
}

}  // namespace FractalNoise
