#include "engine/core/startup/EngineWindow.h"

#include <atomic>
#include <mutex>

#include "engine/core/startup/FrameLoop.h"
#include "engine/data/config/EngineRegistry.h"
#include "engine/data/input/InputDeviceManager.h"
#include "platform/window/SdlWindow.h"

namespace EngineWindow {

namespace {

std::atomic<bool> g_hasFocus{false};
std::atomic<bool> g_captureAllowed{false};
std::atomic<bool> g_mouseCaptured{false};
std::atomic<bool> g_closeRequested{false};
std::atomic<int32_t> g_mouseX{0};
std::atomic<int32_t> g_mouseY{0};
PlatformWindow::Window g_windowObject;
PlatformWindow::Window* g_window = nullptr;  // &g_windowObject while it is open
bool g_videoStarted = false;
Options g_options;
std::atomic<bool> g_normalMapOff{false};
ViewSurface g_surfaceObject;
ViewSurface* g_surface = nullptr;
std::mutex g_cameraLock;
const CameraSetup* g_defaultCamera = nullptr;

// Events reach the input devices through the process's device manager.
class Handler final : public PlatformWindow::EventHandler {
 public:
  void OnFocus(bool gained) override { OnFocusEvent(gained); }
  void OnCloseRequest() override { OnCloseEvent(); }
  void OnKey(uint8_t keyCode, bool down) override {
    if (InputDeviceManager* devices = InputDeviceManager::GetInstance()) devices->OnWindowKey(keyCode, down);
  }
  void OnTypedChar(uint16_t unit) override {
    if (InputDeviceManager* devices = InputDeviceManager::GetInstance()) devices->AddTypedChar(unit);
  }
  void OnMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t width, int32_t height) override {
    MapMousePosition(x, y, width, height);
    if (InputDeviceManager* devices = InputDeviceManager::GetInstance()) devices->OnWindowMouseMove(dx, dy);
  }
  void OnMouseButton(uint32_t button, bool down) override {
    if (InputDeviceManager* devices = InputDeviceManager::GetInstance()) devices->OnWindowMouseButton(button, down);
  }
  void OnMouseWheel(int32_t notches) override {
    if (InputDeviceManager* devices = InputDeviceManager::GetInstance()) devices->OnWindowMouseWheel(notches);
  }
};

}  // namespace

bool Create(const Options& options) {
  if (g_window) return true;
  if (!g_videoStarted) g_videoStarted = PlatformWindow::StartVideo();
  if (!g_videoStarted || (!PlatformWindow::HasDisplay() && !options.withoutDisplay)) return false;
  PlatformWindow::WindowSpec spec;
  spec.title = "Glissandor";
  spec.hidden = options.hidden;
  if (options.replayEncode) {
    spec.style = PlatformWindow::Style::Popup;
    spec.width = static_cast<int32_t>(options.encodeWidth);
    spec.height = static_cast<int32_t>(options.encodeHeight);
  } else if (options.fullscreen) {
    spec.style = PlatformWindow::Style::Fullscreen;
    if (!PlatformWindow::GetScreenSize(spec.width, spec.height)) {
      spec.width = kVirtualWidth;
      spec.height = kVirtualHeight;
    }
  } else {
    spec.width = kVirtualWidth;
    spec.height = kVirtualHeight;
  }
  if (!g_windowObject.Create(spec)) return false;
  g_window = &g_windowObject;
  g_options = options;
  return true;
}

void Destroy() {
  // The devices must not keep the window they were handed.
  if (g_mouseCaptured.load()) {
    if (InputDeviceManager* devices = InputDeviceManager::GetInstance()) devices->ReleaseDevices();
    g_mouseCaptured.store(false);
  }
  PlatformWindow::ShowCursor(true);
  PlatformWindow::AllowScreenSaver(true);
  g_windowObject.Destroy();
  g_window = nullptr;
  if (g_videoStarted) PlatformWindow::StopVideo();
  g_videoStarted = false;
}

bool Exists() { return g_window != nullptr; }
PlatformWindow::Window* GetWindow() { return g_window; }

bool GetClientSize(int32_t& width, int32_t& height) { return g_window && g_window->GetClientSize(width, height); }

bool GetPosition(int32_t& x, int32_t& y) { return g_window && g_window->GetPosition(x, y); }

void PumpMessages() {
  Handler handler;
  PlatformWindow::PumpEvents(g_window, handler);
}

void OnFocusEvent(bool gained) {
  if (gained) {
    if (g_window && g_options.fullscreen && !g_options.replayEncode) g_window->CoverScreen();
    PlatformWindow::ShowCursor(false);
    PlatformWindow::AllowScreenSaver(false);
    SetFocusFlag(true);
  } else {
    SetFocusFlag(false);
    PlatformWindow::ShowCursor(true);
    PlatformWindow::AllowScreenSaver(true);
  }
}

void OnCloseEvent() {
  PlatformWindow::ShowCursor(true);
  RequestClose();
}

void RequestClose() { g_closeRequested.store(true); }
bool IsCloseRequested() { return g_closeRequested.load(); }

void OnFrameEnd() {
  if (IsCloseRequested()) FrameLoop::RequestFrameLoopStop();
}

bool HasFocus() { return g_hasFocus.load(); }

void SetFocusFlag(bool focus) {
  g_hasFocus.store(focus);
  UpdateMouseCapture();
}

void AllowCapture() {
  g_captureAllowed.store(true);
  UpdateMouseCapture();
}

bool IsCaptureAllowed() { return g_captureAllowed.load(); }
bool IsMouseCaptured() { return g_mouseCaptured.load(); }

void UpdateMouseCapture() {
  InputDeviceManager* devices = InputDeviceManager::GetInstance();
  if (!devices) return;
  const bool wanted = g_captureAllowed.load() && g_hasFocus.load();
  if (wanted && !g_mouseCaptured.load()) {
    g_mouseCaptured.store(true);
    devices->SetWindow(g_window);
    devices->SetInputActive(true);
  } else if (!wanted && g_mouseCaptured.load()) {
    g_mouseCaptured.store(false);
    devices->ReleaseDevices();
    devices->SetInputActive(false);
    // Motors stop at once, not at the next frame.
    devices->RefreshVibration();
  }
}

void MapMousePosition(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const int64_t band = static_cast<int64_t>(width) * kVirtualHeight / kVirtualWidth;
  if (band <= 0) return;
  const int64_t offset = static_cast<int64_t>((height - band) * 0.5);
  g_mouseX.store(static_cast<int32_t>(static_cast<int64_t>(x) * kVirtualWidth / width));
  g_mouseY.store(static_cast<int32_t>((y - offset) * kVirtualHeight / band));
}

int32_t GetMouseX() { return g_mouseX.load(); }
int32_t GetMouseY() { return g_mouseY.load(); }

ViewSurface* CreateEngineViewSurface() {
  if (g_surface) return g_surface;
  g_surfaceObject = ViewSurface{};
  g_surface = &g_surfaceObject;
  PublishDefaultCamera(&g_surface->camera);
  return g_surface;
}

ViewSurface* GetEngineViewSurface() { return g_surface; }

void DestroyEngineViewSurface() {
  if (!g_surface) return;
  WithdrawDefaultCamera(&g_surface->camera);
  g_surface = nullptr;
}

bool GetDefaultCamera(CameraSetup& out) {
  std::lock_guard<std::mutex> lock(g_cameraLock);
  if (!g_defaultCamera) return false;
  out = *g_defaultCamera;
  return true;
}

bool PublishDefaultCamera(const CameraSetup* camera) {
  std::lock_guard<std::mutex> lock(g_cameraLock);
  if (g_defaultCamera || !camera) return false;
  g_defaultCamera = camera;
  return true;
}

void WithdrawDefaultCamera(const CameraSetup* camera) {
  std::lock_guard<std::mutex> lock(g_cameraLock);
  if (g_defaultCamera == camera) g_defaultCamera = nullptr;
}

void ApplyRegistryDisplaySettings(ViewSurface& surface, bool shadowsGiven, bool resolutionGiven) {
  auto read = [](const char* name) { return EngineRegistry::ReadDword(nullptr, name); };
  constexpr uint32_t kAbsent = EngineRegistry::kNotFound;
  if (const uint32_t v = read("PostEffects"); v != kAbsent) surface.postEffectsOff = v == 0;
  if (const uint32_t v = read("Shadows"); v != kAbsent && !shadowsGiven) surface.shadowsOff = v == 0;
  const uint32_t width = read("ScreenResolutionWidth"), height = read("ScreenResolutionHeight");
  if (width != kAbsent && height != kAbsent && !resolutionGiven) {
    surface.width = width;
    surface.height = height;
  }
  if (const uint32_t v = read("NormalMap"); v != kAbsent) g_normalMapOff.store(v == 0);
  if (const uint32_t v = read("OnlyDiffuse"); v != kAbsent && v != 0) surface.lightMode = 0;
  if (const uint32_t v = read("Sunflare"); v != kAbsent) surface.sunFlare = v != 0;
}

bool IsNormalMapOff() { return g_normalMapOff.load(); }

void ResetForTests() {
  DestroyEngineViewSurface();
  g_normalMapOff.store(false);
  g_options = Options{};
  g_hasFocus.store(false);
  g_captureAllowed.store(false);
  g_mouseCaptured.store(false);
  g_closeRequested.store(false);
  g_mouseX.store(0);
  g_mouseY.store(0);
}

}  // namespace EngineWindow
