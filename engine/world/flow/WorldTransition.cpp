#include "engine/world/flow/WorldTransition.h"

#include <cmath>

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(FyrelMenuHandler_m, ManagedObject)
GLS_REGISTER_CLASS(TransitionSpecification, ManagedObject)
GLS_REGISTER_CLASS(TransitionDataManager, ManagedObject)

namespace {
std::atomic<void (*)(FyrelMenuHandler_m*, uint32_t)> g_addHandler{nullptr};
std::atomic<void (*)(FyrelMenuHandler_m*)> g_removeHandler{nullptr};
}  // namespace

void SetMenuManagerHooks(const MenuManagerHooks& hooks) {
  g_addHandler.store(hooks.addHandler, std::memory_order_release);
  g_removeHandler.store(hooks.removeHandler, std::memory_order_release);
}

FyrelMenuHandler_m* TransitionSpecification::ResolveHandler() const {
  // Handle::Get already applies the engine rule: any set pointer on the main thread, only loaded
  // objects elsewhere.
  return static_cast<FyrelMenuHandler_m*>(static_cast<ManagedObject*>(MenuHandler.Get()));
}

void TransitionSpecification::ShowMenu() {
  FyrelMenuHandler_m* handler = ResolveHandler();
  if (!handler) return;
  if (auto add = g_addHandler.load(std::memory_order_acquire)) add(handler, 0);
  if (handler->OpenCount++ == 0) handler->Init();
  handler->Open(0.0f, true, true);
}

void TransitionSpecification::HideMenu() {
  FyrelMenuHandler_m* handler = ResolveHandler();
  if (!handler) return;
  if (handler->OpenCount == 0) {
    handler->Shutdown();
  } else if (--handler->OpenCount == 0) {
    handler->Shutdown();
  }
  if (auto remove = g_removeHandler.load(std::memory_order_acquire)) remove(handler);
  handler->Close();
}

uint32_t TransitionSpecification::GetMinimumLoadingMilliseconds() const {
  double ms = static_cast<double>(MinimumTimeInLoading) * 1000.0;
  if (!std::isfinite(ms) || ms <= 0.0) return 0;
  if (ms >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(ms);
}

std::atomic<TransitionDataManager*> TransitionDataManager::s_instance{nullptr};

TransitionDataManager::TransitionDataManager() { s_instance.store(this, std::memory_order_release); }

TransitionDataManager::~TransitionDataManager() {
  TransitionDataManager* self = this;
  s_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

TransitionDataManager* TransitionDataManager::GetInstance() { return s_instance.load(std::memory_order_acquire); }
void TransitionDataManager::SetInstance(TransitionDataManager* manager) {
  s_instance.store(manager, std::memory_order_release);
}

const WorldTransitionSpecification* TransitionDataManager::FindWorldTransition(const HandleRef& start,
                                                                                 const HandleRef& destination) const {
  const WorldTransitionSpecification* fallback = nullptr;
  for (const WorldTransitionSpecification& entry : Specifications) {
    bool sameDestination = entry.DestinationWorld.GetRecord() == destination.GetRecord();
    bool sameStart = entry.StartWorld.GetRecord() == start.GetRecord();
    if (sameDestination && sameStart) return &entry;
    if (sameDestination || sameStart) fallback = &entry;
  }
  return fallback;
}

SharedPtr TransitionDataManager::GetToPlaybackTransition() const {
  for (const SpecialTransitionSpecification& entry : SpecialSpecifications)
    if (entry.SpecialTransitionType == SpecialTransition::ToPlayback) return entry.TransitionSpec;
  return SharedPtr();
}
