#pragma once
// The pad device the pad manager creates: its sixteen buttons and two sticks are read through one
// mapping of the device list's mapping set, whose sources read physical inputs back through
// GetRawValue. An enable map decides which physical inputs may be read; the physical input moved
// strongly last receives the vibration.
#include <cstdint>

#include "engine/core/pads/PadDevice.h"
#include "engine/managed/pads/PadMotorSource.h"
#include "engine/managed/pads/PadRawInput.h"

class PadDeviceList;

class MappedPadDevice final : public PadDevice, public PadRawInput {
 public:
  static constexpr int32_t kNoMapping = -1;

  struct EnableEntry {
    uint32_t code;
    uint8_t enabled;
  };

  // The list gives the mapping set, the input-device manager and the axis scales; without one the
  // device reads nothing.
  MappedPadDevice(PadDeviceList* list, Tolm::CriticalSection& padLock, const PadClock& clock);
  ~MappedPadDevice() override;

  // PadInputSource.
  void Update() override;
  void Reset() override { m_state.Clear(); }
  bool IsConnected() override;

  // The value a mapping source reads for a physical input: 0 for code 0 or a code disabled in
  // the enable map (a code absent from the map is read); an axis is cut to its half-axis selector,
  // a kind-3 axis first scaled by the list's axis scale and clamped to [-1, 1].
  float GetRawValue(uint32_t code, uint32_t flags) override;

  int32_t GetMappingKey() const { return m_mappingKey; }
  void SetMappingKey(int32_t key) { m_mappingKey = key; }

  // Enable map: ordered by code, each code once. Enabling: false for code 0, true when present,
  // otherwise whether (code, enabled) could be inserted.
  bool EnableCode(uint32_t code);
  bool RemoveCode(uint32_t code);
  // False when the code is absent.
  bool SetCodeEnabled(uint32_t code, uint8_t enabled);
  bool ClearEnableMap();
  uint32_t GetEnableMapSize() const { return m_enableMap.Count(); }
  const EnableEntry* FindCode(uint32_t code) const;

  uint32_t GetActiveFeedbackCode() const { return m_activeFeedbackCode; }
  uint32_t GetLastStrongInputCode() const { return m_lastStrongCode; }
  const PadMotorLevel& GetMotorSource(uint32_t motor) const { return m_motorSources[motor & 1]; }

 private:
  // The first position whose code is not lower.
  uint32_t LowerBound(uint32_t code) const;
  // Rumble follows the physical device that was moved strongly last.
  void OutputVibration();

  PadDeviceList* m_list;
  EngineArray<EnableEntry> m_enableMap;
  int32_t m_mappingKey = kNoMapping;
  uint32_t m_activeFeedbackCode = 0;
  uint32_t m_lastStrongCode = 0;
  PadMotorLevel m_motorSources[kMotors];
};
