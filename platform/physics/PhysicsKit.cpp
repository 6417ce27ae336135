#include "platform/physics/PhysicsKit.h"

namespace Platform {

namespace {

class NullPhysicsKit final : public PhysicsKit {
 public:
  const char* GetName() const override { return "null"; }
  bool Init() override { return true; }
  void Step(float) override {}
  void Shutdown() override {}
  uint32_t GetBodyCount() const override { return 0; }
};

NullPhysicsKit g_null;
PhysicsKit* g_kit = &g_null;

// The calling thread's set-up: which kit made it and with how much scratch memory. One per thread,
// so a kit swapped in later cannot shut down what another kit set up.
struct ThreadSetUp {
  PhysicsKit* kit = nullptr;
  uint32_t scratch = 0;
};
thread_local ThreadSetUp t_setUp;

}  // namespace

bool PhysicsKit::InitThread(uint32_t scratchBytes) {
  if (t_setUp.kit) return false;
  if (!OnInitThread(scratchBytes)) return false;
  t_setUp = {this, scratchBytes};
  m_threads.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool PhysicsKit::ShutdownThread() {
  if (t_setUp.kit != this) return false;
  OnShutdownThread();
  t_setUp = {};
  m_threads.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

uint32_t PhysicsKit::GetThreadScratch() { return t_setUp.scratch; }

PhysicsKit& GetPhysicsKit() { return *g_kit; }

PhysicsKit* SetPhysicsKit(PhysicsKit* kit) {
  PhysicsKit* previous = g_kit;
  g_kit = kit ? kit : &g_null;
  return previous;
}

}  // namespace Platform
