#include "graphics/renderer/WorldScene.h"

#include <atomic>
#include <cmath>

#include "engine/core/startup/EngineWindow.h"
#include "engine/world/WorldRoot.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

std::atomic<uint32_t> g_live{0};
std::atomic<uint32_t> g_created{0};

GraphicScene* CreateScene(World* world) { return Tolm::New<WorldScene>(nullptr, world); }

bool Normalise(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(length > 0.0005f) || !std::isfinite(length)) return false;
  for (int i = 0; i < 3; ++i) v[i] /= length;
  return true;
}

void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

WorldScene::WorldScene(World* world) : GraphicScene(world) {
  g_live.fetch_add(1, std::memory_order_relaxed);
  g_created.fetch_add(1, std::memory_order_relaxed);
}

WorldScene::~WorldScene() { g_live.fetch_sub(1, std::memory_order_relaxed); }

void WorldScene::Clear() {
  GraphicScene::Clear();
  m_hasView = false;
}

void WorldScene::SetView(const zovMatrix44& view, float fieldOfView) {
  GraphicScene::SetView(view, fieldOfView);
  m_hasView = true;
}

void WorldScene::Display() {
  GraphicScene::Display();
  ++m_frames;
}

void WorldScene::Install() {
  WorldServiceFactory factory = WorldServiceFactory::Get();
  factory.createScene = &CreateScene;
  factory.findView = &FindView;
  WorldServiceFactory::Install(factory);
}

void WorldScene::Withdraw() {
  WorldServiceFactory factory = WorldServiceFactory::Get();
  factory.createScene = nullptr;
  factory.findView = nullptr;
  WorldServiceFactory::Install(factory);
}

uint32_t WorldScene::GetLiveCount() { return g_live.load(std::memory_order_relaxed); }
uint32_t WorldScene::GetCreatedCount() { return g_created.load(std::memory_order_relaxed); }

bool WorldScene::FindView(const World* world, zovMatrix44& camera, float& fieldOfView) {
  if (!world || world != WorldRoot::GetCurrentWorld() || !EngineWindow::GetEngineViewSurface()) return false;
  EngineWindow::CameraSetup setup;
  if (!EngineWindow::GetDefaultCamera(setup)) return false;
  float forward[3] = {setup.target[0] - setup.position[0], setup.target[1] - setup.position[1],
                      setup.target[2] - setup.position[2]};
  float up[3] = {setup.up[0], setup.up[1], setup.up[2]};
  float right[3];
  if (!Normalise(forward)) return false;
  Cross(forward, up, right);
  if (!Normalise(right)) return false;
  Cross(right, forward, up);
  camera = zovMatrix44::Identity();
  camera.row[0] = zovVector4{right[0], right[1], right[2], 0.0f};
  camera.row[1] = zovVector4{forward[0], forward[1], forward[2], 0.0f};
  camera.row[2] = zovVector4{up[0], up[1], up[2], 0.0f};
  camera.row[3] = zovVector4{setup.position[0], setup.position[1], setup.position[2], 1.0f};
  fieldOfView = setup.fieldOfView;
  return std::isfinite(fieldOfView) && fieldOfView > 0.0f;
}
