#include "engine/core/AsyncOperation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tolm/memory/Memory.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace AsyncOperationTestFile {

// Shared record of what the operations and listeners of one test did, in order.
struct Log {
  std::vector<std::string> events;
  int destroyed = 0;
  void Add(const std::string& e) { events.push_back(e); }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
};

// Finishes with `code` in the OnUpdate call number `finishOnUpdate` (0: never; -1: in OnStart).
class ScriptedOperation : public AsyncOperation {
 public:
  ScriptedOperation(Log* log, const char* name, uint32_t timeoutMs, bool abortIfPreviousFails,
                    int finishOnUpdate = 0, int32_t code = 0)
      : AsyncOperation(timeoutMs, abortIfPreviousFails),
        m_log(log),
        m_name(name),
        m_finishOnUpdate(finishOnUpdate),
        m_code(code) {}
  ~ScriptedOperation() override {
    ++m_log->destroyed;
    m_log->Add(std::string("destroy ") + m_name);
  }

  static TypeId StaticTypeId() {
    static const TypeId id = InternTypeId("ScriptedOperation");
    return id;
  }
  TypeId GetTypeId() const override { return StaticTypeId(); }
  bool IsKindOf(TypeId id) const override { return id == StaticTypeId() || AsyncOperation::IsKindOf(id); }

  void OnStart() override {
    m_log->Add(std::string("start ") + m_name);
    if (m_finishOnUpdate == -1) SetResult(m_code);
  }
  void OnUpdate(uint32_t ms) override {
    m_log->Add(std::string("update ") + m_name + " " + std::to_string(ms));
    if (++m_updates == m_finishOnUpdate) SetResult(m_code);
  }

 private:
  Log* m_log;
  const char* m_name;
  int m_finishOnUpdate;
  int32_t m_code;
  int m_updates = 0;
};

class RecordingListener : public AsyncOperationListener {
 public:
  explicit RecordingListener(Log* log) : m_log(log) {}
  void OnOperationFinished(AsyncOperation* op) override { m_log->Add("finished " + std::to_string(op->GetId())); }
  void OnOperationCancelled(AsyncOperation* op) override {
    m_log->Add("cancelled " + std::to_string(op->GetId()));
  }

 private:
  Log* m_log;
};

class AsyncOperationTest : public ::testing::Test {
 protected:
  ScriptedOperation* Make(const char* name, uint32_t timeoutMs = 0, bool abortIfPreviousFails = false,
                          int finishOnUpdate = 0, int32_t code = 0) {
    return Tolm::New<ScriptedOperation>(nullptr, &log, name, timeoutMs, abortIfPreviousFails, finishOnUpdate, code);
  }
  using Events = std::vector<std::string>;
  Log log;
  RecordingListener listener{&log};
};


TEST_F(AsyncOperationTest, EmptyQueueUpdateOnlyDestroysWhatTheLastCallTookOff) {
  AsyncOperationQueue queue;
  EXPECT_TRUE(queue.Update(16));
  ASSERT_TRUE(queue.Submit(Make("a", 0, false, -1, 0), &listener));  // succeeds in OnStart
  EXPECT_TRUE(queue.Update(16));  // start
  EXPECT_TRUE(queue.Update(16));  // taken off
  EXPECT_EQ(queue.GetFinishedCount(), 1u);
  EXPECT_EQ(log.destroyed, 0);  // still valid until the next update
  log.Take();
  EXPECT_TRUE(queue.Update(16));
  EXPECT_EQ(log.Take(), (Events{"destroy a"}));
  EXPECT_EQ(queue.GetFinishedCount(), 0u);
}

TEST_F(AsyncOperationTest, StartedByTheFirstUpdateWithoutCountingItsDelta) {
  AsyncOperationQueue queue;
  ScriptedOperation* op = Make("a");
  ASSERT_TRUE(queue.Submit(op, &listener));
  EXPECT_EQ(op->GetState(), AsyncOperation::NotStarted);
  EXPECT_TRUE(log.events.empty());
  queue.Update(500);
  EXPECT_TRUE(op->IsRunning());
  EXPECT_EQ(op->GetElapsedMs(), 0u);
  queue.Update(40);
  EXPECT_EQ(op->GetElapsedMs(), 40u);
  EXPECT_EQ(log.Take(), (Events{"start a", "update a 40"}));
}

TEST_F(AsyncOperationTest, TimeOutFiresOnTheUpdateThatPassesIt) {
  struct Case {
    uint32_t timeoutMs;
    int cancelledOnUpdate;  // 0: never within five updates
  };
  // 5000 ms per update: elapsed 5000, 10000, 15000, ... The time-out needs strictly more.
  const Case cases[] = {{10000, 3}, {9999, 2}, {5000, 2}, {4999, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    AsyncOperationQueue queue;
    ScriptedOperation* op = Make("a", c.timeoutMs);
    ASSERT_TRUE(queue.Submit(op, &listener));
    queue.Update(5000);  // start
    int cancelledOn = 0;
    for (int update = 1; update <= 5 && cancelledOn == 0; ++update) {
      queue.Update(5000);
      if (op->GetState() == AsyncOperation::Failed) cancelledOn = update;
    }
    EXPECT_EQ(cancelledOn, c.cancelledOnUpdate);
    if (cancelledOn != 0) {
      EXPECT_EQ(op->GetResult(), -1);
      EXPECT_EQ(op->GetElapsedMs(), 5000u * static_cast<uint32_t>(cancelledOn));
    }
    log.Take();
  }
}

TEST_F(AsyncOperationTest, TimedOutOperationIsCancelledThenFinishedWhenTakenOff) {
  AsyncOperationQueue queue;
  // Succeeds in the very update in which its time-out is passed: the time-out wins.
  ScriptedOperation* op = Make("a", 10000, false, 3, 0);
  ASSERT_TRUE(queue.Submit(op, &listener));
  queue.Update(5000);
  queue.Update(5000);
  queue.Update(5000);
  log.Take();
  EXPECT_TRUE(queue.Update(5000));
  EXPECT_EQ(op->GetState(), AsyncOperation::Failed);
  EXPECT_EQ(op->GetResult(), -1);
  EXPECT_EQ(log.Take(), (Events{"update a 5000", "cancelled 0"}));
  EXPECT_FALSE(queue.Update(5000));  // taken off: it ended without success
  EXPECT_EQ(log.Take(), (Events{"finished 0"}));
  EXPECT_EQ(queue.GetPendingCount(), 0u);
}

TEST_F(AsyncOperationTest, CancelNotifiesAtOnceAndFinishLaterAndAbortedGetsNoFinish) {
  AsyncOperationQueue queue;
  ScriptedOperation* cancelled = Make("a");
  ScriptedOperation* aborted = Make("b", 0, false, -1, 2);  // aborts itself in OnStart
  ASSERT_TRUE(queue.Submit(cancelled, &listener));
  ASSERT_TRUE(queue.Submit(aborted, &listener));
  queue.Update(10);
  log.Take();
  cancelled->Cancel();
  EXPECT_EQ(log.Take(), (Events{"cancelled 0"}));
  EXPECT_FALSE(queue.Update(10));
  EXPECT_EQ(log.Take(), (Events{"finished 0"}));
  // b has no abort flag: it is started by the next update and aborts there.
  EXPECT_TRUE(queue.Update(10));
  EXPECT_EQ(aborted->GetState(), AsyncOperation::Aborted);
  EXPECT_EQ(aborted->GetResult(), 2);
  log.Take();
  EXPECT_FALSE(queue.Update(10));  // taken off without OnOperationFinished
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(AsyncOperationTest, FailingHeadAbortsOnlyTheUnbrokenRunOfDependents) {
  AsyncOperationQueue queue;
  ASSERT_TRUE(queue.Submit(Make("a", 0, false, -1, 7), &listener));  // fails in OnStart
  ScriptedOperation* b = Make("b", 0, true);
  ScriptedOperation* c = Make("c", 0, true);
  ScriptedOperation* d = Make("d", 0, false);
  ScriptedOperation* e = Make("e", 0, true);
  for (ScriptedOperation* op : {b, c, d, e}) ASSERT_TRUE(queue.Submit(op, &listener));
  queue.Update(10);
  log.Take();
  EXPECT_FALSE(queue.Update(10));
  EXPECT_EQ(log.Take(), (Events{"finished 0", "finished 1", "finished 2"}));
  EXPECT_EQ(b->GetState(), AsyncOperation::Aborted);
  EXPECT_EQ(c->GetResult(), 2);
  EXPECT_EQ(queue.GetPendingCount(), 2u);
  EXPECT_EQ(queue.GetPending(0), d);
  EXPECT_EQ(queue.GetFinishedCount(), 3u);
  EXPECT_EQ(d->GetState(), AsyncOperation::NotStarted);
  EXPECT_TRUE(queue.Update(10));
  EXPECT_EQ(log.Take(), (Events{"destroy a", "destroy b", "destroy c", "start d"}));
}

TEST_F(AsyncOperationTest, AbortDependentsMarksFlaggedOperationsForLaterSteps) {
  AsyncOperationQueue queue;
  ScriptedOperation* a = Make("a", 0, true);
  ScriptedOperation* b = Make("b", 0, false);
  ASSERT_TRUE(queue.Submit(a, &listener));
  ASSERT_TRUE(queue.Submit(b, &listener));
  queue.AbortDependents();
  EXPECT_EQ(log.Take(), (Events{"finished 0"}));
  EXPECT_TRUE(a->IsAborted());
  EXPECT_EQ(b->GetState(), AsyncOperation::NotStarted);
  EXPECT_EQ(queue.GetPendingCount(), 2u);
  EXPECT_FALSE(queue.Update(10));  // a taken off, no second finish; b has no flag
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(queue.Update(10));
  EXPECT_EQ(log.Take(), (Events{"destroy a", "start b"}));
}

TEST_F(AsyncOperationTest, IdsListenersAndDoubleSubmission) {
  AsyncOperationQueue queue;
  ScriptedOperation* ops[3] = {Make("a"), Make("b"), Make("c")};
  for (ScriptedOperation* op : ops) ASSERT_TRUE(queue.Submit(op, nullptr));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ops[i]->GetId(), i);
  EXPECT_EQ(ops[0]->GetListenerCount(), 0u);  // a null listener is never stored

  // Submitting an operation the queue holds already changes nothing: it is destroyed once.
  EXPECT_FALSE(queue.Submit(ops[1], &listener));
  EXPECT_FALSE(queue.Submit(nullptr, &listener));
  EXPECT_EQ(queue.GetPendingCount(), 3u);
  EXPECT_EQ(queue.GetNextId(), 3u);
  EXPECT_EQ(ops[1]->GetId(), 1u);

  ops[0]->AddListener(&listener);
  ops[0]->AddListener(&listener);
  ops[0]->AddListener(nullptr);
  EXPECT_EQ(ops[0]->GetListenerCount(), 1u);
}

TEST_F(AsyncOperationTest, DoubleSubmissionAfterTakeOffIsRefusedToo) {
  {
    AsyncOperationQueue queue;
    ScriptedOperation* op = Make("a", 0, false, -1, 0);
    ASSERT_TRUE(queue.Submit(op, nullptr));
    queue.Update(1);
    queue.Update(1);  // now in the finished list
    EXPECT_FALSE(queue.Submit(op, nullptr));
  }
  EXPECT_EQ(log.destroyed, 1);
}

TEST_F(AsyncOperationTest, DestroyingTheQueueDestroysEverythingSilently) {
  {
    AsyncOperationQueue queue;
    ASSERT_TRUE(queue.Submit(Make("a", 0, false, -1, 0), &listener));
    ASSERT_TRUE(queue.Submit(Make("b"), &listener));
    ASSERT_TRUE(queue.Submit(Make("c"), &listener));
    queue.Update(1);
    queue.Update(1);  // a finished, b pending
    log.Take();
  }
  EXPECT_EQ(log.Take(), (Events{"destroy b", "destroy c", "destroy a"}));
}

TEST_F(AsyncOperationTest, ListenerAddedDuringNotificationIsCalledInTheSameLoop) {
  struct Adding : AsyncOperationListener {
    AsyncOperationListener* late = nullptr;
    void OnOperationFinished(AsyncOperation*) override {}
    void OnOperationCancelled(AsyncOperation* op) override { op->AddListener(late); }
  } adding;
  adding.late = &listener;
  AsyncOperation op(0, false);
  op.AddListener(&adding);
  op.Cancel();
  EXPECT_EQ(log.Take(), (Events{"cancelled 0"}));
}

TEST_F(AsyncOperationTest, SetResultAndTypeIds) {
  struct Case {
    int32_t code;
    AsyncOperation::State state;
  };
  const Case cases[] = {{0, AsyncOperation::Succeeded}, {2, AsyncOperation::Aborted}, {1, AsyncOperation::Failed},
                        {-1, AsyncOperation::Failed}, {3, AsyncOperation::Failed}};
  for (const Case& c : cases) {
    AsyncOperation op(0, false);
    op.SetResult(c.code);
    EXPECT_EQ(op.GetState(), c.state) << c.code;
    EXPECT_EQ(op.GetResult(), c.code);
    EXPECT_TRUE(op.IsFinished());
  }
  AsyncOperation op(0, false);
  op.SetResultCode(5);
  EXPECT_EQ(op.GetState(), AsyncOperation::NotStarted);

  EXPECT_EQ(AsyncOperation::StaticTypeId(), InternTypeId("AsyncOperation"));
  EXPECT_TRUE(op.IsKindOf(AsyncOperation::StaticTypeId()));
  EXPECT_FALSE(op.IsKindOf(ScriptedOperation::StaticTypeId()));
  ScriptedOperation derived(&log, "d", 0, false);
  EXPECT_TRUE(derived.IsKindOf(ScriptedOperation::StaticTypeId()));
  EXPECT_TRUE(derived.IsKindOf(AsyncOperation::StaticTypeId()));
  EXPECT_FALSE(derived.IsKindOf(InternTypeId("Unrelated")));
  EXPECT_NE(derived.GetTypeId(), op.GetTypeId());
}

}  // namespace AsyncOperationTestFile
