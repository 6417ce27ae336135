#include "engine/memory/FreeMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/RecordingMessageBoxHost.h"
#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/containers/SparseHash.h"

namespace {

// Selection only compares allocator identities; these never serve a request.
class StubAllocator final : public Tolm::Allocator {
 public:
  StubAllocator() : Tolm::Allocator(nullptr) {}
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "stub"; }
};

uint32_t NaturalAlignment(uint32_t size) { return size % 16 == 0 ? 16 : size % 8 == 0 ? 8 : 4; }

class FreeMemorySelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t size = 4; size <= 64; size += 4) {
      pools.push_back(std::make_unique<StubAllocator>());
      ASSERT_TRUE(FreeMemory::RegisterSmallPool(pools.back().get(), size, NaturalAlignment(size)));
    }
    FreeMemory::DefaultPool = &defaultPool;
    FreeMemory::Pool2 = &pool2;
    FreeMemory::Pool3 = &pool3;
    FreeMemory::ExclusivePool = &exclusive;
    FreeMemory::PageAllocator = &pages;
    FreeMemory::PageAllocatorBypass = false;
  }
  void TearDown() override {
    FreeMemory::ClearSmallPools();
    FreeMemory::DefaultPool = FreeMemory::Pool2 = FreeMemory::Pool3 = nullptr;
    FreeMemory::ExclusivePool = FreeMemory::PageAllocator = nullptr;
    FreeMemory::PageAllocatorBypass = false;
  }
  Tolm::Allocator* Pool(uint32_t cellSize) { return pools[cellSize / 4 - 1].get(); }

  std::vector<std::unique_ptr<StubAllocator>> pools;
  StubAllocator defaultPool, pool2, pool3, exclusive, pages;
};

TEST_F(FreeMemorySelectTest, SmallRequestsGoToThePoolOfTheRoundedSize) {
  struct Case {
    size_t size;
    int32_t alignment;
    uint32_t cell;  // 0: no pool (none big or aligned enough), the default pool itself
  };
  const Case cases[] = {
      {8, 4, 8},   {12, 8, 16}, {20, 16, 32}, {65, 4, 0}, {1, 4, 4},    {64, 16, 64},
      {24, -1, 24}, {36, -1, 36}, {48, -1, 48}, {60, 32, 0}, {4, 64, 0},  {8, 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
    Tolm::Allocator* expected = c.cell ? Pool(c.cell) : &defaultPool;
    EXPECT_EQ(FreeMemory::SelectAllocator(c.size, c.alignment, &defaultPool), expected);
  }
}

TEST_F(FreeMemorySelectTest, SpecialPoolsNeverUseSmallBlockPools) {
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &pool2), &pool2);
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &exclusive), &exclusive);
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &pool3), Pool(8));
}

TEST_F(FreeMemorySelectTest, NearlyFullLastPageGoesToThePageAllocator) {
  struct Case {
    size_t size;
    Tolm::Allocator* pool;
    bool pages;
  };
  const Case cases[] = {
      {4096, &defaultPool, true},  {8192, &defaultPool, true}, {4000, &defaultPool, true},
      {3000, &defaultPool, false}, {8292, &defaultPool, false}, {4000, &pool3, false},
      {4060, &pool3, true},        {100, &defaultPool, false},  {4096, &pool2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    EXPECT_EQ(FreeMemory::SelectAllocator(c.size, -1, c.pool), c.pages ? &pages : c.pool);
  }
}

TEST_F(FreeMemorySelectTest, BypassOrMissingPageAllocatorKeepsThePool) {
  FreeMemory::PageAllocatorBypass = true;
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, &defaultPool), &defaultPool);
  FreeMemory::PageAllocatorBypass = false;
  FreeMemory::PageAllocator = nullptr;
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, &defaultPool), &defaultPool);
}

TEST_F(FreeMemorySelectTest, AlignmentBeyondAPageStaysWithThePool) {
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, 4096, &defaultPool), &pages);
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, 8192, &defaultPool), &defaultPool);
}

TEST_F(FreeMemorySelectTest, PoolWithTooSmallAnAlignmentIsNotReturned) {
  StubAllocator loose;
  ASSERT_TRUE(FreeMemory::RegisterSmallPool(&loose, 16, 4));
  EXPECT_EQ(FreeMemory::FindPool(16, 4), &loose);
  EXPECT_EQ(FreeMemory::FindPool(16, 16), nullptr);
  EXPECT_EQ(FreeMemory::SelectAllocator(16, 16, &defaultPool), &defaultPool);

  FreeMemory::UnregisterSmallPool(&loose);
  EXPECT_EQ(FreeMemory::FindPool(16, 4), nullptr);
  EXPECT_EQ(FreeMemory::SelectAllocator(16, 4, &defaultPool), &defaultPool);
}

TEST_F(FreeMemorySelectTest, RegistrationRejectsUnusableCells) {
  StubAllocator extra;
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 0, 4));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 6, 4));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 68, 4));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 16, 12));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(nullptr, 16, 16));
  EXPECT_EQ(FreeMemory::GetSmallPool(3).allocator, Pool(16));
}

TEST(FreeMemorySelect, WithoutPoolsOrPagesTheGivenPoolIsReturned) {
  StubAllocator heap;
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &heap), &heap);
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, &heap), &heap);
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, nullptr), nullptr);
}

}  // namespace

namespace {

// Records which requests reach the memory interface and with what source tag and line.
class TagRecorder final : public Tolm::MemoryInterface {
 public:
  struct Request {
    char what;  // 'a' alloc, 'r' realloc, 'f' free
    Tolm::Allocator* allocator;
    std::string file;
    uint16_t line;
  };
  TagRecorder() { Tolm::GetMemoryInterfaceChain()->Attach(this); }
  ~TagRecorder() override { Tolm::GetMemoryInterfaceChain()->Detach(this); }
  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    Note('a', allocator, file, line);
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void* Realloc(void* block, size_t size, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    Note('r', allocator, file, line);
    return MemoryInterface::Realloc(block, size, allocator, line, file);
  }
  void Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    Note('f', allocator, file, line);
    MemoryInterface::Free(kind, block, allocator, line, file);
  }
  std::vector<Request> requests;

 private:
  void Note(char what, Tolm::Allocator* allocator, const char* file, uint16_t line) {
    if (std::this_thread::get_id() == m_thread) requests.push_back({what, allocator, file ? file : "", line});
  }
  std::thread::id m_thread = std::this_thread::get_id();
};

class FreeMemoryReallocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(heapA.IsRegistered());
    ASSERT_TRUE(heapB.IsRegistered());
  }
  Tolm::DLHeap283 heapA, heapB;
};

TEST_F(FreeMemoryReallocTest, ResizesInPlaceWithTheOwnerOrMovesToTheNamedAllocator) {
  TagRecorder recorder;
  auto* block = static_cast<uint8_t*>(FreeMemory::Realloc(&heapA, nullptr, 16, "here", 7));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(block), &heapA);
  for (uint8_t i = 0; i < 16; ++i) block[i] = i;

  block = static_cast<uint8_t*>(FreeMemory::Realloc(&heapA, block, 4000, "here", 8));  // the owner resizes
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heapA.GetLiveCount(), 1u);
  EXPECT_EQ(block[15], 15);

  block = static_cast<uint8_t*>(FreeMemory::Realloc(&heapB, block, 8, "there", 9));  // moved, 8 bytes copied
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(block), &heapB);
  EXPECT_EQ(heapA.GetLiveCount(), 0u);
  EXPECT_EQ(block[7], 7);

  ASSERT_EQ(recorder.requests.size(), 4u);
  const std::string expected[] = {"a:here:7", "r:here:8", "a:there:9", "f:there:9"};
  Tolm::Allocator* allocators[] = {&heapA, &heapA, &heapB, &heapA};
  for (size_t i = 0; i < 4; ++i) {
    const auto& r = recorder.requests[i];
    EXPECT_EQ(std::string(1, r.what) + ":" + r.file + ":" + std::to_string(r.line), expected[i]);
    EXPECT_EQ(r.allocator, allocators[i]) << i;
  }
  Tolm::MemFree(block);
}

TEST_F(FreeMemoryReallocTest, ABlockWithoutOwnerIsRefusedAndLeftAlone) {
  uint64_t outside[4] = {1, 2, 3, 4};
  Tolm::ClearLastError();
  EXPECT_EQ(FreeMemory::Realloc(&heapA, outside, 64, "x", 1), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
  EXPECT_EQ(outside[3], 4u);
  EXPECT_EQ(heapA.GetLiveCount(), 0u);
}

// The id tables of plain words grow through the free-memory reallocation, tagged with their source.
TEST_F(FreeMemoryReallocTest, SparseTablesOfWordsResizeThroughIt) {
  const auto previous = SparseStorageHooks::SetReallocator(&FreeMemory::Realloc);
  {
    TagRecorder recorder;
    SparseIdSet set;
    for (uint32_t key = 1; key <= 3; ++key) set.insert(key);  // one group
    std::string tagged;
    for (const auto& r : recorder.requests)
      if (r.file == "system/containers/sparsehash" && r.line == 54) tagged += r.what;
    EXPECT_EQ(tagged, "arr");  // the first entry's allocation, then the block resized by its owner
    EXPECT_TRUE(set.contains(3));
  }
  SparseStorageHooks::SetReallocator(previous);
}

}  // namespace

namespace {

// Builds the real pools and heaps for one test and takes them down again.
class FreeMemoryStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDebugMode = Tolm::g_Settings.memoryDebugMode;
    Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
  }
  void TearDown() override {
    FreeMemory::Shutdown();
    Tolm::g_Settings.memoryDebugMode = savedDebugMode;
  }
  uint32_t savedDebugMode = 0;
};

TEST_F(FreeMemoryStartUpTest, InitializeBuildsEveryAllocatorOnceAndShutdownNullsThem) {
  struct Mode {
    uint32_t mode;
    const char* version;  // of the default heap; null: the runtime's main heap itself
  };
  const Mode modes[] = {{0, nullptr}, {1, "2.83"}, {5, "2.72"}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    ASSERT_TRUE(FreeMemory::Initialize(m.mode));
    EXPECT_FALSE(FreeMemory::Initialize(m.mode));  // once
    ASSERT_NE(FreeMemory::DefaultHeap, nullptr);
    if (m.version)
      EXPECT_STREQ(FreeMemory::DefaultHeap->GetVersion(), m.version);
    else
      EXPECT_EQ(FreeMemory::DefaultHeap, Tolm::GetMainHeap());
    for (Tolm::Allocator* heap : {FreeMemory::DataHeap, FreeMemory::TightPageHeap, FreeMemory::ObjectHeap,
                                  FreeMemory::ExclusiveHeap, FreeMemory::LoadingHeap, FreeMemory::PageAllocator})
      EXPECT_NE(heap, nullptr);
    EXPECT_FALSE(FreeMemory::PageAllocatorBypass);

    // Each small pool serves its own size with its own alignment, and the block is usable.
    for (uint32_t size = 4; size <= 64; size += 4) {
      Tolm::Allocator* pool = FreeMemory::SelectAllocator(size, -1, FreeMemory::DefaultHeap);
      ASSERT_NE(pool, FreeMemory::DefaultHeap) << size;
      EXPECT_EQ(pool, FreeMemory::GetSmallPool(size / 4 - 1).allocator);
      void* block = Tolm::MemAlloc(size, pool);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % NaturalAlignment(size), 0u) << size;
      std::memset(block, 0xAB, size);
      size_t header = 9, debug = 9, usable = 0;
      EXPECT_EQ(FreeMemory::GetBlockInfo(block, &header, &debug, &usable), pool);
      EXPECT_GE(usable, size);
      Tolm::MemFree(block);
    }
    EXPECT_EQ(FreeMemory::SelectAllocator(4096, -1, FreeMemory::DefaultHeap), FreeMemory::PageAllocator);

    FreeMemory::Shutdown();
    EXPECT_FALSE(FreeMemory::IsInitialized());
    EXPECT_EQ(FreeMemory::DefaultHeap, nullptr);
    EXPECT_EQ(FreeMemory::ObjectHeap, nullptr);
    EXPECT_EQ(FreeMemory::FindPool(8, 4), nullptr);
    EXPECT_EQ(Tolm::GetMainHeap() != nullptr, true);  // the main heap is never destroyed
  }
}

TEST_F(FreeMemoryStartUpTest, MemoryDebuggingKeepsEveryRequestOffThePageAllocator) {
  Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOn;
  ASSERT_TRUE(FreeMemory::Initialize(1));
  for (size_t size : {4096u, 8192u, 4000u})
    EXPECT_EQ(FreeMemory::SelectAllocator(size, -1, FreeMemory::DefaultHeap), FreeMemory::DefaultHeap) << size;
}

TEST_F(FreeMemoryStartUpTest, SmallPoolsKeepTheirEmptiedPages) {
  // A working set that empties pages again and again must not map and unmap them each time.
  ASSERT_TRUE(FreeMemory::Initialize(1));
  auto* pool = static_cast<Tolm::FreePageFixedSizeAllocator*>(
      FreeMemory::SelectAllocator(16, -1, FreeMemory::DefaultHeap));
  ASSERT_EQ(pool, FreeMemory::GetSmallPool(3).allocator);
  std::vector<void*> blocks(pool->GetCellsPerPage() * 3 + 1);
  for (int round = 0; round < 2; ++round) {
    for (void*& block : blocks) ASSERT_NE(block = Tolm::MemAlloc(16, pool), nullptr);
    for (void* block : blocks) Tolm::MemFree(block);
    EXPECT_EQ(pool->GetPageCount(), 4u) << round;
  }
}

TEST_F(FreeMemoryStartUpTest, UserPoolsServeTheirSizeAndGoAtShutdown) {
  EXPECT_EQ(FreeMemory::UserPoolAllocator(24, -1), nullptr);  // no default heap yet
  ASSERT_TRUE(FreeMemory::Initialize(1));
  Tolm::Allocator* pool = FreeMemory::UserPoolAllocator(24, -1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(FreeMemory::UserPoolAllocator(24, 3), nullptr);  // not a power of two
  void* block = Tolm::MemAlloc(24, pool);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
  EXPECT_NE(FreeMemory::SelectAllocator(24, -1, FreeMemory::DefaultHeap), pool);  // not a selector pool
  Tolm::MemFree(block);
}

TEST_F(FreeMemoryStartUpTest, PhasesAreMarkedBetweenBeginAndEnd) {
  ASSERT_TRUE(FreeMemory::Initialize(1));
  EXPECT_FALSE(FreeMemory::IsLoadingPhase());
  FreeMemory::BeginLoadingPhase();
  EXPECT_TRUE(FreeMemory::IsLoadingPhase());
  FreeMemory::BeginExclusivePhase();
  EXPECT_TRUE(FreeMemory::IsExclusivePhase());
  FreeMemory::EndLoadingPhase();
  FreeMemory::EndExclusivePhase();
  EXPECT_FALSE(FreeMemory::IsLoadingPhase());
  EXPECT_FALSE(FreeMemory::IsExclusivePhase());
}

TEST_F(FreeMemoryStartUpTest, ReallocDefaultMovesBetweenThePoolAndTheHeapItSelects) {
  ASSERT_TRUE(FreeMemory::Initialize(1));
  auto* block = static_cast<uint8_t*>(FreeMemory::ReallocDefault(nullptr, 8));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(block), FreeMemory::SelectAllocator(8, -1, FreeMemory::DefaultHeap));
  for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(i + 1);
  block = static_cast<uint8_t*>(FreeMemory::ReallocDefault(block, 200));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(block), FreeMemory::DefaultHeap);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], i + 1);
  block = static_cast<uint8_t*>(FreeMemory::ReallocDefaultAligned(block, 300, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  EXPECT_EQ(block[7], 8);
  Tolm::MemFree(block);
  size_t header = 1, debug = 1, usable = 1;
  EXPECT_EQ(FreeMemory::GetBlockInfo(nullptr, &header, &debug, &usable), nullptr);
  EXPECT_EQ(header + debug + usable, 0u);
}

TEST(FreeMemorySearchTest, SearchesStayInsideTheirRange) {
  alignas(16) uint8_t memory[32] = {};
  const uint32_t marker = 0xCAFEF00Du;
  std::memcpy(memory + 8, &marker, 4);
  std::memcpy(memory + 21, &marker, 4);
  struct Case {
    const char* what;
    size_t offset, length, step;
    const void* expected;
  };
  const Case cases[] = {
      {"first aligned match", 0, 32, 4, memory + 8},
      {"step skips the match", 0, 32, 16, nullptr},
      {"start not a multiple of step", 1, 31, 4, nullptr},
      {"word must lie wholly inside", 0, 11, 4, nullptr},
      {"ends right after the word", 0, 12, 4, memory + 8},
      {"shorter than a word", 0, 3, 1, nullptr},
      {"empty", 0, 0, 4, nullptr},
      {"zero step", 0, 32, 0, nullptr},
      {"byte steps find the unaligned one", 9, 23, 1, memory + 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FreeMemory::FindWord(memory + c.offset, c.length, c.step, marker), c.expected);
  }
  EXPECT_EQ(FreeMemory::FindWordInRange(memory, 32, 0xCA000000u, 0xCAFFFFFFu), memory + 8);
  EXPECT_EQ(FreeMemory::FindWordInRange(memory + 9, 15, 0xCA000000u, 0xCAFFFFFFu), nullptr);
  EXPECT_EQ(FreeMemory::FindWordInRange(memory, 2, 0, 0xFFFFFFFFu), nullptr);

  const uint8_t pattern[] = {0x0D, 0xF0, 0xFE, 0xCA, 0x00};
  EXPECT_EQ(FreeMemory::FindPattern(memory, 32, pattern, 5, 1), memory + 8);
  EXPECT_EQ(FreeMemory::FindPattern(memory + 9, 16, pattern, 5, 1), nullptr);  // the second match runs past
  EXPECT_EQ(FreeMemory::FindPattern(memory + 9, 17, pattern, 5, 1), memory + 21);
  EXPECT_EQ(FreeMemory::FindPattern(memory, 4, pattern, 5, 1), nullptr);
  EXPECT_EQ(FreeMemory::FindPattern(memory + 2, 30, pattern, 5, 4), nullptr);
  EXPECT_EQ(FreeMemory::FindPattern(memory, 32, pattern, 0, 1), nullptr);
}

TEST(SystemMessageBoxTest, KindsPickButtonsAndSuppressionAnswersNo) {
  Platform::RecordingMessageBoxHost host;
  struct Case {
    uint32_t kind;
    Platform::MessageBoxButtons buttons;
    uint32_t answer;
  };
  const Case cases[] = {
      {System::kMessageOk, Platform::MessageBoxButtons::Ok, System::kAnswerOk},
      {System::kMessageOkCancel, Platform::MessageBoxButtons::OkCancel, System::kAnswerOk},
      {System::kMessageYesNo, Platform::MessageBoxButtons::YesNo, System::kAnswerYes},
      {System::kMessageYesNoCancel, Platform::MessageBoxButtons::YesNoCancel, System::kAnswerYes},
      {System::kMessageRetryCancel, Platform::MessageBoxButtons::RetryCancel, System::kAnswerRetry},
      {99, Platform::MessageBoxButtons::Ok, System::kAnswerOk},
  };
  for (const Case& c : cases) EXPECT_EQ(System::ShowMessageBox("text", "caption", c.kind), c.answer) << c.kind;
  ASSERT_EQ(host.shown.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(host.shown[i].buttons, cases[i].buttons) << i;
    EXPECT_TRUE(host.shown[i].warning && host.shown[i].topmost);
  }
  System::ShowExceptionMessage("bad cast");
  ASSERT_EQ(host.shown.size(), std::size(cases) + 1);
  EXPECT_EQ(host.shown.back().caption, "Exception Caught");
  host.SetAnswer(Platform::MessageBoxAnswer::No);
  EXPECT_EQ(System::AskYesNo("again?", "Question"), System::kAnswerNo);

  const size_t before = host.shown.size();
  System::SuppressMessageBoxes();
  EXPECT_TRUE(System::AreMessageBoxesSuppressed());
  EXPECT_EQ(System::ShowMessageBox("t", "c", System::kMessageOk), System::kAnswerNo);
  EXPECT_EQ(System::AskYesNo("t", "c"), System::kAnswerNo);
  System::ShowExceptionMessage("t");
  EXPECT_EQ(host.shown.size(), before);
}

}  // namespace
