#pragma once
// Seam: the physics kit the engine's physics integration drives. This is the interface with a null
// backend (no bodies, steps do nothing); the physics layer replaces the backend with Bullet.
#include <atomic>
#include <cstdint>

namespace Platform {

class PhysicsKit {
 public:
  virtual ~PhysicsKit() = default;
  virtual const char* GetName() const = 0;
  virtual bool Init() = 0;
  virtual void Step(float seconds) = 0;
  virtual void Shutdown() = 0;
  virtual uint32_t GetBodyCount() const = 0;

  // Every thread that runs physics work is set up once, with its own scratch memory (bytes), and
  // shut down before it ends. A thread set up already (for any kit), or a shutdown from a thread
  // this kit did not set up, changes nothing and answers false.
  bool InitThread(uint32_t scratchBytes);
  bool ShutdownThread();
  // Threads set up by this kit and not shut down yet.
  uint32_t GetThreadCount() const { return m_threads.load(std::memory_order_acquire); }
  // The calling thread's scratch bytes; 0 while it is not set up.
  static uint32_t GetThreadScratch();

 protected:
  // The backend's own per-thread work; false refuses the set-up.
  virtual bool OnInitThread(uint32_t /*scratchBytes*/) { return true; }
  virtual void OnShutdownThread() {}

 private:
  std::atomic<uint32_t> m_threads{0};
};

// The process-wide kit: the null backend until another is installed.
PhysicsKit& GetPhysicsKit();
// Null restores the null backend; returns the previous kit.
PhysicsKit* SetPhysicsKit(PhysicsKit* kit);

}  // namespace Platform
