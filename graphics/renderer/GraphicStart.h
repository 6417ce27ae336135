#pragma once
// Seam: the graphics service's start and stop as the process entry calls them. Headless, with no
// window or device yet, start-up only records what it was asked; the graphics service replaces the
// bodies in place (the view surface's device part included). The window is the engine's (engine/core/EngineWindow); no
// keyboard hook is installed.
#include <cstdint>

struct GraphicsStartDescriptor {
  uint8_t flagA = 1;
  uint8_t flagB = 1;
  uint32_t aspectCode = 0;  // the encoder's aspect when encoding a replay
  // The window: full screen, or the encoder's pop-up of the given size when encoding a replay.
  uint8_t fullscreen = 0;
  uint8_t replayEncode = 0;
  uint32_t encodeWidth = 600;
  uint32_t encodeHeight = 340;
};

namespace Init {
bool Graphic(const GraphicsStartDescriptor& descriptor);
}  // namespace Init

namespace Shutdown {
void Graphic();          // the graphic manager
void GraphicHardware();  // the device
}  // namespace Shutdown

namespace GraphicStart {
bool IsUp();
const GraphicsStartDescriptor& GetDescriptor();
// Whether the window was asked to close; headless (no window) it is asked to close at once.
bool IsWindowCloseRequested();
// Delivers the window's pending events (once per frame).
void PumpWindowMessages();
}  // namespace GraphicStart
