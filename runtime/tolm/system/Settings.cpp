#include "runtime/tolm/system/Settings.h"

#include <atomic>

namespace Tolm {

Settings g_Settings;
SettingsChangeHook g_SettingsChangeHook = nullptr;

const char* const kBadAllocationText = "bad allocation";
const char* const kAsynchDeviceName = "Asynch";

namespace {

const char* const kResultNames[ResultCount] = {
    "Ok",           "BadParameter",   "OutOfRange",     "Overflow",         "Unsupported",
    "NotFound",     "DeviceNotFound", "FileNotFound",   "PathNotFound",     "Conflict",
    "LowLevelError", "Corrupted",     "Processing",     "AlreadyExist",     "AccessDenied",
    "DeviceFull",   "DeviceNotReady", "NotInitialized", "WrongVersion",     "OutOfMemory",
    "TimeOut",      "InputError",     "OutputError",    "OutOfMBufs",       "OutOfRequests",
    "OperationAborted", "SharingViolation", "Unknown",
};

// Before start-up (and after shutdown) the last error is one process-wide word.
std::atomic<uint32_t> g_processLastError{0};

void ProcessWideHook(int get, uint32_t* code) {
  if (get)
    *code = g_processLastError.load(std::memory_order_relaxed);
  else
    g_processLastError.store(*code, std::memory_order_relaxed);
}

std::atomic<LastErrorHook> g_lastErrorHook{&ProcessWideHook};

}  // namespace

LastErrorHook SetLastErrorHook(LastErrorHook hook) {
  return g_lastErrorHook.exchange(hook ? hook : &ProcessWideHook);
}

LastErrorHook GetLastErrorHook() { return g_lastErrorHook.load(); }

void SetLastError(uint32_t code) {
  if (code >= ResultCount) code = Unknown;
  g_lastErrorHook.load(std::memory_order_relaxed)(0, &code);
}

void ClearLastError() { SetLastError(Ok); }

uint32_t GetLastError() {
  uint32_t code = Ok;
  g_lastErrorHook.load(std::memory_order_relaxed)(1, &code);
  return code;
}

const char* GetResultName(uint32_t code) {
  if (code == ResultCount) code = GetLastError();
  if (code >= ResultCount) return kResultNames[Unknown];
  return kResultNames[code];
}

}  // namespace Tolm
