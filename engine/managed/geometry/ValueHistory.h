#pragma once
// The recent history of one scalar signal (an input axis, a speed): up to 24 samples, each a
// value and how long it lasted, newest first, fed once per update from the game clock, with
// questions about its trend. A plain value embedded in its user; nothing allocates and every
// query walks at most 24 samples.
#include <cstdint>

class ValueHistory {
 public:
  static constexpr uint32_t kMaxSamples = 24;

  struct Sample {
    float value = 0.0f;
    float duration = 0.0f;  // seconds
  };

  // Empty, last update now, epsilon 0.01.
  ValueHistory();
  // Empty, last update now; epsilon kept.
  void Reset();

  // A value within 0.0005 of the two newest samples extends the newest one; any other becomes the
  // new newest sample, lasting from the last update to t. Times are game milliseconds.
  void AddSample(float value, uint64_t timeMs);
  void AddSampleNow(float value);

  // Time-weighted average over the newest `window` seconds (sample 0 counts with weight 1).
  float Average(float window) const;
  // The largest value among samples 1 onward that start within the window (0 at least; stops at
  // 1.0).
  float MaxInWindow(float window) const;
  // Half the change since the latest turn of the signal within the window.
  float SwingAmplitude(float window) const;

  // (value(i) - value(i + 1)) / duration(i); 0 when the change is within epsilon, the history is
  // empty or i has no older neighbour slot.
  float SlopeAt(uint32_t i) const;
  // The slope points the asked way, or the tolerance is not 0.
  bool IsSlopeInDirection(uint32_t i, bool rising, float tolerance) const;

  // The run of slopes from `start` toward older samples in one direction, allowing up to
  // `tolerance` flat samples in a row: its average slope, its amplitude (value(start) - value at
  // its end) written when the run has at least one sample.
  float MeasureRun(uint32_t start, bool rising, float tolerance, float& amplitude) const;
  float MeasureRisingRun(uint32_t start, float& amplitude) const { return MeasureRun(start, true, 0.0f, amplitude); }
  float MeasureFallingRun(float& amplitude) const { return MeasureRun(0, false, 0.0f, amplitude); }
  // The run of largest amplitude with a slope that is not 0; its start index written when one
  // qualifies.
  float FindLargestRun(bool rising, float tolerance, float& amplitude, uint32_t& startIndex) const;
  // Of the largest rising and falling runs, the steeper (falling on ties).
  float FindSteepestSwing(float tolerance, float& amplitude) const;
  // Of the largest rising and falling runs, the one that starts further in the past (falling on
  // ties).
  float FindOlderSwing(float tolerance, float& amplitude) const;

  uint32_t Count() const { return m_count; }
  // Slots 0 to 24; slot 24 holds the sample that last dropped out of the count.
  const Sample& At(uint32_t i) const { return m_samples[i < kMaxSamples + 1 ? i : kMaxSamples]; }
  uint64_t GetLastTime() const { return m_lastTime; }

  // Smallest difference between neighbouring values that counts as a change; users that want
  // another one write it.
  float epsilon = 0.01f;

 private:
  float Value(uint32_t i) const { return m_samples[i].value; }
  float Duration(uint32_t i) const { return m_samples[i].duration; }

  Sample m_samples[kMaxSamples + 1];
  uint32_t m_count = 0;
  uint64_t m_lastTime = 0;
};

// a x b > 0.
inline bool SameSign(float a, float b) { return a * b > 0.0f; }
