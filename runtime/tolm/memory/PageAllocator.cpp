#include "runtime/tolm/memory/PageAllocator.h"

#include <algorithm>
#include <cstring>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"

namespace Tolm {

namespace {
constexpr size_t kPageMask = kSystemPageSize - 1;
constexpr uint32_t kRunFlags = kPageReserve | kPageCommit;
constexpr uint32_t kAlignedRunFlags = kPageReserve | kPageCommit | kPageTopDown;
constexpr uint32_t kReleaseFlags = 2;  // release the whole reservation
}  // namespace

PageAllocator::PageAllocator(PageSource* pageSource, PageMap* pageMap)
    : Allocator(pageSource), m_pageMap(pageMap ? pageMap : GetPageMap()) {
  m_poisonFree = Poison::kOn;  // this file is built without the sanitizer's checks
  RegisterWithPageMap(m_pageMap);
}

PageAllocator::~PageAllocator() {
  if (MemoryInterface* memory = GetMemoryInterface()) memory->AllocatorDestroyed(this);
  if (m_pageMap && IsRegistered()) {
    m_pageMap->ReleaseAllPages(this, m_pageSource);
    m_pageMap->UnregisterAllocator(this);
  }
}

void* PageAllocator::AllocRun(size_t size, size_t alignment, uint32_t flags) {
  if (!IsRegistered() || !m_pageMap) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  if (size == 0) {
    SetLastError(BadParameter);
    return nullptr;
  }
  if (size > SIZE_MAX - kPageMask) {
    SetLastError(Overflow);
    return nullptr;
  }
  const size_t bytes = (size + kPageMask) & ~kPageMask;
  void* block = m_pageMap->AllocPages(nullptr, bytes, flags, this, m_pageSource);
  if (!block) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  if (alignment > 1 && reinterpret_cast<uintptr_t>(block) % alignment != 0) {
    m_pageMap->ReleasePages(block, 0, kReleaseFlags, this, m_pageSource);
    SetLastError(Unsupported);
    return nullptr;
  }
  return block;
}

void* PageAllocator::Alloc(size_t size) { return AllocRun(size, 0, kRunFlags); }

void* PageAllocator::AllocAligned(size_t size, size_t alignment) {
  return AllocRun(size, alignment, kAlignedRunFlags);
}

size_t PageAllocator::RunSize(const void* block) const {
  if (!block || !m_pageMap || !IsRegistered() || (reinterpret_cast<uintptr_t>(block) & kPageMask) != 0 ||
      m_pageMap->FindOwner(block) != this)
    return 0;
  void* start = nullptr;
  void* end = nullptr;
  m_pageMap->FindRun(block, &start, &end);
  if (start != block || !end) return 0;
  return static_cast<size_t>(static_cast<char*>(end) - static_cast<char*>(start));
}

void PageAllocator::Free(void* block) {
  if (!block) return;
  if (RunSize(block) == 0) {
    SetLastError(BadParameter);  // not the start of one of our runs: giving it back would tear another run
    return;
  }
  m_pageMap->ReleasePages(block, 0, kReleaseFlags, this, m_pageSource);
}

void* PageAllocator::Move(void* block, size_t size, size_t alignment, uint32_t flags) {
  if (!block) return AllocRun(size, alignment, flags);
  const size_t oldSize = RunSize(block);
  if (oldSize == 0) {
    SetLastError(BadParameter);
    return nullptr;
  }
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  const bool aligned = alignment <= 1 || reinterpret_cast<uintptr_t>(block) % alignment == 0;
  if (size <= oldSize && size > oldSize - kSystemPageSize && aligned) return block;
  void* moved = AllocRun(size, alignment, flags);
  if (!moved) return nullptr;  // the old run stays valid
  std::memcpy(moved, block, std::min(oldSize, size));
  Free(block);
  return moved;
}

void* PageAllocator::Realloc(void* block, size_t size) { return Move(block, size, 0, kRunFlags); }

void* PageAllocator::ReallocAligned(void* block, size_t size, size_t alignment) {
  return Move(block, size, alignment, kAlignedRunFlags);
}

size_t PageAllocator::GetMaxAllocSize() const {
  const SystemInfo* info = GetSystemInfo();
  return info ? static_cast<size_t>(info->addressSpaceSize) : 0;
}

size_t PageAllocator::GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const {
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  return RunSize(block);
}

}  // namespace Tolm
