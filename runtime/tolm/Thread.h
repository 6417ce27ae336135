#pragma once
// Threads of the runtime.
#include <cstdint>

namespace Tolm {

class Thread {
 public:
  // Suspends the calling thread; 0 only gives up the rest of its time slice.
  static void Sleep(uint32_t milliseconds);
  // Lets another ready thread run.
  static void Yield();
};

}  // namespace Tolm
