#include "engine/data/input/SdlInputDeviceManager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/managed/pads/PadMotorSource.h"
#include "platform/input/SdlInput.h"
#include "platform/window/SdlWindow.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

constexpr uint32_t kKeyboardDevice = 0;
constexpr uint32_t kMouseDevice = 1;
constexpr float kMouseSensitivity = 0.5f;
constexpr float kPushed = 0.75f;

const char* const kPadControlNames[SdlInputDeviceManager::kPadControls] = {
    "D-pad up", "D-pad down", "D-pad left", "D-pad right", "START", "BACK", "left stick button",
    "right stick button", "LB", "RB", "A", "B", "X", "Y", "LT", "RT", "left stick left/right",
    "left stick up/down", "right stick left/right", "right stick up/down"};

}  // namespace

InputDeviceManager* SdlInputDeviceManager::Create() { return Tolm::New<SdlInputDeviceManager>(nullptr); }

SdlInputDeviceManager::SdlInputDeviceManager() {
  m_platformStarted = PlatformInput::Start();
  AddDevice(kKindKeyboard, kSubOther, kDriverRaw, "Keyboard", kKeyboardControls);
  AddDevice(kKindMouse, kSubOther, kDriverRaw, "Mouse", kMouseControls);
  m_devices[kKeyboardDevice].name = "Keyboard";
  m_devices[kMouseDevice].name = "Mouse";
}

SdlInputDeviceManager::~SdlInputDeviceManager() {
  UnacquireMouse();
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    Device& device = m_devices[d];
    for (PadMotorSource*& motor : device.motors) {
      if (motor) motor->OnStop();
      motor = nullptr;
    }
    if (device.joystick) {
      device.joystick->Rumble(0, 0);
      device.joystick->Close();
    }
  }
  m_devices.clear();
  if (m_platformStarted) PlatformInput::Stop();
}

void SdlInputDeviceManager::AddDevice(uint32_t kind, uint32_t subKind, uint32_t driver, const char* prefix,
                                      uint32_t controls) {
  Device device;
  device.kind = kind;
  device.subKind = subKind;
  device.driver = driver;
  device.connected = true;
  const uint32_t index = static_cast<uint32_t>(m_devices.size());
  device.objectNames.reserve(controls);
  device.readings[0].assign(controls, 0.0f);
  device.readings[1].assign(controls, 0.0f);
  char name[48];
  for (uint32_t c = 0; c < controls; ++c) {
    if (kind == kKindJoystick)
      std::snprintf(name, sizeof name, "%s%u.%u", prefix, index, c);
    else
      std::snprintf(name, sizeof name, "%s.%u", prefix, c);
    device.objectNames.emplace_back(name);
  }
  m_devices.push_back(std::move(device));
}

// --- Update ---

void SdlInputDeviceManager::Update(float timeStep) {
  // The active flag of this update follows the window's focus as it stands now.
  SetInputActive(IsInputActive());
  m_codesToDisable.SetCount(0);
  m_codesToEnable.SetCount(0);
  m_move[0] = m_pendingMove[0];
  m_move[1] = m_pendingMove[1];
  m_wheel = m_pendingWheel;
  m_pendingMove[0] = m_pendingMove[1] = m_pendingWheel = 0;
  // Keys and buttons held when the focus went are not seen released: forget them.
  if (!IsInputActive()) {
    std::memset(m_keys, 0, sizeof m_keys);
    std::memset(m_mouseButtons, 0, sizeof m_mouseButtons);
  }
  if (m_platformStarted) {
    PlatformInput::UpdateJoysticks();
    ScanJoysticks();
  }
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    Device& device = m_devices[d];
    if (!device.connected || !device.joystick || device.driver != kDriverRaw) continue;
    for (uint32_t s = 0; s < 2; ++s) {
      if (device.sliderSeen[s] || device.joystick->AxisCount() <= static_cast<int32_t>(6 + s)) continue;
      device.sliderSeen[s] = true;
      device.sliderCentred[s] = NormalizeCenteredAxis(65535u - device.joystick->AxisValue(6 + s)) == 0.0f;
    }
  }
  if (m_keyboardMouseTaken && m_window) AcquireMouse();
  TakeReadings();
  for (Device& device : m_devices) {
    if (device.connected) device.idleTime = IsIdle(device) ? device.idleTime + timeStep : 0.0f;
  }
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    if (m_devices[d].connected && m_devices[d].joystick) SendVibration(d);
  }
}

bool SdlInputDeviceManager::IsIdle(const Device& device) const {
  if (!IsInputActive()) return true;
  if (!device.joystick) {
    if (!m_keyboardMouseTaken) return true;
    if (device.kind == kKindKeyboard) {
      for (uint32_t k = 0; k < kKeyboardControls; ++k) {
        if (m_keys[k]) return false;
      }
      return true;
    }
    for (const uint8_t button : m_mouseButtons) {
      if (button) return false;
    }
    return std::abs(m_move[0]) < 2 && std::abs(m_move[1]) < 2 && m_wheel == 0;
  }
  const PlatformInput::Joystick& js = *device.joystick;
  if (device.driver == kDriverPad) {
    for (uint32_t c = 0; c < 14; ++c) {
      if (js.PadButton(c)) return false;
    }
    if (js.PadTrigger(false) >= 31 || js.PadTrigger(true) >= 31) return false;
    for (const bool right : {false, true}) {
      const int32_t limit = right ? 8690 : 7850;
      if (std::abs(js.PadStick(right, false)) >= limit || std::abs(js.PadStick(right, true)) >= limit) return false;
    }
    return true;
  }
  for (int32_t b = 0; b < 32; ++b) {
    if (js.ButtonDown(b)) return false;
  }
  for (int32_t h = 0; h < 4; ++h) {
    if (js.HatAngle(h) >= 0) return false;
  }
  // X, Y, Z, Rx, Ry, Rz (Y and Ry measured from 32,767); sliders not counted.
  const int32_t axes = js.AxisCount() < 6 ? js.AxisCount() : 6;
  for (int32_t a = 0; a < axes; ++a) {
    const int32_t v = static_cast<int32_t>(js.AxisValue(a));
    const int32_t off = a == 1 || a == 4 ? 32767 - v : v - 32768;
    if (std::abs(off) > 6008) return false;
  }
  return true;
}

float SdlInputDeviceManager::GetIdleTime(uint32_t device) const {
  return device < m_devices.size() && m_devices[device].connected ? m_devices[device].idleTime : -1.0f;
}

float SdlInputDeviceManager::GetMinIdleTime() const {
  float least = -1.0f;
  for (const Device& device : m_devices) {
    if (device.connected && device.idleTime >= 0.0f && (least < 0.0f || device.idleTime < least))
      least = device.idleTime;
  }
  return least < 0.0f ? 0.0f : least;
}

void SdlInputDeviceManager::TakeReadings() {
  const bool active = IsInputActive();
  for (Device& device : m_devices) {
    if (!device.connected) continue;
    if (!device.arrived) device.current ^= 1u;
    std::vector<float>& now = device.readings[device.current];
    const bool taken = device.joystick || m_keyboardMouseTaken;
    for (uint32_t c = 0; c < now.size(); ++c) now[c] = active && taken ? ReadControl(device, c) : 0.0f;
    if (device.arrived) device.readings[device.current ^ 1u] = now;
    device.arrived = false;
  }
}

void SdlInputDeviceManager::ScanJoysticks() {
  // Joysticks that went away.
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    Device& device = m_devices[d];
    if (!device.joystick || !device.connected || device.joystick->IsAttached()) continue;
    for (PadMotorSource*& motor : device.motors) {
      if (motor) motor->OnStop();
      motor = nullptr;
    }
    device.joystick->Close();
    device.connected = false;
    ListCodes(d, m_codesToDisable);
  }
  // Joysticks that came.
  const int32_t count = PlatformInput::Joystick::AttachedCount();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = PlatformInput::Joystick::InstanceIdAt(i);
    bool known = false;
    for (const Device& device : m_devices) {
      if (device.connected && device.joystick && device.joystick->InstanceId() == id) known = true;
    }
    if (known) continue;
    auto joystick = std::make_unique<PlatformInput::Joystick>();
    if (!joystick->Open(i)) continue;
    uint8_t guid[16];
    joystick->Guid(guid);
    const char* name = joystick->Name();
    uint32_t slot = static_cast<uint32_t>(m_devices.size());
    for (uint32_t d = 2; d < m_devices.size(); ++d) {
      const Device& device = m_devices[d];
      if (!device.connected && std::memcmp(device.modelGuid, guid, 16) == 0 && device.name == name &&
          (device.driver == kDriverPad) == joystick->IsController()) {
        slot = d;
        break;
      }
    }
    if (slot == m_devices.size()) {
      if (m_devices.size() >= kMaxDevices) continue;  // more joysticks than the engine keeps
      const bool pad = joystick->IsController();
      AddDevice(kKindJoystick, pad ? kSubGamepad : kSubJoystick, pad ? kDriverPad : kDriverRaw, pad ? "Pad" : "Joystick",
                pad ? kPadControls : kJoystickControls);
      Device& added = m_devices[slot];
      added.name = name;
      std::memcpy(added.modelGuid, guid, 16);
      // Equal models get distinct identities: the first word counts the earlier ones.
      uint32_t earlier = 0;
      for (uint32_t d = 2; d < slot; ++d) earlier += std::memcmp(m_devices[d].modelGuid, guid, 16) == 0 ? 1u : 0u;
      const uint32_t first = (uint32_t{guid[0]} | uint32_t{guid[1]} << 8 | uint32_t{guid[2]} << 16 |
                              uint32_t{guid[3]} << 24) + earlier;
      for (uint32_t b = 0; b < 4; ++b) added.guid[b] = static_cast<uint8_t>(first >> (8 * b));
      std::memcpy(added.guid + 4, guid + 4, 12);
    }
    Device& device = m_devices[slot];
    device.joystick = std::move(joystick);
    device.connected = true;
    device.arrived = true;
    device.idleTime = 0.0f;
    device.sliderSeen[0] = device.sliderSeen[1] = false;
    ListCodes(slot, m_codesToEnable);
  }
}

void SdlInputDeviceManager::ListCodes(uint32_t device, EngineArray<uint32_t>& list) const {
  const uint32_t controls = static_cast<uint32_t>(m_devices[device].objectNames.size());
  for (uint32_t c = 0; c < controls; ++c) list.PushBack(MakeCode(device, c));
}

// --- Values ---

float SdlInputDeviceManager::NormalizeAxis(int32_t value, int32_t deadZone, int32_t maximum) {
  const float range = static_cast<float>(maximum - deadZone);
  if (std::abs(value) <= deadZone) return 0.0f;
  if (value > deadZone) return std::fmin(1.0f, static_cast<float>(value - deadZone) / range);
  return std::fmax(-1.0f, static_cast<float>(value + deadZone) / range);
}

float SdlInputDeviceManager::NormalizeCenteredAxis(uint32_t value) {
  const int32_t d = static_cast<int32_t>(value) - 32768;
  if (std::abs(d) <= 5461) return 0.0f;
  if (d > 0) return std::fmin(1.0f, static_cast<float>(d - 5461) / 27306.0f);
  return std::fmax(-1.0f, static_cast<float>(d + 5461) / 27306.0f);
}

bool SdlInputDeviceManager::HatPointsTo(int32_t angle, uint32_t direction) {
  if (angle < 0) return false;
  return static_cast<uint32_t>((angle + 2250) / 4500) % 8 == direction;
}

const SdlInputDeviceManager::Device* SdlInputDeviceManager::DeviceOf(uint32_t code) const {
  const uint32_t d = code >> 16;
  const uint32_t object = code & 0xFFFFu;
  if (d >= m_devices.size() || object == 0 || object > m_devices[d].objectNames.size()) return nullptr;
  return &m_devices[d];
}

uint32_t SdlInputDeviceManager::GetControlCount(uint32_t device) const {
  return device < m_devices.size() ? static_cast<uint32_t>(m_devices[device].objectNames.size()) : 0;
}

uint32_t SdlInputDeviceManager::GetControlType(uint32_t device, uint32_t control) const {
  if (control >= GetControlCount(device)) return kNone;
  const Device& dev = m_devices[device];
  switch (dev.kind) {
    case kKindKeyboard: return kButton;
    case kKindMouse: return control < 8 ? kButton : kAxis;
    default: break;
  }
  if (dev.driver == kDriverPad) return control < 14 ? kButton : control < 16 ? kTrigger : kAxis;
  if (control < 64) return kButton;
  if (control < 66) return dev.sliderCentred[control - 64] ? kAxis : kTrigger;
  return kAxis;
}

float SdlInputDeviceManager::SliderValue(const Device& device, uint32_t slider) const {
  if (device.joystick->AxisCount() <= static_cast<int32_t>(6 + slider)) return 0.0f;
  const uint32_t s = 65535u - device.joystick->AxisValue(static_cast<int32_t>(6 + slider));
  if (device.sliderCentred[slider]) return NormalizeCenteredAxis(s);
  return NormalizeAxis(static_cast<int32_t>(s), 2047, 65535);
}

float SdlInputDeviceManager::Reading(uint32_t device, uint32_t control, bool previous) const {
  if (control >= GetControlCount(device)) return 0.0f;
  const Device& dev = m_devices[device];
  // Inactive input reads 0 at once, not from the next update on.
  if (!dev.connected || (!previous && !IsInputActive())) return 0.0f;
  return dev.readings[previous ? dev.current ^ 1u : dev.current][control];
}

float SdlInputDeviceManager::GetControlValue(uint32_t device, uint32_t control) const {
  return Reading(device, control, false);
}

bool SdlInputDeviceManager::IsControlPushed(uint32_t code, uint32_t direction, bool previous) const {
  if (!DeviceOf(code)) return false;
  const float v = Reading(code >> 16, (code & 0xFFFFu) - 1, previous);
  switch (direction) {
    case kPushEither: return std::fabs(v) >= kPushed;
    case kPushNegative: return v <= -kPushed;
    case kPushPositive: return v >= kPushed;
    default: return false;
  }
}

float SdlInputDeviceManager::ReadControl(const Device& dev, uint32_t control) const {
  if (dev.kind == kKindKeyboard) return m_keys[control] ? 1.0f : 0.0f;
  if (dev.kind == kKindMouse) {
    if (control < 8) return m_mouseButtons[control] ? 1.0f : 0.0f;
    if (control < 10) return static_cast<float>(m_move[control - 8]) * kMouseSensitivity;
    return static_cast<float>(m_wheel);
  }
  const PlatformInput::Joystick& js = *dev.joystick;
  if (dev.driver == kDriverPad) {
    if (control < 14) return js.PadButton(control) ? 1.0f : 0.0f;
    if (control < 16) return NormalizeAxis(static_cast<int32_t>(js.PadTrigger(control == 15)), 30, 255);
    const bool right = control >= 18;
    return NormalizeAxis(js.PadStick(right, (control & 1) != 0), right ? 8689 : 7849, 32767);
  }
  if (control < 32) return js.ButtonDown(static_cast<int32_t>(control)) ? 1.0f : 0.0f;
  if (control < 64) {
    const uint32_t h = control - 32;
    return HatPointsTo(js.HatAngle(static_cast<int32_t>(h / 8)), h % 8) ? 1.0f : 0.0f;
  }
  if (control < 66) return SliderValue(dev, control - 64);
  const int32_t axis = static_cast<int32_t>(control - 66);
  if (axis >= js.AxisCount()) return 0.0f;
  uint32_t v = js.AxisValue(axis);
  if (axis == 1 || axis == 4) v = 65535u - v;  // up is positive
  return NormalizeCenteredAxis(v);
}

float SdlInputDeviceManager::GetValue(uint32_t code, uint32_t) const {
  if (!DeviceOf(code)) return 0.0f;
  return GetControlValue(code >> 16, (code & 0xFFFFu) - 1);
}

// --- Objects ---

uint32_t SdlInputDeviceManager::GetTotalObjectCount() const {
  uint32_t total = 0;
  for (const Device& device : m_devices) total += static_cast<uint32_t>(device.objectNames.size());
  return total;
}

uint32_t SdlInputDeviceManager::GetObjectCode(uint32_t i) const {
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    const uint32_t n = static_cast<uint32_t>(m_devices[d].objectNames.size());
    if (i < n) return MakeCode(d, i);
    i -= n;
  }
  return 0;
}

uint32_t SdlInputDeviceManager::FindObjectByName(const char* name) const {
  if (!name) return 0;
  // The device comes first in the name; the control number after the last dot.
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot[1] == '\0') return 0;
  char* end = nullptr;
  const unsigned long control = std::strtoul(dot + 1, &end, 10);
  if (*end != '\0') return 0;
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    const Device& device = m_devices[d];
    if (control < device.objectNames.size() && device.objectNames[control] == name)
      return MakeCode(d, static_cast<uint32_t>(control));
  }
  return 0;
}

uint32_t SdlInputDeviceManager::GetDeviceKind(uint32_t code) const {
  const Device* device = DeviceOf(code);
  return device ? device->kind : 0;
}

uint32_t SdlInputDeviceManager::GetDetail(uint32_t code) const {
  const Device* device = DeviceOf(code);
  return device ? device->subKind : 0;
}

uint32_t SdlInputDeviceManager::GetSecondDetail(uint32_t code) const {
  const Device* device = DeviceOf(code);
  return device ? device->driver : 0;
}

bool SdlInputDeviceManager::HasObject(uint32_t code) const { return DeviceOf(code) != nullptr; }

const char* SdlInputDeviceManager::GetObjectName(uint32_t code) const {
  const Device* device = DeviceOf(code);
  return device ? device->objectNames[(code & 0xFFFFu) - 1].c_str() : nullptr;
}

const char* SdlInputDeviceManager::GetDisplayText(uint32_t code, uint8_t) const {
  const Device* device = DeviceOf(code);
  if (!device) return "";
  const uint32_t control = (code & 0xFFFFu) - 1;
  if (device->kind == kKindKeyboard) return PlatformInput::KeyName(static_cast<uint8_t>(control));
  if (device->driver == kDriverPad && device->kind == kKindJoystick) return kPadControlNames[control];
  std::snprintf(m_display, sizeof m_display, "%s %u", device->kind == kKindMouse ? "Mouse" : "Control", control);
  return m_display;
}

const char* SdlInputDeviceManager::GetObjectInfoText(uint32_t code) const {
  const Device* device = DeviceOf(code);
  return device ? device->name.c_str() : "";
}

uint32_t SdlInputDeviceManager::GetSubInputCount(uint32_t code) const { return DeviceOf(code) ? 1 : 0; }

uint32_t SdlInputDeviceManager::GetSubInputType(uint32_t code, uint32_t j) const {
  if (!DeviceOf(code) || j != 0) return 0;
  return GetControlType(code >> 16, (code & 0xFFFFu) - 1);
}

bool SdlInputDeviceManager::IsSubInputActive(uint32_t code, uint32_t j) const {
  return j == 0 && std::fabs(GetValue(code, 0)) >= kPushed;
}

// --- Per-device answers ---

uint32_t SdlInputDeviceManager::GetKindOf(uint32_t device) const {
  return device < m_devices.size() ? m_devices[device].kind : kKindOther;
}
uint32_t SdlInputDeviceManager::GetSubKindOf(uint32_t device) const {
  return device < m_devices.size() ? m_devices[device].subKind : kSubOther;
}
uint32_t SdlInputDeviceManager::GetDriverOf(uint32_t device) const {
  return device < m_devices.size() ? m_devices[device].driver : 0;
}
bool SdlInputDeviceManager::IsDeviceConnected(uint32_t device) const {
  return device < m_devices.size() && m_devices[device].connected;
}
const char* SdlInputDeviceManager::GetDeviceName(uint32_t device) const {
  return device < m_devices.size() ? m_devices[device].name.c_str() : "";
}

std::string SdlInputDeviceManager::GetDeviceGuidText(uint32_t device) const {
  if (device < 2 || device >= m_devices.size()) return "";
  char text[37];
  FormatGuidText(m_devices[device].guid, text);
  return text;
}

uint32_t SdlInputDeviceManager::FindDeviceByGuidText(const char* text) const {
  uint8_t guid[16];
  ParseGuidText(text, guid);
  static constexpr uint8_t kNone[16] = {};
  if (std::memcmp(guid, kNone, 16) == 0) return kNoDevice;
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    if (m_devices[d].connected && std::memcmp(m_devices[d].guid, guid, 16) == 0) return d;
  }
  return kNoDevice;
}

// --- Vibration ---

void SdlInputDeviceManager::SendVibration(uint32_t d) {
  Device& device = m_devices[d];
  if (!device.connected || !device.joystick) return;
  uint16_t speeds[2] = {0, 0};
  if (IsInputActive()) {
    for (uint32_t m = 0; m < 2; ++m) {
      if (!device.motors[m]) continue;
      const float level = device.motors[m]->GetLevel(0.0f);
      const float clamped = std::isnan(level) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, level));
      speeds[m] = static_cast<uint16_t>(clamped * 65535.0f);
    }
  }
  device.joystick->Rumble(speeds[0], speeds[1]);
}

void SdlInputDeviceManager::StartForceFeedback(uint32_t code, PadMotorSource* motor0, PadMotorSource* motor1, float,
                                               float, float) {
  const Device* found = DeviceOf(code);
  if (!found || !found->joystick || !found->connected) return;
  Device& device = m_devices[code >> 16];
  PadMotorSource* motors[2] = {motor0, motor1};
  for (uint32_t m = 0; m < 2; ++m) {
    if (device.motors[m] == motors[m]) continue;
    if (device.motors[m]) device.motors[m]->OnStop();
    device.motors[m] = motors[m];
    if (motors[m]) motors[m]->OnStart();
  }
  SendVibration(code >> 16);
}

void SdlInputDeviceManager::StopForceFeedback(uint32_t code, float) {
  for (uint32_t d = 0; d < m_devices.size(); ++d) {
    if (code != 0 && d != (code >> 16)) continue;
    Device& device = m_devices[d];
    for (PadMotorSource*& motor : device.motors) {
      if (motor) motor->OnStop();
      motor = nullptr;
    }
    SendVibration(d);
  }
}

void SdlInputDeviceManager::RefreshVibration() {
  for (uint32_t d = 0; d < m_devices.size(); ++d) SendVibration(d);
}

// --- Keyboard and mouse through the window ---

void SdlInputDeviceManager::SetWindow(PlatformWindow::Window* window) {
  m_keyboardMouseTaken = true;
  if (window) m_window = window;
}

void SdlInputDeviceManager::ReleaseDevices() {
  UnacquireMouse();
  m_window = nullptr;
  m_keyboardMouseTaken = false;
  std::memset(m_keys, 0, sizeof m_keys);
  std::memset(m_mouseButtons, 0, sizeof m_mouseButtons);
  m_pendingMove[0] = m_pendingMove[1] = m_pendingWheel = 0;
}

void SdlInputDeviceManager::CaptureMouse() { m_captureWanted = true; }

void SdlInputDeviceManager::ReleaseMouse() {
  UnacquireMouse();
  m_captureWanted = false;
}

void SdlInputDeviceManager::AcquireMouse() {
  if (m_mouseAcquired && m_mouseExclusive == m_captureWanted) return;
  UnacquireMouse();
  if (m_captureWanted) {
    // Kept from the first capture on, so the cursor returns to where the capture began even when
    // the focus went and came back in between.
    if (!m_cursorSaved) m_cursorSaved = m_window->GetCursorPosition(m_savedCursor[0], m_savedCursor[1]);
    m_mouseExclusive = m_window->SetExclusiveMouse(true);
    if (!m_mouseExclusive) m_window->ConfineCursor(true);  // refused: shared use, tried again next update
  } else {
    if (m_cursorSaved) m_window->WarpCursor(m_savedCursor[0], m_savedCursor[1]);
    m_cursorSaved = false;
    m_window->ConfineCursor(true);
    m_mouseExclusive = false;
  }
  m_mouseAcquired = true;
}

void SdlInputDeviceManager::UnacquireMouse() {
  if (!m_mouseAcquired) return;
  if (m_window) {
    if (m_mouseExclusive) m_window->SetExclusiveMouse(false);
    m_window->ConfineCursor(false);
  }
  m_mouseAcquired = false;
}

void SdlInputDeviceManager::OnWindowKey(uint8_t keyCode, bool down) {
  // Keys pressed while keyboard and mouse are given back are not taken; their release always is.
  if (keyCode < kKeyboardControls && (m_keyboardMouseTaken || !down)) m_keys[keyCode] = down ? 1 : 0;
}

void SdlInputDeviceManager::OnWindowMouseMove(int32_t dx, int32_t dy) {
  if (!m_keyboardMouseTaken) return;
  m_pendingMove[0] += dx;
  m_pendingMove[1] += dy;
}

void SdlInputDeviceManager::OnWindowMouseButton(uint32_t button, bool down) {
  if (button < 8 && (m_keyboardMouseTaken || !down)) m_mouseButtons[button] = down ? 1 : 0;
}

void SdlInputDeviceManager::OnWindowMouseWheel(int32_t notches) {
  if (m_keyboardMouseTaken) m_pendingWheel += notches;
}
