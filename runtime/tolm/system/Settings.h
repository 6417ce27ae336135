#pragma once
// Runtime settings block, error codes and the calling thread's last error.
#include <cstdint>

namespace Tolm {

enum Result : uint32_t {
  Ok = 0,
  BadParameter = 1,
  OutOfRange = 2,
  Overflow = 3,
  Unsupported = 4,
  NotFound = 5,
  DeviceNotFound = 6,
  FileNotFound = 7,
  PathNotFound = 8,
  Conflict = 9,
  LowLevelError = 10,
  Corrupted = 11,
  Processing = 12,
  AlreadyExist = 13,
  AccessDenied = 14,
  DeviceFull = 15,
  DeviceNotReady = 16,
  NotInitialized = 17,
  WrongVersion = 18,
  OutOfMemory = 19,
  TimeOut = 20,
  InputError = 21,
  OutputError = 22,
  OutOfMBufs = 23,
  OutOfRequests = 24,
  OperationAborted = 25,
  SharingViolation = 26,
  Unknown = 27,
  ResultCount = 28,  // as an argument of GetResultName: "the current last error"
};

// A switch word is on when it holds 2 and off when it holds 1.
constexpr uint32_t kSwitchOn = 2;
constexpr uint32_t kSwitchOff = 1;

struct AsynchDeviceSettings {
  char root[64] = {};
  uint32_t blockCount = 4;  // in units of 16 blocks
  uint32_t initialBuffers = 2;
  uint32_t chainNodes = 32;
  uint32_t requestRecords = 32;
  uint32_t retries = 2;
  uint32_t workerPriority = 1;
  uint32_t directReadRule = 1;
};

// Written by the host before StartUp; read by the services while they are built.
struct Settings {
  uint32_t memoryDebugMode = kSwitchOn;
  uint32_t memoryLoggingLevel = kSwitchOn;
  uint32_t memoryLoggerSwitches[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  char memoryLogNameTemplate[64] = "game:$n.gml";
  uint32_t memoryDebuggerSize = 2u << 20;
  uint32_t defaultThreadStackSize = 0x20000;
  AsynchDeviceSettings asynchDevice;
  char aliasRootGame[256] = {};
  char aliasRootDvd[256] = {};
  char aliasRootHost[256] = {};
  char defaultDeviceName[32] = "Device";
  uint32_t debugTextToDebugger = kSwitchOn;
  uint8_t assertionsEnabled = 1;
  char memoryLogStreamName[32] = "MEMORYLOGGERFILE";
};

extern Settings g_Settings;

using SettingsChangeHook = void (*)();
// Called by the host before it changes a setting; null when none is installed.
extern SettingsChangeHook g_SettingsChangeHook;

// hook(0, &code) stores, hook(1, &code) reads.
using LastErrorHook = void (*)(int get, uint32_t* code);

// Installs a hook and returns the previous one.
LastErrorHook SetLastErrorHook(LastErrorHook hook);
LastErrorHook GetLastErrorHook();

void SetLastError(uint32_t code);
void ClearLastError();
uint32_t GetLastError();
const char* GetResultName(uint32_t code);

extern const char* const kBadAllocationText;  // "bad allocation"
extern const char* const kAsynchDeviceName;   // "Asynch"

}  // namespace Tolm
