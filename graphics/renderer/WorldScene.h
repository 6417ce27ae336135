#pragma once
// The renderer's side of a world: the scene each world creates through the world's service
// factory, and the renderer's answers about the views that show a world and the lights of its
// entities. Installed by the graphics start and withdrawn by its stop; worlds made outside that
// span get the world layer's minimal scene.
#include <cstdint>

#include "engine/world/WorldServices.h"

class WorldScene final : public GraphicScene {
 public:
  explicit WorldScene(World* world);
  ~WorldScene() override;

  void Clear() override;
  void SetView(const zovMatrix44& view, float fieldOfView) override;
  // Nothing is drawn yet: the display step counts the scene's frames and keeps its view.
  void Display() override;
  uint32_t GetFramesDisplayed() const { return m_frames; }
  bool HasView() const { return m_hasView; }

  // The factory entries and the view look-up the graphics start installs.
  static void Install();
  static void Withdraw();
  // Scenes alive, and made since the process started.
  static uint32_t GetLiveCount();
  static uint32_t GetCreatedCount();
  // The engine view surface shows the world root's game world from the default camera: its
  // transform (right, forward, up rows; the position) and field of view. False without a surface,
  // a camera, or when the world is not the game world.
  static bool FindView(const World* world, zovMatrix44& camera, float& fieldOfView);

 private:
  uint32_t m_frames = 0;
  bool m_hasView = false;
};
