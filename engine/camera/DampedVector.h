#pragma once
// Damping of camera values: a damping method moves a value towards its goal each frame; the
// damped vector keeps the current and previous value and the method it uses.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/math/Vector.h"

class DampingMethod : public ManagedObject {
  GLS_CLASS(DampingMethod)
  DampingMethod() = default;
  DampingMethod(const DampingMethod&) = delete;
  DampingMethod& operator=(const DampingMethod&) = delete;
  // The value after `seconds` of moving from current towards goal; the goal itself without a
  // method of its own.
  virtual zovVector4 Damp(const zovVector4& /*current*/, const zovVector4& goal, float /*seconds*/) const { return goal; }
};

// Closes the gap by the fraction 1 - e^(-DampingFactor x seconds): no overshoot, faster with a
// larger factor; a factor or time that is not positive (or not a number) leaves the value.
class SpringDampingMethod : public DampingMethod {
  GLS_CLASS(SpringDampingMethod)
  SpringDampingMethod() = default;
  zovVector4 Damp(const zovVector4& current, const zovVector4& goal, float seconds) const override;
  // Four bytes: DampingFactor. False, nothing changed, when the stream ends.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  float DampingFactor = 15.0f;
};

struct DampedVector {
  // Current and previous := value.
  void Reset(const zovVector4& value) {
    current = value;
    previous = value;
  }
  // One frame towards the goal; within epsilon of it (each component) the value is the goal.
  void SetGoal(const zovVector4& goal, float seconds);
  const zovVector4& Get() const { return current; }

  zovVector4 current = zovVector4::Zero();
  zovVector4 previous = zovVector4::Zero();
  float epsilon = 1e-5f;
  const DampingMethod* method = nullptr;
};
