#include "engine/logic/EngineLogicClasses.h"

#include <cstddef>

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/logic/events/EngineEvents.h"
#include "engine/logic/Event.h"
#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kSlowDownProperties[] = {
    MakeProperty(0x1, "ThresholdFactor", 0, TypeCode::Kind(ValueKind::Float),
                 offsetof(EngineSlowDownCondition, ThresholdFactor)),
    MakeProperty(0x1, "UnderThreshold", 0, TypeCode::Kind(ValueKind::Bool),
                 offsetof(EngineSlowDownCondition, UnderThreshold)),
};
#pragma GCC diagnostic pop

IGraphRule* LiveRule(const Handle& handle) { return dynamic_cast<IGraphRule*>(handle.Get()); }
}  // namespace

GLS_REGISTER_CLASS(EngineLoadWorldEventSeed, EventSeed)
GLS_REGISTER_CLASS(EngineSlowDownCondition, IRuleCondition, .properties = PropertyTable(kSlowDownProperties))
GLS_REGISTER_CLASS(EnableGraphRuleExecution, IExecution)

static_assert(EngineLoadWorldEventSeed::kClassId == 0xabf6a8f3u);
static_assert(EngineSlowDownCondition::kClassId == 0xbc816e32u);
static_assert(EnableGraphRuleExecution::kClassId == 0xe7ff04ceu);

// ---- EngineLoadWorldEventSeed

void EngineLoadWorldEventSeed::Emit(ManagedObject* /*world*/, ManagedObject* sender, ManagedObject* /*activator*/) {
  SpawnAndBroadcast(sender, nullptr, GetUniverseChannel(), false);
}

Event* EngineLoadWorldEventSeed::CreateEvent() {
  auto* event = Tolm::New<EngineLoadWorldEvent>(nullptr);
  if (!event) return nullptr;
  LogicStream::Destroy(EventTemplate);
  EventTemplate = event;
  return event;
}

// ---- EngineSlowDownCondition

bool EngineSlowDownCondition::Serialize(Serializer& s) {
  if (!IRuleCondition::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return LogicStream::Bool(s, "UnderThreshold", UnderThreshold) &&
         LogicStream::Float(s, "ThresholdFactor", ThresholdFactor);
}

Object* EngineSlowDownCondition::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<EngineSlowDownCondition*>(target) : Tolm::New<EngineSlowDownCondition>(nullptr);
  if (!copy) return nullptr;
  CopyInto(*copy);
  copy->ThresholdFactor = ThresholdFactor;
  copy->UnderThreshold = UnderThreshold;
  copy->m_lastTimeScale = m_lastTimeScale;
  copy->m_result = m_result;
  return copy;
}

float EngineSlowDownCondition::CurrentTimeScale() {
  const EngineFrameState* state = EngineFrameState::GetInstance();
  return state ? state->GetTimeScale() : 1.0f;
}

bool EngineSlowDownCondition::Evaluate(Event* /*graphEvent*/) {
  const float scale = CurrentTimeScale();
  const bool below = ThresholdFactor > scale;
  m_result = UnderThreshold ? below : !below;
  m_lastTimeScale = scale;
  return m_result;
}

void EngineSlowDownCondition::Reset() {
  m_lastTimeScale = 1.0f;
  m_result = false;
}

// ---- EnableGraphRuleExecution

bool EnableGraphRuleExecution::Serialize(Serializer& s) {
  return IExecution::Serialize(s) && LogicStream::ObjectId(s, "Graph", Graph) &&
         LogicStream::ObjectId(s, "GraphRule", GraphRule) &&
         LogicStream::Enum(s, "Action", Action, EnablingActionCount);
}

Object* EnableGraphRuleExecution::Clone(Object* target) const {
  auto* copy =
      target ? dynamic_cast<EnableGraphRuleExecution*>(target) : Tolm::New<EnableGraphRuleExecution>(nullptr);
  if (!copy) return nullptr;
  CopyInto(*copy);
  CloneContext::CopyWeakRef(copy->Graph, Graph);
  CloneContext::CopyWeakRef(copy->GraphRule, GraphRule);
  copy->Action = Action;
  return copy;
}

void EnableGraphRuleExecution::Execute() {
  IGraphRule* rule = LiveRule(GraphRule);
  if (!rule || !Graph.Get()) return;
  switch (Action) {
    case EA_Enable: rule->SetEnabled(true); break;
    case EA_Disable: rule->SetEnabled(false); break;
    case EA_Switch: rule->SetEnabled(!rule->Enabled); break;
    default: break;
  }
}
