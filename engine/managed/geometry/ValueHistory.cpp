#include "engine/managed/geometry/ValueHistory.h"

#include "system/Stopwatch.h"
#include "system/math/FloatHelpers.h"

namespace {
// Seconds between two game times in milliseconds, the difference taken signed.
float SecondsBetween(uint64_t from, uint64_t to) {
  return static_cast<float>(static_cast<int64_t>(to - from)) / 1000.0f;
}
}  // namespace

ValueHistory::ValueHistory() : m_lastTime(GameClock::GetMilliseconds()) {}

void ValueHistory::Reset() {
  for (Sample& s : m_samples) s = Sample();
  m_count = 0;
  m_lastTime = GameClock::GetMilliseconds();
}

void ValueHistory::AddSample(float value, uint64_t timeMs) {
  const float seconds = SecondsBetween(m_lastTime, timeMs);
  m_lastTime = timeMs;
  if (m_count >= 2 && IsAbsWithin(value - Value(0), 0.0005f) && IsAbsWithin(value - Value(1), 0.0005f)) {
    m_samples[0].duration += seconds;
    return;
  }
  for (uint32_t i = kMaxSamples; i > 0; --i) m_samples[i] = m_samples[i - 1];
  m_samples[0] = Sample{value, seconds};
  if (m_count < kMaxSamples) ++m_count;
}

void ValueHistory::AddSampleNow(float value) { AddSample(value, GameClock::GetMilliseconds()); }

float ValueHistory::SlopeAt(uint32_t i) const {
  if (m_count == 0 || i >= kMaxSamples) return 0.0f;
  const float d = Value(i) - Value(i + 1);
  if (!(Math::Abs(d) > epsilon)) return 0.0f;
  return d / Duration(i);
}

float ValueHistory::Average(float window) const {
  if (m_count == 0) return 0.0f;
  float sum = Value(0);
  float time = Duration(0);
  for (uint32_t i = 1; i < m_count && time < window; ++i) {
    float d = Duration(i);
    if (time + d > window) d = window - time;
    sum += d * Value(i);
    time += d;
  }
  if (IsAbsWithin(time, 0.0005f)) return 0.0f;
  return sum / time;
}

float ValueHistory::MaxInWindow(float window) const {
  float max = 0.0f;
  float time = Duration(0);
  for (uint32_t i = 1; i < m_count && window > time; ++i) {
    if (Value(i) > max) max = Value(i);
    if (max == 1.0f) return max;
    time += Duration(i);
  }
  return max;
}

float ValueHistory::SwingAmplitude(float window) const {
  if (m_count < 2) return 0.0f;
  float first = 0.0f;
  float time = 0.0f;
  uint32_t k = 0;
  for (; k < m_count; ++k) {
    const float s = SlopeAt(k);
    time += Duration(k);
    if (time > window) break;
    if (Math::Abs(s) > 0.1f) {
      if (IsAbsWithin(first, 0.0005f)) {
        first = s;
      } else if (s * first <= 0.0f) {
        break;
      }
    }
  }
  return (Value(0) - Value(k)) * 0.5f;
}

bool ValueHistory::IsSlopeInDirection(uint32_t i, bool rising, float tolerance) const {
  const float s = SlopeAt(i);
  if (rising ? s > 0.0f : s < 0.0f) return true;
  return tolerance != 0.0f;
}

float ValueHistory::MeasureRun(uint32_t start, bool rising, float tolerance, float& amplitude) const {
  if (m_count == 0) {
    amplitude = 0.0f;
    return 0.0f;
  }
  float sum = 0.0f;
  float flat = 0.0f;
  uint32_t n = 0;
  uint32_t i = start;
  while (i < m_count) {
    if (!IsSlopeInDirection(i, rising, tolerance) || flat > tolerance) break;
    const float s = SlopeAt(i);
    sum += s;
    ++n;
    ++i;
    flat = (s == 0.0f) ? flat + 1.0f : 0.0f;
  }
  if (n == 0) return 0.0f;
  amplitude = Value(start) - Value(i);
  return sum / static_cast<float>(n);
}

float ValueHistory::FindLargestRun(bool rising, float tolerance, float& amplitude, uint32_t& startIndex) const {
  amplitude = 0.0f;
  float result = 0.0f;
  for (uint32_t i = 0; i < m_count; ++i) {
    float a = 0.0f;
    const float s = MeasureRun(i, rising, tolerance, a);
    if (Math::Abs(a) > Math::Abs(amplitude) && s != 0.0f) {
      result = s;
      amplitude = a;
      startIndex = i;
    }
  }
  return result;
}

float ValueHistory::FindSteepestSwing(float tolerance, float& amplitude) const {
  float risingAmplitude = 0.0f, fallingAmplitude = 0.0f;
  uint32_t risingStart = 0, fallingStart = 0;
  const float rising = FindLargestRun(true, tolerance, risingAmplitude, risingStart);
  const float falling = FindLargestRun(false, tolerance, fallingAmplitude, fallingStart);
  if (Math::Abs(rising) > Math::Abs(falling)) {
    amplitude = risingAmplitude;
    return rising;
  }
  amplitude = fallingAmplitude;
  return falling;
}

float ValueHistory::FindOlderSwing(float tolerance, float& amplitude) const {
  float risingAmplitude = 0.0f, fallingAmplitude = 0.0f;
  uint32_t risingStart = 0, fallingStart = 0;
  const float rising = FindLargestRun(true, tolerance, risingAmplitude, risingStart);
  const float falling = FindLargestRun(false, tolerance, fallingAmplitude, fallingStart);
  if (risingStart > fallingStart) {
    amplitude = risingAmplitude;
    return rising;
  }
  amplitude = fallingAmplitude;
  return falling;
}
