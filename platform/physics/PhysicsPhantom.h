#pragma once
// The physics kit's axis-aligned box phantom: a volume that reports the bodies overlapping it to
// one listener. The null kit has no broadphase: whoever drives overlaps (the real kit, a test)
// reports them through ReportOverlap. Changes to a phantom that is in a world, and its add and
// remove, happen under that world's lock.
#include <cstdint>
#include <vector>

namespace Platform {

class PhysicsWorld;

class PhantomListener {
 public:
  virtual ~PhantomListener() = default;
  // user: the user value of the overlapping body (the engine's entity).
  virtual void OnOverlapBegin(void* user) = 0;
  virtual void OnOverlapEnd(void* user) = 0;
};

class AabbPhantom {
 public:
  AabbPhantom(const float min[3], const float max[3]);
  AabbPhantom(const AabbPhantom&) = delete;
  AabbPhantom& operator=(const AabbPhantom&) = delete;

  void SetBox(const float min[3], const float max[3]);
  const float* GetMin() const { return m_min; }
  const float* GetMax() const { return m_max; }
  // The collision filter word: the layer in its low 5 bits.
  void SetCollisionLayer(uint32_t layer) { m_filter = (m_filter & ~0x1Fu) | (layer & 0x1Fu); }
  uint32_t GetCollisionFilter() const { return m_filter; }
  void SetListener(PhantomListener* listener) { m_listener = listener; }
  PhantomListener* GetListener() const { return m_listener; }
  PhysicsWorld* GetWorld() const { return m_world; }

  // Begin: the user joins the overlap list once and the listener hears of it; end: the reverse.
  void ReportOverlap(void* user, bool begin);
  const std::vector<void*>& GetOverlapping() const { return m_overlapping; }

 private:
  friend bool AddPhantom(PhysicsWorld& world, AabbPhantom* phantom);
  friend bool RemovePhantom(PhysicsWorld& world, AabbPhantom* phantom);
  float m_min[3];
  float m_max[3];
  uint32_t m_filter = 0;
  PhantomListener* m_listener = nullptr;
  PhysicsWorld* m_world = nullptr;
  std::vector<void*> m_overlapping;
};

// From the kit's allocator (the calling thread's); release takes it out of its world first.
AabbPhantom* AllocatePhantom(const float min[3], const float max[3]);
void ReleasePhantom(AabbPhantom* phantom);
// Both take the world's lock. False when the phantom is null, already in a world (add) or not in
// this one (remove).
bool AddPhantom(PhysicsWorld& world, AabbPhantom* phantom);
bool RemovePhantom(PhysicsWorld& world, AabbPhantom* phantom);
// Live phantoms of the process (allocated, not released).
uint32_t GetLivePhantomCount();

}  // namespace Platform
