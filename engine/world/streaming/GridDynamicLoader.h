#pragma once
// The dynamic loader of a grid-streamed world: it owns the grid streamer and forwards the loader
// operations to it (each one is a no-op while no streamer exists; Initialize makes one).
#include <cstdint>

#include "engine/world/WorldSeams.h"

class GridPartition;
class GridStreamer;

class GridDynamicLoader : public IDynamicLoader {
  GLS_CLASS(GridDynamicLoader)
  GridDynamicLoader() = default;
  ~GridDynamicLoader() override;
  GridDynamicLoader(const GridDynamicLoader&) = delete;
  GridDynamicLoader& operator=(const GridDynamicLoader&) = delete;

  // The base's copy; the copy makes its own streamer when it is initialised.
  Object* Clone(Object* target) const override;

  // Stores the world, initialises the partition (states reset) and replaces the streamer.
  void Initialize(World* world) override;
  void Update() override;
  void Shutdown(World* world) override;
  void RequestRoots() override;
  bool IsEnabled() const override;
  void SetEnabled(bool enabled) override;
  void CancelPendingLoads() override;
  bool IsIdle() const override;
  bool IsOutsideLoadingRange(const zovVector4& position) const override;
  float GetProgress() const override;
  void SetFocusPosition(float x, float y) override;
  bool IsTriangleOutOfRange(const zovVector4& a, const zovVector4& b, const zovVector4& c) const override;
  // The world stops streaming by cancelling what is still queued.
  void Stop() override { CancelPendingLoads(); }
  // While streaming is on, the cells' blocks bind their navigation meshes.
  bool BindsNavigationMeshes() const override { return IsEnabled(); }
  bool HasDeferredWork() const override { return m_streamer != nullptr; }

  // The partition when the handle resolves and it fits the layout (enough cells), else null.
  GridPartition* GetPartition() const;
  GridStreamer* GetStreamer() const { return m_streamer; }
  // The class-range test: the object when it is a grid loader or derives from one.
  static GridDynamicLoader* DynamicCast(Object* object);

 private:
  GridStreamer* m_streamer = nullptr;
};

namespace GridStreaming {
// Installs what grid streaming needs from the layers below: the block commands and the fake
// entities' load-distance query (the first world's grid). Idempotent.
void Install();
}  // namespace GridStreaming
