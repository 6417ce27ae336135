#pragma once
// Seam: the world. What is here is what the world root and the engine reset call on a world; the
// world subsystem grows this class in place (its services, components, divisions and graphs).
// The calls are virtual so that the world subsystem, and tests, can take them over.
#include <atomic>
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/handles/Handle.h"

class World : public ManagedObject {
  GLS_CLASS(World)

  // The world's life as the world root moves it; the portal loader adds or removes entities only
  // in Created.
  enum State : uint32_t {
    State_Created = 0,
    State_Unloading = 1,
    State_Released = 2,
  };
  static constexpr uint32_t kNoLoadTag = 0xFFFFFFFFu;

  World() = default;
  ~World() override = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world root added it to its world list.
  virtual void OnAdded() {}
  // The world root removes it, or every world goes: it stops streaming (the unloading flag) and
  // becomes Unloading.
  virtual void Unload();
  // The engine reset's three phases.
  virtual void Activate() { m_active.store(true, std::memory_order_release); }
  virtual void Deactivate() { m_active.store(false, std::memory_order_release); }
  virtual void Reset() {}
  // Completion of an asynchronous load: failed, or done with the archive id and tag the world's
  // later cell requests pass to the loading thread.
  virtual void OnLoadFailed() {}
  virtual void OnLoaded(uint32_t dataSourceId, uint32_t loadTag);
  virtual void BindPortal(const Handle& portal) { m_portal = portal; }
  // Starts the world's dynamic loader (none yet).
  virtual void StartDynamicLoader() {}

  bool IsActive() const { return m_active.load(std::memory_order_acquire); }
  bool IsUnloading() const { return m_unloading.load(std::memory_order_acquire); }
  uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  void SetState(uint32_t state) { m_state.store(state, std::memory_order_release); }
  // The archive the world's content comes from; 0 when the world has none to load.
  uint32_t GetContentId() const { return m_contentId; }
  void SetContentId(uint32_t contentId) { m_contentId = contentId; }
  uint32_t GetDataSourceId() const { return m_dataSourceId; }
  uint32_t GetLoadTag() const { return m_loadTag; }
  const Handle& GetPortal() const { return m_portal; }

 private:
  std::atomic<uint32_t> m_state{State_Created};
  std::atomic<bool> m_unloading{false};
  std::atomic<bool> m_active{false};
  uint32_t m_contentId = 0;
  uint32_t m_dataSourceId = 0;
  uint32_t m_loadTag = kNoLoadTag;
  Handle m_portal;
};
