#pragma once
// The engine's window: created by the graphics start-up, pumped once per frame, it turns focus,
// close, key, text and mouse events into the engine's reactions. Losing the focus gives keyboard
// and mouse back and makes the input devices inactive (pads read 0, motors stop at once, the
// cursor shows, the screen saver may run); getting it back hands the window to the devices and
// makes them active again, but only once the input-mapping start hook has allowed it, and a full
// screen window (not the replay encoder's) covers the display again. A close request (the close
// button, Alt+F4, the system's quit) ends the frame loop after the current frame. Without a
// display there is no window and nothing here changes the input.
//
// Also here, as far as they stand without a renderer: the engine view surface's settings with its
// default camera, and the display settings the registry keeps for it.
//
// All of it runs on the thread that runs the frames; the flags are atomics so other threads may
// read them.
#include <cstdint>

namespace PlatformWindow {
class Window;
}

namespace EngineWindow {

constexpr int32_t kVirtualWidth = 1280;
constexpr int32_t kVirtualHeight = 720;

struct Options {
  bool fullscreen = false;
  bool replayEncode = false;
  uint32_t encodeWidth = 600;
  uint32_t encodeHeight = 340;
  bool hidden = false;
  // Tests: a window even on a driver that shows nothing (the dummy driver).
  bool withoutDisplay = false;
};

// Opens the window; false (and no window) when there is no display or the system refuses. Without
// a display the dummy video driver keeps the events flowing for the input devices.
bool Create(const Options& options);
void Destroy();
bool Exists();
// The platform's window (null without one).
PlatformWindow::Window* GetWindow();
// Client size and position of the window; false without one.
bool GetClientSize(int32_t& width, int32_t& height);
bool GetPosition(int32_t& x, int32_t& y);

// Delivers the pending window events (once per frame).
void PumpMessages();
// What the pump does with the focus and a close (tests call them as the pump does).
void OnFocusEvent(bool gained);
void OnCloseEvent();

void RequestClose();
bool IsCloseRequested();
// The frame hook's check: ends the frame loop once a close was requested.
void OnFrameEnd();

bool HasFocus();
void SetFocusFlag(bool focus);
// Set by the input-mapping start hook; re-evaluates the capture.
void AllowCapture();
bool IsCaptureAllowed();
bool IsMouseCaptured();
// Hands the input to the devices (focus and permission) or takes it back.
void UpdateMouseCapture();

// Mouse position in the 1280 x 720 virtual screen, mapped from a client position; the client's
// width sets the scale and the height is letterboxed. Nothing changes while the size is 0.
void MapMousePosition(int32_t x, int32_t y, int32_t width, int32_t height);
int32_t GetMouseX();
int32_t GetMouseY();

// The engine view surface as far as it stands without a renderer: the settings the renderer reads
// and the default camera it starts from.
struct CameraSetup {
  float fieldOfView = 0.8f;  // radians
  float nearPlane = 0.1f;
  float farPlane = 20000.0f;
  float aspect = 1.0f;
  float viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  float position[3] = {-15.31f, -15.31f, 12.5f};
  float target[3] = {0.0f, 0.0f, 0.0f};
  float up[3] = {0.0f, 0.0f, 1.0f};
};

struct ViewSurface {
  bool postEffectsOff = false;
  bool shadowsOff = false;
  uint32_t width = 0;  // 0: the window's size
  uint32_t height = 0;
  uint32_t lightMode = 2;  // numbered as the /lightmode option; 0 when the registry asks for diffuse only
  bool sunFlare = true;
  // The surface keeps its own camera settings rather than following the camera's.
  bool followsCameraSettings = false;
  CameraSetup camera;
};

// Creates the surface once (later calls return the same one) and publishes its camera as the
// default camera unless one is published already.
ViewSurface* CreateEngineViewSurface();
ViewSurface* GetEngineViewSurface();
// The graphics shutdown: the surface goes, and its camera with it when it was the default.
void DestroyEngineViewSurface();

// The default camera, read and published under one lock; publishing fails when one exists.
bool GetDefaultCamera(CameraSetup& out);
bool PublishDefaultCamera(const CameraSetup* camera);
void WithdrawDefaultCamera(const CameraSetup* camera);

// Applies the engine registry key's display values to the surface; an absent value leaves the
// surface's default. Command-line /shadows and /resolution win over the registry.
void ApplyRegistryDisplaySettings(ViewSurface& surface, bool shadowsGiven, bool resolutionGiven);
// Set from the registry's "NormalMap" 0; read by the shader system.
bool IsNormalMapOff();

// Back to the state before any window (tests).
void ResetForTests();

}  // namespace EngineWindow
