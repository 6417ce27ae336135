#include "system/handles/OwnedObject.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace OwnedObjectTestFile {

struct Tagged {
  Tagged(std::vector<int>* log, int tag) : log(log), tag(tag) {}
  virtual ~Tagged() {
    if (log) log->push_back(tag);
  }
  std::vector<int>* log;
  int tag;
};

TEST(OwnedObjectTest, ResetDeletesOnceAndEmptyIsANoOp) {
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  const uint32_t live = heap->GetLiveCount();
  std::vector<int> deleted;
  {
    OwnedObject<Tagged> owner;
    owner.Reset();  // empty: nothing
    owner.object = Tolm::New<Tagged>(nullptr, &deleted, 1);
    OwnedObject<Tagged> moved(std::move(owner));
    EXPECT_EQ(owner.object, nullptr);
    moved.Reset();
    EXPECT_EQ(deleted, std::vector<int>{1});
    EXPECT_EQ(moved.object, nullptr);
    moved.object = Tolm::New<Tagged>(nullptr, &deleted, 2);
  }
  EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
  EXPECT_EQ(heap->GetLiveCount(), live);
}

}  // namespace OwnedObjectTestFile
