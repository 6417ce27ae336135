// The process's input devices under the pads: keyboard and mouse fed as the window feeds them,
// virtual joysticks for controllers, the start-up mapping with its mapping file, and the window's
// focus and close handling. Headless: SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/startup/EngineWindow.h"
#include "engine/core/startup/InputMappingSetup.h"
#include "engine/core/pads/Pad.h"
#include "engine/core/pads/PadManager.h"
#include "engine/data/input/SdlInputDeviceManager.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace InputDevicesTestFile {

struct Motors {
  std::vector<std::pair<uint16_t, uint16_t>> calls;
};

int SDLCALL RecordRumble(void* userdata, Uint16 low, Uint16 high) {
  if (userdata) static_cast<Motors*>(userdata)->calls.emplace_back(low, high);
  return 0;
}

constexpr uint8_t kW = 0x11, kA = 0x1E, kS = 0x1F, kD = 0x20, kEnter = 0x1C;

class InputDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EngineWindow::ResetForTests();
    InputMappingSetup::Reset();
    InputDeviceManager::SetCreator(nullptr);
    pads = std::make_unique<PadManager>();
    devices = dynamic_cast<SdlInputDeviceManager*>(pads->GetInputDeviceManager());
    ASSERT_NE(devices, nullptr);
  }
  void TearDown() override {
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    }
    pads.reset();
    EngineWindow::ResetForTests();
    InputMappingSetup::Reset();
  }

  // A virtual joystick seen by the devices after one update; its SDL handle.
  SDL_Joystick* Attach(SDL_JoystickType type, int axes, int buttons, int hats, const char* name,
                       Motors* motors = nullptr) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    desc.userdata = motors;
    desc.Rumble = &RecordRumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    if (index < 0) return nullptr;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    pads->Update();
    return SDL_JoystickFromInstanceID(id);
  }
  SDL_Joystick* AttachController(Motors* motors = nullptr) {
    return Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0,
                  "virtual pad", motors);
  }

  zovVector4 Stick(uint32_t pad, uint32_t stick) {
    zovVector4 v{};
    pads->GetPad(pad)->GetAxisValue(stick, 0, v);
    return v;
  }
  bool Down(uint32_t pad, uint32_t button) { return pads->GetPad(pad)->IsButtonDown(button, 0); }

  std::unique_ptr<PadManager> pads;
  SdlInputDeviceManager* devices = nullptr;
};

TEST_F(InputDevicesTest, WithAKeyboardOnlyBothPadsAnswerWasdAndEnter) {
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, ""));
  EXPECT_GE(InputMappingSetup::GetPlayerPadId(), 0);
  EXPECT_NE(InputMappingSetup::GetPlayerPadId(), InputMappingSetup::GetPointerPadId());
  const struct {
    uint8_t key;
    float x, y;
  } keys[] = {{kW, 0, 1}, {kS, 0, -1}, {kA, -1, 0}, {kD, 1, 0}};
  for (const auto& k : keys) {
    devices->OnWindowKey(k.key, true);
    pads->Update();
    for (uint32_t pad = 0; pad < 2; ++pad) {
      const zovVector4 v = Stick(pad, Pad::Left);
      EXPECT_FLOAT_EQ(v.x, k.x) << "key " << int(k.key) << " pad " << pad;
      EXPECT_FLOAT_EQ(v.y, k.y) << "key " << int(k.key) << " pad " << pad;
    }
    devices->OnWindowKey(k.key, false);
  }
  devices->OnWindowKey(kEnter, true);
  pads->Update();
  EXPECT_TRUE(Down(0, Pad::Button1));
  EXPECT_TRUE(Down(1, Pad::Button1));
  devices->OnWindowKey(kEnter, false);
  pads->Update();
  EXPECT_FALSE(Down(0, Pad::Button1));

  // The mouse drives the pointer pad's right stick only.
  devices->OnWindowMouseMove(200, 0);
  pads->Update();
  EXPECT_GT(Stick(1, Pad::Right).x, 0.0f);
  EXPECT_FLOAT_EQ(Stick(0, Pad::Right).x, 0.0f);
}

TEST_F(InputDevicesTest, AVirtualGameControllerGetsThePadLayout) {
  SDL_Joystick* raw = AttachController();
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, ""));
  SDL_JoystickSetVirtualButton(raw, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(raw, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  pads->Update();
  for (uint32_t pad = 0; pad < 2; ++pad) {
    EXPECT_TRUE(Down(pad, Pad::Button1)) << pad;
    EXPECT_TRUE(Down(pad, Pad::PadUp)) << pad;
    EXPECT_TRUE(Down(pad, Pad::ShoulderLeft1)) << pad;  // L2 <- LT
    EXPECT_FALSE(Down(pad, Pad::Button2)) << pad;
    EXPECT_FLOAT_EQ(Stick(pad, Pad::Left).y, 1.0f) << pad;
    EXPECT_FLOAT_EQ(Stick(pad, Pad::Right).x, 1.0f) << pad;
  }
  // A stick inside its dead zone reads 0.
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_LEFTY, -7000);
  pads->Update();
  EXPECT_FLOAT_EQ(Stick(0, Pad::Left).y, 0.0f);
}

class MappingFileTest : public InputDevicesTest {
 protected:
  std::string WriteMapping(const std::string& text) {
    const std::string path = folder.File("DevicesMapping.ini");
    EXPECT_TRUE(Tolm::ReplaceFileAtomically(path.c_str(), text.data(), text.size()));
    return path;
  }
  TempFolder folder{"gls-input"};
};

TEST_F(MappingFileTest, APlainJoystickWithASectionGetsItsMappedControlsOnly) {
  SDL_Joystick* raw = Attach(SDL_JOYSTICK_TYPE_WHEEL, 3, 6, 1, "virtual wheel");
  ASSERT_NE(raw, nullptr);
  const std::string path = WriteMapping(
      "[virtual wheel]\n"
      "AnalogLeft_Sideway=eAXIS_lY\n"
      "AnalogLeft_Upward=eaxis_lx\n"  // wrong case: binds nothing
      "Button_PadUp=64\n"             // the first hat's up
      "Button_X=abc\n"                // not a number: binds nothing
      "Button_Square=12abc\n"
      "Button_Circle= 3 \n");
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, path));

  SDL_JoystickSetVirtualAxis(raw, 1, -32768);  // Y reads up-positive: full right here
  SDL_JoystickSetVirtualAxis(raw, 0, 32767);   // X is bound to nothing
  SDL_JoystickSetVirtualHat(raw, 0, SDL_HAT_UP);
  SDL_JoystickSetVirtualButton(raw, 0, 1);
  SDL_JoystickSetVirtualButton(raw, 1, 1);  // the built-in layout's button 0: not used
  SDL_JoystickSetVirtualButton(raw, 3, 1);
  pads->Update();
  EXPECT_FLOAT_EQ(Stick(0, Pad::Left).x, 1.0f);
  EXPECT_FLOAT_EQ(Stick(0, Pad::Left).y, 0.0f);
  EXPECT_TRUE(Down(0, Pad::PadUp));
  EXPECT_FALSE(Down(0, Pad::Button1));
  EXPECT_FALSE(Down(0, Pad::Button2));
  EXPECT_TRUE(Down(0, Pad::Button4));
}

TEST_F(MappingFileTest, AJoystickWithoutASectionGetsTheBuiltInLayout) {
  SDL_Joystick* raw = Attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 6, 12, 1, "virtual stick");
  ASSERT_NE(raw, nullptr);
  const std::string path = WriteMapping("[another stick]\nButton_X=5\n[virtual stick]\n");  // empty section
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, path));
  SDL_JoystickSetVirtualButton(raw, 1, 1);
  SDL_JoystickSetVirtualAxis(raw, 0, -32768);
  SDL_JoystickSetVirtualHat(raw, 0, SDL_HAT_LEFT);
  pads->Update();
  EXPECT_TRUE(Down(0, Pad::Button1));
  EXPECT_TRUE(Down(0, Pad::PadLeft));
  EXPECT_FLOAT_EQ(Stick(0, Pad::Left).x, -1.0f);
}

TEST_F(MappingFileTest, TheMappingFileIsCopiedOnceAndNeverReplaced) {
  const std::string defaults = folder.File("Defaults.ini");
  const std::string target = folder.File("save/DevicesMapping.ini");
  EXPECT_FALSE(InputMappingSetup::EnsureMappingFile(target, defaults));  // no default file
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(defaults.c_str(), "[a]\nk=1\n", 8));
  EXPECT_TRUE(InputMappingSetup::EnsureMappingFile(target, defaults));
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(defaults.c_str(), "[b]\nk=2\n", 8));
  EXPECT_TRUE(InputMappingSetup::EnsureMappingFile(target, defaults));
  char* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(Tolm::ReadWholeFile(target.c_str(), &data, &size));
  EXPECT_EQ(std::string(data, size), "[a]\nk=1\n");
  Tolm::MemFree(data);
  EXPECT_FALSE(InputMappingSetup::EnsureMappingFile("", defaults));
}

TEST(InputMappingSetupTest, AxisNamesAreExact) {
  const struct {
    const char* text;
    uint32_t control;
  } cases[] = {{"eAXIS_lX", 66},   {"eAXIS_lRz", 71}, {"eAXIS_rgl0", 64},       {"eAXIS_rgl1", 65},
               {"eaxis_lx", 255},  {"eAXIS_lX ", 255}, {"eAXIS_Undefined", 255}, {"", 255}, {nullptr, 255}};
  for (const auto& c : cases) EXPECT_EQ(InputMappingSetup::ParseAxisName(c.text), c.control) << (c.text ? c.text : "null");
}

// Seeded mutations of a mapping file: whatever the text, the setup binds or skips, never breaks.
TEST_F(MappingFileTest, MutatedMappingFilesNeverBreakTheSetup) {
  Attach(SDL_JOYSTICK_TYPE_WHEEL, 3, 6, 1, "virtual wheel");
  const std::string base =
      "[virtual wheel]\nAnalogLeft_Sideway=eAXIS_lX\nAnalogRight_Upward=eAXIS_rgl1\nButton_PadUp=64\n"
      "Button_X=1\nButton_L2=4\n";
  std::mt19937 random(31);
  for (int round = 0; round < 150; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = static_cast<char>(random() % 256); break;
        case 1: text.erase(at, 1 + random() % 4); break;
        default: text.insert(at, 1, "[]=\n\t 9x"[random() % 8]); break;
      }
    }
    const std::string path = WriteMapping(text);
    InputMappingSetup::SetupInputMapping(*pads, path);
    pads->Update();
  }
}

TEST_F(InputDevicesTest, LosingTheFocusZeroesThePadsAndStopsTheMotors) {
  Motors motors;
  SDL_Joystick* raw = AttachController(&motors);
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, ""));
  EngineWindow::SetFocusFlag(true);
  ASSERT_TRUE(EngineWindow::IsMouseCaptured());

  SDL_JoystickSetVirtualButton(raw, SDL_CONTROLLER_BUTTON_A, 1);
  pads->Update();
  ASSERT_TRUE(Down(0, Pad::Button1));
  pads->GetPad(0)->Vibrate(0, 1.0f, 10.0f);
  pads->Update();
  ASSERT_FALSE(motors.calls.empty());
  EXPECT_GT(motors.calls.back().first, 0);

  EngineWindow::SetFocusFlag(false);
  EXPECT_FALSE(devices->IsInputActive());
  EXPECT_EQ(motors.calls.back(), std::make_pair(uint16_t{0}, uint16_t{0}));  // at once, not next frame
  pads->Update();
  EXPECT_FALSE(Down(0, Pad::Button1));
  EXPECT_FALSE(Down(1, Pad::Button1));
  EXPECT_EQ(motors.calls.back(), std::make_pair(uint16_t{0}, uint16_t{0}));

  // Back in focus the controller is read again; a key held when the focus goes reads 0 and is
  // forgotten.
  EngineWindow::SetFocusFlag(true);
  devices->OnWindowKey(kW, true);
  pads->Update();
  EXPECT_TRUE(Down(0, Pad::Button1));
  EXPECT_FLOAT_EQ(Stick(1, Pad::Left).y, 1.0f);
  EngineWindow::SetFocusFlag(false);
  pads->Update();
  EXPECT_FLOAT_EQ(Stick(1, Pad::Left).y, 0.0f);
  EngineWindow::SetFocusFlag(true);
  pads->Update();
  EXPECT_FLOAT_EQ(Stick(1, Pad::Left).y, 0.0f);
}

TEST_F(InputDevicesTest, FocusHandsNothingOverBeforeTheMappingAllowsIt) {
  devices->SetInputActive(false);
  EngineWindow::SetFocusFlag(true);
  EXPECT_FALSE(EngineWindow::IsMouseCaptured());
  EXPECT_FALSE(devices->IsInputActive());
  EngineWindow::AllowCapture();
  EXPECT_TRUE(EngineWindow::IsMouseCaptured());
  EXPECT_TRUE(devices->IsInputActive());
}

TEST_F(InputDevicesTest, AnUnpluggedControllerComesBackUnderItsOldIndex) {
  SDL_Joystick* raw = AttachController();
  ASSERT_NE(raw, nullptr);
  const uint32_t index = devices->GetDeviceCount() - 1u;
  EXPECT_EQ(devices->GetKindOf(index), SdlInputDeviceManager::kKindJoystick);
  EXPECT_EQ(devices->GetDriverOf(index), SdlInputDeviceManager::kDriverPad);
  const SDL_JoystickID id = SDL_JoystickInstanceID(raw);
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }
  pads->Update();
  EXPECT_FALSE(devices->IsDeviceConnected(index));
  EXPECT_EQ(devices->GetCodesToDisable().Count(), SdlInputDeviceManager::kPadControls);
  pads->Update();
  EXPECT_EQ(devices->GetCodesToDisable().Count(), 0u);  // reported once
  AttachController();
  EXPECT_TRUE(devices->IsDeviceConnected(index));
  EXPECT_EQ(devices->GetDeviceCount(), index + 1u);
}

TEST(SdlInputDeviceValuesTest, AxesHatsAndDeadZones) {
  using M = SdlInputDeviceManager;
  EXPECT_FLOAT_EQ(M::NormalizeAxis(-32768, 7849, 32767), -1.0f);
  EXPECT_FLOAT_EQ(M::NormalizeAxis(7849, 7849, 32767), 0.0f);
  EXPECT_NEAR(M::NormalizeAxis(7850, 7849, 32767), 1.0f / (32767 - 7849), 1e-7);
  EXPECT_FLOAT_EQ(M::NormalizeAxis(255, 30, 255), 1.0f);
  EXPECT_FLOAT_EQ(M::NormalizeCenteredAxis(32768 + 5461), 0.0f);
  EXPECT_FLOAT_EQ(M::NormalizeCenteredAxis(65535), 1.0f);
  EXPECT_FLOAT_EQ(M::NormalizeCenteredAxis(0), -1.0f);
  const struct {
    int32_t angle;
    uint32_t direction;
  } hats[] = {{35999, 0}, {2250, 1}, {2249, 0}, {9000, 2}, {27000, 6}};
  for (const auto& h : hats) {
    for (uint32_t d = 0; d < 8; ++d) EXPECT_EQ(M::HatPointsTo(h.angle, d), d == h.direction) << h.angle << " " << d;
  }
  for (uint32_t d = 0; d < 8; ++d) EXPECT_FALSE(M::HatPointsTo(-1, d));
}

TEST_F(InputDevicesTest, TypedTextKeepsTheLatest64UnitsAndCarriageReturns) {
  for (uint16_t i = 0; i < 65; ++i) devices->AddTypedChar(static_cast<uint16_t>('A' + (i % 26)));
  devices->AddTypedChar(1);   // control character: ignored
  const uint16_t* text = devices->TakeTypedText();
  EXPECT_EQ(text[0], 'B');  // the oldest was pushed out
  EXPECT_EQ(text[64], 0);
  devices->AddTypedChar(10);
  devices->AddTypedChar(8);
  text = devices->TakeTypedText();
  EXPECT_EQ(text[0], 13);
  EXPECT_EQ(text[1], 8);
  EXPECT_EQ(devices->TakeTypedText()[0], 0);
}

TEST(EngineWindowTest, MousePositionsMapIntoTheVirtualScreen) {
  const struct {
    int32_t x, y, w, h, vx, vy;
  } cases[] = {{640, 480, 1280, 960, 640, 360}, {1280, 720, 1280, 720, 1280, 720}, {0, 120, 1280, 960, 0, 0},
               {960, 540, 1920, 1080, 640, 360}};
  for (const auto& c : cases) {
    EngineWindow::MapMousePosition(c.x, c.y, c.w, c.h);
    EXPECT_EQ(EngineWindow::GetMouseX(), c.vx);
    EXPECT_EQ(EngineWindow::GetMouseY(), c.vy);
  }
  EngineWindow::MapMousePosition(5, 5, 0, 720);  // a zero size changes nothing
  EXPECT_EQ(EngineWindow::GetMouseX(), 640);
  EngineWindow::ResetForTests();
}

TEST(EngineWindowTest, HeadlessThereIsNoWindowAndACloseRequestStaysUntilReset) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EngineWindow::ResetForTests();
  EXPECT_FALSE(EngineWindow::Create(EngineWindow::Options{}));
  EXPECT_FALSE(EngineWindow::Exists());
  EngineWindow::PumpMessages();  // nothing to pump, nothing breaks
  EXPECT_FALSE(EngineWindow::IsCloseRequested());
  EngineWindow::RequestClose();
  EXPECT_TRUE(EngineWindow::IsCloseRequested());
  EngineWindow::Destroy();
  EngineWindow::ResetForTests();
}



// Pushed and just-pushed queries read the last two updates; a device that arrives with a button
// held shows no edge in its first update.
TEST_F(InputDevicesTest, PushedQueriesReadTheLastTwoUpdates) {
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, ""));
  ASSERT_EQ(devices->GetActiveDevice(), 1u);  // the mouse
  const uint32_t left = SdlInputDeviceManager::MakeCode(1, 0);
  const struct {
    bool down;
    bool pushed, justPushed, justReleased;
  } steps[] = {{true, true, true, false}, {true, true, false, false}, {false, false, false, true},
               {false, false, false, false}};
  for (const auto& step : steps) {
    devices->OnWindowMouseButton(0, step.down);
    pads->Update();
    EXPECT_EQ(devices->IsPushed(left), step.pushed) << step.down;
    EXPECT_EQ(devices->WasControlJustPushed(0), step.justPushed) << step.down;
    EXPECT_EQ(devices->WasControlJustReleased(0), step.justReleased) << step.down;
  }
  // Readings are taken per update: an event between two updates waits for the next.
  devices->OnWindowMouseButton(0, true);
  EXPECT_FALSE(devices->IsPushed(left));
  devices->SetActiveDevice(InputDeviceManager::kNoDevice);
  pads->Update();
  EXPECT_FALSE(devices->WasControlJustPushed(0));

  // Directions on a stick; a controller arriving with A held shows no new press.
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0);
  SDL_Joystick* raw = SDL_JoystickOpen(index);
  SDL_JoystickSetVirtualButton(raw, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  pads->Update();
  const uint32_t pad = devices->GetDeviceCount() - 1u;
  devices->SetActiveDevice(pad);
  EXPECT_TRUE(devices->IsPushed(SdlInputDeviceManager::MakeCode(pad, 10)));
  EXPECT_FALSE(devices->WasControlJustPushed(10));
  const uint32_t x = SdlInputDeviceManager::MakeCode(pad, 16);
  EXPECT_TRUE(devices->IsControlPushed(x, InputDeviceManager::kPushEither, false));
  EXPECT_TRUE(devices->IsControlPushed(x, InputDeviceManager::kPushNegative, false));
  EXPECT_FALSE(devices->IsControlPushed(x, InputDeviceManager::kPushPositive, false));
  EXPECT_FALSE(devices->IsControlPushed(x, 7, false));
  EXPECT_FALSE(devices->IsControlPushed(SdlInputDeviceManager::MakeCode(pad, 99), InputDeviceManager::kPushEither, false));

  // Input going inactive: the held button reads released at once and in the first inactive update,
  // then nothing changes.
  devices->SetInputActive(false);
  EXPECT_TRUE(devices->WasControlJustReleased(10));
  pads->Update();
  EXPECT_TRUE(devices->WasControlJustReleased(10));
  pads->Update();
  EXPECT_FALSE(devices->WasControlJustReleased(10));
  EXPECT_FALSE(devices->WasControlJustPushed(10));
  SDL_JoystickClose(raw);
}

// Each device has its own identity, equal models included; the text finds it again, in either
// case, and names nothing once it is unplugged.
TEST_F(InputDevicesTest, DevicesAreFoundByTheirIdentityText) {
  SDL_Joystick* first = AttachController();
  SDL_Joystick* second = AttachController();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const uint32_t a = devices->GetDeviceCount() - 2u, b = a + 1u;
  const std::string textA = devices->GetDeviceGuidText(a), textB = devices->GetDeviceGuidText(b);
  ASSERT_EQ(textA.size(), 36u);
  EXPECT_NE(textA, textB);
  EXPECT_EQ(devices->FindDeviceByGuidText(textA.c_str()), a);
  EXPECT_EQ(devices->FindDeviceByGuidText(textB.c_str()), b);
  std::string lower = textB;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(devices->FindDeviceByGuidText(lower.c_str()), b);
  const std::string cut = textA.substr(0, 35);
  for (const char* text : {static_cast<const char*>(nullptr), "", "00000000-0000-0000-0000-000000000000",
                           "not an identity", cut.c_str()}) {
    EXPECT_EQ(devices->FindDeviceByGuidText(text), InputDeviceManager::kNoDevice) << (text ? text : "null");
  }
  EXPECT_EQ(devices->GetDeviceGuidText(0), "");  // keyboard and mouse have none

  const SDL_JoystickID id = SDL_JoystickInstanceID(second);
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }
  pads->Update();
  EXPECT_EQ(devices->FindDeviceByGuidText(textB.c_str()), InputDeviceManager::kNoDevice);
  AttachController();
  EXPECT_EQ(devices->FindDeviceByGuidText(textB.c_str()), b);
}

TEST(InputDeviceGuidTest, TextAndBytesRoundTrip) {
  const uint8_t guid[16] = {0x30, 0xB7, 0x5A, 0xB3, 0x08, 0xCA, 0x6D, 0x46,
                            0xB5, 0xC8, 0x41, 0xCF, 0xE2, 0xD0, 0x0C, 0x5C};
  char text[37];
  InputDeviceManager::FormatGuidText(guid, text);
  EXPECT_STREQ(text, "B35AB730-CA08-466D-B5C8-41CFE2D00C5C");
  uint8_t back[16];
  InputDeviceManager::ParseGuidText(text, back);
  EXPECT_EQ(std::memcmp(back, guid, 16), 0);
  static constexpr uint8_t kZero[16] = {};
  for (const char* bad : {"B35AB730-CA08-466D-B5C8-41CFE2D00C5", "B35AB730-CA08-466D-B5C8-41CFE2D00C5CX",
                          "B35AB730+CA08-466D-B5C8-41CFE2D00C5C", "G35AB730-CA08-466D-B5C8-41CFE2D00C5C"}) {
    InputDeviceManager::ParseGuidText(bad, back);
    EXPECT_EQ(std::memcmp(back, kZero, 16), 0) << bad;
  }
}



// Idle time grows while nothing is touched and restarts at a touch; a stick resting inside its
// dead zone (pads) or near its centre (plain joysticks) is not a touch.
TEST_F(InputDevicesTest, IdleTimeGrowsUntilSomethingIsTouched) {
  devices->Update(0.5f);
  EXPECT_FLOAT_EQ(devices->GetIdleTime(0), 0.5f);
  devices->OnWindowKey(kW, true);
  devices->Update(0.5f);
  EXPECT_FLOAT_EQ(devices->GetIdleTime(0), 0.0f);
  devices->OnWindowKey(kW, false);
  devices->Update(0.25f);
  EXPECT_FLOAT_EQ(devices->GetIdleTime(0), 0.25f);
  EXPECT_FLOAT_EQ(devices->GetIdleTime(500), -1.0f);

  SDL_Joystick* pad = AttachController();
  SDL_Joystick* stick = Attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 6, 8, 1, "virtual stick");
  ASSERT_NE(pad, nullptr);
  ASSERT_NE(stick, nullptr);
  const uint32_t padIndex = devices->GetDeviceCount() - 2u, stickIndex = padIndex + 1u;
  const struct {
    SDL_Joystick* joystick;
    uint32_t device;
    int axis;
    int16_t value;
    bool idle;
  } cases[] = {
      {pad, padIndex, SDL_CONTROLLER_AXIS_LEFTX, 7849, true},  {pad, padIndex, SDL_CONTROLLER_AXIS_LEFTX, 7850, false},
      {pad, padIndex, SDL_CONTROLLER_AXIS_RIGHTY, -8689, true}, {pad, padIndex, SDL_CONTROLLER_AXIS_RIGHTY, -8690, false},
      {stick, stickIndex, 0, 6008, true},                       {stick, stickIndex, 0, 6009, false},
      {stick, stickIndex, 1, -6009, true},                      {stick, stickIndex, 1, -6010, false},
  };
  for (const auto& c : cases) {
    // A press restarts the count; then a frame of rest, then the axis.
    SDL_JoystickSetVirtualButton(c.joystick, 0, 1);
    devices->Update(1.0f);
    SDL_JoystickSetVirtualButton(c.joystick, 0, 0);
    devices->Update(1.0f);
    SDL_JoystickSetVirtualAxis(c.joystick, c.axis, c.value);
    devices->Update(1.0f);
    EXPECT_NEAR(devices->GetIdleTime(c.device), c.idle ? 2.0f : 0.0f, 1e-4) << c.axis << " " << c.value;
    SDL_JoystickSetVirtualAxis(c.joystick, c.axis, 0);
  }
  // The least idle device decides; a button restarts it.
  devices->Update(3.0f);
  SDL_JoystickSetVirtualButton(stick, 2, 1);
  devices->Update(1.0f);
  EXPECT_FLOAT_EQ(devices->GetMinIdleTime(), 0.0f);
  EXPECT_GT(devices->GetIdleTime(0), 3.0f);
}

}  // namespace InputDevicesTestFile
