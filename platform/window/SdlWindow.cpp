#include "platform/window/SdlWindow.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/input/SdlInput.h"

namespace PlatformWindow {

namespace {

bool g_videoStarted = false;

// UTF-8 text -> UTF-16 units for the handler; a broken sequence is dropped.
void DeliverText(const char* text, EventHandler& handler) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t cp = 0;
    int extra = 0;
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      extra = 3;
    } else {
      ++p;
      continue;
    }
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (!ok) continue;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      handler.OnTypedChar(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      handler.OnTypedChar(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      handler.OnTypedChar(static_cast<uint16_t>(cp));
    }
  }
}

}  // namespace

bool StartVideo() {
  if (g_videoStarted) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "window: no video: %s\n", SDL_GetError());
    return false;
  }
  g_videoStarted = true;
  return true;
}

void StopVideo() {
  if (!g_videoStarted) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  g_videoStarted = false;
  // The last subsystem gone: SDL frees what it keeps beyond its subsystems (hints, device lists).
  if ((SDL_WasInit(SDL_INIT_EVERYTHING) & ~(SDL_INIT_SENSOR | SDL_INIT_HAPTIC)) == 0) SDL_Quit();
}

const char* VideoDriverName() {
  const char* name = g_videoStarted ? SDL_GetCurrentVideoDriver() : nullptr;
  return name ? name : "";
}

bool HasDisplay() {
  const char* name = VideoDriverName();
  return *name && std::strcmp(name, "dummy") != 0 && std::strcmp(name, "offscreen") != 0;
}

bool GetScreenSize(int32_t& width, int32_t& height) {
  SDL_DisplayMode mode;
  if (!g_videoStarted || SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
  width = mode.w;
  height = mode.h;
  return true;
}

Window::~Window() { Destroy(); }

bool Window::Create(const WindowSpec& spec) {
  Destroy();
  if (!g_videoStarted || spec.width <= 0 || spec.height <= 0) return false;
  uint32_t flags = spec.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  int32_t w = spec.width, h = spec.height;
  switch (spec.style) {
    case Style::Windowed: flags |= SDL_WINDOW_RESIZABLE; break;
    case Style::Fullscreen: flags |= SDL_WINDOW_FULLSCREEN_DESKTOP; break;
    case Style::Popup: flags |= SDL_WINDOW_BORDERLESS; break;
  }
  m_window = SDL_CreateWindow(spec.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!m_window) {
    std::fprintf(stderr, "window: cannot create: %s\n", SDL_GetError());
    return false;
  }
  m_fullscreen = spec.style == Style::Fullscreen;
  return true;
}

void Window::Destroy() {
  if (m_window) {
    SetExclusiveMouse(false);
    SDL_DestroyWindow(m_window);
  }
  m_window = nullptr;
  m_fullscreen = false;
}

uint32_t Window::Id() const { return m_window ? SDL_GetWindowID(m_window) : 0; }

bool Window::GetClientSize(int32_t& width, int32_t& height) const {
  if (!m_window) return false;
  SDL_GetWindowSize(m_window, &width, &height);
  return true;
}

bool Window::GetPosition(int32_t& x, int32_t& y) const {
  if (!m_window) return false;
  SDL_GetWindowPosition(m_window, &x, &y);
  return true;
}

bool Window::IsShown() const { return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_SHOWN) != 0; }

void Window::ConfineCursor(bool confine) {
  if (!m_window) return;
  if (confine) {
    int w = 0, h = 0;
    SDL_GetWindowSize(m_window, &w, &h);
    const SDL_Rect rect{0, 0, w, h};
    SDL_SetWindowMouseRect(m_window, &rect);
  } else {
    SDL_SetWindowMouseRect(m_window, nullptr);
  }
}

bool Window::IsCursorConfined() const { return m_window && SDL_GetWindowMouseRect(m_window) != nullptr; }

bool Window::SetExclusiveMouse(bool exclusive) {
  if (!m_window) return false;
  if (!exclusive) {
    if (SDL_GetRelativeMouseMode()) SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_SetWindowGrab(m_window, SDL_FALSE);
    return true;
  }
  SDL_SetWindowGrab(m_window, SDL_TRUE);
  // Relative mode is what makes the movement unbounded; without it the grab still keeps the mouse.
  SDL_SetRelativeMouseMode(SDL_TRUE);
  return IsMouseExclusive();
}

bool Window::IsMouseExclusive() const {
  return m_window && (SDL_GetWindowGrab(m_window) == SDL_TRUE || SDL_GetRelativeMouseMode() == SDL_TRUE);
}

bool Window::GetCursorPosition(int32_t& x, int32_t& y) const {
  // No window holds the mouse (a driver without pointer focus): its last position is this one's.
  SDL_Window* focus = SDL_GetMouseFocus();
  if (!m_window || (focus && focus != m_window)) return false;
  int cx = 0, cy = 0;
  SDL_GetMouseState(&cx, &cy);
  x = cx;
  y = cy;
  return true;
}

void Window::WarpCursor(int32_t x, int32_t y) {
  if (m_window) SDL_WarpMouseInWindow(m_window, x, y);
}

void Window::CoverScreen() {
  if (!m_window || !m_fullscreen) return;
  if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != SDL_WINDOW_FULLSCREEN_DESKTOP) {
    SDL_RestoreWindow(m_window);
    SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  SDL_RaiseWindow(m_window);
}

bool Window::IsFullscreen() const {
  return m_window &&
         (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void ShowCursor(bool show) {
  if (g_videoStarted) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool IsCursorShown() { return g_videoStarted && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

void AllowScreenSaver(bool allow) {
  if (!g_videoStarted) return;
  if (allow)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

bool IsScreenSaverAllowed() { return g_videoStarted && SDL_IsScreenSaverEnabled() == SDL_TRUE; }

uint32_t PumpEvents(const Window* window, EventHandler& handler) {
  if (!g_videoStarted && !PlatformInput::IsStarted()) return 0;
  const uint32_t id = window ? window->Id() : 0;
  // Events that name another window are not ours; id 0 (no window) takes them all.
  auto ours = [id](uint32_t windowId) { return id == 0 || windowId == 0 || windowId == id; };
  uint32_t delivered = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_WINDOWEVENT:
        if (!ours(event.window.windowID)) continue;
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          handler.OnFocus(true);
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          handler.OnFocus(false);
        } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          handler.OnCloseRequest();
        } else {
          continue;
        }
        break;
      case SDL_QUIT:
        handler.OnCloseRequest();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (!ours(event.key.windowID)) continue;
        const uint8_t code = PlatformInput::KeyCodeOfScancode(event.key.keysym.scancode);
        if (code == 0) continue;
        handler.OnKey(code, event.type == SDL_KEYDOWN);
        // Alt+F4 closes as the system's own windows do; a window manager may also send its close.
        if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_F4 &&
            (event.key.keysym.mod & KMOD_ALT) != 0 && event.key.repeat == 0)
          handler.OnCloseRequest();
        // Return, tab and backspace type characters as well; SDL reports them only as keys.
        if (event.type == SDL_KEYDOWN && (code == 0x1C || code == 0x9C)) handler.OnTypedChar(13);
        if (event.type == SDL_KEYDOWN && code == 0x0F) handler.OnTypedChar(9);
        if (event.type == SDL_KEYDOWN && code == 0x0E) handler.OnTypedChar(8);
        break;
      }
      case SDL_TEXTINPUT:
        if (!ours(event.text.windowID)) continue;
        DeliverText(event.text.text, handler);
        break;
      case SDL_MOUSEMOTION: {
        if (!ours(event.motion.windowID)) continue;
        int w = 0, h = 0;
        if (window) window->GetClientSize(w, h);
        handler.OnMouseMove(event.motion.x, event.motion.y, event.motion.xrel, event.motion.yrel, w, h);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (!ours(event.button.windowID)) continue;
        // SDL numbers left, middle, right from 1; the engine numbers left, right, middle from 0.
        {
          uint32_t b = event.button.button - 1u;
          if (b == 1) b = 2; else if (b == 2) b = 1;
          handler.OnMouseButton(b, event.type == SDL_MOUSEBUTTONDOWN);
        }
        break;
      case SDL_MOUSEWHEEL:
        if (!ours(event.wheel.windowID)) continue;
        handler.OnMouseWheel(event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y);
        break;
      default:
        continue;
    }
    ++delivered;
  }
  return delivered;
}

}  // namespace PlatformWindow
