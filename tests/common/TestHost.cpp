// The tests run as a host that leaves memory logging and memory debugging off, as the
// engine does unless its start flags ask for them, and writes no memory-log file into the folders
// the tests point "game:" at; a test that needs either switches it on itself.
#include "runtime/tolm/system/Settings.h"

namespace {

struct HostSettings {
  HostSettings() {
    Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
    Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
    Tolm::g_Settings.memoryLogNameTemplate[0] = '\0';
  }
} g_hostSettings;

}  // namespace
