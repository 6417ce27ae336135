#include "runtime/tolm/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/PageAllocator.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MemoryInterfaceTestFile {

using Tolm::Allocator;
using Tolm::MemoryInterface;
using Tolm::MemoryInterfaceChain;

// Serves blocks from the C heap and counts what reaches it. Registered with the published page
// map when asked to (its blocks are not recorded there; tests pass it explicitly).
class RecordingAllocator final : public Allocator {
 public:
  explicit RecordingAllocator(bool registerIt = true) : Allocator(nullptr) {
    if (registerIt) RegisterWithPageMap();
  }
  ~RecordingAllocator() override {
    if (IsRegistered()) Tolm::GetPageMap()->UnregisterAllocator(this);
  }
  void* Alloc(size_t size) override {
    ++allocs;
    return failNext ? nullptr : std::malloc(size ? size : 1);
  }
  void* AllocAligned(size_t size, size_t alignment) override {
    ++allocs;
    return failNext ? nullptr : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  void* Realloc(void* block, size_t size) override {
    ++reallocs;
    if (size == 0) {
      std::free(block);
      return nullptr;
    }
    return std::realloc(block, size);
  }
  void* ReallocAligned(void* block, size_t size, size_t) override { return Realloc(block, size); }
  void Free(void* block) override {
    ++frees;
    std::free(block);
  }
  size_t GetSize(const void*, size_t* header, size_t* trailer) const override {
    if (header) *header = 1;  // callers may pass null for either
    if (trailer) *trailer = 2;
    return 77;
  }
  const char* GetName() const override { return "recording"; }
  uintptr_t Command(uintptr_t a, uintptr_t b) override { return a + b; }
  uintptr_t ReleaseCommand(uintptr_t value, uintptr_t, uintptr_t) override { return value * 2; }

  int allocs = 0;
  int reallocs = 0;
  int frees = 0;
  bool failNext = false;
};

// A decorator that writes what passes through it into a shared journal and forwards it.
class JournalLink final : public MemoryInterface {
 public:
  JournalLink(const char* name, std::vector<std::string>* journal) : m_name(name), m_journal(journal) {}
  void* Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    Note("Alloc", kind, size);
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0,
                     uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) override {
    Note("AllocAligned", kind, size);
    return MemoryInterface::AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file);
  }
  void Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line, const char* file) override {
    Note("Free", kind, 0);
    lastFreed = block;
    lastOwner = allocator;
    MemoryInterface::Free(kind, block, allocator, line, file);
  }
  void PushTag(const char* name) override {
    m_journal->push_back(std::string(m_name) + ":PushTag:" + (name ? name : "(null)"));
    MemoryInterface::PushTag(name);
  }
  void Marker(const char* name) override {
    m_journal->push_back(std::string(m_name) + ":Marker:" + name);
    MemoryInterface::Marker(name);
  }

  void* lastFreed = nullptr;
  Allocator* lastOwner = nullptr;

 private:
  void Note(const char* op, uint32_t kind, size_t size) {
    std::string entry(m_name);
    entry.append(":").append(op).append(":").append(Tolm::GetAllocKindName(kind));
    if (size) entry.append(":").append(std::to_string(size));
    m_journal->push_back(std::move(entry));
  }
  const char* m_name;
  std::vector<std::string>* m_journal;
};

// Every test here runs with the runtime up, so allocators can register and the helpers have a chain.
class MemoryInterfaceTest : public RuntimeFixture {
 protected:
  MemoryInterface* Head() { return Tolm::GetMemoryInterface(); }
};

TEST(MemoryInterfaceKinds, NamesOfTheEightKinds) {
  const char* expected[] = {"???", "Alloc", "New", "New[]", "Free", "Delete", "Delete[]", "???"};
  for (uint32_t kind = 0; kind < 8; ++kind) EXPECT_STREQ(Tolm::GetAllocKindName(kind), expected[kind]);
  EXPECT_STREQ(Tolm::GetAllocKindName(8), "???");
  EXPECT_EQ(Tolm::kFreeDelete, Tolm::kAllocNew + Tolm::kReleaseKindOffset);
}

TEST_F(MemoryInterfaceTest, AllocThenFreeLeavesTheLiveCountAndReachesTheAllocator) {
  RecordingAllocator allocator;
  ASSERT_TRUE(allocator.IsRegistered());
  void* a = Head()->Alloc(Tolm::kAllocRaw, 40, &allocator);
  void* b = Head()->AllocAligned(Tolm::kAllocRaw, 40, 64, &allocator);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  EXPECT_EQ(allocator.GetLiveCount(), 2u);
  Head()->Free(Tolm::kFreeRaw, a, &allocator);
  Head()->Free(Tolm::kFreeRaw, b, &allocator);
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
  EXPECT_EQ(allocator.allocs, 2);
  EXPECT_EQ(allocator.frees, 2);
}

TEST_F(MemoryInterfaceTest, FailedAllocationIsNotCountedLive) {
  RecordingAllocator allocator;
  allocator.failNext = true;
  EXPECT_EQ(Head()->Alloc(Tolm::kAllocRaw, 40, &allocator), nullptr);
  EXPECT_EQ(Head()->AllocAligned(Tolm::kAllocRaw, 40, 16, &allocator), nullptr);
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
}

TEST_F(MemoryInterfaceTest, ReallocationIsLeftToTheAllocatorToCount) {
  RecordingAllocator allocator;
  void* block = Head()->Realloc(nullptr, 24, &allocator);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
  block = Head()->ReallocAligned(block, 48, 16, &allocator);
  EXPECT_EQ(Head()->Realloc(block, 0, &allocator), nullptr);
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
  EXPECT_EQ(allocator.reallocs, 3);

  // The fixed-size allocators count a reallocation from null and one to size 0 themselves.
  Tolm::FixedSizeAllocator cells(32, 16, Tolm::GetSystemPageSource());
  void* cell = Head()->Realloc(nullptr, 20, &cells);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cells.GetLiveCount(), 1u);
  EXPECT_EQ(Head()->Realloc(cell, 0, &cells), nullptr);
  EXPECT_EQ(cells.GetLiveCount(), 0u);

  // The DL heaps do not.
  Allocator* heap = Tolm::GetMainHeap();
  const uint32_t before = heap->GetLiveCount();
  void* chunk = Head()->Realloc(nullptr, 20, heap);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(heap->GetLiveCount(), before);
  EXPECT_EQ(Head()->Realloc(chunk, 0, heap), nullptr);
  EXPECT_EQ(heap->GetLiveCount(), before);
}

TEST_F(MemoryInterfaceTest, RawHelpersDefaultToTheMainHeapAndFindTheOwnerOnRelease) {
  Allocator* heap = Tolm::GetMainHeap();
  ASSERT_NE(heap, nullptr);
  const uint32_t before = heap->GetLiveCount();  // what start-up keeps there
  void* block = Tolm::MemAlloc(100);
  void* aligned = Tolm::MemAllocAligned(100, 256);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
  EXPECT_EQ(Tolm::FindBlockOwner(block), heap);
  EXPECT_EQ(Tolm::FindBlockOwner(aligned), heap);
  EXPECT_EQ(heap->GetLiveCount(), before + 2);
  block = Tolm::MemRealloc(block, 5000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap->GetLiveCount(), before + 2);
  Tolm::MemFree(block);
  Tolm::MemFree(aligned);
  EXPECT_EQ(heap->GetLiveCount(), before);
}

TEST_F(MemoryInterfaceTest, QueriesAndCommandsReachTheAllocator) {
  RecordingAllocator allocator;
  size_t header = 9, trailer = 9;
  int dummy;
  EXPECT_EQ(Head()->GetSize(&dummy, &allocator, &header, &trailer), 77u);
  EXPECT_EQ(header, 1u);
  EXPECT_EQ(trailer, 2u);
  EXPECT_EQ(Head()->AllocatorCommand(&allocator, 3, 4), 7u);
  EXPECT_EQ(Head()->AllocatorRelease(21, &allocator, 0, 0), 42u);
  EXPECT_EQ(Head()->GetExtraSize(16), 0u);
  EXPECT_EQ(Head()->GetHeaderSize(16), 0u);
  EXPECT_EQ(Head()->GetUnusedTail(&dummy), 0u);
  EXPECT_EQ(Head()->GetSerial(&dummy), 0u);
}

TEST_F(MemoryInterfaceTest, TagsAndMarkersAreAcceptedAndChangeNothing) {
  RecordingAllocator allocator;
  Head()->PushTag(nullptr);
  Head()->PushTag("CrowdHerderUpdate");
  Head()->PopTag();
  Head()->PopTag();
  Head()->Marker("point");
  EXPECT_EQ(allocator.allocs + allocator.frees + allocator.reallocs, 0);
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
}

TEST_F(MemoryInterfaceTest, AllocatorDestroyedOnlyMarksItClosed) {
  RecordingAllocator allocator;
  void* block = Head()->Alloc(Tolm::kAllocRaw, 8, &allocator);
  const uint8_t id = allocator.GetId();
  EXPECT_FALSE(allocator.IsClosed());
  Head()->AllocatorDestroyed(&allocator);
  EXPECT_TRUE(allocator.IsClosed());
  EXPECT_EQ(allocator.GetId(), id);
  EXPECT_EQ(allocator.GetLiveCount(), 1u);
  EXPECT_EQ(allocator.GetUsedBytes(), 0u);
  EXPECT_EQ(allocator.frees, 0);
  Head()->Free(Tolm::kFreeRaw, block, &allocator);
}

TEST_F(MemoryInterfaceTest, BadRequestsGetNullWithoutReachingTheAllocator) {
  RecordingAllocator unregistered(false);
  Tolm::ClearLastError();
  EXPECT_EQ(Head()->Alloc(Tolm::kAllocRaw, 8, &unregistered), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  EXPECT_EQ(Head()->Realloc(nullptr, 8, &unregistered), nullptr);
  EXPECT_EQ(unregistered.allocs + unregistered.reallocs, 0);

  Tolm::ClearLastError();
  EXPECT_EQ(Head()->Alloc(Tolm::kAllocRaw, 8, nullptr), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);

  // Size plus alignment that wraps must not reach the allocator as a short request.
  RecordingAllocator allocator;
  Tolm::ClearLastError();
  EXPECT_EQ(Head()->AllocAligned(Tolm::kAllocRaw, SIZE_MAX - 8, 64, &allocator), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_EQ(Head()->ReallocAligned(nullptr, SIZE_MAX - 8, 64, &allocator), nullptr);
  EXPECT_EQ(allocator.allocs + allocator.reallocs, 0);
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
}

TEST_F(MemoryInterfaceTest, AllocatorThePageMapRefusesHandsOutNothing) {
  Tolm::PageMap* map = Tolm::GetPageMap();
  std::vector<std::unique_ptr<Tolm::PageAllocator>> taken;
  for (uint32_t id = 0; id < Tolm::kMaxAllocators; ++id)
    if (!map->GetAllocator(id)) taken.push_back(std::make_unique<Tolm::PageAllocator>(Tolm::GetSystemPageSource()));
  for (auto& allocator : taken) ASSERT_TRUE(allocator->IsRegistered());

  Tolm::ClearLastError();
  Tolm::PageAllocator refused(Tolm::GetSystemPageSource());
  EXPECT_FALSE(refused.IsRegistered());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(Head()->Alloc(Tolm::kAllocRaw, 4096, &refused), nullptr);
  EXPECT_EQ(refused.Alloc(4096), nullptr);
  EXPECT_EQ(refused.AllocAligned(4096, 4096), nullptr);
  EXPECT_EQ(refused.Realloc(nullptr, 4096), nullptr);
  EXPECT_EQ(refused.GetLiveCount(), 0u);
  EXPECT_EQ(refused.GetUsedBytes(), 0u);

  // A freed slot can be taken again.
  taken.pop_back();
  Tolm::PageAllocator late(Tolm::GetSystemPageSource());
  EXPECT_TRUE(late.IsRegistered());
}

// ---- chain management ----

TEST(MemoryInterfaceChain, DecoratorsStackInAttachOrderAndUnlinkFromAnywhere) {
  std::vector<std::string> journal;
  MemoryInterfaceChain chain;
  JournalLink first("first", &journal);
  JournalLink second("second", &journal);
  ASSERT_TRUE(chain.Attach(&first));
  ASSERT_TRUE(chain.Attach(&second));
  EXPECT_EQ(chain.GetHead(), &second);
  EXPECT_EQ(second.GetNext(), &first);
  EXPECT_EQ(first.GetPrev(), &second);
  EXPECT_EQ(first.GetNext(), chain.GetDefault());
  EXPECT_EQ(first.GetOwner(), &chain);

  chain.GetHead()->Marker("m");
  chain.GetHead()->PushTag(nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"second:Marker:m", "first:Marker:m", "second:PushTag:(null)",
                                                "first:PushTag:(null)"}));

  // Unlinking the middle link joins its neighbours.
  journal.clear();
  EXPECT_TRUE(chain.Detach(&first));
  EXPECT_EQ(second.GetNext(), chain.GetDefault());
  EXPECT_EQ(chain.GetDefault()->GetPrev(), &second);
  EXPECT_EQ(first.GetNext(), nullptr);
  EXPECT_EQ(first.GetOwner(), nullptr);
  chain.GetHead()->Marker("m");
  EXPECT_EQ(journal, (std::vector<std::string>{"second:Marker:m"}));

  // Unlinking the head makes its next link the head.
  EXPECT_TRUE(chain.Detach(&second));
  EXPECT_EQ(chain.GetHead(), chain.GetDefault());
  EXPECT_EQ(chain.GetDefault()->GetPrev(), nullptr);
  EXPECT_FALSE(chain.Detach(&second));
}

TEST(MemoryInterfaceChain, AttachRefusesWhatWouldCorruptTheChain) {
  std::vector<std::string> journal;
  MemoryInterfaceChain chain;
  MemoryInterfaceChain other;
  JournalLink link("link", &journal);
  EXPECT_FALSE(chain.Attach(nullptr));
  EXPECT_FALSE(chain.Attach(chain.GetDefault()));
  EXPECT_FALSE(chain.Detach(chain.GetDefault()));
  ASSERT_TRUE(chain.Attach(&link));
  EXPECT_FALSE(chain.Attach(&link));  // already linked: a second attach would make a loop
  EXPECT_FALSE(other.Attach(&link));
  EXPECT_FALSE(other.Detach(&link));
  EXPECT_EQ(chain.GetHead(), &link);
  EXPECT_EQ(other.GetHead(), other.GetDefault());
}

TEST(MemoryInterfaceChain, LinkingRoutineWithoutAChainOnlyWritesTheOwner) {
  std::vector<std::string> journal;
  MemoryInterfaceChain chain;
  JournalLink link("link", &journal);
  Tolm::InterfaceLink::Attach(&link, nullptr);
  EXPECT_EQ(link.GetOwner(), nullptr);
  EXPECT_EQ(link.GetNext(), nullptr);

  // A link that already names its chain keeps it and is then linked in front.
  link.m_owner = &chain;
  Tolm::InterfaceLink::Attach(&link, nullptr);
  EXPECT_EQ(link.GetOwner(), &chain);
  EXPECT_EQ(chain.GetHead(), chain.GetDefault());
  Tolm::InterfaceLink::Attach(&link, &chain);
  EXPECT_EQ(chain.GetHead(), &link);
  EXPECT_EQ(link.GetNext(), chain.GetDefault());
}

TEST(MemoryInterfaceChain, DestroyedLinkUnlinksItselfAndTheChainLetsGoOfTheRest) {
  std::vector<std::string> journal;
  JournalLink survivor("survivor", &journal);
  {
    MemoryInterfaceChain chain;
    {
      JournalLink shortLived("short", &journal);
      chain.Attach(&survivor);
      chain.Attach(&shortLived);
    }
    EXPECT_EQ(chain.GetHead(), &survivor);
    EXPECT_EQ(survivor.GetPrev(), nullptr);
  }
  // The chain's destructor unlinked the survivor, so its own destructor touches no dead chain.
  EXPECT_EQ(survivor.GetOwner(), nullptr);
  EXPECT_EQ(survivor.GetNext(), nullptr);
}

TEST(MemoryInterfaceChain, BaseLinkWithNothingBelowAnswersEmpty) {
  std::vector<std::string> journal;
  JournalLink link("loose", &journal);
  MemoryInterface& loose = link;
  size_t header = 5, trailer = 5;
  EXPECT_EQ(loose.Alloc(Tolm::kAllocRaw, 8, nullptr), nullptr);
  EXPECT_EQ(loose.GetSize(nullptr, nullptr, &header, &trailer), 0u);
  EXPECT_EQ(header, 0u);
  loose.Free(Tolm::kFreeRaw, nullptr, nullptr);
  loose.PopTag();
}

// ---- typed helpers ----

struct Tracked {
  static std::vector<int>* destroyed;
  int value = 0;
  Tracked() = default;
  explicit Tracked(int v) : value(v) {}
  ~Tracked() {
    if (destroyed) destroyed->push_back(value);
  }
};
std::vector<int>* Tracked::destroyed = nullptr;

struct alignas(8) Wide {
  uint64_t word = 0x1122334455667788ull;
};
struct alignas(16) Vec4 {
  float lanes[4] = {1, 2, 3, 4};
};
struct alignas(64) Line {
  char bytes[64] = {};
};

struct Base {
  virtual ~Base() = default;
  int base = 1;
};
struct Other {
  virtual ~Other() = default;
  int other = 2;
};
struct Derived : Base, Other {
  int derived = 3;
};

class MemoryHelpersTest : public MemoryInterfaceTest {
 protected:
  void SetUp() override {
    MemoryInterfaceTest::SetUp();
    heap = std::make_unique<Tolm::PageAllocator>(Tolm::GetSystemPageSource());
    journalLink = std::make_unique<JournalLink>("j", &journal);
    Tolm::GetMemoryInterfaceChain()->Attach(journalLink.get());
  }
  void TearDown() override {
    journalLink.reset();
    heap.reset();
    MemoryInterfaceTest::TearDown();
  }

  std::vector<std::string> journal;
  std::unique_ptr<Tolm::PageAllocator> heap;
  std::unique_ptr<JournalLink> journalLink;
};

TEST_F(MemoryHelpersTest, NewAndDeleteUseObjectKindsAndTheOwnerFromThePageMap) {
  Tracked* object = Tolm::New<Tracked>(heap.get(), 7);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->value, 7);
  EXPECT_EQ(heap->GetLiveCount(), 1u);
  std::vector<int> destroyed;
  Tracked::destroyed = &destroyed;
  Tolm::Delete(object);
  Tracked::destroyed = nullptr;
  EXPECT_EQ(destroyed, std::vector<int>{7});
  EXPECT_EQ(journalLink->lastOwner, heap.get());
  EXPECT_EQ(heap->GetLiveCount(), 0u);
  EXPECT_EQ(journal, (std::vector<std::string>{"j:Alloc:New:" + std::to_string(sizeof(Tracked)), "j:Free:Delete"}));

  Tolm::Delete<Tracked>(nullptr);
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(MemoryHelpersTest, DeleteThroughASecondaryBaseFreesTheBlockStart) {
  Derived* object = Tolm::New<Derived>(heap.get());
  ASSERT_NE(object, nullptr);
  Other* secondary = object;
  ASSERT_NE(static_cast<void*>(secondary), static_cast<void*>(object));
  Tolm::Delete(secondary);
  EXPECT_EQ(journalLink->lastFreed, static_cast<void*>(object));
  EXPECT_EQ(journalLink->lastOwner, heap.get());
  EXPECT_EQ(heap->GetLiveCount(), 0u);
}

template <typename T>
void CheckArrayLayout(Tolm::Allocator* heap, size_t header) {
  const size_t count = 5;
  T* elements = Tolm::NewArray<T>(heap, count);
  ASSERT_NE(elements, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(elements) % alignof(T), 0u);
  EXPECT_EQ(Tolm::ArrayCount(elements), count);
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<char*>(elements) - 4, 4);
  EXPECT_EQ(word, count);
  // The block starts one header before the elements (the page allocator's blocks start a page).
  EXPECT_EQ(reinterpret_cast<uintptr_t>(elements) % 4096, header);
  Tolm::DeleteArray(elements);
}

TEST_F(MemoryHelpersTest, ArrayCountSitsInTheWordBeforeTheFirstElement) {
  CheckArrayLayout<int>(heap.get(), 4);
  CheckArrayLayout<char>(heap.get(), 4);
  CheckArrayLayout<Wide>(heap.get(), 8);
  CheckArrayLayout<Vec4>(heap.get(), 16);
  CheckArrayLayout<Line>(heap.get(), 64);
  EXPECT_EQ(heap->GetLiveCount(), 0u);
  EXPECT_EQ(journal[0], "j:Alloc:New[]:" + std::to_string(5 * sizeof(int) + 4));
  EXPECT_EQ(journal[1], "j:Free:Delete[]");
}

TEST_F(MemoryHelpersTest, DeleteArrayRunsDestructorsLastToFirstAndFreesTheBlockStart) {
  Tracked* elements = Tolm::NewArray<Tracked>(heap.get(), 4);
  ASSERT_NE(elements, nullptr);
  for (int i = 0; i < 4; ++i) elements[i].value = i + 1;
  std::vector<int> destroyed;
  Tracked::destroyed = &destroyed;
  Tolm::DeleteArray(elements);
  Tracked::destroyed = nullptr;
  EXPECT_EQ(destroyed, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(journalLink->lastFreed, reinterpret_cast<char*>(elements) - 4);
  EXPECT_EQ(heap->GetLiveCount(), 0u);
}

TEST_F(MemoryHelpersTest, ArraySizeThatWouldWrapFailsWithoutAllocating) {
  struct Case {
    size_t count;
  };
  const Case cases[] = {{SIZE_MAX / sizeof(Wide)}, {SIZE_MAX / 2}, {size_t(UINT32_MAX) + 1}};
  for (const Case& c : cases) {
    Tolm::ClearLastError();
    EXPECT_EQ(Tolm::NewArray<Wide>(heap.get(), c.count), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  }
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(heap->GetLiveCount(), 0u);
}

TEST_F(MemoryHelpersTest, FreeAndClearReleasesRawBlocksAndClearsThePointer) {
  void* block = Tolm::MemAlloc(100, heap.get());
  ASSERT_NE(block, nullptr);
  Tolm::FreeAndClear(block);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"j:Alloc:Alloc:100", "j:Free:Free"}));
  EXPECT_EQ(journalLink->lastOwner, heap.get());
  Tolm::FreeAndClear(block);  // null: nothing happens
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(MemoryHelpersTest, ReallocMovesBetweenAllocatorsAndKeepsTheContents) {
  Tolm::PageAllocator second(Tolm::GetSystemPageSource());
  char* block = static_cast<char*>(Tolm::MemAlloc(5000, heap.get()));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 5000);
  char* same = static_cast<char*>(Tolm::MemRealloc(block, 6000));
  EXPECT_EQ(same, block);  // still within the same two pages of its own allocator
  char* moved = static_cast<char*>(Tolm::MemRealloc(same, 9000, &second));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(moved), &second);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(moved[i], 0x5A) << i;
  EXPECT_EQ(heap->GetLiveCount(), 0u);
  EXPECT_EQ(second.GetLiveCount(), 1u);
  EXPECT_EQ(Tolm::MemRealloc(moved, 0), nullptr);
  EXPECT_EQ(second.GetLiveCount(), 0u);
}

TEST(MemoryHelpersDown, HelpersWithoutARuntimeFailCleanly) {
  if (Tolm::IsStarted()) GTEST_SKIP() << "runtime started by another test";
  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::MemAlloc(16), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  EXPECT_EQ(Tolm::New<int>(nullptr, 3), nullptr);
  EXPECT_EQ(Tolm::NewArray<int>(nullptr, 3), nullptr);
  int local = 0;
  Tolm::MemFree(nullptr);
  Tolm::MemFree(&local);  // no chain, no owner: refused, not crashed
  EXPECT_EQ(Tolm::GetMemoryInterface(), nullptr);
  EXPECT_EQ(Tolm::GetMainHeap(), nullptr);
}

}  // namespace MemoryInterfaceTestFile
