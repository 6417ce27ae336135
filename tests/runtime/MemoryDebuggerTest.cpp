#include "runtime/tolm/memory/MemoryDebugger.h"

#include <gtest/gtest.h>

#include "runtime/tolm/memory/Poison.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MemoryDebuggerTestFile {

using Tolm::MemoryDebugger;
using Tolm::MemoryDebugHeader;

// A DL heap that remembers what reached it and answers a chosen lower end to range commands.
class TestHeap final : public Tolm::DLHeap283 {
 public:
  void* Alloc(size_t size) override {
    lastSize = size;
    lastAlignment = 0;
    return DLHeap283::Alloc(size);
  }
  void* AllocAligned(size_t size, size_t alignment) override {
    lastSize = size;
    lastAlignment = alignment;
    return DLHeap283::AllocAligned(size, alignment);
  }
  uintptr_t Command(uintptr_t, uintptr_t) override { return rangeLow; }

  size_t lastSize = 0;
  size_t lastAlignment = 0;
  uintptr_t rangeLow = 0;
};

std::mutex g_outputLock;
std::string g_output;
std::atomic<int> g_breaks{0};

void CollectOutput(void*, uint32_t channel, const char* text) {
  if (channel != Tolm::Debug::kChannelGeneral) return;
  std::lock_guard<std::mutex> lock(g_outputLock);
  g_output += text;
}

void CountBreak() { ++g_breaks; }

std::vector<void*> g_leaked;
void RecordLeak(void* block, const MemoryDebugHeader*) { g_leaked.push_back(block); }

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

MemoryDebugHeader* HeaderOf(void* block) {
  return reinterpret_cast<MemoryDebugHeader*>(static_cast<char*>(block) - Tolm::kMemDebugHeaderSize);
}

bool AllBytes(const void* block, size_t size, uint8_t value) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != value) return false;
  return true;
}

// The runtime up with memory debugging on; a heap of the test's own behind the published chain.
class MemoryDebuggerTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    m_settings = Tolm::g_Settings;
    Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOn;
    Tolm::g_Settings.debugTextToDebugger = Tolm::kSwitchOff;  // reports are read from the collector
    Tolm::g_MemoryDebugSettings = Tolm::MemoryDebugSettings{};
    RuntimeFixture::SetUp();
    Tolm::Debug::ResetOutputsForTesting();
    ASSERT_TRUE(Tolm::Debug::AddOutput(Tolm::Debug::MakeOutput(&CollectOutput, nullptr)));
    g_output.clear();
    g_breaks = 0;
    g_leaked.clear();
    debugger = Tolm::GetMemoryDebugger();
    head = Tolm::GetMemoryInterface();
    ASSERT_NE(debugger, nullptr);
    ASSERT_EQ(head, debugger);
    debugger->SetBreakFunction(&CountBreak);
    // What start-up released waits in the quarantine; the tests count from an empty one.
    debugger->SetQuarantineLimit(0);
    debugger->SetQuarantineLimit(Tolm::g_Settings.memoryDebuggerSize);
    heap = std::make_unique<TestHeap>();
    ASSERT_TRUE(heap->IsRegistered());
  }
  void TearDown() override {
    heap.reset();
    RuntimeFixture::TearDown();
    Tolm::Debug::ResetOutputsForTesting();
    Tolm::g_Settings.memoryDebugMode = m_settings.memoryDebugMode;
    Tolm::g_Settings.memoryDebuggerSize = m_settings.memoryDebuggerSize;
    Tolm::g_Settings.debugTextToDebugger = m_settings.debugTextToDebugger;
    Tolm::g_MemoryDebugSettings = Tolm::MemoryDebugSettings{};
  }

  void* Alloc(size_t size, size_t alignment = 0, uint32_t kind = Tolm::kAllocRaw) {
    return alignment ? head->AllocAligned(kind, size, alignment, heap.get())
                     : head->Alloc(kind, size, heap.get());
  }
  void Free(void* block, uint32_t kind = Tolm::kFreeRaw) { head->Free(kind, block, heap.get()); }
  int32_t Id() const { return heap->GetId(); }
  std::string Output() {
    std::lock_guard<std::mutex> lock(g_outputLock);
    return g_output;
  }
  int Command(std::vector<const char*> words) {
    return debugger->Command(static_cast<uint32_t>(words.size()), words.data());
  }

  MemoryDebugger* debugger = nullptr;
  Tolm::MemoryInterface* head = nullptr;
  std::unique_ptr<TestHeap> heap;

 private:
  Tolm::Settings m_settings;
};

TEST(MemoryDebuggerLayout, HeaderSpaceKeepsTheAlignmentAndRoomForTheHeader) {
  struct Case {
    size_t alignment, space;
  } cases[] = {{1, 48}, {8, 48}, {16, 48}, {32, 64}, {64, 64}, {128, 128}, {4096, 4096}};
  for (const Case& c : cases) {
    EXPECT_EQ(MemoryDebugger::HeaderSpace(c.alignment), c.space) << c.alignment;
    EXPECT_EQ(MemoryDebugger::HeaderSpace(c.alignment) % c.alignment, 0u);
  }
  EXPECT_EQ(offsetof(MemoryDebugHeader, prev), 8u);
  EXPECT_EQ(offsetof(MemoryDebugHeader, size), 24u);
  EXPECT_EQ(offsetof(MemoryDebugHeader, serial), 40u);
  EXPECT_EQ(offsetof(MemoryDebugHeader, checksum), 44u);
}

TEST_F(MemoryDebuggerTest, BlocksAreWrappedAlignedFilledAndSized) {
  struct Case {
    size_t alignment;  // 0: plain Alloc
    size_t space;
    bool alignedInner;
  } cases[] = {{0, 48, false}, {8, 48, false}, {16, 48, false}, {32, 64, true},
               {64, 64, true}, {256, 256, true}, {4096, 4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    const size_t size = 100;
    const uint32_t serial = debugger->GetNextSerial();
    char* block = static_cast<char*>(Alloc(size, c.alignment, Tolm::kAllocNew));
    ASSERT_NE(block, nullptr);
    // Sanitizer builds add the guard gap below the debugger.
    EXPECT_EQ(heap->lastSize, Tolm::Poison::Guarded(size + c.space + 4));
    EXPECT_EQ(heap->lastAlignment, c.alignedInner ? c.alignment : 0u);
    const size_t wanted = c.alignment ? std::max<size_t>(c.alignment, 16) : 16;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % wanted, 0u);

    const MemoryDebugHeader* h = HeaderOf(block);
    EXPECT_EQ(h->signature, Tolm::kMemDebugSignature);
    EXPECT_EQ(h->size, size);
    EXPECT_TRUE(h->IsAllocated());
    EXPECT_EQ(h->Kind(), Tolm::kAllocNew);
    EXPECT_EQ(h->allocatorId, Id());
    EXPECT_EQ(h->serial, serial);
    EXPECT_EQ(debugger->GetSerial(block), serial);
    EXPECT_TRUE(AllBytes(block, size, Tolm::kMemDebugAllocFill));
    const uint8_t trailer[] = {0x6E, 0x45, 0x23, 0xE1};
    EXPECT_EQ(std::memcmp(block + size, trailer, 4), 0);
    EXPECT_EQ(debugger->VerifyBlock(block, Id()), Tolm::kMemDebugValid);

    size_t headerBytes = 0, trailerBytes = 0;
    EXPECT_EQ(head->GetSize(block, heap.get(), &headerBytes, &trailerBytes), size);
    EXPECT_GE(headerBytes, h->Alignment() > 16 ? c.space : 48u);
    EXPECT_GE(trailerBytes, 4u);
    Free(block, Tolm::kFreeDelete);
  }
  EXPECT_EQ(head->GetHeaderSize(16), 48u);
  EXPECT_EQ(head->GetExtraSize(16), 52u);
  EXPECT_EQ(head->GetHeaderSize(64), 64u);
  EXPECT_EQ(head->GetExtraSize(64), 68u);

  // An alignment that is no power of two cannot be honoured.
  Tolm::ClearLastError();
  EXPECT_EQ(Alloc(100, 48), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::BadParameter));
}

TEST_F(MemoryDebuggerTest, HelpersOverTheMainHeapWorkThroughTheDebugger) {
  Tolm::Allocator* main = Tolm::GetMainHeap();
  const uint32_t live = main->GetLiveCount();
  char* block = static_cast<char*>(Tolm::MemAlloc(40));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "forty bytes of text", 20);
  block = static_cast<char*>(Tolm::MemRealloc(block, 4000));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "forty bytes of text");
  EXPECT_EQ(debugger->VerifyBlock(block, main->GetId()), Tolm::kMemDebugValid);
  // Moved to another allocator: the old size comes from the debugger, not from the inner chunk.
  char* moved = static_cast<char*>(Tolm::MemRealloc(block, 5000, heap.get()));
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved, "forty bytes of text");
  Tolm::MemFree(moved);
  int* numbers = Tolm::NewArray<int>(nullptr, 5);
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(Tolm::ArrayCount(numbers), 5u);
  Tolm::DeleteArray(numbers);
  EXPECT_EQ(main->GetLiveCount(), live);
  EXPECT_EQ(Output(), "");
}

TEST_F(MemoryDebuggerTest, OverrunsUnderrunsAndWrongOwnersAreRefusedAndReported) {
  struct Case {
    const char* what;
    ptrdiff_t offset;  // byte written relative to the user pointer
    int expected;
    const char* report;
  } cases[] = {
      {"one past the end", 64, Tolm::kMemDebugBadTrailer, "trailer overwritten"},
      {"last trailer byte", 67, Tolm::kMemDebugBadTrailer, "trailer overwritten"},
      {"one before the start", -1, Tolm::kMemDebugBadHeader, "header damaged or missing"},
      {"size field", -24, Tolm::kMemDebugBadHeader, "header damaged or missing"},
  };
  const uint32_t live = heap->GetLiveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_output.clear();
    char* block = static_cast<char*>(Alloc(64));
    ASSERT_NE(block, nullptr);
    block[c.offset] ^= 0x5A;
    EXPECT_EQ(debugger->VerifyBlock(block, Id()), c.expected);
    Free(block);
    EXPECT_NE(Output().find("release of " + Hex(block) + " refused: " + c.report), std::string::npos) << Output();
    EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Corrupted));
    EXPECT_EQ(heap->GetLiveCount(), live + 1);  // kept allocated
    EXPECT_EQ(debugger->VerifyAllocator(Id()), c.expected);
    block[c.offset] ^= 0x5A;  // mended, it can go
    Free(block);
    EXPECT_EQ(heap->GetLiveCount(), live);
  }

  // Released to an allocator that does not own it.
  TestHeap other;
  void* block = Alloc(32);
  head->Free(Tolm::kFreeRaw, block, &other);
  EXPECT_EQ(debugger->VerifyBlock(block, other.GetId()), Tolm::kMemDebugOtherAllocator);
  EXPECT_EQ(debugger->CountLiveBlocks(Id()), 1u);
  Free(block);
  EXPECT_EQ(debugger->VerifyBlock(nullptr, -1), Tolm::kMemDebugNull);
  EXPECT_EQ(debugger->VerifyBlock(static_cast<char*>(block) + 4, -1), Tolm::kMemDebugMisaligned);
  EXPECT_EQ(g_breaks.load(), 0);
}

TEST_F(MemoryDebuggerTest, DoubleReleasesAreRefusedWithOrWithoutTheQuarantine) {
  // Quarantined: the header says released.
  void* block = Alloc(200);
  Free(block);
  const uint32_t live = heap->GetLiveCount();
  EXPECT_EQ(debugger->VerifyBlock(block, Id()), Tolm::kMemDebugReleased);
  Free(block);
  EXPECT_NE(Output().find("refused: block already released"), std::string::npos);
  EXPECT_EQ(heap->GetLiveCount(), live);
  EXPECT_EQ(debugger->GetQuarantineCount(), 1u);

  // Given back at once: a small block whose chunk the heap reuses, and a block big enough for pages
  // of its own, which go back to the system. Neither second release touches the heap.
  debugger->SetQuarantineLimit(0);
  for (size_t size : {size_t(200), size_t(300000)}) {
    SCOPED_TRACE(size);
    g_output.clear();
    block = Alloc(size);
    ASSERT_NE(block, nullptr);
    Free(block);
    // The big block's pages are gone: its header can no longer be read.
    if (size > 262144) {
      EXPECT_FALSE(Tolm::GetPageMap()->IsOwned(block));
    }
    const uint32_t before = heap->GetLiveCount();
    Free(block);
    EXPECT_NE(Output().find("release of " + Hex(block) + " refused"), std::string::npos);
    EXPECT_EQ(heap->GetLiveCount(), before);
  }
  char message[128];
  EXPECT_TRUE(heap->CheckHeap(message, sizeof message)) << message;
}

TEST_F(MemoryDebuggerTest, QuarantineHoldsReleasedBlocksOldestFirstWithinItsLimits) {
  const uint32_t live = heap->GetLiveCount();
  char* block = static_cast<char*>(Alloc(100));
  Free(block);
  // Released as far as the program goes, but still held, filled and verifiable.
  EXPECT_EQ(heap->GetLiveCount(), live);
  EXPECT_EQ(debugger->GetQuarantineCount(), 1u);
  EXPECT_EQ(debugger->GetQuarantinedBytes(), 100u);
  EXPECT_TRUE(AllBytes(block, 100, Tolm::kMemDebugFreeFill));
  EXPECT_EQ(debugger->CheckFreedBuffer(block, false), 0);

  // Limits: the largest block that may wait, and a limit that trims the oldest first.
  debugger->SetQuarantineLimit(300);
  EXPECT_EQ(debugger->GetQuarantinedBytes(), 100u);
  void* blocks[3];
  for (void*& b : blocks) b = Alloc(100);
  for (void* b : blocks) Free(b);
  EXPECT_EQ(debugger->GetQuarantineCount(), 3u);
  EXPECT_EQ(debugger->GetQuarantinedBytes(), 300u);
  EXPECT_NE(debugger->VerifyBlock(block, -1), Tolm::kMemDebugValid);  // the first went back to the heap

  debugger->SetQuarantineLimit(200000);
  struct Case {
    size_t size;
    bool waits;
  } cases[] = {{102400, true}, {102401, false}};
  for (const Case& c : cases) {
    const uint32_t count = debugger->GetQuarantineCount();
    Free(Alloc(c.size));
    EXPECT_EQ(debugger->GetQuarantineCount(), count + (c.waits ? 1u : 0u)) << c.size;
  }
  debugger->SetQuarantineLimit(0);
  EXPECT_EQ(debugger->GetQuarantineCount(), 0u);
  EXPECT_EQ(debugger->GetQuarantinedBytes(), 0u);
  Free(Alloc(10));
  EXPECT_EQ(debugger->GetQuarantineCount(), 0u);
  EXPECT_EQ(heap->GetLiveCount(), live);
}

TEST_F(MemoryDebuggerTest, WritesIntoQuarantinedBlocksAreFoundAndReported) {
  char* clean = static_cast<char*>(Alloc(64));
  char* written = static_cast<char*>(Alloc(64));
  Free(clean);
  Free(written);
  written[10] = 1;  // use after release

  EXPECT_EQ(debugger->CheckFreedBuffer(clean, true), 0);
  EXPECT_EQ(debugger->CheckFreedBuffer(written, false), -1);
  EXPECT_EQ(g_breaks.load(), 0);
  EXPECT_EQ(Output(), "");

  EXPECT_EQ(debugger->CheckFreedBuffer(written, true), -1);
  EXPECT_EQ(g_breaks.load(), 1);
  const std::string expected = "Memory write on a freed buffer detected at address " + Hex(written + 10) +
                               ". No. " + std::to_string(HeaderOf(written)->serial) +
                               "\nPrevious deleted allocation begin at " + Hex(written) + " of size 64\n";
  EXPECT_EQ(Output().rfind(expected, 0), 0u) << Output();

  g_output.clear();
  EXPECT_EQ(Command({"FreeQ"}), 1);
  EXPECT_NE(Output().find(Hex(written + 10)), std::string::npos);

  // A block that claims to be allocated has no business in the quarantine.
  HeaderOf(clean)->flags |= Tolm::kMemDebugFlagAllocated;
  g_output.clear();
  EXPECT_EQ(debugger->CheckFreedBuffer(clean, true), -1);
  EXPECT_NE(Output().find("Memdebug header should have be deleted!"), std::string::npos);
  HeaderOf(clean)->flags &= static_cast<uint8_t>(~Tolm::kMemDebugFlagAllocated);

  // Leaving the quarantine, a block whose trailer was overwritten stays allocated and counted.
  written[64] = 0;
  g_output.clear();
  debugger->SetQuarantineLimit(0);
  EXPECT_NE(Output().find("damaged in the quarantine; kept allocated"), std::string::npos);
  EXPECT_EQ(debugger->GetQuarantineCount(), 0u);
  EXPECT_EQ(debugger->GetQuarantinedBytes(), 64u);
  EXPECT_EQ(debugger->CheckFreedBuffer(nullptr, true), 0);
}

TEST_F(MemoryDebuggerTest, FailurePatternLetsSomePassThenFailsSome) {
  void* first = Alloc(16);  // the allocator's slot is known once it allocated
  Free(first);
  const std::string id = std::to_string(Id());
  ASSERT_EQ(Command({"AllocFail", id.c_str(), "2", "3"}), 0);
  std::vector<bool> served;
  std::vector<void*> blocks;
  const uint32_t serial = debugger->GetNextSerial();
  for (int i = 0; i < 7; ++i) {
    Tolm::ClearLastError();
    void* block = Alloc(16);
    served.push_back(block != nullptr);
    if (block) {
      blocks.push_back(block);
    } else {
      EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::OutOfMemory));
    }
  }
  EXPECT_EQ(served, (std::vector<bool>{true, true, false, false, false, true, true}));
  EXPECT_EQ(debugger->GetNextSerial(), serial + 4);  // failures take no serial
  // Another allocator is not affected; a reallocation is an allocation.
  void* main = Tolm::MemAlloc(16);
  EXPECT_NE(main, nullptr);
  Tolm::MemFree(main);
  ASSERT_TRUE(debugger->SetFailurePattern(Id(), 0, 1));
  EXPECT_EQ(head->Realloc(blocks[0], 100, heap.get()), nullptr);
  EXPECT_EQ(debugger->VerifyBlock(blocks[0], Id()), Tolm::kMemDebugValid);  // the old block stays
  for (void* block : blocks) Free(block);

  // Ids of no allocator are ignored.
  EXPECT_EQ(Command({"AllocFail", "126", "0", "5"}), 0);
  EXPECT_EQ(Command({"AllocFail", "500", "0", "5"}), 0);
  EXPECT_FALSE(debugger->SetFailurePattern(127, 0, 1));
}

TEST_F(MemoryDebuggerTest, LiveBlocksAreReportedWhenTheirAllocatorGoes) {
  debugger->SetLeakHook(&RecordLeak);
  void* old = Alloc(10);
  void* kept = Alloc(20, 64);
  void* freed = Alloc(30);
  void* quarantined = Alloc(40);
  Free(freed);
  Free(quarantined);
  debugger->SetLeakThreshold(HeaderOf(kept)->serial);  // older blocks are not leaks
  EXPECT_EQ(debugger->ReportLeaks(Id(), false), 1u);
  EXPECT_EQ(Command({"TestLeak"}), 1);
  EXPECT_EQ(debugger->CountLiveBlocks(Id()), 2u);
  const uint32_t quarantinedBefore = debugger->GetQuarantineCount();
  g_leaked.clear();
  g_output.clear();

  const int32_t id = Id();
  heap.reset();
  EXPECT_EQ(g_leaked, std::vector<void*>{kept});
  EXPECT_NE(Output().find("Memory leak: No. " + std::to_string(debugger->GetLeakThreshold()) + ", 20 bytes at " +
                          Hex(kept)),
            std::string::npos)
      << Output();
  EXPECT_EQ(Output().find(Hex(old)), std::string::npos);
  EXPECT_EQ(debugger->CountLiveBlocks(id), 0u);
  EXPECT_EQ(debugger->GetQuarantineCount(), quarantinedBefore - 2);
  EXPECT_EQ(Command({"TestLeak", std::to_string(id).c_str()}), 0);
}

TEST_F(MemoryDebuggerTest, SerialsReallocationAndUnusedTails) {
  char* block = static_cast<char*>(Alloc(64));
  const uint32_t serial = debugger->GetSerial(block);
  EXPECT_EQ(debugger->GetNextSerial(), serial + 1);

  // The unused tail: bytes at the end still holding the fill.
  EXPECT_EQ(head->GetUnusedTail(block), 64u);
  std::memset(block, 0, 10);
  EXPECT_EQ(head->GetUnusedTail(block), 54u);
  block[63] = 0;
  EXPECT_EQ(head->GetUnusedTail(block), 0u);
  std::memset(block, 'x', 64);

  // Reallocation copies the smaller size; the serial follows the serial mode.
  struct Case {
    uint32_t mode;
    size_t size;
    bool newSerial;
  } cases[] = {{2, 128, true}, {1, 32, false}, {2, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Tolm::g_MemoryDebugSettings.reallocSerialMode = c.mode;
    const uint32_t oldSerial = debugger->GetSerial(block);
    const size_t oldSize = HeaderOf(block)->size;
    char* moved = static_cast<char*>(head->Realloc(block, c.size, heap.get()));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, block);
    EXPECT_EQ(debugger->GetSerial(moved), c.newSerial ? debugger->GetNextSerial() - 1 : oldSerial);
    const size_t copied = std::min(oldSize, c.size);
    EXPECT_TRUE(AllBytes(moved, copied, 'x'));
    EXPECT_TRUE(AllBytes(moved + copied, c.size - copied, Tolm::kMemDebugAllocFill));
    EXPECT_EQ(debugger->VerifyBlock(block, Id()), Tolm::kMemDebugReleased);
    block = moved;
  }
  EXPECT_EQ(head->Realloc(block, 0, heap.get()), nullptr);
  EXPECT_EQ(debugger->CountLiveBlocks(Id()), 0u);
  EXPECT_EQ(head->Realloc(block, 10, heap.get()), nullptr);  // released: refused
  char* fresh = static_cast<char*>(head->ReallocAligned(nullptr, 10, 128, heap.get()));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 128, 0u);

  // Queries on something that is not a live debug block answer 0.
  int local[16] = {};
  EXPECT_EQ(head->GetSerial(&local[12]), 0u);
  EXPECT_EQ(head->GetUnusedTail(&local[12]), 0u);
  EXPECT_EQ(head->GetSerial(block), 0u);

  debugger->SetLineInSerial(true);
  void* lined = head->Alloc(Tolm::kAllocRaw, 8, heap.get(), 0, 0, 0, 321, "file.cpp");
  EXPECT_EQ(debugger->GetSerial(lined), 321u);
  EXPECT_STREQ(HeaderOf(lined)->file, "file.cpp");
  Free(lined);
  Free(fresh);
}

TEST_F(MemoryDebuggerTest, BreakSettingsStopOnlyWhereTheyPoint) {
  struct Case {
    const char* what;
    Tolm::MemoryDebugSettings settings;  // serials relative to the next one; address 1 = the block's
    int breaks;
  } cases[] = {
      {"all off", {2, 0, 0, 0, 0}, 0},
      {"serial", {2, 1, 0, 0, 0}, 2},  // at its allocation and at its release
      {"range", {2, 0, 1, 3, 0}, 3},
      {"empty range", {2, 0, 2, 2, 0}, 0},
      {"address", {2, 0, 0, 0, 1}, 10},  // each of the five comes back at the same address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    debugger->SetQuarantineLimit(0);  // released chunks are reused, so addresses repeat
    void* probe = Alloc(48);
    Free(probe);
    g_breaks = 0;
    const uint32_t base = debugger->GetNextSerial();
    Tolm::MemoryDebugSettings s = c.settings;
    if (s.breakOnSerial) s.breakOnSerial += base;
    if (s.breakRangeFirst) s.breakRangeFirst += base;
    if (s.breakRangeLast) s.breakRangeLast += base;
    if (s.breakOnAddress) s.breakOnAddress = reinterpret_cast<uintptr_t>(probe);
    Tolm::g_MemoryDebugSettings = s;
    for (int i = 0; i < 5; ++i) Free(Alloc(48));
    Tolm::g_MemoryDebugSettings = Tolm::MemoryDebugSettings{};
    EXPECT_EQ(g_breaks.load(), c.breaks);
  }
}

TEST_F(MemoryDebuggerTest, RangeReleaseFreesTrackedBlocksBetweenTheEnds) {
  char* blocks[4];
  for (char*& b : blocks) b = static_cast<char*>(Alloc(64, 0, Tolm::kAllocNew));
  std::vector<char*> sorted(std::begin(blocks), std::end(blocks));
  std::sort(sorted.begin(), sorted.end());
  const uint32_t quarantined = debugger->GetQuarantineCount();
  const uint32_t live = heap->GetLiveCount();

  // From the second block up to (not including) the fourth, the ends given either way round.
  heap->rangeLow = reinterpret_cast<uintptr_t>(sorted[3]);
  head->AllocatorRelease(reinterpret_cast<uintptr_t>(sorted[1]), heap.get(), 0, 0);
  EXPECT_EQ(debugger->CountLiveBlocks(Id()), 2u);
  EXPECT_EQ(debugger->VerifyBlock(sorted[0], Id()), Tolm::kMemDebugValid);
  EXPECT_NE(debugger->VerifyBlock(sorted[1], Id()), Tolm::kMemDebugValid);
  EXPECT_NE(debugger->VerifyBlock(sorted[2], Id()), Tolm::kMemDebugValid);
  EXPECT_EQ(debugger->VerifyBlock(sorted[3], Id()), Tolm::kMemDebugValid);
  EXPECT_EQ(debugger->GetQuarantineCount(), quarantined);  // straight back, no quarantine
  EXPECT_EQ(heap->GetLiveCount(), live - 2);

  // A damaged block in the range stays.
  sorted[0][64] = 0;
  heap->rangeLow = 0;
  head->AllocatorRelease(UINTPTR_MAX, heap.get(), 0, 0);
  EXPECT_EQ(debugger->CountLiveBlocks(Id()), 1u);
  sorted[0][64] = 0x6E;
  Free(sorted[0], Tolm::kFreeDelete);
}

TEST_F(MemoryDebuggerTest, ConsoleCommandsParseAndRefuseClearly) {
  struct Case {
    std::vector<const char*> words;
    int result;
  } cases[] = {
      {{}, -1},
      {{"Nope"}, -2},
      {{"10"}, -2},
      {{"0"}, -2},
      {{"SetLeak"}, -3},
      {{"SetLeak", "1", "2"}, -3},
      {{"SetLeak", "x1"}, -3},
      {{"SetLeak", "0x"}, -3},
      {{"SetLeak", "99999999999"}, -3},
      {{"AllocFail", "1", "2"}, -3},
      {{"list"}, 0},
      {{"1"}, 0},
      {{"setleak", "  0x10"}, 0},
      {{"FREEQSIZE", "4096"}, 0},
      {{"Verify"}, 0},
      {{"Verify", "200"}, 0},
  };
  for (const Case& c : cases) {
    g_output.clear();
    const int result = Command(c.words);
    EXPECT_EQ(result, c.result) << (c.words.empty() ? "(none)" : c.words[0]);
    const bool usage =
        Output().find("7. AllocFail <id> <no> <cnt> - Setup allocation failure pattern") != std::string::npos;
    EXPECT_EQ(usage, result < 0);
  }
  EXPECT_EQ(debugger->GetLeakThreshold(), 16u);
  EXPECT_EQ(debugger->GetQuarantineLimit(), 4096u);

  // View and Dump show a block, and nothing at an address no allocator holds.
  char* block = static_cast<char*>(Alloc(40));
  std::memcpy(block, "visible", 7);
  const std::string address = Hex(block);
  g_output.clear();
  EXPECT_EQ(Command({"View", address.c_str()}), 0);
  EXPECT_NE(Output().find("Block " + address + ": No. "), std::string::npos) << Output();
  EXPECT_NE(Output().find("40 bytes, allocated, Alloc"), std::string::npos) << Output();
  g_output.clear();
  EXPECT_EQ(Command({"Dump", address.c_str()}), 0);
  EXPECT_NE(Output().find("visible"), std::string::npos) << Output();
  g_output.clear();
  EXPECT_EQ(Command({"View", "0x10"}), 0);
  EXPECT_NE(Output().find("No memory debugger block at 0x00000010"), std::string::npos) << Output();

  // Verify with an allocator id finds a damaged block.
  block[40] = 0;
  const std::string id = std::to_string(Id());
  EXPECT_EQ(Command({"Verify", id.c_str()}), 1);
  EXPECT_EQ(Command({"4"}), 1);  // all allocators: one with a bad block
  block[40] = 0x6E;
  EXPECT_EQ(Command({"Verify", id.c_str()}), 0);
  Free(block);
}

TEST_F(MemoryDebuggerTest, VisitorSeesEveryLiveBlockAndCanStop) {
  void* blocks[3];
  for (void*& b : blocks) b = Alloc(24);
  struct Seen {
    int32_t id;
    size_t limit;
    std::vector<void*> blocks;
  } seen{Id(), 100, {}};
  auto visit = [](void* context, const MemoryDebugHeader* h, void* block, size_t size) {
    auto* s = static_cast<Seen*>(context);
    if (h->allocatorId == s->id) {
      EXPECT_EQ(size, 24u);
      s->blocks.push_back(block);
    }
    return s->blocks.size() < s->limit;
  };
  EXPECT_TRUE(debugger->VisitLiveBlocks(visit, &seen));
  EXPECT_EQ(seen.blocks, std::vector<void*>(std::begin(blocks), std::end(blocks)));
  seen = Seen{Id(), 1, {}};
  EXPECT_FALSE(debugger->VisitLiveBlocks(visit, &seen));
  EXPECT_EQ(seen.blocks.size(), 1u);
  for (void* b : blocks) Free(b);
}

TEST_F(MemoryDebuggerTest, ConcurrentTrafficKeepsTheListsWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* held[8] = {};
      for (int i = 0; i < kRounds; ++i) {
        void*& slot = held[(i * 7 + t) % 8];
        if (slot) {
          Free(slot);
          slot = nullptr;
        } else if (!(slot = Alloc(16 + (i % 200)))) {
          ++failures;
        }
      }
      for (void* b : held)
        if (b) Free(b);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(debugger->CountLiveBlocks(Id()), 0u);
  EXPECT_EQ(debugger->VerifyAll(), 0u);
  EXPECT_EQ(Output(), "");
}

TEST(MemoryDebuggerSystem, LinkedInFrontOfTheChainOnlyWhenDebuggingIsOn) {
  const uint32_t mode = Tolm::g_Settings.memoryDebugMode;
  for (uint32_t setting : {Tolm::kSwitchOff, Tolm::kSwitchOn}) {
    Tolm::g_Settings.memoryDebugMode = setting;
    Tolm::StartUp();
    MemoryDebugger* debugger = Tolm::GetMemoryDebugger();
    ASSERT_NE(debugger, nullptr);
    EXPECT_EQ(debugger->IsOn(), setting == Tolm::kSwitchOn);
    EXPECT_EQ(Tolm::GetMemoryInterfaceChain()->Contains(debugger), setting == Tolm::kSwitchOn);
    EXPECT_EQ(debugger->GetQuarantineLimit(), Tolm::g_Settings.memoryDebuggerSize);
    void* block = Tolm::MemAlloc(32);
    EXPECT_EQ(Tolm::GetMemoryInterface()->GetSerial(block) != 0 || debugger->GetNextSerial() != 0,
              setting == Tolm::kSwitchOn);
    Tolm::MemFree(block);
    Tolm::Shutdown();
    EXPECT_EQ(Tolm::GetMemoryDebugger(), nullptr);
  }
  Tolm::g_Settings.memoryDebugMode = mode;
}

}  // namespace MemoryDebuggerTestFile
