#pragma once
// One of the eight logical controller slots game code holds. A pad reads the input state of the
// pad device it is bound to; a pad captured by an owner answers other owners as if it had no
// input. Every owner-taking query answers false, 0.0 or the zero vector when the pad is not
// available to that owner (captured by another, or no device); device-only operations skip the
// owner test.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/math/Vector.h"

class PadDevice;
class PadDeviceList;

class Pad : public ManagedObject {
  GLS_CLASS(Pad)

  enum PadButton : uint32_t {
    Button1 = 0, Button2, Button3, Button4, PadDown, PadLeft, PadUp, PadRight, Select, Start,
    ShoulderLeft1, ShoulderLeft2, ShoulderRight1, ShoulderRight2, StickLeft, StickRight, NbButtons
  };
  enum PadStick : uint32_t { Left = 0, Right, NbSticks };
  enum MouseButton : uint32_t { LeftButton = 0, RightButton, NbMouseButtons };

  static constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
  // The owner the any-button queries ask for.
  static constexpr uint32_t kAnyButtonOwner = 52;

  // A pad of the list with the device index given (kNoDevice: none).
  explicit Pad(PadDeviceList* list = nullptr, uint32_t deviceIndex = kNoDevice) : m_list(list), m_deviceIndex(deviceIndex) {}

  // Forwarded to the device; every device answers false.
  virtual bool QueryA(uint32_t index, uint32_t owner) const;
  virtual bool QueryB(uint32_t index, uint32_t owner) const;

  // Buttons.
  bool IsButtonDown(uint32_t button, uint32_t owner) const;
  bool WasButtonPressed(uint32_t button, uint32_t owner) const;
  bool WasButtonReleased(uint32_t button, uint32_t owner) const;
  bool IsAnyButtonDown() const;
  bool WasAnyButtonReleased() const;
  float GetButtonValue(uint32_t button, uint32_t owner) const;
  // Whether the last press is less than `seconds` old (performance counter, or game clock); the
  // current state is not tested. A negative or NaN duration counts as 0.
  bool WasButtonPressedWithin(uint32_t button, uint32_t owner, float seconds) const;
  bool WasButtonPressedWithinGameTime(uint32_t button, uint32_t owner, float seconds) const;
  // Held, and the hold crossed `seconds` in the last update: true in that one update only.
  bool DidHoldReach(uint32_t button, uint32_t owner, float seconds) const;
  bool IsButtonHeldFor(uint32_t button, uint32_t owner, float seconds) const;

  // Sticks: a copy of the stick, or the zero vector.
  void GetAxisValue(uint32_t stick, uint32_t owner, zovVector4& out) const;
  // Only while the pad is not captured at all.
  void GetFreeAxisValue(uint32_t stick, zovVector4& out) const;
  float GetAuxValue(uint32_t index, uint32_t owner) const;
  bool IsAuxActive(uint32_t index, uint32_t owner) const;

  // Device only. Button1 reads as held until the device's next update.
  void HoldButton1();
  void SetStickValue(uint32_t stick, const zovVector4& value);
  // Releases every capture, then clears the device's input state (dead zone kept).
  void ResetInput();
  PadDevice* GetDevice() const;
  bool IsConnected() const;
  void Vibrate(uint32_t motor, float intensity, float seconds);
  float GetMotorLevel(uint32_t motor) const;
  bool IsVibrating() const;
  bool IsVibrationEnabled() const;
  void SetVibrationEnabled(bool enabled);

  // Binding and capture.
  void SetDeviceIndex(uint32_t index) { m_deviceIndex = index & 0xFFu; }
  uint32_t GetDeviceIndex() const { return m_deviceIndex; }
  uint8_t GetDeviceIndexByte() const { return static_cast<uint8_t>(m_deviceIndex & 0xFFu); }
  bool IsCapturedByOther(uint32_t owner) const { return m_owner != 0 && m_owner != owner; }
  // Exchanges owner, capture count and device index.
  void SwapState(Pad& other);
  // Allowed while uncaptured or captured by the same owner (not owner 0): one more nesting level.
  bool Capture(uint32_t owner);
  // The owner's last release frees the pad; false when the owner holds no capture.
  bool Release(uint32_t owner);
  uint32_t GetOwner() const { return m_owner; }
  uint32_t GetCaptureCount() const { return m_captureCount; }

 private:
  // The device when the pad is available to the owner.
  PadDevice* DeviceFor(uint32_t owner) const;
  // current[button], with the button checked.
  bool ButtonState(const PadDevice* device, uint32_t button) const;

  PadDeviceList* m_list;
  uint32_t m_owner = 0;
  uint32_t m_captureCount = 0;
  uint32_t m_deviceIndex;
};
