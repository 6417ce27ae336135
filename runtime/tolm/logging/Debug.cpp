#include "runtime/tolm/logging/Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/tolm/text/Format.h"

namespace Tolm {
namespace {

using ChannelTextFunction = void (*)(uint32_t channel, const char* text);

void InvokeChannelText(const Debug::OutputRecord* entry, uint32_t channel, const char* text) {
  reinterpret_cast<ChannelTextFunction>(entry->function)(channel, text);
}

void InvokeContextChannelText(const Debug::OutputRecord* entry, uint32_t channel, const char* text) {
  reinterpret_cast<Debug::OutputFunction>(entry->function)(entry->context, channel, text);
}

void DefaultOutput(uint32_t channel, const char* text) {
  if (channel & Debug::kDebuggerChannels) Debug::WriteToDebugger(text);
}

Debug::OutputRecord DefaultOutputRecord() {
  Debug::OutputRecord record;
  record.function = reinterpret_cast<void (*)()>(&DefaultOutput);
  record.invoker = &InvokeChannelText;
  return record;
}

// The table is read without a lock: an entry is complete before the count that exposes it is published.
struct OutputTable {
  Debug::OutputRecord entries[Debug::kMaxOutputs];
  std::atomic<uint32_t> count{0};
  std::mutex addLock;  // only between adders
};

OutputTable& Outputs() {
  static OutputTable* table = [] {
    static OutputTable storage;
    storage.entries[0] = DefaultOutputRecord();
    storage.count.store(1, std::memory_order_release);
    return &storage;
  }();
  return *table;
}

std::atomic<AssertionHandler> g_assertionHandler{&ReportAssertionEarly};

constexpr char kAssertFormat[] = "\n\n%s(%u) : ASSERT FAILURE: %s(%s)\n";
constexpr size_t kPrintfBufferSize = 1024;
constexpr size_t kEarlyAssertBufferSize = 256;

void WriteAll(int fd, const char* text, size_t length) {
  while (length) {
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= size_t(written);
  }
}

// Codes 32-126, 145, 146 and 160-255 are shown as themselves in a dump.
bool IsPrintable(unsigned char c) { return (c >= 32 && c <= 126) || c == 145 || c == 146 || c >= 160; }

void PutHex(char* out, uint64_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[value & 15];
    value >>= 4;
  }
}

}  // namespace

uint32_t ReportAssertion(const char* expression, const char* message, const char* file, uint32_t line) {
  Debug::Printf(Debug::kChannelAssert, kAssertFormat, file, line, expression, message);
  Debug::BreakIfDebuggerAttached();
  return 0;
}

uint32_t ReportAssertionEarly(const char* expression, const char* message, const char* file, uint32_t line) {
  char text[kEarlyAssertBufferSize];
  Format(text, sizeof text, kAssertFormat, file, line, expression, message);
  std::fputs(text, stdout);
  std::fflush(stdout);
  Debug::WriteToDebugger(text);
  Debug::BreakIfDebuggerAttached();
  return 0;
}

AssertionHandler SetAssertionHandler(AssertionHandler handler) { return g_assertionHandler.exchange(handler); }

AssertionHandler GetAssertionHandler() { return g_assertionHandler.load(); }

uint32_t AssertionFailed(const char* expression, const char* message, const char* file, uint32_t line) {
  const AssertionHandler handler = g_assertionHandler.load();
  return handler ? handler(expression, message, file, line) : 0;
}

namespace Debug {

OutputRecord MakeOutput(OutputFunction function, void* context) {
  OutputRecord record;
  record.function = reinterpret_cast<void (*)()>(function);
  record.context = context;
  record.invoker = &InvokeContextChannelText;
  return record;
}

bool AddOutput(const OutputRecord& record) {
  if (!record.invoker || (!record.function && !record.second)) {
    SetLastError(BadParameter);
    return false;
  }
  OutputTable& table = Outputs();
  std::lock_guard<std::mutex> guard(table.addLock);
  for (uint32_t i = 0; i < kMaxOutputs; ++i) {
    OutputRecord& entry = table.entries[i];
    if (entry.function || entry.second) continue;
    entry = record;
    if (i >= table.count.load(std::memory_order_relaxed)) table.count.store(i + 1, std::memory_order_release);
    return true;
  }
  SetLastError(OutOfRange);
  return false;
}

uint32_t GetOutputCount() { return Outputs().count.load(std::memory_order_acquire); }

void Print(uint32_t channel, const char* text) {
  OutputTable& table = Outputs();
  if (!text) return;
  const uint32_t count = table.count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < count; ++i) {
    const OutputRecord& entry = table.entries[i];
    if (entry.function || entry.second) entry.invoker(&entry, channel, text);
  }
}

void Printf(uint32_t channel, const char* format, ...) {
  char text[kPrintfBufferSize];
  va_list args;
  va_start(args, format);
  FormatV(text, sizeof text, format, args);
  va_end(args);
  Print(channel, text);
}

void Trace(const char* format, ...) {
  char text[kPrintfBufferSize];
  va_list args;
  va_start(args, format);
  FormatV(text, sizeof text, format, args);
  va_end(args);
  Print(kChannelGeneral, text);
}

void HexDump(uint32_t channel, const void* address, size_t length) {
  Outputs();
  if (!address || length == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(address);
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = length > UINTPTR_MAX - first ? UINTPTR_MAX : first + length;
  const uintptr_t lastLine = (end - 1) & ~uintptr_t(15);

  // 64-bit addresses need more than eight digits; every line of one dump uses the same count so the
  // columns stay aligned, and everything behind the address moves right by the extra digits.
  int digits = 8;
  while (digits < 16 && (uint64_t(lastLine) >> (4 * digits)) != 0) ++digits;
  const int shift = digits - 8;

  for (uintptr_t line = first & ~uintptr_t(15);; line += 16) {
    char text[80 + 8];
    std::memset(text, ' ', sizeof text);
    PutHex(text, line, digits);
    text[8 + shift] = ':';
    for (int i = 0; i < 16; ++i) {
      const uintptr_t at = line + uintptr_t(i);
      if (at < first || at >= end) continue;
      const unsigned char byte = bytes[at - first];
      PutHex(text + (i < 8 ? 10 : 11) + 3 * i + shift, byte, 2);
      text[60 + i + shift] = IsPrintable(byte) ? char(byte) : '.';
    }
    text[76 + shift] = '\n';
    text[77 + shift] = 0;
    Print(channel, text);
    if (line == lastLine) break;
  }
}

void WriteToDebugger(const char* text) {
  Outputs();
  if (!text || g_Settings.debugTextToDebugger != kSwitchOn) return;
  WriteAll(STDERR_FILENO, text, std::strlen(text));
}

bool IsDebuggerAttached() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char status[4096];
  size_t length = 0;
  while (length < sizeof status - 1) {
    const ssize_t n = ::read(fd, status + length, sizeof status - 1 - length);
    if (n <= 0) break;
    length += size_t(n);
  }
  ::close(fd);
  status[length] = 0;
  const char* field = std::strstr(status, "TracerPid:");
  if (!field) return false;
  field += sizeof "TracerPid:" - 1;
  while (*field == ' ' || *field == '\t') ++field;
  return *field >= '1' && *field <= '9';
}

void BreakIfDebuggerAttached() {
  if (IsDebuggerAttached()) std::raise(SIGTRAP);
}

void InstallDefaultAssertionHandler() { SetAssertionHandler(&ReportAssertion); }

void ResetOutputsForTesting() {
  OutputTable& table = Outputs();
  std::lock_guard<std::mutex> guard(table.addLock);
  for (OutputRecord& entry : table.entries) entry = OutputRecord();
  table.entries[0] = DefaultOutputRecord();
  table.count.store(1, std::memory_order_release);
}

}  // namespace Debug
}  // namespace Tolm
