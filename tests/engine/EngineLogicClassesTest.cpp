#include <gtest/gtest.h>

#include "engine/core/engine/EngineFrameState.h"
#include "engine/logic/events/EngineEvents.h"
#include "engine/logic/EngineLogicClasses.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/threads/ThreadRegistry.h"
#include "system/handles/Handle.h"
#include "tests/engine/StreamTestSupport.h"

namespace EngineLogicClassesTestFile {

class TableRule : public IGraphRule {
  GLS_CLASS(TableRule)
  Object* Clone(Object* target) const override { return CloneAs<TableRule>(target); }
  void OnEnabledChanged(bool enabled) override {
    IGraphRule::OnEnabledChanged(enabled);
    ++calls;
  }
  int calls = 0;
};

}  // namespace EngineLogicClassesTestFile
using namespace EngineLogicClassesTestFile;  // names above stay visible to the rest of this file

GLS_REGISTER_CLASS(TableRule, IGraphRule)

namespace EngineLogicClassesTestFile {

class EngineLogicClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDescriptor* d : {&ManagedObject::s_descriptor, &IGraphRule::s_descriptor, &IRuleCondition::s_descriptor,
                               &IExecution::s_descriptor, &EngineSlowDownCondition::s_descriptor,
                               &EnableGraphRuleExecution::s_descriptor, &TableRule::s_descriptor})
      classes.RegisterClass(d);
  }
  ClassManager classes;
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  StreamTest::ItemSource items;
};

TEST_F(EngineLogicClassesTest, SlowDownConditionComparesTheEngineTimeScaleWithItsThreshold) {
  EngineFrameState state;
  const struct {
    float scale;
    bool underThreshold, result;
  } cases[] = {{0.5f, true, true}, {1.0f, true, false}, {0.75f, true, false},
               {0.5f, false, false}, {1.0f, false, true}, {0.75f, false, true}};
  for (const auto& c : cases) {
    uint32_t token = 0;
    ASSERT_TRUE(state.AcquireTimeScale(token, c.scale));
    EngineSlowDownCondition condition;
    condition.UnderThreshold = c.underThreshold;
    EXPECT_EQ(condition.Evaluate(nullptr), c.result) << c.scale << " " << c.underThreshold;
    EXPECT_EQ(condition.GetResult(nullptr), c.result);
    condition.Reset();
    EXPECT_FALSE(condition.GetResult(nullptr));
    state.ReleaseTimeScale(token);
  }
}

TEST_F(EngineLogicClassesTest, EnableExecutionActsOnlyWhileGraphAndRuleLive) {
  TableRule* rule = Tolm::New<TableRule>(nullptr);
  TableRule* graph = Tolm::New<TableRule>(nullptr);  // any live object stands for the graph
  EnableGraphRuleExecution execution;
  execution.GraphRule.FromObject(rule);
  execution.Graph.FromObject(graph);

  execution.Action = EnableGraphRuleExecution::EA_Switch;
  execution.Execute();
  EXPECT_FALSE(rule->Enabled);
  execution.Execute();
  EXPECT_TRUE(rule->Enabled);
  EXPECT_EQ(rule->calls, 2);
  execution.Action = EnableGraphRuleExecution::EA_Disable;
  execution.Execute();
  EXPECT_FALSE(rule->Enabled);
  execution.Action = EnableGraphRuleExecution::EA_Enable;
  execution.Execute();
  EXPECT_TRUE(rule->Enabled);

  // The graph gone: nothing happens, though the rule lives.
  Tolm::Delete(graph);
  execution.Action = EnableGraphRuleExecution::EA_Disable;
  execution.Execute();
  EXPECT_TRUE(rule->Enabled);
  EXPECT_EQ(rule->calls, 4);
  Tolm::Delete(rule);
}

TEST_F(EngineLogicClassesTest, ConditionAndExecutionRoundTripAndRefuseDamage) {
  EngineSlowDownCondition condition;
  condition.ThresholdFactor = 0.25f;
  condition.UnderThreshold = false;
  condition.Negate = true;
  const StreamTest::Bytes conditionBytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    EXPECT_TRUE(condition.Serialize(s));
  });
  {
    EngineSlowDownCondition read;
    StreamTest::Reader reader(items, conditionBytes);
    Serializer s(&reader.stream);
    ASSERT_TRUE(read.Serialize(s));
    EXPECT_FLOAT_EQ(read.ThresholdFactor, 0.25f);
    EXPECT_FALSE(read.UnderThreshold);
    EXPECT_TRUE(read.Negate);
  }

  EnableGraphRuleExecution execution;
  execution.Action = EnableGraphRuleExecution::EA_Switch;
  const StreamTest::Bytes executionBytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    EXPECT_TRUE(execution.Serialize(s));
  });
  {
    EnableGraphRuleExecution read;
    StreamTest::Reader reader(items, executionBytes);
    Serializer s(&reader.stream);
    ASSERT_TRUE(read.Serialize(s));
    EXPECT_EQ(read.Action, static_cast<uint32_t>(EnableGraphRuleExecution::EA_Switch));
  }
  // Cut anywhere, the read fails; an action past the enum is refused and the field kept.
  for (size_t cut = 0; cut < executionBytes.size(); ++cut) {
    EnableGraphRuleExecution partial;
    StreamTest::Reader reader(items,
                              StreamTest::Bytes(executionBytes.begin(), executionBytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    Serializer s(&reader.stream);
    EXPECT_FALSE(partial.Serialize(s)) << cut;
  }
  StreamTest::Bytes damaged = executionBytes;
  bool changed = false;
  for (size_t i = damaged.size(); i-- > 0;)
    if (damaged[i] == EnableGraphRuleExecution::EA_Switch) {
      damaged[i] = 7;
      changed = true;
      break;
    }
  ASSERT_TRUE(changed);
  EnableGraphRuleExecution refused;
  StreamTest::Reader reader(items, damaged);
  Serializer s(&reader.stream);
  EXPECT_FALSE(refused.Serialize(s));
  EXPECT_EQ(refused.Action, static_cast<uint32_t>(EnableGraphRuleExecution::EA_Disable));
}

TEST_F(EngineLogicClassesTest, LoadWorldSeedMakesItsOwnEventAndClones) {
  EngineLoadWorldEventSeed seed;
  Event* made = seed.CreateEvent();
  ASSERT_NE(dynamic_cast<EngineLoadWorldEvent*>(made), nullptr);
  EXPECT_EQ(seed.EventTemplate, made);
  EXPECT_EQ(seed.Delay, 0.0f);
  EXPECT_TRUE(seed.SeedFlag);
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<EngineLoadWorldEventSeed*>(seed.Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(dynamic_cast<EngineLoadWorldEvent*>(copy->EventTemplate), nullptr);
  EXPECT_NE(copy->EventTemplate, seed.EventTemplate);
  Tolm::Delete(static_cast<Object*>(copy));
}

}  // namespace EngineLogicClassesTestFile
