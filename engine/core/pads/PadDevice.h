#pragma once
// A pad device: the per-frame input state of one logical controller (buttons, clocks, press times,
// analog values, sticks) that every Pad query reads, and its vibration (timed requests turned
// every frame into two motor levels). Device kinds fill the state in their update.
#include <cstdint>

#include "engine/core/pads/PadVibrationRequest.h"
#include "system/arrays/EngineArray.h"
#include "system/math/Vector.h"

namespace Tolm {
class CriticalSection;
}

// The performance counter the devices stamp their updates with, and its ticks per second.
struct PadClock {
  using CounterReader = uint64_t (*)();
  CounterReader readCounter;
  uint64_t frequency;
  // The runtime's high-resolution counter.
  static PadClock Runtime();
};

struct PadInputState {
  static constexpr uint32_t kButtons = 16;
  static constexpr uint32_t kSticks = 2;
  static constexpr float kDefaultDeadZone = 0.35f;

  // Everything but the dead-zone radius back to zero.
  void Clear();

  uint8_t previous[kButtons] = {};
  uint8_t current[kButtons] = {};
  uint64_t previousCounter = 0, currentCounter = 0;  // performance-counter ticks
  uint64_t counterPress[kButtons] = {};
  uint64_t previousGame = 0, currentGame = 0;  // game-clock ticks
  uint64_t gamePress[kButtons] = {};
  float analog[kButtons] = {};
  zovVector4 sticks[kSticks] = {zovVector4(0.0f, 0.0f, 0.0f, 0.0f), zovVector4(0.0f, 0.0f, 0.0f, 0.0f)};
  float deadZone = kDefaultDeadZone;
};

// What a Pad reads through its device beyond the state block.
class PadInputSource {
 public:
  virtual ~PadInputSource();
  virtual float GetAuxValue(uint32_t index) = 0;
  virtual bool IsAuxActive(uint32_t index) = 0;
  virtual void Update() = 0;
  // Clears the input state block.
  virtual void Reset() = 0;
  virtual bool IsConnected() = 0;
  virtual bool QueryA(uint32_t index, uint32_t owner);
  virtual bool QueryB(uint32_t index, uint32_t owner);
};

class PadDevice : public PadInputSource {
 public:
  static constexpr uint32_t kMotors = 2;
  static constexpr uint32_t kBothMotors = 2;
  static constexpr uint32_t kMaxRequests = 16;

  // padLock guards the vibration requests (the pad manager's lock); it outlives the device.
  PadDevice(Tolm::CriticalSection& padLock, const PadClock& clock);
  ~PadDevice() override;
  PadDevice(const PadDevice&) = delete;
  PadDevice& operator=(const PadDevice&) = delete;

  // Adds a request (motor 0, 1 or 2 = both) unless this device's or the global switch is off;
  // a full device first drops the request that would end soonest. Other motors are refused.
  virtual void AddVibration(uint32_t motor, float intensity, float seconds);
  // 0.0 for a motor other than 0 and 1.
  virtual float GetMotorLevel(uint32_t motor) const;
  // Either level is not 0 (a NaN level counts).
  virtual bool IsVibrating() const;
  virtual bool IsVibrationEnabled() const { return m_vibrationEnabled != 0; }
  virtual void SetVibrationEnabled(bool enabled) { m_vibrationEnabled = enabled ? 1 : 0; }

  // Levels back to 0, then, with the global switch on, every request (last to first) updates and
  // raises them; finished requests are removed.
  void UpdateVibration();
  // level(s) := max(current, level); motor 2 raises both.
  void RaiseMotorLevel(uint32_t motor, float level);
  uint32_t GetRequestCount() const { return m_requests.Count(); }
  const PadVibrationRequest& GetRequest(uint32_t i) const { return m_requests[i]; }

  // The process-wide vibration switch, on at start.
  static bool IsGlobalVibrationEnabled();
  static void SetGlobalVibrationEnabled(bool enabled);

  // Stick 0 or 1: shorter than the dead-zone radius becomes zero, longer than 1 is normalised.
  void ApplyStickDeadZone(uint32_t stick);

  PadInputState& GetState() { return m_state; }
  const PadInputState& GetState() const { return m_state; }
  uint64_t GetCounterFrequency() const { return m_clock.frequency; }

  // PadInputSource: devices have no auxiliary inputs.
  float GetAuxValue(uint32_t) override { return 0.0f; }
  bool IsAuxActive(uint32_t) override { return false; }

 protected:
  // Update steps shared by the device kinds: previous := current ...
  void BeginStateStep();
  // ... the kind fills current, analog and sticks, then the clocks advance and new presses are
  // stamped.
  void StampPresses();
  // A stick longer than 1 is scaled back to length 1.
  static void NormalizeStick(zovVector4& stick);

  PadInputState m_state;

 private:
  Tolm::CriticalSection* m_padLock;
  PadClock m_clock;
  float m_motorLevels[kMotors] = {0.0f, 0.0f};
  uint8_t m_vibrationEnabled = 1;
  InlineArray<PadVibrationRequest, kMaxRequests> m_requests;
};
