#pragma once
// A memory-interface decorator for tests: linked in front of the published chain for its
// lifetime, it counts the requests of the thread that made it and can refuse them. Requests of
// other threads pass untouched, so worker threads of the runtime never see a refusal.
#include <cstddef>
#include <cstdint>
#include <thread>

#include "runtime/tolm/memory/Memory.h"

class MemoryProbe final : public Tolm::MemoryInterface {
 public:
  // rawOnly: watch only raw blocks (kinds "Alloc" and "Free", as containers take their storage);
  // typed requests (New, Delete, ...) pass uncounted and are never refused.
  explicit MemoryProbe(bool rawOnly = false) : m_rawOnly(rawOnly) {
    attached = Tolm::GetMemoryInterfaceChain()->Attach(this);
  }
  ~MemoryProbe() override { Tolm::GetMemoryInterfaceChain()->Detach(this); }
  MemoryProbe(const MemoryProbe&) = delete;
  MemoryProbe& operator=(const MemoryProbe&) = delete;

  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    if (!Grant(kind == Tolm::kAllocRaw, size)) return nullptr;
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Tolm::Allocator* allocator, uintptr_t p0,
                     uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) override {
    if (!Grant(kind == Tolm::kAllocRaw, size)) return nullptr;
    return MemoryInterface::AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file);
  }
  void Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    if (Mine() && block) {
      if (kind == Tolm::kFreeDelete) ++deletes;
      if (!m_rawOnly || kind == Tolm::kFreeRaw) ++frees;
    }
    MemoryInterface::Free(kind, block, allocator, line, file);
  }

  bool refuse = false;   // refuse every watched request of this thread
  int refuseAfter = -1;  // watched requests still granted before every later one is refused; -1: all
  int allocs = 0;        // watched requests granted
  int frees = 0;         // watched non-null releases
  int deletes = 0;       // non-null releases of kind "Delete", watched or not
  size_t lastSize = 0;   // size of the last granted request
  bool attached = false;

 private:
  bool Mine() const { return std::this_thread::get_id() == m_thread; }
  bool Grant(bool raw, size_t size) {
    if (!Mine() || (m_rawOnly && !raw)) return true;
    if (refuse || refuseAfter == 0) return false;
    if (refuseAfter > 0) --refuseAfter;
    ++allocs;
    lastSize = size;
    return true;
  }

  bool m_rawOnly;
  std::thread::id m_thread = std::this_thread::get_id();
};
