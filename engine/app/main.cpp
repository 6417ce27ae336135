// Process entry of glissandor: brings the runtime up, reports what it found, takes it down again.
#include <cstdio>
#include <vector>

#include "runtime/tolm/Settings.h"
#include "runtime/tolm/System.h"
#include "runtime/tolm/SystemInfo.h"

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

  Tolm::Shutdown();
  return 0;
}
