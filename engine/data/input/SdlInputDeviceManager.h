#pragma once
// The process's input devices on the platform layer: device 0 is the keyboard, device 1 the mouse
// (both fed by the window's events), then every joystick in the order it was first seen. A game
// controller with a known layout answers the 20 pad controls (buttons, triggers 0-1, sticks -1..1
// with dead zones); any other joystick answers 72 controls (32 buttons, 4 hats x 8 directions, two
// sliders, six axes). Object j + 1 of a device is its control j; names read "Keyboard.17",
// "Mouse.8", "Pad2.10" or "Joystick2.66" (the number is the device index).
//
// Every update takes one reading of each device; the reading before it is kept for the pushed and
// just-pushed queries (a device that arrives starts with both equal, so it shows no edge).
// A joystick that goes away keeps its device index; when one of the same model and name comes
// back it takes that index again. Its objects are listed to disable when it goes and to enable
// when it comes back. Each joystick has its own identity: the model's, with the count of earlier
// devices of that model added to its first word, so two equal pads are told apart. While input is
// inactive (the window lost the focus) every control reads 0 and every motor is off; after
// ReleaseDevices keyboard and mouse read 0 until a window is given again. The mouse is taken
// exclusively only while a window is given; in shared use the cursor stays inside that window.
// Used from the thread that runs the frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/data/input/InputDeviceManager.h"

namespace PlatformInput {
class Joystick;
}

class SdlInputDeviceManager final : public InputDeviceManager {
 public:
  static constexpr uint32_t kMaxDevices = 18;  // keyboard, mouse and 16 joysticks
  static constexpr uint32_t kKeyboardControls = 255;
  static constexpr uint32_t kMouseControls = 11;
  static constexpr uint32_t kPadControls = 20;
  static constexpr uint32_t kJoystickControls = 72;

  // Control kinds of the device vocabulary.
  enum Kind : uint32_t { kKindOther = 1, kKindKeyboard = 2, kKindMouse = 3, kKindJoystick = 4 };
  enum SubKind : uint32_t { kSubOther = 1, kSubGamepad = 2, kSubJoystick = 5 };
  // Which reading a joystick gets: the known pad layout (2) or raw controls (1).
  enum Driver : uint32_t { kDriverRaw = 1, kDriverPad = 2 };
  enum ControlType : uint32_t { kNone = 0, kAxis = 1, kButton = 2, kTrigger = 3 };

  // The creator the process installs (InputDeviceManager::SetCreator).
  static InputDeviceManager* Create();

  SdlInputDeviceManager();
  ~SdlInputDeviceManager() override;

  void Update(float timeStep) override;
  uint16_t GetDeviceCount() const override { return static_cast<uint16_t>(m_devices.size()); }
  uint32_t GetTotalObjectCount() const override;
  uint32_t GetObjectCode(uint32_t i) const override;
  uint32_t FindObjectByName(const char* name) const override;
  float GetValue(uint32_t code, uint32_t bindingFlags) const override;
  uint32_t GetDeviceKind(uint32_t code) const override;
  uint32_t GetDetail(uint32_t code) const override;
  uint32_t GetSecondDetail(uint32_t code) const override;
  bool HasObject(uint32_t code) const override;
  const char* GetObjectName(uint32_t code) const override;
  const char* GetDisplayText(uint32_t code, uint8_t flagsByte) const override;
  const char* GetObjectInfoText(uint32_t code) const override;
  uint32_t GetSubInputCount(uint32_t code) const override;
  uint32_t GetSubInputType(uint32_t code, uint32_t j) const override;
  bool IsSubInputActive(uint32_t code, uint32_t j) const override;
  void StartForceFeedback(uint32_t code, PadMotorSource* motor0, PadMotorSource* motor1, float a, float b,
                          float fadeTime) override;
  void StopForceFeedback(uint32_t code, float fadeTime) override;
  void RefreshVibration() override;
  void SetWindow(PlatformWindow::Window* window) override;
  void ReleaseDevices() override;
  void CaptureMouse() override;
  void ReleaseMouse() override;
  bool IsMouseCaptured() const { return m_mouseAcquired && m_mouseExclusive; }
  bool IsControlPushed(uint32_t code, uint32_t direction, bool previous) const override;
  uint32_t FindDeviceByGuidText(const char* text) const override;
  // A device is idle while nothing on it is pressed and every stick rests near its centre (pads:
  // inside the dead zones; plain joysticks: within 6,008 of the centre, sliders not counted; the
  // mouse: moving less than 2 and not wheeling). Inactive input and released keyboard and mouse
  // count as idle.
  float GetIdleTime(uint32_t device) const override;
  float GetMinIdleTime() const override;

  void OnWindowKey(uint8_t keyCode, bool down) override;
  void OnWindowMouseMove(int32_t dx, int32_t dy) override;
  void OnWindowMouseButton(uint32_t button, bool down) override;
  void OnWindowMouseWheel(int32_t notches) override;

  // Per device index: kind, sub-kind, driver, connected, name (the system's) and identity text.
  uint32_t GetKindOf(uint32_t device) const;
  uint32_t GetSubKindOf(uint32_t device) const;
  uint32_t GetDriverOf(uint32_t device) const;
  bool IsDeviceConnected(uint32_t device) const;
  const char* GetDeviceName(uint32_t device) const;
  // The model identity as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; "" for keyboard and mouse.
  std::string GetDeviceGuidText(uint32_t device) const;
  // Control value of a device in the last update (control numbering, not object numbering); 0
  // when absent.
  float GetControlValue(uint32_t device, uint32_t control) const;
  uint32_t GetControlType(uint32_t device, uint32_t control) const;
  uint32_t GetControlCount(uint32_t device) const;
  static uint32_t MakeCode(uint32_t device, uint32_t control) { return (device << 16) | (control + 1); }

  // Dead-zone scaling of a centred reading; exported for the tests.
  static float NormalizeAxis(int32_t value, int32_t deadZone, int32_t maximum);
  static float NormalizeCenteredAxis(uint32_t value);
  // A hat direction 0-7 (0 up, 2 right, 4 down, 6 left) against an angle (-1 centred).
  static bool HatPointsTo(int32_t angle, uint32_t direction);

 private:
  struct Device {
    uint32_t kind = kKindOther;
    uint32_t subKind = kSubOther;
    uint32_t driver = 0;
    bool connected = false;
    std::string name;
    uint8_t guid[16] = {};       // this device's identity
    uint8_t modelGuid[16] = {};  // the model's, as the system reports it
    std::unique_ptr<PlatformInput::Joystick> joystick;
    std::vector<std::string> objectNames;
    PadMotorSource* motors[2] = {nullptr, nullptr};
    // Sliders: resting in the middle makes an axis, resting at one end a trigger.
    bool sliderSeen[2] = {false, false};
    bool sliderCentred[2] = {false, false};
    // Readings of the last two updates; arrived: the next reading fills both.
    std::vector<float> readings[2];
    uint32_t current = 0;
    bool arrived = true;
    float idleTime = 0.0f;
  };

  void AddDevice(uint32_t kind, uint32_t subKind, uint32_t driver, const char* prefix, uint32_t controls);
  void ScanJoysticks();
  void ListCodes(uint32_t device, EngineArray<uint32_t>& list) const;
  void SendVibration(uint32_t device);
  const Device* DeviceOf(uint32_t code) const;
  float SliderValue(const Device& device, uint32_t slider) const;
  float ReadControl(const Device& device, uint32_t control) const;
  void TakeReadings();
  bool IsIdle(const Device& device) const;
  float Reading(uint32_t device, uint32_t control, bool previous) const;
  void AcquireMouse();
  void UnacquireMouse();

  std::vector<Device> m_devices;
  uint8_t m_keys[256] = {};
  uint8_t m_mouseButtons[8] = {};
  int32_t m_pendingMove[2] = {0, 0};
  int32_t m_pendingWheel = 0;
  int32_t m_move[2] = {0, 0};
  int32_t m_wheel = 0;
  bool m_platformStarted = false;
  // Keyboard and mouse: taken (a window was given or none is needed yet), through which window.
  bool m_keyboardMouseTaken = true;
  PlatformWindow::Window* m_window = nullptr;
  bool m_captureWanted = false;
  bool m_mouseAcquired = false;
  bool m_mouseExclusive = false;  // the mode the mouse was last taken in
  bool m_cursorSaved = false;
  int32_t m_savedCursor[2] = {0, 0};
  mutable char m_display[64] = {};
};
