#include "engine/managed/properties/PauseInfo.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/system/Time.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PauseInfoTestFile {

using RecordStream::Bytes;

uint64_t g_fakeCounter = 0;
uint64_t FakeCounter() { return g_fakeCounter; }

struct Call {
  HandleRecord* record;
  bool paused;
  int which;
};
std::vector<Call> g_calls;
void First(const Handle& pause, bool paused) { g_calls.push_back({pause.GetRecord(), paused, 1}); }
void Second(const Handle& pause, bool paused) { g_calls.push_back({pause.GetRecord(), paused, 2}); }

class PauseInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  PauseInfo* NewPause() { return static_cast<PauseInfo*>(PauseInfo::s_descriptor.create(0, nullptr)); }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
};

TEST_F(PauseInfoTest, NewRecordWaitsToStartAndHasNoDeadline) {
  PauseInfo* pause = NewPause();
  ASSERT_NE(pause, nullptr);
  EXPECT_EQ(pause->GetClassID(), 0xA0D1CC56u);
  EXPECT_EQ(pause->deadline, PauseInfo::kNoDeadline);
  EXPECT_EQ(pause->startPending, 1);
  EXPECT_EQ(pause->stopRequested, 0);
  EXPECT_FALSE(pause->scope.IsSet());
  EXPECT_EQ(alignof(PauseInfo), 8u);
  DestroyManagedObject(pause);
}

TEST_F(PauseInfoTest, DurationSetsTheDeadlineOnTheCounter) {
  const uint64_t perMs = Tolm::Time::ReadFrequency() / 1000;
  ASSERT_GT(perMs, 0u);
  PauseInfo* pause = NewPause();
  g_fakeCounter = 5000;
  struct Case {
    uint64_t milliseconds;
    uint64_t deadline;
  } cases[] = {
      {PauseInfo::kNoDeadline, PauseInfo::kNoDeadline},  // never expires by time
      {0, 5000},                                         // due at once
      {250, 5000 + 250 * perMs},
      {PauseInfo::kNoDeadline - 1, PauseInfo::kNoDeadline - 1},  // saturates instead of wrapping
  };
  for (const Case& c : cases) {
    pause->SetDuration(c.milliseconds, &FakeCounter);
    EXPECT_EQ(pause->deadline, c.deadline) << c.milliseconds;
  }
  pause->SetDuration(0, &FakeCounter);
  EXPECT_TRUE(pause->HasExpired(5000));
  pause->SetDuration(PauseInfo::kNoDeadline, &FakeCounter);
  EXPECT_FALSE(pause->HasExpired(~uint64_t{0}));
  pause->SetDuration(10, &FakeCounter);
  EXPECT_FALSE(pause->HasExpired(5000 + 10 * perMs - 1));
  EXPECT_TRUE(pause->HasExpired(5000 + 10 * perMs));
  DestroyManagedObject(pause);
}

TEST_F(PauseInfoTest, NotifyCallsEveryCallbackInOrderWithAHandleToTheRecord) {
  PauseInfo* pause = NewPause();
  ASSERT_TRUE(pause->AddCallback(&First));
  ASSERT_TRUE(pause->AddCallback(&Second));
  pause->Notify(true);
  pause->Notify(false);
  ASSERT_EQ(g_calls.size(), 4u);
  const int order[] = {1, 2, 1, 2};
  const bool paused[] = {true, true, false, false};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g_calls[i].which, order[i]) << i;
    EXPECT_EQ(g_calls[i].paused, paused[i]) << i;
    ASSERT_NE(g_calls[i].record, HandleManager::GetNullRecord());
    EXPECT_EQ(HandleCount::Get(g_calls[i].record), static_cast<HandleObject*>(pause));
  }
  DestroyManagedObject(pause);
}

TEST_F(PauseInfoTest, ObjectsKeepEveryHandleAddedAndAreFoundByRecord) {
  PauseInfo* pause = NewPause();
  PauseInfo* covered = NewPause();
  PauseInfo* other = NewPause();
  Handle coveredHandle, otherHandle;
  coveredHandle.FromObject(covered);
  otherHandle.FromObject(other);
  EXPECT_FALSE(pause->ContainsObject(coveredHandle));
  HandleRecord* record = coveredHandle.GetRecord();
  const uint32_t weakBefore = record->weakCount.load();
  ASSERT_TRUE(pause->AddObject(coveredHandle));
  ASSERT_TRUE(pause->AddObject(coveredHandle));
  EXPECT_EQ(record->weakCount.load(), weakBefore + 2);  // each stored copy holds a count
  EXPECT_EQ(pause->objects.Count(), 2u);  // the same handle twice is stored twice
  EXPECT_TRUE(pause->ContainsObject(coveredHandle));
  EXPECT_FALSE(pause->ContainsObject(otherHandle));
  EXPECT_FALSE(pause->ContainsObject(Handle()));
  DestroyManagedObject(pause);  // releases both copies
  EXPECT_EQ(record->weakCount.load(), weakBefore);
  coveredHandle.Reset();
  otherHandle.Reset();
  DestroyManagedObject(covered);
  DestroyManagedObject(other);
}

TEST_F(PauseInfoTest, CloneIsADefaultRecord) {
  PauseInfo* pause = NewPause();
  PauseInfo* covered = NewPause();
  Handle coveredHandle;
  coveredHandle.FromObject(covered);
  pause->SetDuration(40, &FakeCounter);
  pause->AddCallback(&First);
  pause->AddObject(coveredHandle);
  pause->kind = 3;
  pause->startPending = 0;
  pause->stopRequested = 1;
  auto* copy = static_cast<PauseInfo*>(pause->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, pause);
  EXPECT_EQ(copy->deadline, PauseInfo::kNoDeadline);
  EXPECT_EQ(copy->callbacks.Count(), 0u);
  EXPECT_EQ(copy->objects.Count(), 0u);
  EXPECT_EQ(copy->kind, 0u);
  EXPECT_EQ(copy->startPending, 1);
  EXPECT_EQ(copy->stopRequested, 0);
  coveredHandle.Reset();
  DestroyManagedObject(copy);
  DestroyManagedObject(pause);
  DestroyManagedObject(covered);
}

TEST_F(PauseInfoTest, CreateRegistersUnderAGivenId) {
  auto* pause = static_cast<PauseInfo*>(PauseInfo::s_descriptor.create(0x1234, nullptr));
  ASSERT_NE(pause, nullptr);
  EXPECT_EQ(objects.FindObject(0x1234), pause);
  DestroyManagedObject(pause);
  EXPECT_EQ(objects.FindObject(0x1234), nullptr);
}

}  // namespace PauseInfoTestFile
