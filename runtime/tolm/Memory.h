#pragma once
// The memory interface: the chain every allocation and release of the process goes through.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Tolm {

class Allocator;
class MemoryInterfaceChain;

enum AllocKind : uint32_t {
  kAllocKindNone = 0,
  kAllocRaw = 1,        // "Alloc"
  kAllocNew = 2,        // "New"
  kAllocNewArray = 3,   // "New[]"
  kFreeRaw = 4,         // "Free"
  kFreeDelete = 5,      // "Delete"
  kFreeDeleteArray = 6, // "Delete[]"
};
constexpr uint32_t kReleaseKindOffset = 3;
const char* GetAllocKindName(uint32_t kind);

class MemoryInterface {
 public:
  MemoryInterface() = default;
  virtual ~MemoryInterface();
  MemoryInterface(const MemoryInterface&) = delete;
  MemoryInterface& operator=(const MemoryInterface&) = delete;

  virtual void* Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0 = 0, uintptr_t p1 = 0,
                      uintptr_t p2 = 0, uint16_t line = 0, const char* file = nullptr);
  virtual void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0 = 0,
                             uintptr_t p1 = 0, uintptr_t p2 = 0, uint16_t line = 0, const char* file = nullptr);
  virtual void* Realloc(void* block, size_t size, Allocator* allocator, uint16_t line = 0,
                        const char* file = nullptr);
  virtual void* ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator, uint16_t line = 0,
                               const char* file = nullptr);
  virtual void Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line = 0, const char* file = nullptr);
  virtual uintptr_t AllocatorCommand(Allocator* allocator, uintptr_t a, uintptr_t b);
  virtual uintptr_t AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a, uintptr_t b);
  virtual size_t GetSize(const void* block, Allocator* allocator, size_t* headerBytes, size_t* trailerBytes);
  virtual size_t GetExtraSize(size_t alignment);
  virtual size_t GetHeaderSize(size_t alignment);
  virtual void PushTag(const char* name);
  virtual void PopTag();
  virtual void Marker(const char* name);
  virtual void AllocatorDestroyed(Allocator* allocator);
  virtual size_t GetUnusedTail(const void* block);
  virtual uint32_t GetSerial(const void* block);

  MemoryInterface* m_prev = nullptr;   // link above (null at the head)
  MemoryInterface* m_next = nullptr;   // link this one decorates (null for the last)
  MemoryInterfaceChain* m_owner = nullptr;
};

// Last link of every chain: hands each request to the named allocator and keeps its live count.
class DefaultMemoryInterface final : public MemoryInterface {
 public:
  void* Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override;
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                     uintptr_t p2, uint16_t line, const char* file) override;
  void* Realloc(void* block, size_t size, Allocator* allocator, uint16_t line, const char* file) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator, uint16_t line,
                       const char* file) override;
  void Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line, const char* file) override;
  uintptr_t AllocatorCommand(Allocator* allocator, uintptr_t a, uintptr_t b) override;
  uintptr_t AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a, uintptr_t b) override;
  size_t GetSize(const void* block, Allocator* allocator, size_t* headerBytes, size_t* trailerBytes) override;
  size_t GetExtraSize(size_t alignment) override;
  size_t GetHeaderSize(size_t alignment) override;
  void PushTag(const char* name) override;
  void PopTag() override;
  void Marker(const char* name) override;
  void AllocatorDestroyed(Allocator* allocator) override;
  size_t GetUnusedTail(const void* block) override;
  uint32_t GetSerial(const void* block) override;
};

class MemoryInterfaceChain {
 public:
  MemoryInterfaceChain();
  ~MemoryInterfaceChain();  // unlinks whatever outside link is still attached

  MemoryInterface* GetHead() const { return m_head; }
  DefaultMemoryInterface* GetDefault() { return &m_default; }
  // Decorators link themselves in at the head and out again in their destructors.
  void Attach(MemoryInterface* link);
  void Detach(MemoryInterface* link);

 private:
  MemoryInterface* m_head;
  DefaultMemoryInterface m_default;
};

// Process-wide published services (null while the runtime is down).
MemoryInterface* GetMemoryInterface();
MemoryInterfaceChain* GetMemoryInterfaceChain();
Allocator* GetMainHeap();

// Typed helpers over the chain's head. A null allocator means the main heap.
void* MemAlloc(size_t size, Allocator* allocator = nullptr);
void* MemAllocAligned(size_t size, size_t alignment, Allocator* allocator = nullptr);
void* MemRealloc(void* block, size_t size, Allocator* allocator = nullptr);
void MemFree(void* block);  // owner found through the page map; null does nothing

}  // namespace Tolm
