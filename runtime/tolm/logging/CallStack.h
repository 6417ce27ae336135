#pragma once
// Call stacks of the calling thread and the list of modules loaded in the process.
//
// Nothing here allocates: captures fill the caller's record and module enumeration hands each
// module to a listener, so both may run inside the memory logger and the memory debugger.
#include <cstddef>
#include <cstdint>

namespace Tolm {

// Most frames a record can hold.
constexpr uint32_t kCallStackCapacity = 64;
// Frames a capture looks at from the top of the stack (the skipped ones included).
constexpr uint32_t kCallStackWalkLimit = 512;

// A captured stack. `max` is the room the owner grants (kCallStackCapacity at most); when fewer
// frames than `max` are stored, a 0 follows the last one. Frames are program counters, innermost
// first.
struct CallStack {
  uint32_t count = 0;
  uint32_t max = kCallStackCapacity;
  uint32_t skip = 0;  // innermost frames left out, counted from the caller of CaptureStack
  uint64_t frames[kCallStackCapacity + 1] = {};
};

// Registers of an interrupted or foreign point of execution to start a capture from.
struct RegisterContext {
  uint64_t programCounter = 0;
  uint64_t framePointer = 0;
  uint64_t stackPointer = 0;
};

// Without a context the walk starts at the caller of CaptureStack. With one it starts at the
// context's program counter when that frame is on the calling thread's stack (a signal handler's
// interrupted code); otherwise the walk cannot go on and that program counter is the only frame.
// Stores frames from index `skip` on, up to `max`, leaving out program counters of 0. Never fails;
// errno and the runtime's last error are kept.
void CaptureStack(CallStack& stack, const RegisterContext* context = nullptr);

// The registers of a signal handler's third argument (a ucontext_t); false on a null argument or
// an architecture without a known register layout.
bool GetSignalContext(const void* ucontext, RegisterContext* out);
void CopyContext(RegisterContext* to, const RegisterContext* from);
// ELF machine code of the code that runs (62 on x86-64).
uint32_t GetMachineType();

class ModuleListener {
 public:
  virtual ~ModuleListener() = default;
  // The full path of the module (the executable's own path for the program itself), the address
  // its image starts at and the bytes it spans. Runs under the loader's lock: it must not load or
  // unload libraries.
  virtual void OnModule(const char* name, uint64_t base, uint64_t size) = 0;
};

// Hands every loaded module to the listener, the program first; returns how many there were.
uint32_t EnumerateLoadedModules(ModuleListener& listener);

// The running executable's full path into out (terminated, cut to size); its length, 0 when it
// cannot be read.
size_t GetExecutablePath(char* out, size_t size);

}  // namespace Tolm
