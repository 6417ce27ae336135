#include "runtime/tolm/memory/PageAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PageAllocatorTestFile {

class PageAllocatorTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    map = Tolm::GetPageMap();
    pages = std::make_unique<Tolm::PageAllocator>(Tolm::GetSystemPageSource());
    ASSERT_TRUE(pages->IsRegistered());
  }
  void TearDown() override {
    pages.reset();
    RuntimeFixture::TearDown();
  }

  Tolm::PageMap* map = nullptr;
  std::unique_ptr<Tolm::PageAllocator> pages;
};

TEST_F(PageAllocatorTest, BlocksAreWholePageRunsRecordedForTheAllocator) {
  struct Case {
    size_t size;
    size_t run;
  };
  const Case cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {100000, 102400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    for (bool aligned : {false, true}) {
      char* block = static_cast<char*>(aligned ? pages->AllocAligned(c.size, 4096) : pages->Alloc(c.size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
      EXPECT_EQ(pages->GetUsedBytes(), c.run);
      size_t header = 1, trailer = 1;
      EXPECT_EQ(pages->GetSize(block, &header, &trailer), c.run);
      EXPECT_EQ(header + trailer, 0u);
      EXPECT_EQ(map->FindOwner(block), pages.get());
      EXPECT_EQ(map->FindOwner(block + c.run - 1), pages.get());
      std::memset(block, 0xAB, c.run);  // every byte of the run is usable
      pages->Free(block);
      EXPECT_EQ(pages->GetUsedBytes(), 0u);
      EXPECT_NE(map->FindOwner(block), pages.get());
    }
  }
}

TEST_F(PageAllocatorTest, BadRequestsAreRefused) {
  Tolm::ClearLastError();
  EXPECT_EQ(pages->Alloc(0), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(pages->Alloc(SIZE_MAX - 10), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);

  // Freeing from inside a run would tear the run apart: refused, the run stays whole.
  char* block = static_cast<char*>(pages->Alloc(3 * 4096));
  ASSERT_NE(block, nullptr);
  Tolm::ClearLastError();
  pages->Free(block + 4096);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(pages->GetUsedBytes(), 3u * 4096);
  EXPECT_EQ(pages->GetSize(block + 4096, nullptr, nullptr), 0u);
  pages->Free(nullptr);
  pages->Free(block);
  EXPECT_EQ(pages->GetUsedBytes(), 0u);
}

TEST_F(PageAllocatorTest, LargeAlignmentIsMetOrRefusedNeverMissed) {
  for (size_t alignment : {size_t(8192), size_t(65536), size_t(1) << 20}) {
    SCOPED_TRACE(alignment);
    Tolm::ClearLastError();
    void* block = pages->AllocAligned(5000, alignment);
    if (block) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
      pages->Free(block);
    } else {
      EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
    }
    EXPECT_EQ(pages->GetUsedBytes(), 0u);
  }
}

TEST_F(PageAllocatorTest, ReallocKeepsTheContents) {
  char* block = static_cast<char*>(pages->Realloc(nullptr, 100));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x11, 4096);
  EXPECT_EQ(pages->Realloc(block, 4000), block);  // same single page
  char* grown = static_cast<char*>(pages->Realloc(block, 20000));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(grown[i], 0x11) << i;
  EXPECT_EQ(pages->GetUsedBytes(), 20480u);
  char* shrunk = static_cast<char*>(pages->ReallocAligned(grown, 4096, 4096));
  ASSERT_NE(shrunk, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(shrunk[i], 0x11) << i;
  EXPECT_EQ(pages->GetUsedBytes(), 4096u);
  EXPECT_EQ(pages->Realloc(shrunk, 0), nullptr);
  EXPECT_EQ(pages->GetUsedBytes(), 0u);
}

TEST_F(PageAllocatorTest, Description) {
  EXPECT_STREQ(pages->GetName(), "Tolm Page Allocator");
  EXPECT_STREQ(pages->GetVersion(), "3.10.01");
  EXPECT_EQ(pages->GetAlignment(), 4096u);
  EXPECT_GT(pages->GetMaxAllocSize(), size_t(1) << 32);
  EXPECT_EQ(pages->GetLiveCount(), 0u);
  EXPECT_FALSE(pages->IsClosed());
}

TEST_F(PageAllocatorTest, DestructionReleasesEveryRunAndTheSlot) {
  void* blocks[3];
  uint8_t id;
  uint64_t held;
  {
    Tolm::PageAllocator local(Tolm::GetSystemPageSource());
    id = local.GetId();
    ASSERT_EQ(map->GetAllocator(id), &local);
    for (size_t i = 0; i < 3; ++i) {
      blocks[i] = local.Alloc((i + 1) * 4096);
      ASSERT_NE(blocks[i], nullptr);
    }
    EXPECT_EQ(local.GetUsedBytes(), 6u * 4096);
    held = map->GetTotalBytes();
  }
  EXPECT_EQ(map->GetAllocator(id), nullptr);
  for (void* block : blocks) EXPECT_EQ(map->FindOwner(block), nullptr);
  EXPECT_EQ(map->GetTotalBytes(), held - 6 * 4096);  // the map keeps only its own tables
}

}  // namespace PageAllocatorTestFile
