#pragma once
// Seam of the physical input devices (keyboard, mouse, joysticks, game pads): the operations the
// pads call. SdlInputDeviceManager (the platform's keyboard, mouse and joysticks) is the default;
// tests install their own through SetCreator.
//
// Input code: high 16 bits the device index, low 16 bits the object index on that device; 0 names
// no input.
#include <atomic>
#include <cstdint>

#include "system/arrays/EngineArray.h"

class PadMotorSource;
namespace PlatformWindow {
class Window;
}

class InputDeviceManager {
 public:
  // Builds the process's manager with Tolm::New (its owner releases it with Tolm::Delete); null
  // when it cannot.
  using Creator = InputDeviceManager* (*)();

  // Publishes the new manager as the process's instance.
  InputDeviceManager();
  // Withdraws it when it is the published one.
  virtual ~InputDeviceManager();
  InputDeviceManager(const InputDeviceManager&) = delete;
  InputDeviceManager& operator=(const InputDeviceManager&) = delete;

  static InputDeviceManager* GetInstance();
  // The creator Create calls; null restores the default (the platform's devices).
  static void SetCreator(Creator creator);
  static InputDeviceManager* Create();

  // The two start flags its creator sets once the manager exists.
  void SetStartFlags() {
    m_startFlags[0] = 1;
    m_startFlags[1] = 1;
  }
  bool GetStartFlag(uint32_t i) const { return i < 2 && m_startFlags[i] != 0; }
  // The window's focus: flag 0 says the game takes input, flag 1 is its copy for the current
  // update. Inactive devices read 0 and their motors stop.
  void SetInputActive(bool active) {
    m_startFlags[0] = active ? 1 : 0;
    m_startFlags[1] = active ? 1 : 0;
  }
  bool IsInputActive() const { return m_startFlags[0] != 0; }
  // Sends every device's vibration again (off while input is inactive).
  virtual void RefreshVibration() {}

  // The window the keyboard and mouse are taken through (null when there is no window: they are
  // then read from the event stream alone); given while the game has the focus.
  virtual void SetWindow(PlatformWindow::Window* /*window*/) {}
  // Gives keyboard and mouse back (the focus went): they read as untouched until SetWindow.
  virtual void ReleaseDevices() {}
  // The mouse is taken exclusively from the next update on (cursor hidden, relative movement);
  // ReleaseMouse returns it to shared use at once and puts the cursor back where the capture began.
  virtual void CaptureMouse() {}
  virtual void ReleaseMouse() {}

  // Seconds since the device was last touched (-1 for a device that is not there), and the
  // smallest of them over the connected devices: how long the player has left the game alone.
  virtual float GetIdleTime(uint32_t /*device*/) const { return -1.0f; }
  virtual float GetMinIdleTime() const { return 0.0f; }

  // Device indices; kNoDevice names none.
  static constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
  // Push directions: either way (|value| >= 0.75), negative (<= -0.75), positive (>= 0.75).
  enum PushDirection : uint32_t { kPushEither = 0, kPushNegative = 1, kPushPositive = 2 };
  // Whether the input of the code is pushed in the last update (previous: in the update before).
  virtual bool IsControlPushed(uint32_t /*code*/, uint32_t /*direction*/, bool /*previous*/) const { return false; }
  bool IsPushed(uint32_t code) const { return IsControlPushed(code, kPushEither, false); }
  // The device the just-pushed and just-released queries read (the mouse, once the start-up
  // mapping has found one).
  void SetActiveDevice(uint32_t device) { m_activeDevice = device; }
  uint32_t GetActiveDevice() const { return m_activeDevice; }
  // Control c of the active device pushed in this update and not in the one before, or the
  // other way round.
  bool WasControlJustPushed(uint32_t control) const;
  bool WasControlJustReleased(uint32_t control) const;

  // A device's identity as text, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper-case hex, the first
  // three groups little-endian words as the system stores them); Parse yields 16 zero bytes for
  // null or anything not exactly in that form (either case of hex accepted).
  static void FormatGuidText(const uint8_t guid[16], char out[37]);
  static void ParseGuidText(const char* text, uint8_t out[16]);
  // The first connected device with that identity; kNoDevice when none (the all-zero identity
  // names no device).
  virtual uint32_t FindDeviceByGuidText(const char* /*text*/) const { return kNoDevice; }

  // What the window hears, for the devices that have no reading of their own (keyboard, mouse):
  // key codes are the classic PC set-1 codes; mouse buttons number left, right, middle from 0.
  virtual void OnWindowKey(uint8_t /*keyCode*/, bool /*down*/) {}
  virtual void OnWindowMouseMove(int32_t /*dx*/, int32_t /*dy*/) {}
  virtual void OnWindowMouseButton(uint32_t /*button*/, bool /*down*/) {}
  virtual void OnWindowMouseWheel(int32_t /*notches*/) {}

  // Typed text: at most kTypedTextSize UTF-16 units, the oldest dropped first. Control characters
  // other than backspace, tab and carriage return are ignored; a line feed is kept as a carriage
  // return.
  static constexpr uint32_t kTypedTextSize = 64;
  void AddTypedChar(uint16_t unit);
  // The text typed since the last call, zero-terminated; the store is emptied. The buffer is the
  // manager's and is overwritten by the next call.
  const uint16_t* TakeTypedText();
  uint32_t GetTypedCount() const { return m_typedCount; }

  // Clears the two code lists, updates every device and refills the lists.
  virtual void Update(float timeStep) = 0;
  // Inputs that went away (to disable) and that came (to enable) in the last update.
  const EngineArray<uint32_t>& GetCodesToDisable() const { return m_codesToDisable; }
  const EngineArray<uint32_t>& GetCodesToEnable() const { return m_codesToEnable; }

  virtual uint16_t GetDeviceCount() const = 0;
  // Objects of all devices together, and the code of the i-th (0 past the end).
  virtual uint32_t GetTotalObjectCount() const = 0;
  virtual uint32_t GetObjectCode(uint32_t i) const = 0;
  // The code of the object of that name; 0 when no device has it (or the name is null).
  virtual uint32_t FindObjectByName(const char* name) const = 0;

  // Per input code. Codes of no object answer 0, false, null or "" as stated.
  virtual float GetValue(uint32_t code, uint32_t bindingFlags) const = 0;
  virtual uint32_t GetDeviceKind(uint32_t code) const = 0;    // 4 bits
  virtual uint32_t GetDetail(uint32_t code) const = 0;        // 8 bits
  virtual uint32_t GetSecondDetail(uint32_t code) const = 0;  // 4 bits
  virtual bool HasObject(uint32_t code) const = 0;
  // Null when there is no object or it has no name.
  virtual const char* GetObjectName(uint32_t code) const = 0;
  // Text shown to the player for the input; "" when none.
  virtual const char* GetDisplayText(uint32_t code, uint8_t flagsByte) const = 0;
  virtual const char* GetObjectInfoText(uint32_t code) const = 0;
  virtual uint32_t GetSubInputCount(uint32_t code) const = 0;
  virtual uint32_t GetSubInputType(uint32_t code, uint32_t j) const = 0;  // 4 bits
  virtual bool IsSubInputActive(uint32_t code, uint32_t j) const = 0;

  // Force feedback on the device of the code: the device reads both motor sources while the
  // effect runs. Stopping code 0 stops every device.
  virtual void StartForceFeedback(uint32_t code, PadMotorSource* motor0, PadMotorSource* motor1, float a, float b,
                                  float fadeTime) = 0;
  virtual void StopForceFeedback(uint32_t code, float fadeTime) = 0;

 protected:
  EngineArray<uint32_t> m_codesToDisable;
  EngineArray<uint32_t> m_codesToEnable;

 private:
  uint8_t m_startFlags[2] = {0, 0};
  uint32_t m_activeDevice = kNoDevice;
  uint16_t m_typed[kTypedTextSize] = {};
  uint16_t m_taken[kTypedTextSize + 1] = {};
  uint32_t m_typedCount = 0;
};
