#pragma once
// The crowd object of a loaded world: what the game settings tell when their crowd radius or range
// changes. A seam until the crowd system: it keeps the two values it was given, and attaches to
// one world (by the world's object id) for as long as it lives.
//
// The settings hooks: a change of the radius or range reaches the crowd object of the last world of
// the world list, when that world has one; otherwise the settings only store the value.
//
// Threads: attach, detach and the setters run on the main thread; the registry takes its own lock.
#include <cstdint>

class World;

class CrowdObject {
 public:
  CrowdObject() = default;
  // Detaches from its world.
  virtual ~CrowdObject();
  CrowdObject(const CrowdObject&) = delete;
  CrowdObject& operator=(const CrowdObject&) = delete;

  // Becomes the crowd object of the world (replacing the world's previous one, which stays alive
  // but detached). False for a world without an object id.
  bool AttachTo(const World& world);
  void Detach();
  // The crowd object of the world, null when it has none.
  static CrowdObject* Find(const World& world);

  virtual void SetRadius(float radius) { m_radius = radius; }
  virtual void SetRange(float range) { m_range = range; }
  float GetRadius() const { return m_radius; }
  float GetRange() const { return m_range; }

  // Installs the game settings' crowd hooks (the last loaded world's crowd object), or removes them.
  static void InstallSettingsHooks();
  static void UninstallSettingsHooks();

 private:
  uint32_t m_worldId = 0;
  float m_radius = 20.0f;
  float m_range = 64.0f;
};
