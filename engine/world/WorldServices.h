#pragma once
// Seams: the per-world services a world creates whose subsystems sit above the world layer (the
// graphic scene of graphics, the FX manager of effects, the AI engine and avoidance system of the
// engine AI). The world holds them through these classes; each owning layer installs a factory
// that makes its own derived object. Without a factory the world gets these minimal objects, which
// keep the calls the world makes and do nothing else.
#include <atomic>
#include <cstdint>

#include "engine/world/WorldSlotObject.h"
#include "system/math/Matrix.h"

class Entity;
class World;

// Counted: created with one reference, gone with the last Release.
class GraphicScene {
 public:
  explicit GraphicScene(World* world) : m_world(world) {}
  virtual ~GraphicScene() = default;
  GraphicScene(const GraphicScene&) = delete;
  GraphicScene& operator=(const GraphicScene&) = delete;

  void AddRef() { m_references.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the scene when the count reaches zero.
  void Release();
  uint32_t GetReferenceCount() const { return m_references.load(std::memory_order_acquire); }
  World* GetWorld() const { return m_world; }

  // Drops every graphic object of the scene (the world emptied itself).
  virtual void Clear() { ++m_clears; }
  virtual void SetView(const zovMatrix44& view, float fieldOfView) {
    m_view = view;
    m_fieldOfView = fieldOfView;
  }
  // The renderer's display step of the scene (the world's own display hands the scene over).
  virtual void Display() { ++m_displays; }
  uint32_t GetClearCount() const { return m_clears; }
  uint32_t GetDisplayCount() const { return m_displays; }
  float GetFieldOfView() const { return m_fieldOfView; }
  const zovMatrix44& GetView() const { return m_view; }

 private:
  World* m_world;
  std::atomic<uint32_t> m_references{1};
  uint32_t m_clears = 0;
  uint32_t m_displays = 0;
  zovMatrix44 m_view{};
  float m_fieldOfView = 0.0f;
};

class FXManager {
 public:
  explicit FXManager(World* world) : m_world(world) {}
  virtual ~FXManager() = default;
  FXManager(const FXManager&) = delete;
  FXManager& operator=(const FXManager&) = delete;

  World* GetWorld() const { return m_world; }
  virtual void SubscribeListener() { m_subscribed = true; }
  // Unsubscribes the listener and empties the manager's lists.
  virtual void Stop() { m_subscribed = false; }
  virtual void Reset() {}
  virtual void Finalize() { m_subscribed = false; }
  // The world graph's FX lane pass.
  virtual void RunTask(uint32_t /*task*/) {}
  bool IsSubscribed() const { return m_subscribed; }

 private:
  World* m_world;
  bool m_subscribed = false;
};

class AIEngine {
 public:
  static constexpr uint32_t kPlayerSlots = WorldSlotObject::kSlotCount;

  AIEngine() = default;
  virtual ~AIEngine() = default;
  AIEngine(const AIEngine&) = delete;
  AIEngine& operator=(const AIEngine&) = delete;

  virtual void Initialize(World* world) { m_world = world; }
  virtual void Reset() {}
  virtual void Restart() {}
  virtual void Shutdown() { m_world = nullptr; }
  // The table of player-entity slots (the world's slot object); null when the engine has none.
  virtual WorldSlotObject* GetSlotObject() { return &m_players; }
  void SetPlayer(uint32_t slot, Entity* entity) { m_players.SetSlot(slot, entity); }
  World* GetWorld() const { return m_world; }

 private:
  World* m_world = nullptr;
  WorldSlotObject m_players;
};

class AvoidanceSystem {
 public:
  AvoidanceSystem() = default;
  virtual ~AvoidanceSystem() = default;
  AvoidanceSystem(const AvoidanceSystem&) = delete;
  AvoidanceSystem& operator=(const AvoidanceSystem&) = delete;
  virtual void Initialize(World* /*world*/) { m_initialized = true; }
  virtual void Shutdown() { m_initialized = false; }
  bool IsInitialized() const { return m_initialized; }

 private:
  bool m_initialized = false;
};

// What the owning layers install. Each function returns a heap object (Tolm::New) or null for the
// minimal one; the world destroys what it gets with Tolm::Delete (the scene through Release).
struct WorldServiceFactory {
  GraphicScene* (*createScene)(World* world) = nullptr;
  FXManager* (*createFXManager)(World* world) = nullptr;
  AIEngine* (*createAIEngine)(World* world) = nullptr;
  AvoidanceSystem* (*createAvoidanceSystem)(World* world) = nullptr;
  // The renderer's answers about views and lights. findView: the camera transform and field of
  // view (radians) of the first view surface one of whose views shows the world; false when none
  // does (and without it). hasDirectionalLight: a visual of the entity has a directional light as
  // its graphic object (false without it).
  bool (*findView)(const World* world, zovMatrix44& camera, float& fieldOfView) = nullptr;
  bool (*hasDirectionalLight)(const Entity* entity) = nullptr;

  static void Install(const WorldServiceFactory& factory);
  static WorldServiceFactory Get();
};
