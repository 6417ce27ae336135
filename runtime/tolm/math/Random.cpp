#include "runtime/tolm/math/Random.h"

#include <atomic>
#include <cmath>

#include "runtime/tolm/system/Time.h"

namespace Tolm {
namespace {

constexpr double kUniformScale = 2.328306e-10;  // just under 2^-32, so the result stays inside (0, 1)

inline double UniformDouble(uint32_t value) { return 0.5 + double(static_cast<int32_t>(value)) * kUniformScale; }

inline uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

std::atomic<RandomService*> g_RandomService{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ziggurat

Ziggurat::Ziggurat(uint32_t seed) : m_lock(&m_ownLock) { Setup(seed ? seed : Time::GetSeconds()); }

Ziggurat::~Ziggurat() { m_ownLock.Destroy(); }

void Ziggurat::Setup(uint32_t seed) {
  ScopedLock lock(m_lock);
  m_jsr ^= seed;
  if (m_jsr == 0) m_jsr = kInitialState;
  m_setUp = 1;
  BuildTables();
}

void Ziggurat::BuildTables() {
  const double m1 = 2147483648.0;
  const double m2 = 4294967296.0;

  double dn = 3.442619855899;
  double tn = dn;
  const double vn = 0.00991256303526217;
  double q = vn / std::exp(-0.5 * dn * dn);
  m_kn[0] = static_cast<uint32_t>((dn / q) * m1);
  m_kn[1] = 0;
  m_wn[0] = static_cast<float>(q / m1);
  m_wn[127] = static_cast<float>(dn / m1);
  m_fn[0] = 1.0f;
  m_fn[127] = static_cast<float>(std::exp(-0.5 * dn * dn));
  for (int i = 126; i >= 1; --i) {
    dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
    m_kn[i + 1] = static_cast<uint32_t>((dn / tn) * m1);
    tn = dn;
    m_fn[i] = static_cast<float>(std::exp(-0.5 * dn * dn));
    m_wn[i] = static_cast<float>(dn / m1);
  }

  double de = 7.697117470131487;
  double te = de;
  const double ve = 0.003949659822581572;
  q = ve / std::exp(-de);
  m_ke[0] = static_cast<uint32_t>((de / q) * m2);
  m_ke[1] = 0;
  m_we[0] = static_cast<float>(q / m2);
  m_we[255] = static_cast<float>(de / m2);
  m_fe[0] = 1.0f;
  m_fe[255] = static_cast<float>(std::exp(-de));
  for (int i = 254; i >= 1; --i) {
    de = -std::log(ve / de + std::exp(-de));
    m_ke[i + 1] = static_cast<uint32_t>((de / te) * m2);
    te = de;
    m_fe[i] = static_cast<float>(std::exp(-de));
    m_we[i] = static_cast<float>(de / m2);
  }
}

uint32_t Ziggurat::Next32() {
  m_jz = m_jsr;
  m_jsr ^= m_jsr << 13;
  m_jsr ^= m_jsr >> 17;
  m_jsr ^= m_jsr << 5;
  return m_jz + m_jsr;
}

float Ziggurat::UniformFromStep(uint32_t value) { return static_cast<float>(UniformDouble(value)); }

float Ziggurat::NextUniform() { return UniformFromStep(Next32()); }

float Ziggurat::Normal() {
  m_hz = static_cast<int32_t>(Next32());
  m_iz = static_cast<uint32_t>(m_hz) & 127;
  if (Magnitude(m_hz) < m_kn[m_iz]) return static_cast<float>(m_hz) * m_wn[m_iz];
  return NormalFix();
}

float Ziggurat::NormalFix() {
  const float r = 3.442620f;  // start of the tail
  for (;;) {
    float x = static_cast<float>(m_hz) * m_wn[m_iz];
    if (m_iz == 0) {
      float y;
      do {
        x = static_cast<float>(-std::log(UniformDouble(Next32())) * 0.2904764);
        y = static_cast<float>(-std::log(UniformDouble(Next32())));
      } while (y + y < x * x);
      return m_hz > 0 ? r + x : -r - x;
    }
    if (m_fn[m_iz] + UniformDouble(Next32()) * (m_fn[m_iz - 1] - m_fn[m_iz]) < std::exp(-0.5 * x * x)) return x;
    m_hz = static_cast<int32_t>(Next32());
    m_iz = static_cast<uint32_t>(m_hz) & 127;
    if (Magnitude(m_hz) < m_kn[m_iz]) return static_cast<float>(m_hz) * m_wn[m_iz];
  }
}

float Ziggurat::ExponentialUnlocked() {
  m_jz = Next32();
  m_iz = m_jz & 255;
  if (m_jz < m_ke[m_iz]) return static_cast<float>(m_jz) * m_we[m_iz];
  return ExponentialFix();
}

float Ziggurat::ExponentialFix() {
  for (;;) {
    if (m_iz == 0) return static_cast<float>(7.69711 - std::log(UniformDouble(Next32())));
    const float x = static_cast<float>(m_jz) * m_we[m_iz];
    if (m_fe[m_iz] + UniformDouble(Next32()) * (m_fe[m_iz - 1] - m_fe[m_iz]) < std::exp(-x)) return x;
    m_jz = Next32();
    m_iz = m_jz & 255;
    if (m_jz < m_ke[m_iz]) return static_cast<float>(m_jz) * m_we[m_iz];
  }
}

float Ziggurat::Gaussian(float mean, float sigma) {
  ScopedLock lock(m_lock);
  return mean + sigma * Normal();
}

float Ziggurat::Exponential() {
  ScopedLock lock(m_lock);
  return ExponentialUnlocked();
}

// ---------------------------------------------------------------------------------------------
// SubtractiveRandom

SubtractiveRandom::SubtractiveRandom(int32_t seed) : m_lock(&m_ownLock) { Seed(seed); }

SubtractiveRandom::~SubtractiveRandom() { m_ownLock.Destroy(); }

// The table holds the classic 1-based entries 1..55 with entry 55 at index 0, so every index is
// the classic one modulo 55.
void SubtractiveRandom::Seed(int32_t seed) {
  ScopedLock lock(m_lock);
  if (seed == 0) seed = static_cast<int32_t>(static_cast<uint32_t>(Time::ReadCounter()));
  m_seed = seed;
  // 64-bit arithmetic: the magnitude of INT32_MIN does not fit 32 bits.
  int64_t s = seed;
  if (s > 0) s = -s;
  const int64_t magnitude = s < 0 ? -s : s;
  int64_t mj = int64_t(kSeedConstant) - magnitude;
  if (mj < 0) mj = -mj;
  mj %= kModulus;
  m_table[0] = static_cast<int32_t>(mj);
  int64_t mk = 1;
  for (int i = 1; i <= 54; ++i) {
    const int ii = (21 * i) % 55;
    m_table[ii] = static_cast<int32_t>(mk);
    mk = mj - mk;
    if (mk < 0) mk += kModulus;
    mj = m_table[ii];
  }
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 55; ++i) {
      int32_t& entry = m_table[i % 55];
      entry -= m_table[(1 + (i + 30) % 55) % 55];
      if (entry < 0) entry += kModulus;
    }
  m_next = 0;
  m_nextP = 31;
}

int32_t SubtractiveRandom::Next() {
  ScopedLock lock(m_lock);
  if (++m_next == 55) m_next = 0;
  if (++m_nextP == 55) m_nextP = 0;
  int32_t mj = m_table[m_next] - m_table[m_nextP];
  if (mj < 0) mj += kModulus;
  m_table[m_next] = mj;
  return mj;
}

float SubtractiveRandom::NextFloat() {
  // Values near the modulus would round up to 1.0 as floats.
  const float f = static_cast<float>(Next() * (1.0 / kModulus));
  return f < 1.0f ? f : 0.99999994f;
}

// ---------------------------------------------------------------------------------------------
// Random service

RandomService::RandomService() : subtractive(0), ziggurat(Time::GetSeconds()) {}

RandomService* GetRandomService() { return g_RandomService.load(std::memory_order_acquire); }

void PublishRandomService(RandomService* service) { g_RandomService.store(service, std::memory_order_release); }

}  // namespace Tolm
