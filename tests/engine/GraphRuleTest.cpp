#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/logic/IGraphRule.h"
#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "system/Stopwatch.h"
#include "system/handles/Handle.h"
#include "tests/engine/StreamTestSupport.h"

namespace GraphRuleTestFile {

std::vector<std::string> g_calls;

// A condition whose answer the test sets; it logs each evaluation and hook.
class FixedCondition : public IRuleCondition {
  GLS_CLASS(FixedCondition)
  Object* Clone(Object* target) const override { return CloneAs<FixedCondition>(target); }
  bool Evaluate(Event*) override {
    g_calls.push_back("eval " + name);
    return answer;
  }
  void OnEnabledChanged(bool on) override { g_calls.push_back(name + (on ? " on" : " off")); }
  bool answer = true;
  std::string name = "c";
};

class CountingExecution : public IExecution {
  GLS_CLASS(CountingExecution)
  Object* Clone(Object* target) const override { return CloneAs<CountingExecution>(target); }
  void Execute() override { ++runs; }
  int runs = 0;
};

class TestRule : public IGraphRule {
  GLS_CLASS(TestRule)
  Object* Clone(Object* target) const override { return CloneAs<TestRule>(target); }
};

}  // namespace GraphRuleTestFile
using namespace GraphRuleTestFile;  // names above stay visible to the rest of this file

GLS_REGISTER_CLASS(FixedCondition, IRuleCondition)
GLS_REGISTER_CLASS(CountingExecution, IExecution)
GLS_REGISTER_CLASS(TestRule, IGraphRule)

namespace GraphRuleTestFile {

class GraphRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    for (ClassDescriptor* d : {&ManagedObject::s_descriptor, &IGraphRule::s_descriptor, &IRuleCondition::s_descriptor,
                               &IExecution::s_descriptor, &IExecutionPolicy::s_descriptor, &FixedCondition::s_descriptor,
                               &CountingExecution::s_descriptor, &TestRule::s_descriptor})
      classes.RegisterClass(d);
    GameClock::SetTicks(90000);
  }
  FixedCondition* AddCondition(const char* name, bool answer) {
    auto* c = Tolm::New<FixedCondition>(nullptr);
    c->name = name;
    c->answer = answer;
    rule.Conditions.PushBack(c);
    return c;
  }
  CountingExecution* AddExecution() {
    auto* e = Tolm::New<CountingExecution>(nullptr);
    rule.Executions.PushBack(e);
    return e;
  }
  // One graph update: begin, optionally evaluate, end.
  bool Update(bool evaluate = true) {
    rule.BeginUpdate(nullptr);
    const bool result = evaluate && rule.Evaluate(nullptr);
    rule.EndUpdate(nullptr);
    return result;
  }

  ClassManager classes;
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  TestRule rule;
  StreamTest::ItemSource items;
};

// Executions run on the rising edge only; a skipped update or a reset re-arms the rule.
TEST_F(GraphRuleTest, ExecutionsRunOnTheRisingEdge) {
  struct Case {
    const char* what;
    bool conditionsHold;
    bool evaluate;
    bool reset;
    int runsAfter;
  };
  const Case steps[] = {
      {"first true evaluation fires", true, true, false, 1},
      {"still true: no second run", true, true, false, 1},
      {"a skipped update clears the latch", true, false, false, 1},
      {"true again fires", true, true, false, 2},
      {"false", false, true, false, 2},
      {"true after false fires", true, true, false, 3},
      {"a reset re-arms", true, true, true, 4},
  };
  FixedCondition* c = AddCondition("a", true);
  CountingExecution* e = AddExecution();
  for (const Case& s : steps) {
    SCOPED_TRACE(s.what);
    c->answer = s.conditionsHold;
    if (s.reset) rule.ResetState();
    const bool result = Update(s.evaluate);
    EXPECT_EQ(result, s.evaluate && s.conditionsHold);
    EXPECT_EQ(rule.Active, s.evaluate && s.conditionsHold);
    EXPECT_EQ(e->runs, s.runsAfter);
  }
}

TEST_F(GraphRuleTest, NoConditionsAndOnlyDisabledConditionsBothHold) {
  for (bool withDisabled : {false, true}) {
    SCOPED_TRACE(withDisabled);
    TestRule r;
    if (withDisabled) {
      auto* c = Tolm::New<FixedCondition>(nullptr);
      c->answer = false;
      c->Enabled = false;
      r.Conditions.PushBack(c);
    }
    auto* e = Tolm::New<CountingExecution>(nullptr);
    r.Executions.PushBack(e);
    r.ResetState();
    EXPECT_TRUE(r.Evaluate(nullptr));
    EXPECT_TRUE(r.Evaluate(nullptr));
    EXPECT_EQ(e->runs, 1);
    r.ResetState();
    EXPECT_TRUE(r.Evaluate(nullptr));
    EXPECT_EQ(e->runs, 2);
  }
}

TEST_F(GraphRuleTest, ConditionWalkStopsAtTheFirstFalseAndNegateInverts) {
  FixedCondition* a = AddCondition("a", false);
  FixedCondition* b = AddCondition("b", true);
  b->LastResult = true;
  EXPECT_FALSE(rule.Evaluate(nullptr));
  EXPECT_EQ(g_calls, std::vector<std::string>{"eval a"});
  EXPECT_FALSE(a->LastResult);
  EXPECT_TRUE(b->LastResult);  // not evaluated: keeps its previous result

  a->Negate = true;  // false, negated, counts as true
  b->answer = false;
  b->Negate = true;
  g_calls.clear();
  EXPECT_TRUE(rule.Evaluate(nullptr));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"eval a", "eval b"}));
  EXPECT_TRUE(a->LastResult);
  EXPECT_TRUE(b->LastResult);

  rule.Enabled = false;  // a disabled rule answers false and keeps its state
  EXPECT_FALSE(rule.Evaluate(nullptr));
  EXPECT_TRUE(rule.Active);
  EXPECT_TRUE(rule.IsTriggered());
}

TEST_F(GraphRuleTest, DisabledExecutionIsSkippedAndKeepsItsLastRunTime) {
  CountingExecution* on = AddExecution();
  CountingExecution* off = AddExecution();
  off->Enabled = false;
  off->LastRunTime = 7;
  EXPECT_TRUE(rule.Evaluate(nullptr));
  EXPECT_EQ(on->runs, 1);
  EXPECT_EQ(on->LastRunTime, 3000u);  // 90,000 ticks / 30
  EXPECT_EQ(off->runs, 0);
  EXPECT_EQ(off->LastRunTime, 7u);
}

TEST_F(GraphRuleTest, StartsTriggeredWaitsForConditionsToFailOnce) {
  rule.StartsTriggered = true;
  FixedCondition* c = AddCondition("a", true);
  CountingExecution* e = AddExecution();
  rule.ResetState();
  EXPECT_TRUE(rule.Evaluate(nullptr));
  EXPECT_EQ(e->runs, 0);
  c->answer = false;
  rule.Evaluate(nullptr);
  c->answer = true;
  rule.Evaluate(nullptr);
  EXPECT_EQ(e->runs, 1);
}

TEST_F(GraphRuleTest, PropertyHooksTellConditionsAndKeepAlwaysExclusiveRules) {
  AddCondition("a", true);
  AddCondition("b", true);
  const PropertyRecord* enabled = ClassInfo::FindProperty(IGraphRule::GetStaticDescriptor(), StringId("Enabled"));
  const PropertyRecord* exclusive = ClassInfo::FindProperty(IGraphRule::GetStaticDescriptor(), StringId("Exclusive"));
  ASSERT_NE(enabled, nullptr);
  ASSERT_NE(exclusive, nullptr);
  const bool off = false;
  enabled->setter(static_cast<Object*>(&rule), &off);
  EXPECT_FALSE(rule.Enabled);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a off", "b off"}));
  exclusive->setter(static_cast<Object*>(&rule), &off);
  EXPECT_FALSE(rule.Exclusive);

  struct Always : TestRule {
    bool IsAlwaysExclusive() override { return true; }
  } always;
  exclusive->setter(static_cast<Object*>(&always), &off);
  EXPECT_TRUE(always.Exclusive);
}

StreamTest::Bytes WriteRule(IGraphRule& r) {
  return StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    EXPECT_TRUE(r.SerializeFields(s));
  });
}

TEST_F(GraphRuleTest, RuleRoundTripsItsFieldsAndOwnedArrays) {
  rule.Exclusive = false;
  rule.StartsTriggered = true;
  FixedCondition* c = AddCondition("a", true);
  c->Negate = true;
  CountingExecution* e = AddExecution();
  e->Enabled = false;
  AddExecution();
  const StreamTest::Bytes bytes = WriteRule(rule);

  TestRule read;
  {
    StreamTest::Reader reader(items, bytes);
    Serializer s(&reader.stream);
    ASSERT_TRUE(read.SerializeFields(s));
  }
  EXPECT_FALSE(read.IsTriggered());
  LoadingService::RunLateSetUps();  // the post-load latch
  EXPECT_TRUE(read.IsTriggered());
  EXPECT_FALSE(read.Exclusive);
  EXPECT_TRUE(read.StartsTriggered);
  ASSERT_EQ(read.Conditions.Count(), 1u);
  EXPECT_TRUE(read.Conditions[0]->Negate);
  EXPECT_NE(dynamic_cast<FixedCondition*>(read.Conditions[0]), nullptr);
  ASSERT_EQ(read.Executions.Count(), 2u);
  EXPECT_FALSE(read.Executions[0]->Enabled);
  EXPECT_TRUE(read.Executions[1]->Enabled);

  // A stream cut anywhere fails; what was read before stays whole and the rule destroys it.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TestRule partial;
    StreamTest::Reader reader(items, StreamTest::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    Serializer s(&reader.stream);
    EXPECT_FALSE(partial.SerializeFields(s)) << cut;
    for (IExecution* x : partial.Executions) EXPECT_NE(x, nullptr);
  }
  LoadingService::RunLateSetUps();
}

// Damaged bytes are refused or read, never a crash or a half-built element.
TEST_F(GraphRuleTest, DamagedRuleStreamsAreSafe) {
  AddCondition("a", false);
  AddExecution();
  AddExecution();
  const StreamTest::Bytes bytes = WriteRule(rule);
  std::mt19937 random(39);
  for (int round = 0; round < 400; ++round) {
    StreamTest::Bytes damaged = bytes;
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i)
      damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    auto* target = Tolm::New<TestRule>(nullptr);
    {
      StreamTest::Reader reader(items, damaged);
      Serializer s(&reader.stream);
      (void)target->SerializeFields(s);
    }
    LoadingService::RunLateSetUps();
    EXPECT_LE(target->Conditions.Count(), IGraphRule::kMaxElements);
    Tolm::Delete(target);
  }
}

TEST_F(GraphRuleTest, CloneCopiesFieldsAndClonesOwnedArraysButNotTheLatch) {
  rule.StartsTriggered = true;
  rule.Exclusive = false;
  FixedCondition* c = AddCondition("a", true);
  rule.Conditions.PushBack(nullptr);  // an empty slot stays empty
  CountingExecution* e = AddExecution();
  e->LastRunTime = 55;
  rule.ResetState();  // latch set
  rule.Active = true;
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = static_cast<TestRule*>(rule.Clone(nullptr));
  EXPECT_EQ(CloneScope::FindCopy(c) != nullptr, true);
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->Exclusive);
  EXPECT_TRUE(copy->StartsTriggered);
  EXPECT_TRUE(copy->Active);
  EXPECT_FALSE(copy->IsTriggered());
  ASSERT_EQ(copy->Conditions.Count(), 2u);
  EXPECT_NE(copy->Conditions[0], c);
  EXPECT_EQ(static_cast<FixedCondition*>(copy->Conditions[0])->name, "c");  // only the base part is copied
  EXPECT_EQ(copy->Conditions[1], nullptr);
  ASSERT_EQ(copy->Executions.Count(), 1u);
  EXPECT_NE(copy->Executions[0], e);
  EXPECT_EQ(copy->Executions[0]->LastRunTime, 0u);
  copy->Finalize();
  Tolm::Delete(copy);
  rule.Conditions.SetCount(1);
}

}  // namespace GraphRuleTestFile
