// Process entry of glissandor: brings the runtime and the engine's object model up, reports what it
// found, and takes everything down again in reverse order.
#include <cstdio>
#include <vector>

#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/StartupInitialisers.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "system/HandleManager.h"

namespace {

// The object model lives between the runtime's start-up and its shutdown.
void RunObjectModel() {
  ObjectManager objects;
  ClassManager classes;
  const uint32_t initialisers = RunStartupInitialisers();
  const uint32_t registered = classes.RegisterQueuedClasses();
  classes.Validate();
  std::printf("Start-up initialisers run: %u\n", initialisers);
  std::printf("Classes registered: %u (registry signature %016llx)\n", registered,
              static_cast<unsigned long long>(classes.GetRegistrySignature()));
  // Global objects go while memory and the handle manager still work.
  RunExitRoutines();
}

}  // namespace

int main() {
  // The host's values: memory debugging and memory logging stay off unless asked for.
  Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
  Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
  Tolm::StartUp();

  std::printf("glissandor on Tolm %s\n", Tolm::GetVersion());
  std::vector<char> info(Tolm::FormatSystemInfo(nullptr, 0) + 1);
  Tolm::FormatSystemInfo(info.data(), info.size());
  std::fputs(info.data(), stdout);
  std::printf("Memory in use after start-up: %u bytes\n", Tolm::GetStartUpMemory());

  RunObjectModel();
  HandleManager::Instance().Shutdown();
  Tolm::Shutdown();
  return 0;
}
