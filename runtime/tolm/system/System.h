#pragma once
// Start-up and shutdown of the runtime: one system object holds every process-wide service.
#include <cstdint>

namespace Tolm {

constexpr uint32_t kRunningCode = 56022;

// Counted: only the first StartUp builds the services and only the matching last Shutdown takes
// them down. Both run on the main thread while no other runtime thread exists.
void StartUp();
void Shutdown();  // without a matching StartUp it does nothing (last error NotInitialized)
bool IsStarted();
uint32_t GetRunningCode();  // kRunningCode while started, else 0
const char* GetVersion();   // "3.10.01"
// Bytes of memory in use right after start-up (page map total); 0 while the runtime is down.
uint32_t GetStartUpMemory();
// Process-wide anchor of the system object; null while the runtime is down.
const void* GetSystemAnchor();

}  // namespace Tolm
