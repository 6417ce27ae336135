#include "runtime/tolm/Sync.h"

#include <sched.h>

namespace Tolm {

namespace {
std::atomic<uint64_t> g_nextThreadKey{1};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

uint64_t CurrentThreadKey() {
  thread_local uint64_t key = g_nextThreadKey.fetch_add(1, std::memory_order_relaxed);
  return key;
}

CriticalSection::CriticalSection() : CriticalSection(kSpinDefaultArgument) {}

CriticalSection::CriticalSection(uint32_t spin) : m_cs(&m_data) {
  m_data.spinCount = spin == kSpinDefaultArgument ? kDefaultSpinCount : spin;
}

void CriticalSection::Enter() {
  const uint64_t self = CurrentThreadKey();
  if (m_cs->owner.load(std::memory_order_relaxed) == self) {
    ++m_cs->recursion;
    return;
  }
  bool locked = false;
  for (uint32_t i = 0; i < m_cs->spinCount; ++i) {
    if (m_cs->mutex.try_lock()) {
      locked = true;
      break;
    }
    CpuRelax();
  }
  if (!locked) m_cs->mutex.lock();
  m_cs->owner.store(self, std::memory_order_relaxed);
  m_cs->recursion = 1;
}

bool CriticalSection::TryEnter() {
  const uint64_t self = CurrentThreadKey();
  if (m_cs->owner.load(std::memory_order_relaxed) == self) {
    ++m_cs->recursion;
    return true;
  }
  if (!m_cs->mutex.try_lock()) return false;
  m_cs->owner.store(self, std::memory_order_relaxed);
  m_cs->recursion = 1;
  return true;
}

void CriticalSection::Leave() {
  if (--m_cs->recursion == 0) {
    m_cs->owner.store(0, std::memory_order_relaxed);
    m_cs->mutex.unlock();
  }
}

bool CriticalSection::IsHeldByCurrentThread() const {
  return m_cs->owner.load(std::memory_order_relaxed) == CurrentThreadKey();
}

void CriticalSection::Destroy() {
  // The mutex needs no system release; the object stays usable only in the sense that
  // owners never touch it again.
  m_cs->owner.store(0, std::memory_order_relaxed);
  m_cs->recursion = 0;
}

}  // namespace Tolm
