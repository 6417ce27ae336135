#include "engine/reflection/StartupInitialisers.h"

#include <cstring>

namespace {

// Constant-initialised, so entries of any translation unit can link themselves during static
// initialisation.
constinit StartupTable g_process;

bool Before(const StartupInitialiser* a, const StartupInitialiser* b) {
  if (a->step != b->step) return a->step < b->step;
  const char* an = a->name ? a->name : "";
  const char* bn = b->name ? b->name : "";
  return std::strcmp(an, bn) < 0;
}

}  // namespace

StartupTable& StartupTable::Process() { return g_process; }

// Keeps the chain in table order as entries arrive, so a walk is the table.
void StartupTable::Link(StartupInitialiser* entry) {
  StartupInitialiser** slot = &m_head;
  while (*slot && !Before(entry, *slot)) slot = &(*slot)->next;
  entry->next = *slot;
  *slot = entry;
}

uint32_t StartupTable::Run() {
  uint32_t ran = 0;
  // An initialiser may link further entries (it may not, but a later one still runs in order).
  for (StartupInitialiser* entry = m_head; entry; entry = entry->next) {
    if (entry->ran) continue;
    entry->ran = true;
    if (entry->routine)
      entry->routine();
    else if (entry->contextRoutine)
      entry->contextRoutine(entry->context);
    else
      continue;
    ++ran;
  }
  return ran;
}

void StartupTable::ForEach(void (*visit)(const StartupInitialiser& entry, void* context), void* context) const {
  if (!visit) return;
  for (const StartupInitialiser* entry = m_head; entry; entry = entry->next) visit(*entry, context);
}

bool StartupTable::RegisterExitRoutine(ExitRoutine routine) {
  if (!routine || m_exitCount >= kExitListCapacity) return false;
  m_exitList[m_exitCount++] = routine;
  return true;
}

uint32_t StartupTable::RunExitRoutines() {
  uint32_t ran = 0;
  // A routine may register another (a function-local object built during release); it runs too.
  while (m_exitCount > 0) {
    ExitRoutine routine = m_exitList[--m_exitCount];
    m_exitList[m_exitCount] = nullptr;
    routine();
    ++ran;
  }
  return ran;
}

StartupInitialiser::StartupInitialiser(uint16_t stepValue, const char* nameValue, StartupRoutine routineValue)
    : StartupInitialiser(g_process, stepValue, nameValue, routineValue) {}

StartupInitialiser::StartupInitialiser(uint16_t stepValue, const char* nameValue, StartupContextRoutine routineValue,
                                       void* contextValue)
    : step(stepValue), name(nameValue), contextRoutine(routineValue), context(contextValue) {
  g_process.Link(this);
}

StartupInitialiser::StartupInitialiser(StartupTable& table, uint16_t stepValue, const char* nameValue,
                                       StartupRoutine routineValue)
    : step(stepValue), name(nameValue), routine(routineValue) {
  table.Link(this);
}

uint32_t RunStartupInitialisers() { return g_process.Run(); }

void ForEachStartupInitialiser(void (*visit)(const StartupInitialiser& entry, void* context), void* context) {
  g_process.ForEach(visit, context);
}

bool RegisterExitRoutine(ExitRoutine routine) { return g_process.RegisterExitRoutine(routine); }

uint32_t RunExitRoutines() { return g_process.RunExitRoutines(); }

uint32_t GetExitRoutineCount() { return g_process.GetExitRoutineCount(); }
