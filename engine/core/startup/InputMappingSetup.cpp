#include "engine/core/startup/InputMappingSetup.h"

#include <cstring>
#include <vector>

#include "engine/core/startup/EngineWindow.h"
#include "engine/core/pads/PadManager.h"
#include "engine/data/config/IniFile.h"
#include "engine/data/input/InputDeviceManager.h"
#include "platform/os/PrivateProfile.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/memory/Memory.h"

namespace InputMappingSetup {

namespace {

constexpr uint32_t kKindKeyboard = 2, kKindMouse = 3, kKindJoystick = 4;
constexpr uint32_t kSubGamepad = 2, kDriverPad = 2;
constexpr uint32_t kAxis = 1, kButton = 2, kTrigger = 3;
constexpr uint32_t kButtonHalf = 4;
constexpr uint32_t kControls = 24;  // 16 buttons, then stick s half h at 16 + 4s + h
enum Half : uint32_t { kUp = 0, kDown = 1, kLeft = 2, kRight = 3 };

int32_t g_pointerPad = -1;
int32_t g_playerPad = -1;
uint32_t g_mouseDevice = 0xFFFFFFFFu;

constexpr uint32_t Stick(uint32_t s, uint32_t h) { return 16 + 4 * s + h; }

// One virtual control <- device control binding of a layout.
struct Rule {
  uint32_t target;   // button 0-15 or Stick(s, h)
  uint32_t control;  // device control number
  uint32_t kind;     // kAxis, kButton or kTrigger
};

// Keyboard: WASD and IJKL sticks, the numeric pad and arrows as buttons.
constexpr Rule kKeyboardLayout[] = {
    {Stick(0, kUp), 0x11, kButton},    {Stick(0, kDown), 0x1F, kButton},  {Stick(0, kLeft), 0x1E, kButton},
    {Stick(0, kRight), 0x20, kButton}, {Stick(1, kUp), 0x17, kButton},    {Stick(1, kDown), 0x25, kButton},
    {Stick(1, kLeft), 0x24, kButton},  {Stick(1, kRight), 0x26, kButton}, {0, 0x50, kButton},
    {0, 0x9C, kButton},                {0, 0x1C, kButton},                {1, 0x4B, kButton},
    {2, 0x48, kButton},                {3, 0x4D, kButton},                {4, 0xD0, kButton},
    {5, 0xCB, kButton},                {6, 0xC8, kButton},                {7, 0xCD, kButton},
    {8, 0x0F, kButton},                {9, 0x01, kButton},                {10, 0x2A, kTrigger},
    {11, 0x10, kTrigger},              {12, 0x39, kTrigger},              {13, 0x12, kTrigger},
    {15, 0x38, kButton},
};

constexpr Rule kMouseLayout[] = {
    {Stick(1, kRight), 8, kAxis}, {Stick(1, kLeft), 8, kAxis}, {Stick(1, kUp), 9, kAxis},
    {Stick(1, kDown), 9, kAxis},  {3, 0, kButton},             {2, 1, kButton},
};

// A controller with the known pad layout.
constexpr Rule kPadLayout[] = {
    {Stick(0, kUp), 17, kAxis},   {Stick(0, kDown), 17, kAxis},  {Stick(0, kLeft), 16, kAxis},
    {Stick(0, kRight), 16, kAxis}, {Stick(1, kUp), 19, kAxis},   {Stick(1, kDown), 19, kAxis},
    {Stick(1, kLeft), 18, kAxis}, {Stick(1, kRight), 18, kAxis}, {0, 10, kButton},
    {1, 12, kButton},             {2, 13, kButton},              {3, 11, kButton},
    {4, 1, kButton},              {5, 2, kButton},               {6, 0, kButton},
    {7, 3, kButton},              {8, 5, kButton},               {9, 4, kButton},
    {10, 14, kTrigger},           {11, 8, kButton},              {12, 15, kTrigger},
    {13, 9, kButton},             {14, 6, kButton},              {15, 7, kButton},
};

// A plain joystick without a mapping section.
constexpr Rule kJoystickLayout[] = {
    {Stick(0, kUp), 67, kAxis},   {Stick(0, kDown), 67, kAxis},  {Stick(0, kLeft), 66, kAxis},
    {Stick(0, kRight), 66, kAxis}, {Stick(1, kUp), 71, kAxis},   {Stick(1, kDown), 71, kAxis},
    {Stick(1, kLeft), 68, kAxis}, {Stick(1, kRight), 68, kAxis}, {0, 1, kButton},
    {1, 0, kButton},              {2, 3, kButton},               {3, 2, kButton},
    {4, 36, kButton},             {5, 38, kButton},              {6, 32, kButton},
    {7, 34, kButton},             {8, 8, kButton},               {9, 9, kButton},
    {10, 4, kButton},             {11, 6, kTrigger},             {12, 5, kButton},
    {13, 7, kTrigger},            {14, 10, kButton},             {15, 11, kButton},
};

const char* const kButtonKeys[16] = {
    "Button_X",      "Button_Square",  "Button_Triangle", "Button_Circle", "Button_PadDown",   "Button_PadLeft",
    "Button_PadUp",  "Button_PadRight", "Button_Select",  "Button_Start",  "Button_L2",        "Button_L1",
    "Button_R2",     "Button_R1",      "Button_AnalogLeft", "Button_AnalogRight"};

// The entries gathered for each of the 24 virtual controls of one mapping.
using Gathered = std::vector<PadBindingEntry>[kControls];

class Binder {
 public:
  Binder(PadManager& pads, InputDeviceManager& devices) : m_pads(pads), m_devices(devices) {}

  // False when the device lacks the control (nothing is added).
  bool Add(Gathered& out, uint32_t device, const Rule& rule) const {
    const char* name = m_devices.GetObjectName((device << 16) | (rule.control + 1));
    if (!name || rule.target >= kControls) return false;
    PadBindingEntry entry;
    if (!m_pads.FillBindingEntry(&m_devices, name, entry)) return false;
    const uint32_t half = rule.target >= 16 && rule.kind == kAxis ? (rule.target - 16) % 4 : kButtonHalf;
    entry.flags = (entry.flags & 0x0FFFF000u) | (rule.control & 0xFFu) | (rule.kind << 8) | (half << 28);
    out[rule.target].push_back(entry);
    return true;
  }

  template <size_t N>
  void AddLayout(Gathered& out, uint32_t device, const Rule (&layout)[N]) const {
    for (const Rule& rule : layout) Add(out, device, rule);
  }

  void Bind(int32_t key, const Gathered& gathered) const {
    for (uint32_t t = 0; t < kControls; ++t) {
      if (gathered[t].empty()) continue;
      EngineArray<PadBindingEntry> entries;
      for (const PadBindingEntry& entry : gathered[t]) entries.PushBack(entry);
      if (t < 16)
        m_pads.BindButtonAny(key, t, entries);
      else
        m_pads.BindStickHalfAny(key, (t - 16) / 4, (t - 16) % 4, entries);
    }
  }

 private:
  PadManager& m_pads;
  InputDeviceManager& m_devices;
};

// A whole decimal number 0-254 (blanks around it allowed); kNoControl for anything else, so a
// value that is not a number binds nothing.
uint32_t ParseControlNumber(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return kNoControl;
  size_t end = text.find_last_not_of(" \t") + 1;
  uint32_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return kNoControl;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 255) return kNoControl;
  }
  return value;
}

// Adds the section's bindings of the joystick; false when the section is missing or empty.
bool ReadControllerSection(const IniFile* file, const std::string& section, const Binder& binder, Gathered& out,
                           uint32_t device) {
  if (!file || file->FindSection(section) < 0 || file->GetKeyCount(section) == 0) return false;
  static const struct {
    const char* key;
    uint32_t positive, negative;
  } kStickKeys[] = {{"AnalogLeft_Sideway", Stick(0, kRight), Stick(0, kLeft)},
                    {"AnalogLeft_Upward", Stick(0, kUp), Stick(0, kDown)},
                    {"AnalogRight_Sideway", Stick(1, kRight), Stick(1, kLeft)},
                    {"AnalogRight_Upward", Stick(1, kUp), Stick(1, kDown)}};
  for (const auto& stick : kStickKeys) {
    const uint32_t control = ParseAxisName(file->GetValue(section, stick.key).c_str());
    if (control == kNoControl) continue;
    binder.Add(out, device, Rule{stick.positive, control, kAxis});
    binder.Add(out, device, Rule{stick.negative, control, kAxis});
  }
  for (uint32_t b = 0; b < 16; ++b) {
    uint32_t control = ParseControlNumber(file->GetValue(section, kButtonKeys[b], "255"));
    if (control == kNoControl) continue;
    // The d-pad keys name the first hat's directions as 64-67 (up, right, down, left).
    if (b >= 4 && b <= 7 && control >= 64 && control <= 67) control = 32 + (control - 64) * 2;
    binder.Add(out, device, Rule{b, control, b == 10 || b == 12 ? kTrigger : kButton});
  }
  return true;
}

}  // namespace

bool EnsureMappingFile(const std::string& mappingPath, const std::string& defaultPath) {
  if (mappingPath.empty()) return false;
  if (PrivateProfile::Exists(mappingPath.c_str())) return true;
  char* data = nullptr;
  size_t size = 0;
  if (!Tolm::ReadWholeFile(defaultPath.c_str(), &data, &size)) return false;
  const size_t slash = mappingPath.find_last_of('/');
  bool ok = slash == std::string::npos || Tolm::CreateFolders(mappingPath.substr(0, slash).c_str());
  // Checked again just before writing: a file that appeared meanwhile is kept.
  ok = ok && (PrivateProfile::Exists(mappingPath.c_str()) ||
              Tolm::ReplaceFileAtomically(mappingPath.c_str(), data, size));
  Tolm::MemFree(data);
  return ok;
}

uint32_t ParseAxisName(const char* text) {
  static const struct {
    const char* name;
    uint32_t control;
  } kAxes[] = {{"eAXIS_lX", 66},  {"eAXIS_lY", 67},  {"eAXIS_lZ", 68},   {"eAXIS_lRx", 69},
               {"eAXIS_lRy", 70}, {"eAXIS_lRz", 71}, {"eAXIS_rgl0", 64}, {"eAXIS_rgl1", 65}};
  if (!text) return kNoControl;
  for (const auto& axis : kAxes) {
    if (std::strcmp(axis.name, text) == 0) return axis.control;
  }
  return kNoControl;
}

std::string DefaultMappingPath() {
  char folder[512];
  if (!PrivateProfile::GetSettingsFolder(folder, sizeof folder)) return "";
  return std::string(folder) + "/" + kMappingFileName;
}

bool SetupInputMapping(PadManager& pads, const std::string& mappingPath) {
  Reset();
  InputDeviceManager* devices = pads.GetInputDeviceManager();
  bool made = false;
  if (devices) {
    const bool haveFile = EnsureMappingFile(mappingPath, kDefaultMappingFileName);
    IniFile file(mappingPath);
    const bool fileRead = haveFile && file.Parse();

    // Device 0..n: the first keyboard, the first mouse and every joystick, in order.
    uint32_t keyboard = 0xFFFFFFFFu, mouse = 0xFFFFFFFFu;
    std::vector<uint32_t> joysticks;
    for (uint32_t d = 0; d < devices->GetDeviceCount(); ++d) {
      const uint32_t code = (d << 16) | 1u;
      if (!devices->HasObject(code)) continue;
      const uint32_t kind = devices->GetDeviceKind(code);
      if (kind == kKindKeyboard && keyboard == 0xFFFFFFFFu) keyboard = d;
      if (kind == kKindMouse && mouse == 0xFFFFFFFFu) mouse = d;
      if (kind == kKindJoystick) joysticks.push_back(d);
    }
    if (keyboard != 0xFFFFFFFFu || mouse != 0xFFFFFFFFu || !joysticks.empty()) {
      const int32_t p = pads.CreateMapping();
      const int32_t q = p < 0 ? -1 : pads.CreateMapping();
      if (p >= 0 && q >= 0) {
        Binder binder(pads, *devices);
        Gathered forP, forQ;
        if (keyboard != 0xFFFFFFFFu) {
          binder.AddLayout(forP, keyboard, kKeyboardLayout);
          binder.AddLayout(forQ, keyboard, kKeyboardLayout);
        }
        if (mouse != 0xFFFFFFFFu) {
          binder.AddLayout(forP, mouse, kMouseLayout);
          pads.SetAxisScaleX();
          pads.SetAxisScaleY();
          g_mouseDevice = mouse;
          devices->SetActiveDevice(mouse);
        }
        for (uint32_t d : joysticks) {
          const uint32_t code = (d << 16) | 1u;
          if (devices->GetDetail(code) == kSubGamepad && devices->GetSecondDetail(code) == kDriverPad) {
            binder.AddLayout(forP, d, kPadLayout);
            binder.AddLayout(forQ, d, kPadLayout);
            continue;
          }
          const char* name = devices->GetObjectInfoText(code);
          const std::string section = name ? name : "";
          if (ReadControllerSection(fileRead ? &file : nullptr, section, binder, forP, d)) {
            ReadControllerSection(&file, section, binder, forQ, d);
          } else {
            binder.AddLayout(forP, d, kJoystickLayout);
            binder.AddLayout(forQ, d, kJoystickLayout);
          }
        }
        binder.Bind(p, forP);
        binder.Bind(q, forQ);
        g_pointerPad = p;
        g_playerPad = q;
        made = true;
      }
    }
  }
  pads.AssignMapping(0, g_playerPad);
  pads.AssignMapping(1, g_pointerPad);
  EngineWindow::AllowCapture();
  return made;
}

int32_t GetPointerPadId() { return g_pointerPad; }
int32_t GetPlayerPadId() { return g_playerPad; }
uint32_t GetActiveMouseDevice() { return g_mouseDevice; }

void Reset() {
  g_pointerPad = -1;
  g_playerPad = -1;
  g_mouseDevice = 0xFFFFFFFFu;
}

}  // namespace InputMappingSetup
