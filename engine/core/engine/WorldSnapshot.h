#pragma once
// The worlds one frame works on. A frame takes its snapshot once and reads it for the whole frame:
// the world root fills it under its own lock with a pointer and an owning reference per world, so a
// world removed meanwhile stays alive until the snapshot is released, and the set the frame walks
// never changes under it. The world layer installs the source; the core only carries the pointers.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class World;

class WorldSnapshot {
 public:
  // Fills `out` (already emptied) with the current world set; called from any thread.
  using Source = void (*)(WorldSnapshot& out);
  // The world layer installs its world root here; null uninstalls (every snapshot is then empty).
  static void SetSource(Source source);
  static Source GetSource();

  WorldSnapshot() = default;
  ~WorldSnapshot() { Release(); }
  WorldSnapshot(const WorldSnapshot&) = delete;
  WorldSnapshot& operator=(const WorldSnapshot&) = delete;

  // Replaces the contents with the current world set and returns the world count. Thread-safe
  // against world changes; one snapshot object is used by one thread at a time.
  uint32_t Take();
  // Drops the references taken: from here on the worlds may go.
  void Release();

  uint32_t Count() const { return m_worlds.Count(); }
  bool IsEmpty() const { return m_worlds.IsEmpty(); }
  World* operator[](uint32_t i) const { return m_worlds[i]; }
  World* const* begin() const { return m_worlds.begin(); }
  World* const* end() const { return m_worlds.end(); }
  // The version of the world list the snapshot was taken from; every add or removal changes it.
  uint64_t GetVersion() const { return m_version; }

  // For the source: appends one world with the owning reference that keeps it alive. False when
  // out of memory (the world is then not in the snapshot).
  bool Append(World* world, const SharedPtr& owner);
  void SetVersion(uint64_t version) { m_version = version; }

 private:
  EngineArray<World*> m_worlds;
  EngineArray<SharedPtr> m_owners;
  uint64_t m_version = 0;
};
