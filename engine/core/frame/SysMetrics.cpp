#include "engine/core/frame/SysMetrics.h"

#include <atomic>

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(SysMetrics, ManagedObject, .flags = 0x1000)
static_assert(SysMetrics::kClassId == 0xBF2DFAC5u);

namespace {
std::atomic<SysMetrics*> g_metrics{nullptr};
SysMetrics::AudioHooks g_audio;
}  // namespace

void SysMetrics::SetAudioHooks(const AudioHooks& hooks) { g_audio = hooks; }

SysMetrics::SysMetrics() { g_metrics.store(this, std::memory_order_release); }

SysMetrics::~SysMetrics() {
  SysMetrics* self = this;
  g_metrics.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  Tolm::ScopedLock guard(&m_lock);
  if (m_observers.Count() > 0 && g_audio.unregisterRelay) g_audio.unregisterRelay(&SysMetrics::RelayBlock);
  m_observers.Free();
}

SysMetrics* SysMetrics::GetInstance() { return g_metrics.load(std::memory_order_acquire); }

bool SysMetrics::AddObserver(Observer* observer) {
  if (!observer) return false;
  Tolm::ScopedLock guard(&m_lock);
  if (m_observers.Find(observer)) return false;
  if (!m_observers.PushBack(observer)) return false;
  if (m_observers.Count() == 1 && g_audio.registerRelay) g_audio.registerRelay(&SysMetrics::RelayBlock);
  return true;
}

bool SysMetrics::RemoveObserver(Observer* observer) {
  Tolm::ScopedLock guard(&m_lock);
  for (uint32_t i = 0; i < m_observers.Count(); ++i) {
    if (m_observers[i] != observer) continue;
    m_observers.RemoveAt(i);
    if (m_observers.Count() == 0 && g_audio.unregisterRelay) g_audio.unregisterRelay(&SysMetrics::RelayBlock);
    return true;
  }
  return false;
}

uint32_t SysMetrics::GetObserverCount() {
  Tolm::ScopedLock guard(&m_lock);
  return m_observers.Count();
}

void SysMetrics::RelayBlock(const void* block, uint32_t count) {
  SysMetrics* metrics = GetInstance();
  if (!metrics) return;
  Tolm::ScopedLock guard(&metrics->m_lock);
  for (Observer* observer : metrics->m_observers) observer->OnAudioBlock(block, 2 * count);
}
