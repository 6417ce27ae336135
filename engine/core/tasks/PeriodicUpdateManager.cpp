#include "engine/core/tasks/PeriodicUpdateManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

PeriodicUpdate::~PeriodicUpdate() { PeriodicUpdate::Unregister(); }

void PeriodicUpdate::Register() {
  if (m_registered || !m_manager) return;
  m_manager->Add(this);
  m_registered = true;
}

void PeriodicUpdate::Unregister() {
  if (!m_registered) return;
  if (m_manager) m_manager->Remove(this);
  m_manager = nullptr;
  m_registered = false;
}

void PeriodicUpdate::ScheduleNow() {
  if (!m_manager) return;
  nextTime = m_manager->Now();
  m_manager->MarkUnsorted();
}

void PeriodicUpdate::ScheduleIn(float seconds, bool relative) {
  double ticks = kTicksPerSecond * static_cast<double>(seconds);
  // 2^63 as a double: anything at or beyond it does not convert.
  constexpr double kLimit = 9223372036854775808.0;
  int64_t whole = 0;
  if (ticks >= kLimit) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (ticks <= -kLimit) {
    whole = std::numeric_limits<int64_t>::min();
  } else if (!std::isnan(ticks)) {
    whole = static_cast<int64_t>(ticks);
  }
  int64_t base = relative ? nextTime : (m_manager ? m_manager->Now() : 0);
  int64_t sum = 0;
  if (__builtin_add_overflow(base, whole, &sum)) {
    sum = whole > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  nextTime = sum;
  if (m_manager) m_manager->MarkUnsorted();
}

PeriodicUpdateManager::PeriodicUpdateManager(GameClock clock, void* clockContext)
    : m_clock(clock), m_clockContext(clockContext), m_updateTask(&PeriodicUpdateManager::CallUpdate, this) {
  m_setupTask.SetTaskName("PeriodicUpdateSetup");
  m_setupTask.SetName("Engine::PeriodicUpdateManager::PeriodicUpdateSetup");
  m_setupTask.Bind(&PeriodicUpdateManager::Setup, this, 0);
  m_updateTask.SetTaskName("PeriodicUpdate");
  m_updateTask.SetName("Engine::PeriodicUpdateManager::PeriodicUpdate");
  m_setupTask.AddDependent(&m_updateTask);
}

PeriodicUpdateManager::~PeriodicUpdateManager() {
  for (PeriodicUpdate* registrant : m_registrants) {
    registrant->m_manager = nullptr;
    registrant->m_registered = false;
  }
  m_updateTask.Clear();
  m_updateTask.FreeItems();
}

void PeriodicUpdateManager::Add(PeriodicUpdate* registrant) {
  m_registrants.push_back(registrant);
  m_unsorted = true;
}

void PeriodicUpdateManager::Remove(PeriodicUpdate* registrant) {
  auto it = std::find(m_registrants.begin(), m_registrants.end(), registrant);
  if (it != m_registrants.end()) m_registrants.erase(it);
}

void PeriodicUpdateManager::Sort() {
  std::stable_sort(m_registrants.begin(), m_registrants.end(),
                   [](const PeriodicUpdate* a, const PeriodicUpdate* b) { return a->nextTime < b->nextTime; });
  m_unsorted = false;
}

size_t PeriodicUpdateManager::FirstNotDue() {
  if (m_unsorted) Sort();
  int64_t now = Now();
  auto it = std::lower_bound(m_registrants.begin(), m_registrants.end(), now,
                             [](const PeriodicUpdate* r, int64_t t) { return r->nextTime < t; });
  return static_cast<size_t>(it - m_registrants.begin());
}

int32_t PeriodicUpdateManager::CountDue(PeriodicUpdate** first) {
  size_t due = FirstNotDue();
  if (first) *first = due ? m_registrants.front() : nullptr;
  return static_cast<int32_t>(due);
}

void PeriodicUpdateManager::Setup(void* context, uintptr_t) {
  auto* self = static_cast<PeriodicUpdateManager*>(context);
  size_t due = self->FirstNotDue();
  self->m_updateTask.Clear();
  if (due == 0) return;
  // The update task is gated by this task, so adding only records the items.
  std::vector<void*> items(self->m_registrants.begin(), self->m_registrants.begin() + static_cast<ptrdiff_t>(due));
  self->m_updateTask.AddItems(items.data(), static_cast<int32_t>(due));
}

void PeriodicUpdateManager::CallUpdate(void*, void* item) { static_cast<PeriodicUpdate*>(item)->Update(); }
