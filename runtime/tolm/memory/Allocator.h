#pragma once
// Base of every allocator: page-map id, live count, the page source it takes pages from.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Tolm {

class PageMap;
class PageSource;

constexpr uint8_t kUnregisteredAllocatorId = 255;
constexpr uint32_t kMaxAllocators = 127;

class Allocator {
 public:
  explicit Allocator(PageSource* pageSource) : m_pageSource(pageSource) {}
  virtual ~Allocator() = default;
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  virtual void* Alloc(size_t size) = 0;
  virtual void* AllocAligned(size_t size, size_t alignment) = 0;
  virtual void* Realloc(void* block, size_t size) = 0;
  virtual void* ReallocAligned(void* block, size_t size, size_t alignment) = 0;
  virtual void Free(void* block) = 0;
  virtual size_t GetMaxAllocSize() const { return 0; }
  virtual size_t GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const;
  virtual size_t GetAlignment() const { return 16; }
  virtual const char* GetName() const = 0;
  virtual const char* GetVersion() const { return "3.10.01"; }
  // Bytes a block's chunk holds beyond what GetSize gives the caller: in the heap's own segments,
  // and for a block that has pages of its own. 0 when the allocator does not say.
  virtual uint32_t GetBlockOverhead() const { return 0; }
  virtual uint32_t GetOwnPagesBlockOverhead() const { return 0; }
  virtual void Trim() {}
  // Reached through MemoryInterface::AllocatorCommand / AllocatorRelease.
  virtual uintptr_t Command(uintptr_t /*a*/, uintptr_t /*b*/) { return 0; }
  virtual uintptr_t ReleaseCommand(uintptr_t /*value*/, uintptr_t /*a*/, uintptr_t /*b*/) { return 0; }

  uint32_t GetLiveCount() const { return m_liveCount.load(std::memory_order_relaxed); }
  void AddLive(int32_t delta) { m_liveCount.fetch_add(static_cast<uint32_t>(delta), std::memory_order_relaxed); }
  uint8_t GetId() const { return m_id; }
  bool IsClosed() const { return m_closed != 0; }
  PageSource* GetPageSource() const { return m_pageSource; }
  uint64_t GetUsedBytes() const { return m_usedBytes; }
  // Only a registered allocator may hand out blocks: the page map traces every block to its id.
  bool IsRegistered() const { return m_id != kUnregisteredAllocatorId; }
  // Sanitizer builds: whether the memory interface may poison the blocks this allocator takes back
  // (its own code then must not be instrumented, as it keeps links inside free blocks).
  bool PoisonsFreeBlocks() const { return m_poisonFree != 0; }

 protected:
  // Every allocator constructor calls this once its state is complete (a null page map means the
  // published one). When it fails (no page map, or all 127 slots taken; last error OutOfRange) the
  // allocator stays unregistered: the memory interface refuses it and its own allocation paths
  // must return null while IsRegistered() is false.
  bool RegisterWithPageMap(PageMap* pageMap = nullptr);

  friend class PageMap;
  friend class DefaultMemoryInterface;

  std::atomic<uint32_t> m_liveCount{0};
  uint8_t m_id = kUnregisteredAllocatorId;
  uint8_t m_closed = 0;
  uint8_t m_poisonFree = 0;
  uint64_t m_usedBytes = 0;  // changed only by the page map, under its lock
  PageSource* m_pageSource;
};

inline size_t Allocator::GetSize(const void*, size_t* headerBytes, size_t* trailerBytes) const {
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  return 0;
}

}  // namespace Tolm
