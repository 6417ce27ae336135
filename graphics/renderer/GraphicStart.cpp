#include "graphics/renderer/GraphicStart.h"

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/core/startup/EngineWindow.h"
#include "graphics/renderer/WorldScene.h"

namespace {
bool g_up = false;
bool g_hardware = false;
GraphicsStartDescriptor g_descriptor;
}  // namespace

namespace Init {
bool Graphic(const GraphicsStartDescriptor& descriptor) {
  g_descriptor = descriptor;
  // Without a display the run goes on with no window.
  EngineWindow::Options window;
  window.fullscreen = descriptor.fullscreen != 0;
  window.replayEncode = descriptor.replayEncode != 0;
  window.encodeWidth = descriptor.encodeWidth;
  window.encodeHeight = descriptor.encodeHeight;
  EngineWindow::Create(window);
  // The view surface's settings, with the registry's display values unless the command line gave them.
  EngineWindow::ViewSurface* surface = EngineWindow::CreateEngineViewSurface();
  const vortagen::CommandLineOptions* options = vortagen::CommandLineOptions::GetInstance();
  EngineWindow::ApplyRegistryDisplaySettings(*surface, options && options->shadowsGiven,
                                             options && options->resolutionGiven);
  // Worlds made from here on get the renderer's scene.
  WorldScene::Install();
  g_up = true;
  g_hardware = true;
  return true;
}
}  // namespace Init

namespace Shutdown {
void Graphic() {
  WorldScene::Withdraw();
  EngineWindow::DestroyEngineViewSurface();
  EngineWindow::Destroy();
  g_up = false;
}
void GraphicHardware() { g_hardware = false; }
}  // namespace Shutdown

namespace GraphicStart {
bool IsUp() { return g_up; }
const GraphicsStartDescriptor& GetDescriptor() { return g_descriptor; }
bool IsWindowCloseRequested() { return !EngineWindow::Exists() || EngineWindow::IsCloseRequested(); }
void PumpWindowMessages() { EngineWindow::PumpMessages(); }
}  // namespace GraphicStart
