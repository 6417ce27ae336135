#pragma once
// Random numbers: the xorshift generator with the ziggurat normal and exponential samplers
// (Marsaglia and Tsang, 2000), Knuth's subtractive generator, and the process-wide random service
// that holds one of each.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Ziggurat {
 public:
  static constexpr uint32_t kInitialState = 123456789u;

  // Builds the lock, then Setup with the seed, or with the seconds since 1970 when it is 0.
  explicit Ziggurat(uint32_t seed = 0);
  ~Ziggurat();
  Ziggurat(const Ziggurat&) = delete;
  Ziggurat& operator=(const Ziggurat&) = delete;

  // Under the lock: mixes the seed into the state and builds the tables. A state that would come
  // out 0 (where xorshift sticks) starts from kInitialState instead.
  void Setup(uint32_t seed);

  // One xorshift step; jz + jsr. None of the step functions locks.
  uint32_t Next32();
  // One step as a float in (0, 1).
  float NextUniform();
  // Under the lock: mean + sigma * one normal sample.
  float Gaussian(float mean, float sigma);
  // Under the lock: one sample of the unit-mean exponential distribution.
  float Exponential();

  // The normal and exponential samples without the lock.
  float Normal();
  float ExponentialUnlocked();

  // 0.5 + (the value as a signed 32-bit integer) * 2.328306e-10.
  static float UniformFromStep(uint32_t value);

  bool IsSetUp() const { return m_setUp != 0; }
  uint32_t GetPreviousState() const { return m_jz; }
  uint32_t GetState() const { return m_jsr; }
  CriticalSection* GetLock() const { return m_lock; }
  uint32_t GetKn(uint32_t i) const { return m_kn[i & 127]; }
  float GetWn(uint32_t i) const { return m_wn[i & 127]; }
  float GetFn(uint32_t i) const { return m_fn[i & 127]; }
  uint32_t GetKe(uint32_t i) const { return m_ke[i & 255]; }
  float GetWe(uint32_t i) const { return m_we[i & 255]; }
  float GetFe(uint32_t i) const { return m_fe[i & 255]; }

 private:
  float NormalFix();
  float ExponentialFix();
  void BuildTables();

  uint32_t m_setUp = 0;
  uint32_t m_jz = 0;
  uint32_t m_jsr = kInitialState;
  int32_t m_hz = 0;
  uint32_t m_iz = 0;
  uint32_t m_kn[128] = {};
  float m_wn[128] = {};
  float m_fn[128] = {};
  uint32_t m_ke[256] = {};
  float m_we[256] = {};
  float m_fe[256] = {};
  CriticalSection* m_lock;
  CriticalSection m_ownLock{kDefaultSpinCount};
};

// Knuth's subtractive generator (modulus 1,000,000,000) with its own lock.
class SubtractiveRandom {
 public:
  static constexpr int32_t kModulus = 1000000000;
  static constexpr int32_t kSeedConstant = 161803398;

  explicit SubtractiveRandom(int32_t seed = 0);
  ~SubtractiveRandom();
  SubtractiveRandom(const SubtractiveRandom&) = delete;
  SubtractiveRandom& operator=(const SubtractiveRandom&) = delete;

  // Under the lock: rebuilds the table from the seed. 0 takes the low 32 bits of the performance
  // counter instead; a seed and its negation give the same sequence.
  void Seed(int32_t seed);
  // Under the lock: the next value in [0, kModulus).
  int32_t Next();
  // Next() / kModulus, in [0, 1).
  float NextFloat();

  int32_t GetSeed() const { return m_seed; }
  CriticalSection* GetLock() const { return m_lock; }

 private:
  CriticalSection* m_lock;
  CriticalSection m_ownLock{kDefaultSpinCount};
  int32_t m_table[55] = {};
  int32_t m_next = 0;
  int32_t m_nextP = 31;
  int32_t m_seed = 0;
};

// The random service of the system object: the subtractive generator seeded from the performance
// counter and the ziggurat generator seeded from the calendar time, each with its own lock.
struct RandomService {
  RandomService();  // SubtractiveRandom(0), Ziggurat(seconds since 1970)

  SubtractiveRandom subtractive;
  Ziggurat ziggurat;
};

// The published service; null while none is published.
RandomService* GetRandomService();
void PublishRandomService(RandomService* service);

}  // namespace Tolm
