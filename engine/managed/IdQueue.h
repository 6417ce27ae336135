#pragma once
// Small members the object model supplies to classes of other subsystems: the double-buffered id
// queue of the handle manager, the reference fix-up walks that end a clone scope, an intrusive
// callback list, a 64-bit byte swap and fixed-size text buffers.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/EngineArray.h"

// Ids pushed from any thread into the front list; one thread flushes: the lists are exchanged
// under the lock and the back list is released outside it, so pushes made meanwhile wait for the
// next flush.
class IdQueue {
 public:
  using ReleaseStep = void (*)(uint32_t id, void* context);

  IdQueue();
  ~IdQueue();
  IdQueue(const IdQueue&) = delete;
  IdQueue& operator=(const IdQueue&) = delete;

  // Appends under the lock; the number of ids the front list held before. 0xFFFFFFFF (nothing
  // queued, last error) when the list cannot grow.
  uint32_t Push(uint32_t id);
  // Exchanges the lists, then calls the step for every id of the new back list in order and
  // empties it (its storage stays). Returns how many were released.
  uint32_t Flush(ReleaseStep step, void* context);
  // Empties both lists and frees their storage.
  void Clear();
  uint32_t GetFrontCount();

 private:
  EngineArray<uint32_t>* m_front;
  EngineArray<uint32_t>* m_back;
  EngineArray<uint32_t> m_listA;
  EngineArray<uint32_t> m_listB;
  Tolm::CriticalSection m_lock{4096};
};

// Fix-up entry of a clone scope: the source object that was copied and a reference slot to
// retarget to its copy.
struct FixupEntry {
  const void* source;
  void* slot;
};

// Walks over a scope type providing FindCopy(source) -> copy or null, RetargetWeak(slot, copy)
// and RetargetOwning(slot, copy). A slot whose source has no copy is left alone.
namespace CloneFixups {
template <typename Scope>
void FixPointers(Scope& scope, const FixupEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (void* copy = scope.FindCopy(entries[i].source)) *static_cast<void**>(entries[i].slot) = copy;
}
template <typename Scope>
void FixWeakHandles(Scope& scope, const FixupEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (void* copy = scope.FindCopy(entries[i].source)) scope.RetargetWeak(entries[i].slot, copy);
}
template <typename Scope>
void FixOwningHandles(Scope& scope, const FixupEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (void* copy = scope.FindCopy(entries[i].source)) scope.RetargetOwning(entries[i].slot, copy);
}
}  // namespace CloneFixups

// Circular intrusive list of callbacks with a sentinel node.
class CallbackNode {
 public:
  virtual ~CallbackNode() = default;
  virtual void Invoke(void* argument) { (void)argument; }

  CallbackNode* next = this;
  bool isReal = true;
};

class CallbackList {
 public:
  CallbackList() { m_sentinel.isReal = false; }
  CallbackList(const CallbackList&) = delete;
  CallbackList& operator=(const CallbackList&) = delete;
  // Links the node in after the last one.
  void Append(CallbackNode* node);
  // Calls every real node from the first, reading its successor before the call (a node may
  // unlink itself), up to the sentinel.
  void Invoke(void* argument);
  CallbackNode* First() const { return m_sentinel.next; }

 private:
  CallbackNode m_sentinel;
};

// Reverses the order of the 8 bytes in place.
void ByteSwap64(void* bytes);

// Character buffer of N characters held inside a record: always terminated, texts truncated to
// N - 1 characters.
template <size_t N>
struct FixedText {
  char text[N];

  void Clear() { text[0] = '\0'; }
  // A null text clears. Safe when the text lies in the buffer itself (nothing changes then).
  void Assign(const char* source) {
    if (!source) {
      Clear();
      return;
    }
    if (source >= text && source < text + N) return;
    size_t n = 0;
    while (n < N - 1 && source[n] != '\0') {
      text[n] = source[n];
      ++n;
    }
    text[n] = '\0';
  }
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void FormatFixedText(char* buffer, size_t size, const char* format, va_list args);

template <size_t N>
void FixedText<N>::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatFixedText(text, N, format, args);
  va_end(args);
}

using FixedText256 = FixedText<256>;
using FixedText10 = FixedText<10>;
