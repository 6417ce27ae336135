#include "engine/core/pads/Pad.h"

#include "engine/core/pads/MappedPadDevice.h"
#include "engine/core/pads/PadDevice.h"
#include "engine/core/pads/PadDeviceList.h"
#include "engine/managed/ClassRegistration.h"

namespace {

const EnumEntry kButtonEntries[] = {
    MakeEnumEntry("Button1", 0),         MakeEnumEntry("Button2", 1),         MakeEnumEntry("Button3", 2),
    MakeEnumEntry("Button4", 3),         MakeEnumEntry("PadDown", 4),         MakeEnumEntry("PadLeft", 5),
    MakeEnumEntry("PadUp", 6),           MakeEnumEntry("PadRight", 7),        MakeEnumEntry("Select", 8),
    MakeEnumEntry("Start", 9),           MakeEnumEntry("ShoulderLeft1", 10),  MakeEnumEntry("ShoulderLeft2", 11),
    MakeEnumEntry("ShoulderRight1", 12), MakeEnumEntry("ShoulderRight2", 13), MakeEnumEntry("StickLeft", 14),
    MakeEnumEntry("StickRight", 15),     MakeEnumEntry("NbButtons", 16),
};
const EnumEntry kStickEntries[] = {MakeEnumEntry("Left", 0), MakeEnumEntry("Right", 1), MakeEnumEntry("NbSticks", 2)};
const EnumEntry kMouseEntries[] = {MakeEnumEntry("LeftButton", 0), MakeEnumEntry("RightButton", 1),
                                   MakeEnumEntry("NbMouseButtons", 2)};
const EnumDescriptor kPadEnums[] = {
    MakeEnum("Pad::PadButton", kButtonEntries),
    MakeEnum("Pad::PadStick", kStickEntries),
    MakeEnum("Pad::MouseButton", kMouseEntries),
};

constexpr double kGameTicksPerSecond = 30000.0;

// Unsigned 64-bit to double as the low 63 bits taken signed, plus 2^63 when the top bit is set.
double ToDouble(uint64_t ticks) {
  double value = static_cast<double>(static_cast<int64_t>(ticks & 0x7fffffffffffffffull));
  if (ticks >> 63) value += 9223372036854775808.0;
  return value;
}

// ticksPerSecond * max(seconds, 0), truncated; saturates at the largest tick count.
uint64_t Threshold(double ticksPerSecond, float seconds) {
  const double s = seconds > 0.0f ? static_cast<double>(seconds) : 0.0;
  const double ticks = ticksPerSecond * s;
  if (!(ticks < 18446744073709551616.0)) return ~uint64_t(0);
  return static_cast<uint64_t>(ticks);
}

}  // namespace

// Pads live inside the pad device list only: the registry never creates one.
GLS_REGISTER_CLASS(Pad, ManagedObject, .enums = kPadEnums, .enumCount = 3, .create = CreateFunction(nullptr))

PadDevice* Pad::GetDevice() const {
  if (m_deviceIndex == kNoDevice || !m_list) return nullptr;
  const uint32_t index = m_deviceIndex & 0xFFu;
  if (index >= m_list->devices.Count()) return nullptr;
  return m_list->devices[index];
}

PadDevice* Pad::DeviceFor(uint32_t owner) const {
  if (IsCapturedByOther(owner)) return nullptr;
  return GetDevice();
}

bool Pad::ButtonState(const PadDevice* device, uint32_t button) const {
  return device && button < PadInputState::kButtons && device->GetState().current[button] != 0;
}

bool Pad::QueryA(uint32_t index, uint32_t owner) const {
  PadDevice* device = DeviceFor(owner);
  return device && device->QueryA(index, owner);
}

bool Pad::QueryB(uint32_t index, uint32_t owner) const {
  PadDevice* device = DeviceFor(owner);
  return device && device->QueryB(index, owner);
}

bool Pad::IsButtonDown(uint32_t button, uint32_t owner) const { return ButtonState(DeviceFor(owner), button); }

bool Pad::WasButtonPressed(uint32_t button, uint32_t owner) const {
  const PadDevice* device = DeviceFor(owner);
  return ButtonState(device, button) && device->GetState().previous[button] == 0;
}

bool Pad::WasButtonReleased(uint32_t button, uint32_t owner) const {
  const PadDevice* device = DeviceFor(owner);
  if (!device || button >= PadInputState::kButtons) return false;
  const PadInputState& s = device->GetState();
  return s.previous[button] != 0 && s.current[button] == 0;
}

bool Pad::IsAnyButtonDown() const {
  const PadDevice* device = DeviceFor(kAnyButtonOwner);
  if (!device) return false;
  for (uint8_t state : device->GetState().current) {
    if (state != 0) return true;
  }
  return false;
}

bool Pad::WasAnyButtonReleased() const {
  const PadDevice* device = DeviceFor(kAnyButtonOwner);
  if (!device) return false;
  const PadInputState& s = device->GetState();
  for (uint32_t b = 0; b < PadInputState::kButtons; ++b) {
    if (s.previous[b] != 0 && s.current[b] == 0) return true;
  }
  return false;
}

float Pad::GetButtonValue(uint32_t button, uint32_t owner) const {
  const PadDevice* device = DeviceFor(owner);
  if (!device || button >= PadInputState::kButtons) return 0.0f;
  return device->GetState().analog[button];
}

bool Pad::WasButtonPressedWithin(uint32_t button, uint32_t owner, float seconds) const {
  const PadDevice* device = DeviceFor(owner);
  if (!device || button >= PadInputState::kButtons) return false;
  const PadInputState& s = device->GetState();
  return s.currentCounter - s.counterPress[button] < Threshold(ToDouble(device->GetCounterFrequency()), seconds);
}

bool Pad::WasButtonPressedWithinGameTime(uint32_t button, uint32_t owner, float seconds) const {
  const PadDevice* device = DeviceFor(owner);
  if (!device || button >= PadInputState::kButtons) return false;
  const PadInputState& s = device->GetState();
  return s.currentGame - s.gamePress[button] < Threshold(kGameTicksPerSecond, seconds);
}

bool Pad::DidHoldReach(uint32_t button, uint32_t owner, float seconds) const {
  const PadDevice* device = DeviceFor(owner);
  if (!ButtonState(device, button)) return false;
  const PadInputState& s = device->GetState();
  const uint64_t t = Threshold(ToDouble(device->GetCounterFrequency()), seconds);
  return s.currentCounter - s.counterPress[button] >= t && s.previousCounter - s.counterPress[button] < t;
}

bool Pad::IsButtonHeldFor(uint32_t button, uint32_t owner, float seconds) const {
  const PadDevice* device = DeviceFor(owner);
  if (!ButtonState(device, button)) return false;
  const PadInputState& s = device->GetState();
  return s.currentCounter - s.counterPress[button] >= Threshold(ToDouble(device->GetCounterFrequency()), seconds);
}

void Pad::GetAxisValue(uint32_t stick, uint32_t owner, zovVector4& out) const {
  const PadDevice* device = DeviceFor(owner);
  if (device && stick < PadInputState::kSticks) {
    out = device->GetState().sticks[stick];
  } else {
    out = zovVector4(0.0f, 0.0f, 0.0f, 0.0f);
  }
}

void Pad::GetFreeAxisValue(uint32_t stick, zovVector4& out) const {
  const PadDevice* device = m_owner == 0 ? GetDevice() : nullptr;
  if (device && stick < PadInputState::kSticks) {
    out = device->GetState().sticks[stick];
  } else {
    out = zovVector4(0.0f, 0.0f, 0.0f, 0.0f);
  }
}

float Pad::GetAuxValue(uint32_t index, uint32_t owner) const {
  PadDevice* device = DeviceFor(owner);
  return device ? device->GetAuxValue(index) : 0.0f;
}

bool Pad::IsAuxActive(uint32_t index, uint32_t owner) const {
  PadDevice* device = DeviceFor(owner);
  return device && device->IsAuxActive(index);
}

void Pad::HoldButton1() {
  if (PadDevice* device = GetDevice()) device->GetState().current[Button1] = 1;
}

void Pad::SetStickValue(uint32_t stick, const zovVector4& value) {
  PadDevice* device = GetDevice();
  if (device && stick < PadInputState::kSticks) device->GetState().sticks[stick] = value;
}

void Pad::ResetInput() {
  m_owner = 0;
  m_captureCount = 0;
  if (PadDevice* device = GetDevice()) device->Reset();
}

bool Pad::IsConnected() const {
  PadDevice* device = GetDevice();
  return device && device->IsConnected();
}

void Pad::Vibrate(uint32_t motor, float intensity, float seconds) {
  if (PadDevice* device = GetDevice()) device->AddVibration(motor, intensity, seconds);
}

float Pad::GetMotorLevel(uint32_t motor) const {
  const PadDevice* device = GetDevice();
  return device ? device->GetMotorLevel(motor) : 0.0f;
}

bool Pad::IsVibrating() const {
  const PadDevice* device = GetDevice();
  return device && device->IsVibrating();
}

bool Pad::IsVibrationEnabled() const {
  const PadDevice* device = GetDevice();
  return device && device->IsVibrationEnabled();
}

void Pad::SetVibrationEnabled(bool enabled) {
  if (PadDevice* device = GetDevice()) device->SetVibrationEnabled(enabled);
}

void Pad::SwapState(Pad& other) {
  const uint32_t owner = m_owner, count = m_captureCount, index = m_deviceIndex;
  m_owner = other.m_owner;
  m_captureCount = other.m_captureCount;
  m_deviceIndex = other.m_deviceIndex;
  other.m_owner = owner;
  other.m_captureCount = count;
  other.m_deviceIndex = index;
}

bool Pad::Capture(uint32_t owner) {
  if (owner == 0 || IsCapturedByOther(owner)) return false;
  m_owner = owner;
  ++m_captureCount;
  return true;
}

bool Pad::Release(uint32_t owner) {
  if (owner == 0 || m_owner != owner || m_captureCount == 0) return false;
  if (--m_captureCount == 0) m_owner = 0;
  return true;
}
