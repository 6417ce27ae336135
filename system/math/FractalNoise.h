#pragma once
// Fractal sums of gradient noise: octaves of the noise module's noise added with falling
// amplitudes. Pure functions of the point, the parameter block and the noise module's tables.
#include <cstdint>

struct zovVector4;

struct FractalParams {
  static constexpr uint32_t kMaxOctaveSlots = 32;

  float h = 0.0f;           // fractal increment
  float lacunarity = 2.0f;  // frequency multiplier per octave
  float octaves = 0.0f;     // may have a fractional part
  float exponents[kMaxOctaveSlots] = {};  // lacunarity^(-h*i) for i = 0..octaveCount
  uint32_t octaveCount = 0;               // octaves truncated
  float offset = 0.0f;       // heterogeneous and hybrid: added to every sample; ridged: the gain
  float ridgeOffset = 0.0f;  // ridged only

  float& Gain() { return offset; }

  // Fills the block and its amplitudes. Refused (false, block unchanged) for a negative or
  // non-finite octave count or one of 32 and more, where the remainder octave has no slot.
  bool Set(float h, float lacunarity, float octaves, float offsetOrGain = 0.0f, float ridgeOffset = 0.0f);
  // The invariant the sums rely on: octaveCount below 32 and equal to the truncated octaves.
  bool IsValid() const;
};

// The noise module's services: 2D and 3D gradient noise, the permutation table P and the
// one-dimensional gradient table G1. Installed by the noise module before the first sample.
struct NoiseSource {
  float (*noise2)(float x, float y) = nullptr;
  float (*noise3)(float x, float y, float z) = nullptr;
  const uint8_t* permutation = nullptr;  // 256 entries
  const float* gradient1 = nullptr;      // 256 entries in [-1, 1)
};
// Returns the previous source.
NoiseSource SetNoiseSource(const NoiseSource& source);
const NoiseSource& GetNoiseSource();

// Every sum answers 0 for a block that breaks the invariant (the amplitude slots would be read
// past their end) and noise missing from the source counts as 0.
namespace FractalNoise {
float PerlinNoise1D(float x);

float FractalBrownianMotion(float x, const FractalParams& params);
float FractalBrownianMotion(float x, float y, const FractalParams& params);
float FractalBrownianMotion(float x, float y, float z, const FractalParams& params);
float FractalBrownianMotion(const zovVector4& point, const FractalParams& params);

float FractalHeterogeneous(float x, float y, const FractalParams& params);
float FractalHeterogeneous(float x, float y, float z, const FractalParams& params);
float FractalHeterogeneous(const zovVector4& point, const FractalParams& params);

float FractalHybridMulti(float x, float y, const FractalParams& params);
float FractalHybridMulti(float x, float y, float z, const FractalParams& params);
float FractalHybridMulti(const zovVector4& point, const FractalParams& params);

float FractalRidgedMulti(float x, float y, const FractalParams& params);
float FractalRidgedMulti(float x, float y, float z, const FractalParams& params);
float FractalRidgedMulti(const zovVector4& point, const FractalParams& params);
}  // namespace FractalNoise
