#pragma once
// The runtime as the engine runs it in release, started once per benchmark process and left
// running: no memory debugger and no memory log, so a comparison is between containers and
// streams, not between a debugged heap and the C library's malloc.
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"

inline void EnsureBenchRuntime() {
  static const bool started = [] {
    if (!Tolm::IsStarted()) {
      Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
      Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
      Tolm::g_Settings.memoryLogNameTemplate[0] = '\0';
      Tolm::StartUp();
    }
    return true;
  }();
  (void)started;
}
