#pragma once
// The abstract bases of logic-graph rules: a rule owns conditions and executions; each update it
// evaluates its conditions against the update's graph event and runs its executions once when
// they become true (the rising edge). Execution policies weigh the candidates of an execution set.
// Rules are evaluated on the thread of the graph update and take no lock. An empty slot (a stream
// may store one) is passed over everywhere: a missing condition holds, a missing execution does
// nothing.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"

class Event;
class Serializer;

class IRuleCondition : public Object {
  GLS_CLASS(IRuleCondition)

  IRuleCondition() = default;
  ~IRuleCondition() override = default;
  IRuleCondition(const IRuleCondition&) = delete;
  IRuleCondition& operator=(const IRuleCondition&) = delete;

  // Enabled, then Negate.
  virtual bool Serialize(Serializer& serializer);
  // The base part of a condition's clone: records the pair, copies Enabled and Negate.
  virtual void CopyInto(IRuleCondition& copy) const;

  virtual void BeginUpdate(Event* /*graphEvent*/) {}
  virtual void EndUpdate(Event* /*graphEvent*/) {}
  virtual void OnEnabledChanged(bool /*enabled*/) {}
  virtual bool Evaluate(Event* graphEvent) = 0;
  virtual void Reset() {}

  bool Enabled = true;
  bool Negate = false;
  bool LastResult = false;  // written by the rule

 protected:
  template <typename T>
  Object* CloneAs(Object* target) const {
    T* copy = target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
    if (copy) CopyInto(*copy);
    return copy;
  }
};

class IExecution : public Object {
  GLS_CLASS(IExecution)

  IExecution() = default;
  ~IExecution() override = default;
  IExecution(const IExecution&) = delete;
  IExecution& operator=(const IExecution&) = delete;

  // Enabled.
  virtual bool Serialize(Serializer& serializer);
  // Records the pair and copies Enabled; the last-run time is not copied.
  virtual void CopyInto(IExecution& copy) const;
  virtual void Reset() {}
  virtual void Execute() = 0;

  // When enabled: stamps the current game time, then Execute.
  void Run();
  // Milliseconds of game time: the tick clock divided by 30.
  static uint64_t GameMilliseconds();

  bool Enabled = true;
  uint64_t LastRunTime = 0;  // game milliseconds of the last run; 0 until then

 protected:
  template <typename T>
  Object* CloneAs(Object* target) const {
    T* copy = target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
    if (copy) CopyInto(*copy);
    return copy;
  }
};

// One candidate of an execution set.
struct WeightedExecution {
  float Weight = 1.0f;
  IExecution* Execution = nullptr;
};

class IExecutionPolicy : public Object {
  GLS_CLASS(IExecutionPolicy)

  IExecutionPolicy() = default;
  ~IExecutionPolicy() override = default;

  // Changes the weights in place.
  virtual void ApplyWeights(EngineArray<WeightedExecution>& entries) = 0;
  // Records the pair; a policy has no fields.
  virtual void CopyInto(IExecutionPolicy& copy) const;
};

class IGraphRule : public ManagedObject {
  GLS_CLASS(IGraphRule)

  // A stream announcing more elements than this is refused.
  static constexpr uint32_t kMaxElements = 16383;

  IGraphRule() = default;
  // Destroys every condition and execution.
  ~IGraphRule() override;
  IGraphRule(const IGraphRule&) = delete;
  IGraphRule& operator=(const IGraphRule&) = delete;

  // Queues the post-load latch set-up (reading), then Exclusive, StartsTriggered, Conditions
  // (count, owned objects), Enabled, Executions. False at the first failing element; the
  // elements read so far stay.
  virtual bool SerializeFields(Serializer& serializer);
  // The ManagedObject part, Exclusive, StartsTriggered, clones of the conditions (empty slots stay
  // empty), Enabled, Active, Evaluated, clones of the executions; not the triggered latch.
  virtual void CopyInto(IGraphRule& copy) const;
  // Every condition, every execution, then the ManagedObject part.
  void Finalize() override;

  virtual bool Evaluate(Event* graphEvent);
  virtual void BeginUpdate(Event* graphEvent);
  virtual void EndUpdate(Event* graphEvent);
  virtual void Reset() { ResetState(); }
  virtual void ResetState();
  virtual void OnEnabledChanged(bool enabled);
  virtual bool CanEvaluate(Event* /*graphEvent*/) { return true; }
  virtual void OnExecute() {}
  virtual bool IsAlwaysExclusive() { return false; }

  bool EvaluateConditions(Event* graphEvent);
  void RunExecutions();
  // The property hooks: a rule that is always exclusive stays exclusive; SetEnabled tells every
  // condition.
  void SetExclusive(bool value) { Exclusive = IsAlwaysExclusive() ? true : value; }
  void SetEnabled(bool value);
  bool IsTriggered() const { return m_triggered; }

  EngineArray<IRuleCondition*> Conditions;
  EngineArray<IExecution*> Executions;
  bool Exclusive = true;
  bool StartsTriggered = false;
  bool Enabled = true;
  bool Active = false;     // result of the last evaluation
  bool Evaluated = false;  // evaluated in the current update

 protected:
  template <typename T>
  Object* CloneAs(Object* target) const {
    T* copy = target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
    if (copy) CopyInto(*copy);
    return copy;
  }

 private:
  static void LatchAfterLoad(void* rule, void* argument);
  bool m_triggered = false;
};
