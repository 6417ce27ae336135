#pragma once
// The game's one window (SDL2) and its event pump. The pump turns the system's events into calls on
// a handler: focus, close requests, keys (as engine key codes), typed text, mouse movement and
// wheel. Without a display (the dummy video driver or none at all) the engine runs with no window.
#include <cstdint>

struct SDL_Window;

namespace PlatformWindow {

class EventHandler {
 public:
  virtual void OnFocus(bool gained) = 0;
  virtual void OnCloseRequest() = 0;
  virtual void OnKey(uint8_t keyCode, bool down) = 0;
  // One UTF-16 unit of typed text.
  virtual void OnTypedChar(uint16_t unit) = 0;
  // Position in client pixels, with the client size.
  virtual void OnMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t width, int32_t height) = 0;
  virtual void OnMouseButton(uint32_t button, bool down) = 0;
  // Notches of the wheel, positive away from the user.
  virtual void OnMouseWheel(int32_t notches) = 0;

 protected:
  ~EventHandler() = default;
};

enum class Style : uint32_t { Windowed, Fullscreen, Popup };

struct WindowSpec {
  const char* title = "";
  Style style = Style::Windowed;
  int32_t width = 1280;  // client size (ignored for full screen)
  int32_t height = 720;
  bool hidden = false;
};

// Starts the video and event subsystems; false when there is no usable display driver.
bool StartVideo();
void StopVideo();
// The video driver's name ("" when none); "dummy" and "offscreen" show nothing.
const char* VideoDriverName();
bool HasDisplay();

// The display's size; false when there is none.
bool GetScreenSize(int32_t& width, int32_t& height);

class Window {
 public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Windowed: client area of the given size, centred. Full screen: the display's size. Pop-up: a
  // borderless window of the given size. False (no window) when the system refuses.
  bool Create(const WindowSpec& spec);
  void Destroy();
  bool IsOpen() const { return m_window != nullptr; }
  uint32_t Id() const;
  bool GetClientSize(int32_t& width, int32_t& height) const;
  bool GetPosition(int32_t& x, int32_t& y) const;
  bool IsShown() const;
  // Keeps the cursor inside the client area (or frees it).
  void ConfineCursor(bool confine);
  bool IsCursorConfined() const;
  // Exclusive use of the mouse: relative movement with the cursor hidden and held in the window
  // (the drivers without relative mode still grab it). False when the system refuses both.
  bool SetExclusiveMouse(bool exclusive);
  bool IsMouseExclusive() const;
  // The cursor's position in client pixels; false when the cursor is over another window.
  bool GetCursorPosition(int32_t& x, int32_t& y) const;
  void WarpCursor(int32_t x, int32_t y);
  // A full-screen window that lost its mode (minimised or switched away) takes the whole display
  // again and comes to the front; any other window is left as it is.
  void CoverScreen();
  bool IsFullscreen() const;

 private:
  SDL_Window* m_window = nullptr;
  bool m_fullscreen = false;  // created full screen
};

// The cursor over every window of the process.
void ShowCursor(bool show);
bool IsCursorShown();
// The screen saver and display power-down stay off while disabled.
void AllowScreenSaver(bool allow);
bool IsScreenSaverAllowed();

// Delivers every pending event to the handler; events of other windows are ignored. Alt+F4 is a
// close request even where no window manager turns it into one. Returns the number of events
// delivered.
uint32_t PumpEvents(const Window* window, EventHandler& handler);

}  // namespace PlatformWindow
