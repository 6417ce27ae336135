#pragma once
// Seams: the per-world physics objects a world creates (the physics world with its lock and
// phantom list, and the contact manager). They hold only what the world and its streaming touch;
// the physics layer gives them their simulation.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Platform {

class PhysicsWorld {
 public:
  // owner: the back pointer (the engine world); never dereferenced here.
  explicit PhysicsWorld(void* owner) : m_owner(owner) {}
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  void* GetOwner() const { return m_owner; }
  std::mutex& GetLock() { return m_lock; }
  // Phantoms (zone volumes) in the world; the caller holds the lock.
  std::vector<void*>& GetPhantoms() { return m_phantoms; }
  // Bodies and other kit records in the world; the caller holds the lock.
  std::vector<void*>& GetBodies() { return m_bodies; }
  // The engine-wide physics flag copied in at each reset; when set the kit's world operation runs.
  void SetEngineFlag(bool flag);
  bool GetEngineFlag() const { return m_engineFlag; }
  uint32_t GetKitOperationCount() const { return m_kitOperations; }
  // Pause entries, named by their handle records: pausing lists the entry once, then calls the
  // pause hook; resuming calls the resume hook, then unlists it. Both hooks do nothing yet. Called
  // on the frame thread only.
  void SetPaused(const void* entry, bool paused);
  bool IsPaused() const { return !m_pausers.empty(); }
  size_t GetPauserCount() const { return m_pausers.size(); }
  bool IsPausedBy(const void* entry) const;

 private:
  void* m_owner;
  std::mutex m_lock;
  std::vector<void*> m_phantoms;
  std::vector<void*> m_bodies;
  bool m_engineFlag = false;
  uint32_t m_kitOperations = 0;
  std::vector<const void*> m_pausers;
};

class ContactManager {
 public:
  ContactManager() = default;
  ContactManager(const ContactManager&) = delete;
  ContactManager& operator=(const ContactManager&) = delete;

  // The world pointer is set and read under the manager's own lock.
  void SetWorld(void* world) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_world = world;
  }
  void* GetWorld() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_world;
  }
  // Drops what the manager listens to; the world pointer goes with it.
  void Finalize() { SetWorld(nullptr); }

 private:
  std::mutex m_lock;
  void* m_world = nullptr;
};

}  // namespace Platform
