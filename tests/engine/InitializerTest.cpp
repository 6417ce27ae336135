#include "engine/data/loading/Initializer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/managed/CloneScope.h"
#include "tests/engine/InitializerTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace InitializerTestFile {

// Records every call as "<name>:<mode>@<level index>".
struct Log {
  std::vector<std::string> calls;
};

struct Item {
  Log* log = nullptr;
  std::string name;
  Initializer* queue = nullptr;
  // What this item enqueues when it runs (set by a test).
  Item* follower = nullptr;
  const InitializerLevel* followerLevel = nullptr;

  void SetUp(uint32_t mode, const InitializerLevel* const* current) {
    log->calls.push_back(name + ":" + std::to_string(mode) + "@" + std::to_string((*current)->index));
    if (follower) queue->Enqueue<&Item::SetUp>(*followerLevel, follower, 0);
  }
  void Other(uint32_t mode, const InitializerLevel* const* current) {
    log->calls.push_back(name + "/other:" + std::to_string(mode) + "@" + std::to_string((*current)->index));
  }
  // The clone levels' queues run without a current-level variable.
  void Copied(uint32_t mode, const InitializerLevel* const*) { log->calls.push_back(name + ":" + std::to_string(mode)); }
};

class InitializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Initializer::UnregisterLevels();
    Initializer::RegisterStandardLevels();
    queue_ = std::make_unique<Initializer>();
    for (const char* n : {"a", "b", "c", "d"}) items_.push_back(Item{&log_, n, queue_.get()});
  }
  void TearDown() override { queue_.reset(); }
  void RunAll(uint32_t mask = 0) {
    queue_->Run(mask, &current_);
    queue_->Finish();
  }
  Item& item(int i) { return items_[i]; }

  SavedInitializerLevels saved_;  // first in, last out: restores the levels after the queue is gone
  Log log_;
  std::vector<Item> items_;
  std::unique_ptr<Initializer> queue_;
  const InitializerLevel* current_ = nullptr;
};

TEST_F(InitializerTest, StandardLevelsTakeIndicesInOrderOnce) {
  EXPECT_EQ(Initializer::FirstLevel.index, 0u);
  EXPECT_EQ(Initializer::LoadLevel.index, 1u);
  EXPECT_EQ(Initializer::CloneLevel.index, 2u);
  Initializer::RegisterStandardLevels();  // a second registration changes nothing
  EXPECT_EQ(Initializer::GetRegisteredLevelCount(), 3u);
  EXPECT_EQ(queue_->GetLevelCount(), 3u);
}

// Within a level: reverse order of first enqueue; a second enqueue of the same object replaces its
// request but keeps its first position; levels run lowest first.
TEST_F(InitializerTest, OrderWithinAndAcrossLevels) {
  queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(0), 0);
  queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(1), 0);
  queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(2), 0);
  queue_->Enqueue<&Item::Other>(Initializer::LoadLevel, &item(0), 2);  // replaces a's request
  queue_->Enqueue<&Item::SetUp>(Initializer::CloneLevel, &item(1), 2);
  queue_->Enqueue<&Item::SetUp>(Initializer::FirstLevel, &item(3), 0);
  EXPECT_TRUE(queue_->IsPending(&item(0)));
  RunAll();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"d:0@0", "c:0@1", "b:0@1", "a/other:2@1", "b:2@2"}));
  EXPECT_TRUE(queue_->IsEmpty());
  EXPECT_FALSE(queue_->IsRunning());
}

// Masks skip the levels whose flags share a bit with them.
TEST_F(InitializerTest, MaskSkipsLevels) {
  struct Case {
    uint32_t mask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {"a:0@0", "b:0@1", "c:2@2"}},
      {1, {"c:2@2"}},
      {2, {"a:0@0", "b:0@1", "c:2@2"}},
      {4, {"a:0@0", "b:0@1"}},
  };
  for (const Case& c : cases) {
    log_.calls.clear();
    queue_->Enqueue<&Item::SetUp>(Initializer::FirstLevel, &item(0), 0);
    queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(1), 0);
    queue_->Enqueue<&Item::SetUp>(Initializer::CloneLevel, &item(2), 2);
    RunAll(c.mask);
    EXPECT_EQ(log_.calls, c.expected) << "mask " << c.mask;
  }
}

// An enqueue during the first pass lands in the other buffer and runs in the second pass at any
// level; one during the second pass at an earlier level is never called.
TEST_F(InitializerTest, EnqueuesDuringARun) {
  item(1).follower = &item(2);  // b (clone level) enqueues c at the first level: second pass
  item(1).followerLevel = &Initializer::FirstLevel;
  item(2).follower = &item(3);  // c (second pass, first level) enqueues d at the load level: runs
  item(2).followerLevel = &Initializer::LoadLevel;
  item(3).follower = &item(0);  // d (second pass, load level) enqueues a at the first level: dropped
  item(3).followerLevel = &Initializer::FirstLevel;
  queue_->Enqueue<&Item::SetUp>(Initializer::CloneLevel, &item(1), 2);
  queue_->Run(0, &current_);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"b:2@2", "c:0@0", "d:0@1"}));
  EXPECT_TRUE(queue_->IsPending(&item(0)));
  queue_->Finish();
  EXPECT_FALSE(queue_->IsPending(&item(0)));
  EXPECT_TRUE(queue_->IsEmpty());
}

// Cancelled and forgotten objects are not called; their list entries are consumed silently.
TEST_F(InitializerTest, CancelAndForgetRange) {
  Item block[3] = {{&log_, "x0"}, {&log_, "x1"}, {&log_, "x2"}};
  for (Item& i : block) queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &i, 0);
  queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(0), 0);
  queue_->Cancel(&item(0));
  queue_->ForgetRange(&block[1], sizeof(Item) * 2);
  EXPECT_FALSE(queue_->IsPending(&block[2]));
  RunAll();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"x0:0@1"}));
}

// Relocated objects are called at their new addresses, with their requests.
TEST_F(InitializerTest, RelocateMovesRequests) {
  Item from[2] = {{&log_, "old0"}, {&log_, "old1"}};
  Item to[2] = {{&log_, "new0"}, {&log_, "new1"}};
  queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &from[0], 0);
  queue_->Enqueue<&Item::Other>(Initializer::LoadLevel, &from[1], 2);
  queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(0), 0);
  queue_->Relocate(from, sizeof(from), to);
  EXPECT_FALSE(queue_->IsPending(&from[0]));
  EXPECT_TRUE(queue_->IsPending(&to[1]));
  RunAll();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"a:0@1", "new1/other:2@1", "new0:0@1"}));
}

// Many objects in one level: the map grows and keeps every request, in order.
TEST_F(InitializerTest, ManyObjectsKeepTheirOrder) {
  std::vector<Item> many(500);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i] = Item{&log_, std::to_string(i)};
    queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &many[i], 0);
  }
  for (size_t i = 0; i < many.size(); i += 2) queue_->Cancel(&many[i]);
  RunAll();
  ASSERT_EQ(log_.calls.size(), 250u);
  EXPECT_EQ(log_.calls.front(), "499:0@1");
  EXPECT_EQ(log_.calls.back(), "1:0@1");
}

// A queue built before the levels are registered has none: enqueues are refused, a run calls
// nothing; so are levels past the queue's count and more than sixteen levels.
TEST_F(InitializerTest, UnregisteredLevelsAreRefused) {
  Initializer::UnregisterLevels();
  Initializer early;
  EXPECT_EQ(early.GetLevelCount(), 0u);
  EXPECT_TRUE(early.IsEmpty());
  EXPECT_FALSE(early.Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(0), 0));
  Initializer::RegisterStandardLevels();
  EXPECT_FALSE(early.Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(0), 0));
  early.Run(0, &current_);
  early.Finish();
  EXPECT_TRUE(log_.calls.empty());

  InitializerLevel extra[14];
  uint32_t accepted = 0;
  for (InitializerLevel& level : extra) accepted += Initializer::RegisterLevel(level) ? 1 : 0;
  EXPECT_EQ(accepted, 13u);
  EXPECT_EQ(Initializer::GetRegisteredLevelCount(), Initializer::kMaxLevels);
  EXPECT_EQ(extra[13].index, InitializerLevel::kUnregistered);
  Initializer::UnregisterLevels();  // the extra levels go out of scope
}

// Levels unregistered (engine shutdown) and registered again: a queue built before holds none, even
// where the new list has a level at the same index, and what it held is never called.
TEST_F(InitializerTest, AQueueHoldsNoLevelsOnceTheyWereUnregistered) {
  ASSERT_TRUE(queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(0), 0));
  Initializer::UnregisterLevels();
  Initializer::RegisterStandardLevels();
  EXPECT_EQ(queue_->GetLevelCount(), 0u);
  EXPECT_FALSE(queue_->Enqueue<&Item::SetUp>(Initializer::LoadLevel, &item(1), 0));
  RunAll();
  EXPECT_TRUE(log_.calls.empty());
  Initializer fresh;
  EXPECT_EQ(fresh.GetLevelCount(), 3u);
}

// A thread's clone-level queue lives as long as the thread, across engine restarts and level
// lists of other lengths: each scope's end walks only the levels registered now, and a level
// registered after the queue was built is taken once the queue is idle.
TEST_F(InitializerTest, ThreadCloneQueuesFollowTheLevelsRegisteredNow) {
  static InitializerLevel extra{InitializerLevel::kUnregistered, 0};  // outlives the level list
  auto cloneRound = [](const InitializerLevel& level, Item& target) {
    EXPECT_TRUE(CloneScope::Begin());
    const bool queued = Initializer::EnqueueForThread<&Item::Copied>(level, &target, Initializer::kModeCopy);
    CloneScope::End();
    return queued;
  };
  ASSERT_TRUE(Initializer::RegisterLevel(extra));
  EXPECT_TRUE(cloneRound(extra, item(0)));
  Initializer::UnregisterLevels();
  EXPECT_FALSE(cloneRound(Initializer::LoadLevel, item(1)));  // nothing registered: nothing walked
  Initializer::RegisterStandardLevels();
  EXPECT_TRUE(cloneRound(Initializer::CloneLevel, item(2)));
  ASSERT_TRUE(Initializer::RegisterLevel(extra));
  EXPECT_TRUE(cloneRound(extra, item(3)));
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"a:2", "c:2", "d:2"}));
}

}  // namespace InitializerTestFile
