// The runtime's tests run as a host that leaves memory logging and memory debugging off, as the
// engine does unless its start flags ask for them; a test that needs either switches it on itself.
#include "runtime/tolm/Settings.h"

namespace {

struct HostSettings {
  HostSettings() {
    Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
    Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
  }
} g_hostSettings;

}  // namespace
