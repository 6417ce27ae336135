#include "engine/logic/IGraphRule.h"

#include <cstddef>

#include "system/Stopwatch.h"
#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "system/handles/Handle.h"

namespace {

void SetExclusiveProperty(void* instance, const void* value) {
  static_cast<IGraphRule*>(static_cast<Object*>(instance))->SetExclusive(*static_cast<const bool*>(value));
}
void SetEnabledProperty(void* instance, const void* value) {
  static_cast<IGraphRule*>(static_cast<Object*>(instance))->SetEnabled(*static_cast<const bool*>(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kRuleProperties[] = {
    MakeProperty(0x1 | PropertyFlag::HasSetter, "Exclusive", 0, TypeCode::Kind(ValueKind::Bool),
                 offsetof(IGraphRule, Exclusive), 0, nullptr, &SetExclusiveProperty),
    MakeProperty(0x1, "StartsTriggered", 0, TypeCode::Kind(ValueKind::Bool), offsetof(IGraphRule, StartsTriggered)),
    MakeProperty(0x1 | PropertyFlag::HasSetter, "Enabled", 0, TypeCode::Kind(ValueKind::Bool),
                 offsetof(IGraphRule, Enabled), 0, nullptr, &SetEnabledProperty),
};
PropertyRecord kConditionProperties[] = {
    MakeProperty(0x1, "Enabled", 0, TypeCode::Kind(ValueKind::Bool), offsetof(IRuleCondition, Enabled)),
    MakeProperty(0x1, "Negate", 0, TypeCode::Kind(ValueKind::Bool), offsetof(IRuleCondition, Negate)),
};
PropertyRecord kExecutionProperties[] = {
    MakeProperty(0x1, "Enabled", 0, TypeCode::Kind(ValueKind::Bool), offsetof(IExecution, Enabled)),
};
#pragma GCC diagnostic pop

// count, then each element as an owned object; a read replaces what the array held.
template <typename T>
bool SerializeOwnedArray(Serializer& s, const char* name, EngineArray<T*>& array) {
  uint32_t count = array.Count();
  if (!LogicStream::U32(s, name, count)) return false;
  if (s.IsReading()) {
    if (count > IGraphRule::kMaxElements) return false;
    for (T* element : array) LogicStream::Destroy(element);
    array.SetCount(0);
    for (uint32_t i = 0; i < count; ++i) {
      T* element = nullptr;
      if (!LogicStream::Owned(s, name, element)) return false;
      if (!array.PushBack(element)) {
        LogicStream::Destroy(element);
        return false;
      }
    }
    return true;
  }
  for (T* element : array)
    if (!LogicStream::Owned(s, name, element)) return false;
  return true;
}

template <typename T>
void CloneArray(const EngineArray<T*>& source, EngineArray<T*>& target) {
  for (T* element : target) LogicStream::Destroy(element);
  target.SetCount(0);
  if (!target.Reserve(source.Count())) return;
  for (T* element : source) target.PushBack(element ? dynamic_cast<T*>(element->Clone(nullptr)) : nullptr);
}

}  // namespace

GLS_REGISTER_CLASS(IRuleCondition, Object, .flags = ClassFlag::Abstract, .properties = PropertyTable(kConditionProperties))
GLS_REGISTER_CLASS(IExecution, Object, .flags = ClassFlag::Abstract, .properties = PropertyTable(kExecutionProperties))
GLS_REGISTER_CLASS(IExecutionPolicy, Object, .flags = ClassFlag::Abstract)
GLS_REGISTER_CLASS(IGraphRule, ManagedObject, .flags = ClassFlag::Abstract, .properties = PropertyTable(kRuleProperties))

static_assert(IGraphRule::kClassId == 0x9dac16cdu);
static_assert(IRuleCondition::kClassId == 0x5f45d02du);
static_assert(IExecution::kClassId == 0xe77d052bu);
static_assert(IExecutionPolicy::kClassId == 0x67a2c4c1u);

// ---- conditions, executions, policies ----

bool IRuleCondition::Serialize(Serializer& s) {
  return LogicStream::Bool(s, "Enabled", Enabled) && LogicStream::Bool(s, "Negate", Negate);
}

void IRuleCondition::CopyInto(IRuleCondition& copy) const {
  CloneContext::RecordClone(this, &copy);
  copy.Enabled = Enabled;
  copy.Negate = Negate;
}

bool IExecution::Serialize(Serializer& s) { return LogicStream::Bool(s, "Enabled", Enabled); }

void IExecution::CopyInto(IExecution& copy) const {
  CloneContext::RecordClone(this, &copy);
  copy.Enabled = Enabled;
}

uint64_t IExecution::GameMilliseconds() { return GameClock::GetTicks() / GameClock::kTicksPerMillisecond; }

void IExecution::Run() {
  if (!Enabled) return;
  LastRunTime = GameMilliseconds();
  Execute();
}

void IExecutionPolicy::CopyInto(IExecutionPolicy& copy) const { CloneContext::RecordClone(this, &copy); }

// ---- IGraphRule ----

IGraphRule::~IGraphRule() {
  for (IRuleCondition* c : Conditions) LogicStream::Destroy(c);
  for (IExecution* e : Executions) LogicStream::Destroy(e);
  Conditions.SetCount(0);
  Executions.SetCount(0);
}

// The set-up names the rule by weak handle: a rule destroyed before loading ends (a rejected
// read) is passed over.
void IGraphRule::LatchAfterLoad(void* /*rule*/, void* argument) {
  auto* handle = static_cast<Handle*>(argument);
  if (auto* self = dynamic_cast<IGraphRule*>(handle->Get())) self->m_triggered = self->StartsTriggered;
  Tolm::Delete(handle);
}

bool IGraphRule::SerializeFields(Serializer& s) {
  if (s.IsReading() && s.mode == Serializer::Standard) {
    if (auto* handle = Tolm::New<Handle>(nullptr)) {
      handle->FromObject(this);
      if (!LoadingService::EnqueueLateSetUp(this, &IGraphRule::LatchAfterLoad, handle)) Tolm::Delete(handle);
    }
  }
  return LogicStream::Bool(s, "Exclusive", Exclusive) && LogicStream::Bool(s, "StartsTriggered", StartsTriggered) &&
         SerializeOwnedArray(s, "Conditions", Conditions) && LogicStream::Bool(s, "Enabled", Enabled) &&
         SerializeOwnedArray(s, "Executions", Executions);
}

void IGraphRule::CopyInto(IGraphRule& copy) const {
  ManagedObject::Clone(&copy);
  copy.Exclusive = Exclusive;
  copy.StartsTriggered = StartsTriggered;
  CloneArray(Conditions, copy.Conditions);
  copy.Enabled = Enabled;
  copy.Active = Active;
  copy.Evaluated = Evaluated;
  CloneArray(Executions, copy.Executions);
}

void IGraphRule::Finalize() {
  for (IRuleCondition* c : Conditions)
    if (c) c->Finalize();
  for (IExecution* e : Executions)
    if (e) e->Finalize();
  ManagedObject::Finalize();
}

bool IGraphRule::Evaluate(Event* graphEvent) {
  if (!Enabled) return false;
  bool result = CanEvaluate(graphEvent);
  if (result) {
    result = EvaluateConditions(graphEvent);
    if (result && !m_triggered) RunExecutions();
  }
  m_triggered = result;
  Active = result;
  Evaluated = true;
  return result;
}

bool IGraphRule::EvaluateConditions(Event* graphEvent) {
  bool result = true;
  for (uint32_t i = 0; i < Conditions.Count() && result; ++i) {
    IRuleCondition* c = Conditions[i];
    if (!c || !c->Enabled) continue;
    const bool r = c->Evaluate(graphEvent) != c->Negate;
    c->LastResult = r;
    result = r;
  }
  return result;
}

void IGraphRule::RunExecutions() {
  OnExecute();
  for (IExecution* e : Executions)
    if (e) e->Run();
}

void IGraphRule::BeginUpdate(Event* graphEvent) {
  Evaluated = false;
  for (IRuleCondition* c : Conditions)
    if (c) c->BeginUpdate(graphEvent);
}

void IGraphRule::EndUpdate(Event* graphEvent) {
  if (!Evaluated) {
    Active = false;
    m_triggered = false;
  }
  for (IRuleCondition* c : Conditions)
    if (c) c->EndUpdate(graphEvent);
}

void IGraphRule::ResetState() {
  for (IRuleCondition* c : Conditions) {
    if (!c) continue;
    c->LastResult = false;
    c->Reset();
  }
  for (IExecution* e : Executions)
    if (e) e->Reset();
  m_triggered = StartsTriggered;
}

void IGraphRule::OnEnabledChanged(bool enabled) {
  for (IRuleCondition* c : Conditions)
    if (c) c->OnEnabledChanged(enabled);
}

void IGraphRule::SetEnabled(bool value) {
  Enabled = value;
  OnEnabledChanged(value);
}
