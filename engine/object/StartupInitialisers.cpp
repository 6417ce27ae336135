#include "engine/object/StartupInitialisers.h"

#include <cstring>

namespace {

// Constant-initialised, so entries of any translation unit can link themselves during static
// initialisation.
constinit StartupInitialiser* g_head = nullptr;
constinit ExitRoutine g_exitList[kExitListCapacity] = {};
constinit uint32_t g_exitCount = 0;

bool Before(const StartupInitialiser* a, const StartupInitialiser* b) {
  if (a->step != b->step) return a->step < b->step;
  const char* an = a->name ? a->name : "";
  const char* bn = b->name ? b->name : "";
  return std::strcmp(an, bn) < 0;
}

// Keeps the chain in table order as entries arrive, so a walk is the table.
void LinkSorted(StartupInitialiser* entry) {
  StartupInitialiser** slot = &g_head;
  while (*slot && !Before(entry, *slot)) slot = &(*slot)->next;
  entry->next = *slot;
  *slot = entry;
}

}  // namespace

StartupInitialiser::StartupInitialiser(uint16_t stepValue, const char* nameValue, StartupRoutine routineValue)
    : step(stepValue), name(nameValue), routine(routineValue) {
  LinkSorted(this);
}

StartupInitialiser::StartupInitialiser(uint16_t stepValue, const char* nameValue, StartupContextRoutine routineValue,
                                       void* contextValue)
    : step(stepValue), name(nameValue), contextRoutine(routineValue), context(contextValue) {
  LinkSorted(this);
}

uint32_t RunStartupInitialisers() {
  uint32_t ran = 0;
  // An initialiser may link further entries (it may not, but a later one still runs in order).
  for (StartupInitialiser* entry = g_head; entry; entry = entry->next) {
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

void ForEachStartupInitialiser(void (*visit)(const StartupInitialiser& entry, void* context), void* context) {
  if (!visit) return;
  for (const StartupInitialiser* entry = g_head; entry; entry = entry->next) visit(*entry, context);
}

bool RegisterExitRoutine(ExitRoutine routine) {
  if (!routine || g_exitCount >= kExitListCapacity) return false;
  g_exitList[g_exitCount++] = routine;
  return true;
}

uint32_t RunExitRoutines() {
  uint32_t ran = 0;
  // A routine may register another (a function-local object built during release); it runs too.
  while (g_exitCount > 0) {
    ExitRoutine routine = g_exitList[--g_exitCount];
    g_exitList[g_exitCount] = nullptr;
    routine();
    ++ran;
  }
  return ran;
}

uint32_t GetExitRoutineCount() { return g_exitCount; }
