#pragma once
// Debug output to up to sixteen callbacks selected by a channel mask, hex dumps, and the assertion report.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

// handler(expression, message, source file, line) -> 0.
using AssertionHandler = uint32_t (*)(const char* expression, const char* message, const char* file,
                                      uint32_t line);

// The default handler: the report on channel 16, then a break when a debugger is attached.
uint32_t ReportAssertion(const char* expression, const char* message, const char* file, uint32_t line);
// The handler before start-up: the report cut to 255 characters on standard output (and to the debugger
// output), then a break when a debugger is attached.
uint32_t ReportAssertionEarly(const char* expression, const char* message, const char* file, uint32_t line);

// Installs a handler (null: failed assertions report nothing) and returns the previous one. The hook starts
// as ReportAssertionEarly.
AssertionHandler SetAssertionHandler(AssertionHandler handler);
AssertionHandler GetAssertionHandler();
// Calls the current handler, when there is one; returns its result (0 without one).
uint32_t AssertionFailed(const char* expression, const char* message, const char* file, uint32_t line);

namespace Debug {

constexpr uint32_t kChannelGeneral = 1;
constexpr uint32_t kChannelAssert = 16;
constexpr uint32_t kDebuggerChannels = 0x00FFFFFF;  // the default output writes only for these bits
constexpr uint32_t kMaxOutputs = 16;

struct OutputRecord;
using OutputInvoker = void (*)(const OutputRecord* entry, uint32_t channel, const char* text);

// One output: the invoker receives the record and calls its function in its own way. The entry is in use
// when function or second is non-zero.
struct OutputRecord {
  void (*function)() = nullptr;  // cast back to its real type by the invoker
  void* context = nullptr;
  uintptr_t second = 0;
  OutputInvoker invoker = nullptr;
};

using OutputFunction = void (*)(void* context, uint32_t channel, const char* text);
// A record whose invoker calls function(context, channel, text).
OutputRecord MakeOutput(OutputFunction function, void* context);

// Stores the record in the first free entry. False when all sixteen are in use (last error OutOfRange) or
// the record is unusable: no invoker, or neither function nor second set (last error BadParameter).
// Outputs are added at start-up, before other threads print.
bool AddOutput(const OutputRecord& record);
// The number of entries Print visits: one more than the highest entry ever filled.
uint32_t GetOutputCount();

// Calls every output in entry order with (channel, text). A null text prints nothing.
void Print(uint32_t channel, const char* text);
// Formats with the runtime's engine into 1,024 characters (longer output is cut to 1,023), then Print.
void Printf(uint32_t channel, const char* format, ...);
// Printf on channel 1.
void Trace(const char* format, ...);
// Prints the bytes in lines of 16 (address, hexadecimal bytes, characters), each line with Print.
void HexDump(uint32_t channel, const void* address, size_t length);

// Standard error stands for the debugger's output: written when debug text to the debugger is on (2).
void WriteToDebugger(const char* text);
// A tracer is attached to the process.
bool IsDebuggerAttached();
// Stops in the debugger when one is attached; otherwise does nothing.
void BreakIfDebuggerAttached();

// Start-up installs ReportAssertion as the assertion handler.
void InstallDefaultAssertionHandler();

// Clears the table back to the default output alone (for tests).
void ResetOutputsForTesting();

}  // namespace Debug
}  // namespace Tolm

// Checks the condition only while assertions are enabled; a failed check calls the assertion handler.
#define TOLM_ASSERT_MSG(condition, message)                                                \
  do {                                                                                     \
    if (::Tolm::g_Settings.assertionsEnabled && !(condition))                              \
      ::Tolm::AssertionFailed(#condition, (message), __FILE__, static_cast<uint32_t>(__LINE__)); \
  } while (0)
#define TOLM_ASSERT(condition) TOLM_ASSERT_MSG(condition, "")
