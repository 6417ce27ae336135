// The engine window on SDL's dummy driver (a window that shows nothing): focus handing the input
// over and back, exclusive mouse capture, the full-screen cover on focus, Alt+F4 ending the frame
// loop, and the view surface's registry display settings.
#include "engine/core/startup/EngineWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/Engine.h"
#include "engine/core/pads/PadManager.h"
#include "engine/core/startup/FrameLoop.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/core/startup/InputMappingSetup.h"
#include "engine/data/config/EngineRegistry.h"
#include "engine/data/input/SdlInputDeviceManager.h"
#include "platform/window/SdlWindow.h"
#include "runtime/tessal/Scheduler.h"
#include "tests/common/TempFolder.h"

namespace {

constexpr uint8_t kW = 0x11;

class EngineWindowFocusTest : public ::testing::Test {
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
    EngineWindow::Destroy();
    pads.reset();
    EngineWindow::ResetForTests();
    InputMappingSetup::Reset();
  }
  void Open(bool fullscreen = false, bool replayEncode = false) {
    EngineWindow::Options options;
    options.withoutDisplay = true;
    options.fullscreen = fullscreen;
    options.replayEncode = replayEncode;
    ASSERT_TRUE(EngineWindow::Create(options));
    window = EngineWindow::GetWindow();
    ASSERT_NE(window, nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  SDL_Window* Sdl() const { return SDL_GetWindowFromID(window->Id()); }
  float Key(uint8_t code) const { return devices->GetControlValue(0, code); }

  std::unique_ptr<PadManager> pads;
  SdlInputDeviceManager* devices = nullptr;
  PlatformWindow::Window* window = nullptr;
};

TEST_F(EngineWindowFocusTest, TheFocusHandsKeyboardAndMouseOverAndTakesThemBack) {
  Open();
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, ""));
  EngineWindow::OnFocusEvent(true);
  EXPECT_TRUE(EngineWindow::IsMouseCaptured());
  EXPECT_FALSE(PlatformWindow::IsCursorShown());
  EXPECT_FALSE(PlatformWindow::IsScreenSaverAllowed());
  devices->OnWindowKey(kW, true);
  pads->Update();
  EXPECT_EQ(Key(kW), 1.0f);
  EXPECT_TRUE(window->IsCursorConfined());  // shared use keeps the cursor in the window

  EngineWindow::OnFocusEvent(false);
  EXPECT_FALSE(EngineWindow::IsMouseCaptured());
  EXPECT_FALSE(window->IsCursorConfined());
  EXPECT_TRUE(PlatformWindow::IsCursorShown());
  EXPECT_TRUE(PlatformWindow::IsScreenSaverAllowed());
  EXPECT_EQ(Key(kW), 0.0f);
  // A key pressed elsewhere is not taken, and stays untaken when the focus comes back.
  devices->OnWindowKey(kW, true);
  pads->Update();
  EXPECT_EQ(Key(kW), 0.0f);
  EngineWindow::OnFocusEvent(true);
  pads->Update();
  EXPECT_EQ(Key(kW), 0.0f);
  devices->OnWindowKey(kW, true);
  pads->Update();
  EXPECT_EQ(Key(kW), 1.0f);
}

TEST_F(EngineWindowFocusTest, ExclusiveCaptureEndsWithTheCursorWhereItBegan) {
  Open();
  ASSERT_TRUE(InputMappingSetup::SetupInputMapping(*pads, ""));
  EngineWindow::OnFocusEvent(true);
  window->WarpCursor(100, 50);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(window->GetCursorPosition(x, y));

  devices->CaptureMouse();
  EXPECT_FALSE(devices->IsMouseCaptured());  // from the next update on
  pads->Update();
  EXPECT_TRUE(devices->IsMouseCaptured());
  EXPECT_TRUE(window->IsMouseExclusive());

  // The focus going gives the mouse back at once; coming back takes it exclusively again.
  EngineWindow::OnFocusEvent(false);
  EXPECT_FALSE(window->IsMouseExclusive());
  window->WarpCursor(300, 200);
  EngineWindow::OnFocusEvent(true);
  pads->Update();
  EXPECT_TRUE(window->IsMouseExclusive());

  devices->ReleaseMouse();
  EXPECT_FALSE(window->IsMouseExclusive());
  pads->Update();
  EXPECT_FALSE(devices->IsMouseCaptured());
  EXPECT_TRUE(window->IsCursorConfined());
  ASSERT_TRUE(window->GetCursorPosition(x, y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

TEST_F(EngineWindowFocusTest, OnlyAFullScreenWindowCoversTheDisplayAgainOnFocus) {
  const struct {
    bool fullscreen, replayEncode, covers;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    Open(c.fullscreen, c.replayEncode);
    SDL_SetWindowFullscreen(Sdl(), 0);  // switched away from
    EngineWindow::OnFocusEvent(true);
    EXPECT_EQ(window->IsFullscreen(), c.covers) << c.fullscreen << c.replayEncode;
    EngineWindow::OnFocusEvent(false);
    EngineWindow::Destroy();
  }
}

// Alt+F4 during a frame ends the loop after that frame; F4 alone does nothing.
TEST_F(EngineWindowFocusTest, AltF4EndsTheFrameLoopAfterTheCurrentFrame) {
  Open();
  // Frames run on the job workers; the window's messages are pumped on this thread (the wait
  // hook), as the program does. Each key is waited for until the pump has taken it, so the frame
  // that pressed Alt+F4 is the last.
  ASSERT_NE(Tessal::Init(Tessal::Parameters()), nullptr);
  EngineInitializationParams params;
  params.primaryModeFlag = 1;
  ASSERT_TRUE(Engine::Initialize(params));
  struct Hook {
    SDL_Window* window;
    uint32_t frames = 0;
    bool closedByF4Alone = false;
    static bool WaitUntil(bool (*done)()) {
      for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    }
    static bool KeysPumped() {
      SDL_PumpEvents();
      return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN) == 0;
    }
    static void Press(SDL_Window* w, uint16_t mod) {
      SDL_Event e;
      SDL_zero(e);
      e.type = SDL_KEYDOWN;
      e.key.windowID = SDL_GetWindowID(w);
      e.key.keysym.scancode = SDL_SCANCODE_F4;
      e.key.keysym.mod = mod;
      SDL_PushEvent(&e);
    }
    static void Frame(void* self) {
      auto* h = static_cast<Hook*>(self);
      ++h->frames;
      if (h->frames == 2) {
        Press(h->window, KMOD_NONE);
        WaitUntil(&KeysPumped);
        h->closedByF4Alone = EngineWindow::IsCloseRequested();
      }
      if (h->frames == 4) {
        Press(h->window, KMOD_LALT);
        WaitUntil([] { return EngineWindow::IsCloseRequested(); });
      }
      EngineWindow::OnFrameEnd();
      if (h->frames == 10) FrameLoop::RequestFrameLoopStop();  // the test's own limit
    }
    static void Wait(void*) { EngineWindow::PumpMessages(); }
  } hook{Sdl()};
  FrameLoop::SetHooks(nullptr, &Hook::Frame, &hook);
  FrameLoop::SetWaitHook(&Hook::Wait, nullptr);
  ASSERT_TRUE(FrameLoop::StartFrameLoop());
  EXPECT_EQ(FrameLoop::WaitFrameLoopEnd(), 4u);
  FrameLoop::SetHooks(nullptr, nullptr, nullptr);
  FrameLoop::SetWaitHook(nullptr, nullptr);
  Engine::Teardown();
  Tessal::Shutdown();
  EXPECT_FALSE(hook.closedByF4Alone);
  EXPECT_TRUE(EngineWindow::IsCloseRequested());
  EXPECT_TRUE(PlatformWindow::IsCursorShown());
}

// The registry's display values over the surface's defaults; the command line wins.
class DisplaySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Ok());
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old, hadSaved = true;
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    EngineWindow::ResetForTests();
  }
  void TearDown() override {
    EngineWindow::ResetForTests();
    if (hadSaved)
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  TempFolder folder{"gls-display"};
  std::string saved;
  bool hadSaved = false;
};

TEST_F(DisplaySettingsTest, RegistryValuesApplyUnlessAbsentOrGivenOnTheCommandLine) {
  // Nothing stored: every default stays.
  EngineWindow::ViewSurface surface;
  EngineWindow::ApplyRegistryDisplaySettings(surface, false, false);
  EXPECT_FALSE(surface.postEffectsOff);
  EXPECT_FALSE(surface.shadowsOff);
  EXPECT_EQ(surface.width, 0u);
  EXPECT_TRUE(surface.sunFlare);
  EXPECT_FALSE(EngineWindow::IsNormalMapOff());

  ASSERT_TRUE(EngineRegistry::WriteDword("PostEffects", 0));
  ASSERT_TRUE(EngineRegistry::WriteDword("Shadows", 0));
  ASSERT_TRUE(EngineRegistry::WriteDword("ScreenResolutionWidth", 1920));
  ASSERT_TRUE(EngineRegistry::WriteDword("NormalMap", 0));
  ASSERT_TRUE(EngineRegistry::WriteDword("OnlyDiffuse", 2));
  ASSERT_TRUE(EngineRegistry::WriteDword("Sunflare", 0));
  const struct {
    bool shadowsGiven, resolutionGiven, withHeight;
    bool shadowsOff;
    uint32_t width, height;
  } cases[] = {
      {false, false, false, true, 0, 0},     // a width without a height changes nothing
      {false, false, true, true, 1920, 1080},
      {true, true, true, false, 0, 0},       // /shadows and /resolution win
  };
  for (const auto& c : cases) {
    if (c.withHeight) {
      ASSERT_TRUE(EngineRegistry::WriteDword("ScreenResolutionHeight", 1080));
    }
    EngineWindow::ViewSurface s;
    EngineWindow::ApplyRegistryDisplaySettings(s, c.shadowsGiven, c.resolutionGiven);
    EXPECT_TRUE(s.postEffectsOff);
    EXPECT_EQ(s.shadowsOff, c.shadowsOff);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.lightMode, 0u);
    EXPECT_FALSE(s.sunFlare);
    EXPECT_TRUE(EngineWindow::IsNormalMapOff());
  }
}

TEST(EngineViewSurfaceTest, TheSurfaceIsMadeOnceAndPublishesItsCameraOnlyWhenNoneIs) {
  EngineWindow::ResetForTests();
  EngineWindow::CameraSetup camera;
  EXPECT_FALSE(EngineWindow::GetDefaultCamera(camera));
  EngineWindow::ViewSurface* surface = EngineWindow::CreateEngineViewSurface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(EngineWindow::CreateEngineViewSurface(), surface);
  ASSERT_TRUE(EngineWindow::GetDefaultCamera(camera));
  EXPECT_FLOAT_EQ(camera.fieldOfView, 0.8f);
  EXPECT_FLOAT_EQ(camera.farPlane, 20000.0f);
  EXPECT_FLOAT_EQ(camera.position[0], -15.31f);
  EXPECT_FLOAT_EQ(camera.up[2], 1.0f);
  EXPECT_FALSE(surface->followsCameraSettings);

  // Another camera published first stays the default.
  EngineWindow::DestroyEngineViewSurface();
  EXPECT_FALSE(EngineWindow::GetDefaultCamera(camera));
  EngineWindow::CameraSetup other;
  other.fieldOfView = 1.2f;
  ASSERT_TRUE(EngineWindow::PublishDefaultCamera(&other));
  EngineWindow::CreateEngineViewSurface();
  ASSERT_TRUE(EngineWindow::GetDefaultCamera(camera));
  EXPECT_FLOAT_EQ(camera.fieldOfView, 1.2f);
  EngineWindow::WithdrawDefaultCamera(&other);
  EngineWindow::ResetForTests();
}

}  // namespace
