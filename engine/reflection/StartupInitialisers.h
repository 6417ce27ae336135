#pragma once
// The ordered table of start-up initialisers and the exit list.
//
// A global object that needs work at start-up declares one StartupInitialiser next to it: the
// step of the start-up order it belongs to (1 runtime ... 9 online layer), a name that orders it
// within its step, and a routine. Declaring only links the entry (constant work, no allocation,
// any static-initialisation order). RunStartupInitialisers, called once before the engine starts,
// runs the routines by (step, name), each exactly once; an entry without routine is skipped.
//
// A routine that builds an object needing release hands an exit routine to RegisterExitRoutine;
// so does a function that builds a function-local static object on first use. The engine's
// shutdown calls RunExitRoutines before the memory system and the handle manager go down: the
// routines run from the last registered to the first, each once, and the list is left empty, so
// nothing is left for process exit to release after the runtime has shut down.
#include <cstdint>

using StartupRoutine = void (*)();
using StartupContextRoutine = void (*)(void* context);
using ExitRoutine = void (*)();

namespace StartupStep {
constexpr uint16_t Runtime = 1, AudioEngine = 2, Graphics = 3, EngineCore = 4, Menu = 5, ObjectModel = 6,
                   Game = 7, Late = 8, Online = 9;
}

class StartupTable;

class StartupInitialiser {
 public:
  // Linked into the process's table.
  StartupInitialiser(uint16_t step, const char* name, StartupRoutine routine);
  StartupInitialiser(uint16_t step, const char* name, StartupContextRoutine routine, void* context);
  // Linked into the given table (a subsystem or a test that runs its own table).
  StartupInitialiser(StartupTable& table, uint16_t step, const char* name, StartupRoutine routine);
  StartupInitialiser(const StartupInitialiser&) = delete;
  StartupInitialiser& operator=(const StartupInitialiser&) = delete;

  uint16_t step;
  const char* name;
  StartupRoutine routine = nullptr;
  StartupContextRoutine contextRoutine = nullptr;
  void* context = nullptr;
  bool ran = false;
  StartupInitialiser* next = nullptr;
};

constexpr uint32_t kExitListCapacity = 1024;

// One table of initialisers with its exit list. Constant-initialised, so entries of any
// translation unit can link themselves during static initialisation.
class StartupTable {
 public:
  constexpr StartupTable() = default;
  StartupTable(const StartupTable&) = delete;
  StartupTable& operator=(const StartupTable&) = delete;

  // The table the engine's start-up runs.
  static StartupTable& Process();

  // Links an entry in table order (step, then name).
  void Link(StartupInitialiser* entry);
  // Runs every linked initialiser not yet run, in table order. Returns how many ran.
  uint32_t Run();
  void ForEach(void (*visit)(const StartupInitialiser& entry, void* context), void* context) const;

  bool RegisterExitRoutine(ExitRoutine routine);
  uint32_t RunExitRoutines();
  uint32_t GetExitRoutineCount() const { return m_exitCount; }

 private:
  StartupInitialiser* m_head = nullptr;
  ExitRoutine m_exitList[kExitListCapacity] = {};
  uint32_t m_exitCount = 0;
};

// The process table's operations.
// Runs every linked initialiser not yet run, in table order. Returns how many ran.
uint32_t RunStartupInitialisers();
// Visits the table in order (for diagnostics and tests).
void ForEachStartupInitialiser(void (*visit)(const StartupInitialiser& entry, void* context), void* context);

// Adds a routine to the exit list. False when the list is full (the object then simply stays
// alive) or the routine is null.
bool RegisterExitRoutine(ExitRoutine routine);
// Runs and removes every registered routine, last first. Returns how many ran.
uint32_t RunExitRoutines();
uint32_t GetExitRoutineCount();
