// Sanitizer builds: blocks of the runtime's heaps handed out through the memory interface are
// fenced by a poisoned guard gap, and the blocks they take back are poisoned.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/heaps/DLHeap272.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageAllocator.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "runtime/tolm/memory/heaps/TCHeap.h"
#include "runtime/tolm/system/System.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HeapPoisonTestFile {

#if defined(__SANITIZE_ADDRESS__)
#define GLS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLS_TEST_ASAN 1
#endif
#endif

struct HeapCase {
  const char* name;
  std::function<std::unique_ptr<Tolm::Allocator>()> make;
};

const HeapCase kHeaps[] = {
    {"DLHeap272", [] { return std::make_unique<Tolm::DLHeap272>(Tolm::GetSystemPageSource()); }},
    {"DLHeap283", [] { return std::make_unique<Tolm::DLHeap283>(); }},
    {"TCHeap", [] { return std::make_unique<Tolm::TCHeap>(); }},
    {"PageAllocator", [] { return std::make_unique<Tolm::PageAllocator>(Tolm::GetSystemPageSource()); }},
    {"FixedSizeAllocator", [] {
       return std::make_unique<Tolm::FixedSizeAllocator>(256, 16, Tolm::GetSystemPageSource());
     }},
};

// Writes through a pointer the compiler cannot see through.
[[maybe_unused]] void Poke(char* at) {
  volatile char* p = at;
  *p = 1;
}

// The memory interface is published while the runtime is up.
class HeapPoison : public ::testing::Test {
 protected:
  void SetUp() override { Tolm::StartUp(); }
  void TearDown() override { Tolm::Shutdown(); }
};
using HeapPoisonDeathTest = HeapPoison;

// Outside sanitizer builds nothing is added: the interface answers the heap's own usable size.
TEST_F(HeapPoison, SizeIsWhatWasAskedForInSanitizerBuilds) {
  for (const HeapCase& c : kHeaps) {
    SCOPED_TRACE(c.name);
    auto heap = c.make();
    char* block = static_cast<char*>(Tolm::MemAlloc(100, heap.get()));
    ASSERT_NE(block, nullptr);
    const size_t size = Tolm::GetMemoryInterface()->GetSize(block, heap.get(), nullptr, nullptr);
#ifdef GLS_SANITIZED
    EXPECT_EQ(size, 100u);
#else
    EXPECT_GE(size, 100u);
#endif
    std::memset(block, 0x5A, 100);
    // Growing keeps the contents and moves the fence; the block stays with its heap.
    char* grown = static_cast<char*>(Tolm::MemRealloc(block, 180));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], 0x5A) << i;
    std::memset(grown + 100, 0x33, 80);
#ifdef GLS_SANITIZED
    EXPECT_EQ(Tolm::GetMemoryInterface()->GetSize(grown, heap.get(), nullptr, nullptr), 180u);
#endif
    char* shrunk = static_cast<char*>(Tolm::MemRealloc(grown, 40));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(shrunk[i], 0x5A) << i;
    Tolm::MemFree(shrunk);
  }
}

#ifdef GLS_TEST_ASAN
TEST_F(HeapPoisonDeathTest, WriteOnePastABlockIsReported) {
  for (const HeapCase& c : kHeaps) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          auto heap = c.make();
          char* block = static_cast<char*>(Tolm::MemAlloc(100, heap.get()));
          Poke(block + 99);  // the last byte asked for is fine
          Poke(block + 100);
        },
        "use-after-poison");
  }
}

TEST_F(HeapPoisonDeathTest, ReallocMovesTheFence) {
  EXPECT_DEATH(
      {
        Tolm::DLHeap272 heap(Tolm::GetSystemPageSource());
        char* block = static_cast<char*>(Tolm::MemAlloc(24, &heap));
        char* grown = static_cast<char*>(Tolm::MemRealloc(block, 200));
        Poke(grown + 199);
        char* shrunk = static_cast<char*>(Tolm::MemRealloc(grown, 50));
        Poke(shrunk + 50);
      },
      "use-after-poison");
}

TEST_F(HeapPoisonDeathTest, UseAfterFreeIsReported) {
  for (const HeapCase& c : kHeaps) {
    SCOPED_TRACE(c.name);
    // A page allocator unmaps a freed block's pages: a later touch faults without any poisoning.
    if (std::string(c.name) == "PageAllocator") continue;
    EXPECT_DEATH(
        {
          auto heap = c.make();
          char* keep = static_cast<char*>(Tolm::MemAlloc(64, heap.get()));  // the heap stays in use
          char* block = static_cast<char*>(Tolm::MemAlloc(64, heap.get()));
          Tolm::MemFree(block);
          Poke(keep);
          Poke(block + 40);
        },
        "use-after-poison");
  }
}
#endif

}  // namespace HeapPoisonTestFile
