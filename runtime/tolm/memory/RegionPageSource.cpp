#include "runtime/tolm/memory/RegionPageSource.h"

#include <sys/mman.h>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {
constexpr uint32_t kFree = 0;
constexpr uint32_t kInUse = 1;
constexpr uint32_t kInUseLast = 3;
}  // namespace

// A free range of blocks, linked into both trees (treaps: heap-ordered by priority).
struct RegionPageSource::Range {
  size_t start;   // first block
  size_t length;  // blocks
  Range* addrLeft;
  Range* addrRight;
  Range* lenLeft;
  Range* lenRight;
  size_t maxLength;  // longest range in this node's subtree of the address tree
  uint32_t priority;
  Range* nextSpare;
};

namespace {

using Range = RegionPageSource::Range;

struct ByAddress {
  static Range*& Left(Range* n) { return n->addrLeft; }
  static Range*& Right(Range* n) { return n->addrRight; }
  static bool Less(const Range* a, const Range* b) { return a->start < b->start; }
  static void Update(Range* n) {
    size_t m = n->length;
    if (n->addrLeft && n->addrLeft->maxLength > m) m = n->addrLeft->maxLength;
    if (n->addrRight && n->addrRight->maxLength > m) m = n->addrRight->maxLength;
    n->maxLength = m;
  }
};

struct ByLength {
  static Range*& Left(Range* n) { return n->lenLeft; }
  static Range*& Right(Range* n) { return n->lenRight; }
  static bool Less(const Range* a, const Range* b) {
    return a->length < b->length || (a->length == b->length && a->start < b->start);
  }
  static void Update(Range*) {}
};

template <typename T>
Range* Merge(Range* left, Range* right) {
  if (!left) return right;
  if (!right) return left;
  if (left->priority > right->priority) {
    T::Right(left) = Merge<T>(T::Right(left), right);
    T::Update(left);
    return left;
  }
  T::Left(right) = Merge<T>(left, T::Left(right));
  T::Update(right);
  return right;
}

// Splits into the nodes ordered before key and the rest.
template <typename T>
void Split(Range* tree, const Range* key, Range** left, Range** right) {
  if (!tree) {
    *left = *right = nullptr;
    return;
  }
  if (T::Less(tree, key)) {
    Split<T>(T::Right(tree), key, &T::Right(tree), right);
    *left = tree;
  } else {
    Split<T>(T::Left(tree), key, left, &T::Left(tree));
    *right = tree;
  }
  T::Update(tree);
}

template <typename T>
void Insert(Range** root, Range* node) {
  T::Left(node) = T::Right(node) = nullptr;
  T::Update(node);
  Range *left, *right;
  Split<T>(*root, node, &left, &right);
  *root = Merge<T>(Merge<T>(left, node), right);
}

template <typename T>
Range* Erase(Range* tree, Range* node) {
  if (!tree) return nullptr;
  if (tree == node) return Merge<T>(T::Left(tree), T::Right(tree));
  if (T::Less(node, tree))
    T::Left(tree) = Erase<T>(T::Left(tree), node);
  else
    T::Right(tree) = Erase<T>(T::Right(tree), node);
  T::Update(tree);
  return tree;
}

// Smallest range of at least length blocks (the lowest address among equals).
Range* BestFit(Range* tree, size_t length) {
  Range* best = nullptr;
  while (tree) {
    if (tree->length >= length) {
      best = tree;
      tree = tree->lenLeft;
    } else {
      tree = tree->lenRight;
    }
  }
  return best;
}

// The highest-addressed range of at least length blocks.
Range* HighestFit(Range* tree, size_t length) {
  while (tree && tree->maxLength >= length) {
    if (tree->addrRight && tree->addrRight->maxLength >= length)
      tree = tree->addrRight;
    else if (tree->length >= length)
      return tree;
    else
      tree = tree->addrLeft;
  }
  return nullptr;
}

// The range starting right before block (ending at or before it) and the one starting at it or after.
void Neighbours(Range* tree, size_t block, Range** before, Range** after) {
  *before = *after = nullptr;
  while (tree) {
    if (tree->start < block) {
      *before = tree;
      tree = tree->addrRight;
    } else {
      *after = tree;
      tree = tree->addrLeft;
    }
  }
}

}  // namespace

RegionPageSource::RegionPageSource(void* base, size_t size, size_t blockSize) : m_lock(kDefaultSpinCount) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  if (!base || blockSize < kSystemPageSize || (blockSize & (blockSize - 1)) || (b & (kSystemPageSize - 1)) ||
      size / blockSize == 0 || size > ~uintptr_t(0) - b) {
    SetLastError(BadParameter);
    return;
  }
  m_base = b;
  m_blockSize = blockSize;
  m_blockShift = static_cast<uint32_t>(__builtin_ctzll(blockSize));
  m_blockCount = size >> m_blockShift;
  // Free ranges are separated by used blocks, so there are never more than half of them (rounded up).
  const size_t nodeCount = m_blockCount / 2 + 1;
  const size_t stateBytes = ((m_blockCount + 15) / 16) * sizeof(uint32_t);
  const size_t nodeOffset = (stateBytes + alignof(Range) - 1) & ~(alignof(Range) - 1);
  const size_t bytes = (nodeOffset + nodeCount * sizeof(Range) + kSystemPageSize - 1) & ~(kSystemPageSize - 1);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(OutOfMemory);
    return;
  }
  m_mappedBytes = bytes;
  m_states = static_cast<uint32_t*>(p);  // zero: every block free
  m_nodes = reinterpret_cast<Range*>(static_cast<char*>(p) + nodeOffset);
  for (size_t i = 0; i < nodeCount; ++i) {
    m_nodes[i].nextSpare = m_spareNodes;
    m_spareNodes = &m_nodes[i];
  }
  AddRange(0, m_blockCount);
  m_freeBlocks = m_blockCount;
}

RegionPageSource::~RegionPageSource() {
  if (m_states) munmap(m_states, m_mappedBytes);
  m_lock.Destroy();
}

uint32_t RegionPageSource::GetState(size_t block) const { return (m_states[block >> 4] >> ((block & 15) * 2)) & 3; }

void RegionPageSource::SetState(size_t block, uint32_t state) {
  const uint32_t shift = static_cast<uint32_t>((block & 15) * 2);
  m_states[block >> 4] = (m_states[block >> 4] & ~(3u << shift)) | (state << shift);
}

RegionPageSource::Range* RegionPageSource::NewRange(size_t start, size_t length) {
  Range* r = m_spareNodes;  // never exhausted: see the node count
  m_spareNodes = r->nextSpare;
  m_seed ^= m_seed << 13;
  m_seed ^= m_seed >> 17;
  m_seed ^= m_seed << 5;
  *r = Range{start, length, nullptr, nullptr, nullptr, nullptr, length, m_seed, nullptr};
  return r;
}

void RegionPageSource::AddRange(size_t start, size_t length) {
  Range* r = NewRange(start, length);
  Insert<ByAddress>(&m_byAddress, r);
  Insert<ByLength>(&m_byLength, r);
  ++m_rangeCount;
}

void RegionPageSource::RemoveRange(Range* r) {
  m_byAddress = Erase<ByAddress>(m_byAddress, r);
  m_byLength = Erase<ByLength>(m_byLength, r);
  r->nextSpare = m_spareNodes;
  m_spareNodes = r;
  --m_rangeCount;
}

void RegionPageSource::Rebuild() {
  const size_t nodeCount = m_blockCount / 2 + 1;
  m_spareNodes = nullptr;
  for (size_t i = 0; i < nodeCount; ++i) {
    m_nodes[i].nextSpare = m_spareNodes;
    m_spareNodes = &m_nodes[i];
  }
  m_byAddress = m_byLength = nullptr;
  m_rangeCount = 0;
  for (size_t block = 0; block < m_blockCount;) {
    if (GetState(block) != kFree) {
      ++block;
      continue;
    }
    size_t end = block + 1;
    while (end < m_blockCount && GetState(end) == kFree) ++end;
    AddRange(block, end - block);
    block = end;
  }
}

void RegionPageSource::Take(size_t start, size_t length) {
  for (size_t i = 0; i + 1 < length; ++i) SetState(start + i, kInUse);
  SetState(start + length - 1, kInUseLast);
  m_freeBlocks -= length;
}

void* RegionPageSource::AllocPages(void* address, size_t size, uint32_t flags) {
  if (!IsValid()) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  if (flags >= 8 || size == 0) {
    SetLastError(BadParameter);
    return nullptr;
  }
  if (size > m_blockCount * m_blockSize) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  const size_t blocks = (size + m_blockSize - 1) >> m_blockShift;
  ScopedLock lock(&m_lock);
  if (address) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (a < m_base || ((a - m_base) & (m_blockSize - 1)) || ((a - m_base) >> m_blockShift) > m_blockCount - blocks) {
      SetLastError(BadParameter);
      return nullptr;
    }
    const size_t start = (a - m_base) >> m_blockShift;
    for (size_t i = 0; i < blocks; ++i)
      if (GetState(start + i) != kFree) {
        SetLastError(Conflict);
        return nullptr;
      }
    // Taking blocks out of the middle of a range: rebuild both trees from the state table.
    Take(start, blocks);
    Rebuild();
    return address;
  }
  Range* r = (flags & kPageTopDown) ? HighestFit(m_byAddress, blocks) : BestFit(m_byLength, blocks);
  if (!r) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  const size_t start = (flags & kPageTopDown) ? r->start + r->length - blocks : r->start;
  const size_t restStart = (flags & kPageTopDown) ? r->start : r->start + blocks;
  const size_t restLength = r->length - blocks;
  RemoveRange(r);
  if (restLength) AddRange(restStart, restLength);
  Take(start, blocks);
  return reinterpret_cast<void*>(m_base + (start << m_blockShift));
}

bool RegionPageSource::FreePages(void* address, size_t /*size*/, uint32_t flags) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (!IsValid() || a < m_base || ((a - m_base) & (m_blockSize - 1)) || ((a - m_base) >> m_blockShift) >= m_blockCount) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(&m_lock);
  const size_t start = (a - m_base) >> m_blockShift;
  // Only the first block of an allocation releases it.
  if (GetState(start) == kFree || (start > 0 && GetState(start - 1) == kInUse)) {
    SetLastError(BadParameter);
    return false;
  }
  if (flags == kPageReserve) return true;
  size_t end = start;
  while (GetState(end) != kInUseLast) SetState(end++, kFree);
  SetState(end++, kFree);
  m_freeBlocks += end - start;

  Range *before, *after;
  Neighbours(m_byAddress, start, &before, &after);
  size_t newStart = start, newEnd = end;
  if (before && before->start + before->length == start) {
    newStart = before->start;
    RemoveRange(before);
  }
  if (after && after->start == end) {
    newEnd = after->start + after->length;
    RemoveRange(after);
  }
  AddRange(newStart, newEnd - newStart);
  return true;
}

bool RegionPageSource::QueryPages(const void* address, RegionInfo* out) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (!out || !IsValid() || a < m_base || ((a - m_base) >> m_blockShift) >= m_blockCount) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(&m_lock);
  const size_t block = (a - m_base) >> m_blockShift;
  size_t end = block;
  if (GetState(block) == kFree) {
    while (end < m_blockCount && GetState(end) == kFree) ++end;
    out->allocationBase = nullptr;
    out->state = kRegionFree;
  } else {
    while (GetState(end) != kInUseLast) ++end;
    ++end;
    size_t first = block;
    while (first > 0 && GetState(first - 1) == kInUse) --first;
    out->allocationBase = reinterpret_cast<void*>(m_base + (first << m_blockShift));
    out->state = kRegionCommitted;
  }
  out->base = reinterpret_cast<void*>(m_base + (block << m_blockShift));
  out->size = (end - block) << m_blockShift;
  return true;
}

size_t RegionPageSource::GetFreeBlocks() {
  ScopedLock lock(&m_lock);
  return m_freeBlocks;
}

size_t RegionPageSource::GetFreeRangeCount() {
  ScopedLock lock(&m_lock);
  return m_rangeCount;
}

}  // namespace Tolm
