#include "runtime/tolm/logging/CallStack.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Tolm {
namespace {

// The first backtrace of a process loads the unwinder library, which allocates and takes the
// loader's lock. Doing it while the program starts keeps that away from captures made inside
// the memory logger's lock.
bool PrimeUnwinder() {
  void* frame[2];
  const int saved = errno;
  backtrace(frame, 2);
  errno = saved;
  return true;
}
[[maybe_unused]] const bool g_unwinderPrimed = PrimeUnwinder();

// Frames a walk may start with before it reaches our caller: this function and a wrapper.
constexpr uint32_t kWrapperFrames = 4;

struct ModuleWalk {
  ModuleListener* listener;
  uint32_t seen;
  uint32_t count;  // handed to the listener
  const char* programPath;
};

int OnLoadedModule(dl_phdr_info* info, size_t, void* data) {
  ModuleWalk* walk = static_cast<ModuleWalk*>(data);
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_vaddr < low) low = segment.p_vaddr;
    if (segment.p_vaddr + segment.p_memsz > high) high = segment.p_vaddr + segment.p_memsz;
  }
  const bool program = walk->seen++ == 0;  // the loader lists the program first
  if (low >= high) return 0;               // nothing mapped
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  if (program && name[0] == '\0') name = walk->programPath;
  walk->listener->OnModule(name, info->dlpi_addr + low, high - low);
  ++walk->count;
  return 0;
}

}  // namespace

// Kept out of line: its return address marks where the caller's frames begin in the walk.
__attribute__((noinline)) void CaptureStack(CallStack& stack, const RegisterContext* context) {
  const int savedErrno = errno;
  const uint32_t max = stack.max < kCallStackCapacity ? stack.max : kCallStackCapacity;

  void* walk[kCallStackWalkLimit];
  uint64_t wanted = kCallStackWalkLimit;
  if (!context) {
    const uint64_t reach = uint64_t(kWrapperFrames) + stack.skip + max;
    if (reach < wanted) wanted = reach;
  }
  const int taken = backtrace(walk, static_cast<int>(wanted));
  const size_t end = taken > 0 ? static_cast<size_t>(taken) : 0;
  // The walk begins inside this function, or deeper when the unwinder is wrapped (sanitizers
  // intercept it); the caller's frame is the one holding this function's return address.
  const void* caller = __builtin_return_address(0);
  size_t first = 1;
  for (size_t i = 0; i < end; ++i) {
    if (walk[i] == caller) {
      first = i;
      break;
    }
  }
  const uint64_t* single = nullptr;
  if (context) {
    size_t i = first;
    while (i < end && reinterpret_cast<uintptr_t>(walk[i]) != context->programCounter) ++i;
    if (i < end) {
      first = i;
    } else {
      single = &context->programCounter;  // not on this stack: no way to walk on from it
    }
  }

  uint32_t count = 0;
  if (single) {
    if (stack.skip == 0 && max > 0 && *single != 0) stack.frames[count++] = *single;
  } else if (first + stack.skip < end) {
    for (size_t i = first + stack.skip; i < end && count < max; ++i) {
      const uint64_t pc = reinterpret_cast<uintptr_t>(walk[i]);
      if (pc != 0) stack.frames[count++] = pc;
    }
  }
  stack.count = count;
  if (count < stack.max) stack.frames[count] = 0;  // the record always has room for it
  errno = savedErrno;
}

bool GetSignalContext(const void* ucontext, RegisterContext* out) {
  if (!ucontext || !out) return false;
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  out->programCounter = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  out->framePointer = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
  out->stackPointer = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  return true;
#elif defined(__aarch64__)
  out->programCounter = uc->uc_mcontext.pc;
  out->framePointer = uc->uc_mcontext.regs[29];
  out->stackPointer = uc->uc_mcontext.sp;
  return true;
#else
  (void)uc;
  return false;
#endif
}

void CopyContext(RegisterContext* to, const RegisterContext* from) {
  if (to && from) *to = *from;
}

uint32_t GetMachineType() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#elif defined(__i386__)
  return EM_386;
#else
  return EM_NONE;
#endif
}

uint32_t EnumerateLoadedModules(ModuleListener& listener) {
  char programPath[PATH_MAX];
  GetExecutablePath(programPath, sizeof(programPath));
  ModuleWalk walk{&listener, 0, 0, programPath};
  dl_iterate_phdr(OnLoadedModule, &walk);
  return walk.count;
}

size_t GetExecutablePath(char* out, size_t size) {
  if (!out || size == 0) return 0;
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) {
    out[0] = '\0';
    return 0;
  }
  size_t length = static_cast<size_t>(n);
  if (length >= size) length = size - 1;
  std::memcpy(out, path, length);
  out[length] = '\0';
  return length;
}

}  // namespace Tolm
