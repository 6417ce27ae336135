#pragma once
// The engine's contributions to the logic-graph model: the seed that emits load-world events from
// data, a rule condition on the engine's time scale, and an execution that enables, disables or
// switches a graph rule.
#include <cstdint>

#include "engine/logic/EventSeed.h"
#include "engine/logic/IGraphRule.h"
#include "system/handles/Handle.h"

class EngineLoadWorldEventSeed : public EventSeed {
  GLS_CLASS(EngineLoadWorldEventSeed)

  EngineLoadWorldEventSeed() = default;
  Object* Clone(Object* target) const override { return CloneAs<EngineLoadWorldEventSeed>(target); }
  // A copy of the template broadcast on the engine's global (universe) channel, queued.
  void Emit(ManagedObject* world, ManagedObject* sender, ManagedObject* activator) override;
  // A new EngineLoadWorldEvent as the template (the previous one is destroyed).
  Event* CreateEvent() override;
};

class EngineSlowDownCondition : public IRuleCondition {
  GLS_CLASS(EngineSlowDownCondition)

  EngineSlowDownCondition() = default;
  // Enabled and Negate; then, when the block holds more, UnderThreshold and ThresholdFactor.
  bool Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  // True when the engine's time scale is below the threshold (UnderThreshold set) or not below it
  // (clear); exactly at the threshold counts as not below. No engine reads as scale 1.
  bool Evaluate(Event* graphEvent) override;
  bool GetResult(Event* /*ignored*/) const { return m_result; }
  void Reset() override;
  // The time scale the engine runs at now (1 without an engine object).
  static float CurrentTimeScale();

  float ThresholdFactor = 0.75f;
  bool UnderThreshold = true;

 private:
  float m_lastTimeScale = 1.0f;
  bool m_result = false;
};

class EnableGraphRuleExecution : public IExecution {
  GLS_CLASS(EnableGraphRuleExecution)

  enum EnablingAction : uint32_t { EA_Enable = 0, EA_Disable = 1, EA_Switch = 2, EnablingActionCount = 3 };

  EnableGraphRuleExecution() = default;
  // The execution's Enabled, then Graph, GraphRule and Action.
  bool Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  // Nothing unless both the graph and the rule are alive.
  void Execute() override;

  Handle Graph;      // weak
  Handle GraphRule;  // weak, an IGraphRule
  uint32_t Action = EA_Disable;
};
