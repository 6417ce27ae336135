// The SDL layers headless: the dummy video driver, virtual joysticks and injected events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/input/SdlInput.h"
#include "platform/window/SdlWindow.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SdlInputTestFile {

struct Motors {
  std::vector<std::pair<uint16_t, uint16_t>> calls;
};

int SDLCALL RecordRumble(void* userdata, Uint16 low, Uint16 high) {
  static_cast<Motors*>(userdata)->calls.emplace_back(low, high);
  return 0;
}

// Attaches a virtual joystick; its device index, -1 on failure.
int AttachVirtual(SDL_JoystickType type, int axes, int buttons, int hats, Motors* motors, const char* name) {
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
  return SDL_JoystickAttachVirtualEx(&desc);
}

class SdlInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(PlatformInput::Start());
  }
  void TearDown() override {
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    }
    PlatformInput::Stop();
  }
};

TEST_F(SdlInputTest, ScancodesBecomeEngineKeyCodes) {
  const struct {
    SDL_Scancode scancode;
    uint8_t code;
  } cases[] = {{SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20},
               {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_ESCAPE, 0x01},
               {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_F13, 0x00}};
  for (const auto& c : cases) EXPECT_EQ(PlatformInput::KeyCodeOfScancode(c.scancode), c.code) << c.scancode;
  EXPECT_STREQ(PlatformInput::KeyName(0x11), "W");
  EXPECT_STREQ(PlatformInput::KeyName(0xFF), "");
}

TEST_F(SdlInputTest, AGameControllerAnswersThePadLayoutAndRumbles) {
  Motors motors;
  const int index = AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                  SDL_CONTROLLER_BUTTON_MAX, 0, &motors, "virtual pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  PlatformInput::Joystick pad;
  ASSERT_TRUE(pad.Open(index));
  EXPECT_TRUE(pad.IsController());
  EXPECT_TRUE(pad.IsAttached());

  SDL_Joystick* raw = SDL_JoystickFromInstanceID(pad.InstanceId());
  SDL_JoystickSetVirtualButton(raw, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  SDL_JoystickSetVirtualAxis(raw, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  PlatformInput::UpdateJoysticks();

  EXPECT_TRUE(pad.PadButton(10));  // A
  EXPECT_FALSE(pad.PadButton(11));
  EXPECT_FALSE(pad.PadButton(14));  // out of the button range
  EXPECT_EQ(pad.PadStick(false, true), 32767);  // up is positive, -32768 does not wrap
  EXPECT_EQ(pad.PadStick(false, false), 32767);
  EXPECT_EQ(pad.PadTrigger(true), 255u);
  EXPECT_EQ(pad.PadTrigger(false), 0u);

  EXPECT_TRUE(pad.Rumble(65535, 1000));
  ASSERT_FALSE(motors.calls.empty());
  EXPECT_EQ(motors.calls.back(), std::make_pair(uint16_t{65535}, uint16_t{1000}));
}

TEST_F(SdlInputTest, APlainJoystickAnswersAxesShiftedAndHatAngles) {
  const int index = AttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 3, 4, 1, nullptr, "virtual stick");
  ASSERT_GE(index, 0) << SDL_GetError();
  PlatformInput::Joystick stick;
  ASSERT_TRUE(stick.Open(index));
  EXPECT_FALSE(stick.IsController());
  SDL_Joystick* raw = SDL_JoystickFromInstanceID(stick.InstanceId());
  SDL_JoystickSetVirtualAxis(raw, 0, -32768);
  SDL_JoystickSetVirtualAxis(raw, 1, 32767);
  SDL_JoystickSetVirtualButton(raw, 3, 1);
  const struct {
    Uint8 hat;
    int32_t angle;
  } hats[] = {{SDL_HAT_CENTERED, -1}, {SDL_HAT_UP, 0}, {SDL_HAT_RIGHTUP, 4500}, {SDL_HAT_LEFT, 27000},
              {SDL_HAT_LEFTUP, 31500}};
  for (const auto& h : hats) {
    SDL_JoystickSetVirtualHat(raw, 0, h.hat);
    PlatformInput::UpdateJoysticks();
    EXPECT_EQ(stick.HatAngle(0), h.angle) << int(h.hat);
  }
  EXPECT_EQ(stick.AxisValue(0), 0u);
  EXPECT_EQ(stick.AxisValue(1), 65535u);
  EXPECT_EQ(stick.AxisValue(7), 32768u);  // absent axis reads centred
  EXPECT_TRUE(stick.ButtonDown(3));
  EXPECT_FALSE(stick.ButtonDown(4));
  EXPECT_EQ(stick.HatAngle(1), -1);
  EXPECT_FALSE(stick.PadButton(0));  // no pad layout

  SDL_JoystickDetachVirtual(index);
  PlatformInput::UpdateJoysticks();
  EXPECT_FALSE(stick.IsAttached());
}

// Records what the pump delivers.
struct Recorder final : PlatformWindow::EventHandler {
  std::vector<std::string> log;
  void OnFocus(bool gained) override { log.push_back(gained ? "focus+" : "focus-"); }
  void OnCloseRequest() override { log.push_back("close"); }
  void OnKey(uint8_t code, bool down) override { log.push_back((down ? "down " : "up ") + std::to_string(code)); }
  void OnTypedChar(uint16_t unit) override { log.push_back("char " + std::to_string(unit)); }
  void OnMouseMove(int32_t, int32_t, int32_t dx, int32_t dy, int32_t, int32_t) override {
    log.push_back("move " + std::to_string(dx) + "," + std::to_string(dy));
  }
  void OnMouseButton(uint32_t b, bool down) override { log.push_back("button " + std::to_string(b) + (down ? "+" : "-")); }
  void OnMouseWheel(int32_t notches) override { log.push_back("wheel " + std::to_string(notches)); }
};

class SdlWindowEventsTest : public SdlInputTest {
 protected:
  void SetUp() override {
    SdlInputTest::SetUp();
    ASSERT_TRUE(PlatformWindow::StartVideo());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    PlatformWindow::StopVideo();
    SdlInputTest::TearDown();
  }
  static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
};

TEST_F(SdlWindowEventsTest, TheDummyDriverHasNoDisplay) {
  EXPECT_STREQ(PlatformWindow::VideoDriverName(), "dummy");
  EXPECT_FALSE(PlatformWindow::HasDisplay());
}

TEST_F(SdlWindowEventsTest, EventsReachTheHandlerInTheEnginesTerms) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  Push(e);
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  Push(e);
  SDL_zero(e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_RETURN;
  Push(e);
  e.type = SDL_KEYUP;
  Push(e);
  e.key.keysym.scancode = SDL_SCANCODE_F13;  // no engine code: dropped
  Push(e);
  SDL_zero(e);
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "a\xC3\xA9\xF0\x9F\x98\x80\xFFz");  // a, e-acute, emoji, junk, z
  Push(e);
  SDL_zero(e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  Push(e);
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 5;
  e.motion.yrel = -3;
  Push(e);
  SDL_zero(e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -2;
  Push(e);
  SDL_zero(e);
  e.type = SDL_QUIT;
  Push(e);

  Recorder recorder;
  PlatformWindow::PumpEvents(nullptr, recorder);
  const std::vector<std::string> expected = {
      "focus-", "focus+", "down 28", "char 13", "up 28", "char 97", "char 233", "char 55357", "char 56832",
      "char 122", "button 1+", "move 5,-3", "wheel -2", "close"};
  EXPECT_EQ(recorder.log, expected);
}

TEST_F(SdlWindowEventsTest, EventsOfAnotherWindowAreIgnored) {
  PlatformWindow::Window window;
  PlatformWindow::WindowSpec spec;
  spec.hidden = true;
  ASSERT_TRUE(window.Create(spec));
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_W;
  e.key.windowID = window.Id() + 1;
  Push(e);
  e.key.windowID = window.Id();
  e.key.keysym.scancode = SDL_SCANCODE_S;
  Push(e);
  Recorder recorder;
  PlatformWindow::PumpEvents(&window, recorder);
  EXPECT_EQ(recorder.log, std::vector<std::string>{"down 31"});
}

// Alt+F4 is a close request of its own (no window manager needed); F4 alone or a held repeat is not.
TEST_F(SdlWindowEventsTest, AltF4RequestsTheClose) {
  const struct {
    uint16_t mod;
    uint8_t repeat;
    bool closes;
  } cases[] = {{KMOD_LALT, 0, true}, {KMOD_RALT, 0, true}, {KMOD_NONE, 0, false}, {KMOD_LCTRL, 0, false},
               {KMOD_LALT, 1, false}};
  for (const auto& c : cases) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_F4;
    e.key.keysym.mod = c.mod;
    e.key.repeat = c.repeat;
    Push(e);
    Recorder recorder;
    PlatformWindow::PumpEvents(nullptr, recorder);
    std::vector<std::string> expected = {"down 62"};
    if (c.closes) expected.push_back("close");
    EXPECT_EQ(recorder.log, expected) << c.mod << " " << int(c.repeat);
  }
}

// A real window under a virtual X server: the outer test starts this binary again under xvfb-run
// with only the inner test selected.
TEST(SdlWindowSmokeTest, AWindowAppearsUnderXvfb) {
  if (std::getenv("GLS_XVFB_INNER")) {
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(PlatformWindow::StartVideo());
    ASSERT_TRUE(PlatformWindow::HasDisplay()) << PlatformWindow::VideoDriverName();
    PlatformWindow::Window window;
    PlatformWindow::WindowSpec spec;
    spec.title = "smoke";
    ASSERT_TRUE(window.Create(spec));
    EXPECT_TRUE(window.IsShown());
    int32_t w = 0, h = 0;
    ASSERT_TRUE(window.GetClientSize(w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    window.Destroy();
    PlatformWindow::StopVideo();
    return;
  }
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const std::string self = std::string("/proc/") + std::to_string(getpid()) + "/exe";
  char path[4096] = {};
  const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  ASSERT_GT(n, 0);
  // The X client libraries keep a buffer of the session bus to the end: leak checks stay off in the
  // child, the window itself is what is checked.
  const std::string command = "GLS_XVFB_INNER=1 ASAN_OPTIONS=detect_leaks=0 xvfb-run -a '" + std::string(path) +
                              "' --gtest_filter=SdlWindowSmokeTest.AWindowAppearsUnderXvfb >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace SdlInputTestFile
