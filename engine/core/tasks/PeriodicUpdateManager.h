#pragma once
// Objects updated now and then: registrants carry the game time of their next update; each run
// of the owner's graph, the setup task picks the due ones and the update task calls them on up
// to four task threads.
#include <cstdint>
#include <vector>

#include "engine/core/tasks/ParallelItemTask.h"
#include "engine/core/tasks/Task.h"

class PeriodicUpdateManager;

class PeriodicUpdate {
 public:
  static constexpr double kTicksPerSecond = 30000.0;

  PeriodicUpdate() = default;
  virtual ~PeriodicUpdate();
  PeriodicUpdate(const PeriodicUpdate&) = delete;
  PeriodicUpdate& operator=(const PeriodicUpdate&) = delete;

  virtual void Update() = 0;
  // Joins the manager set with SetManager (nothing when registered already or without one).
  virtual void Register();
  virtual void Unregister();

  void SetManager(PeriodicUpdateManager* manager) { m_manager = manager; }
  void ScheduleNow();
  // Seconds from now, or from the current next time when relative. Times beyond the clock's
  // range are held at its ends; a NaN counts as 0.
  void ScheduleIn(float seconds, bool relative);

  int64_t nextTime = 0;
  bool IsRegistered() const { return m_registered; }
  PeriodicUpdateManager* GetManager() const { return m_manager; }

 private:
  friend class PeriodicUpdateManager;
  bool m_registered = false;
  PeriodicUpdateManager* m_manager = nullptr;
};

class PeriodicUpdateManager {
 public:
  using GameClock = int64_t (*)(void* context);

  PeriodicUpdateManager(GameClock clock, void* clockContext);
  ~PeriodicUpdateManager();
  PeriodicUpdateManager(const PeriodicUpdateManager&) = delete;
  PeriodicUpdateManager& operator=(const PeriodicUpdateManager&) = delete;

  void Add(PeriodicUpdate* registrant);
  void Remove(PeriodicUpdate* registrant);
  // Sorts first when needed; the number due now and the first of them.
  int32_t CountDue(PeriodicUpdate** first);
  void Sort();
  void ClearItems() { m_updateTask.Clear(); }
  void MarkUnsorted() { m_unsorted = true; }
  int64_t Now() const { return m_clock(m_clockContext); }

  // The two nodes the owner wires into its graph; the update task depends on the setup task.
  Task* SetupTask() { return &m_setupTask; }
  ItemArrayTask* UpdateTask() { return &m_updateTask; }
  const std::vector<PeriodicUpdate*>& Registrants() const { return m_registrants; }

 private:
  static void Setup(void* self, uintptr_t);
  static void CallUpdate(void* self, void* item);
  size_t FirstNotDue();

  bool m_unsorted = false;
  std::vector<PeriodicUpdate*> m_registrants;
  GameClock m_clock;
  void* m_clockContext;
  DelegateTask m_setupTask;
  ItemArrayTask m_updateTask;
};
