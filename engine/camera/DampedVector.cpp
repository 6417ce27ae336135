#include "engine/camera/DampedVector.h"

#include <cmath>
#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(DampingMethod, ManagedObject)
GLS_REGISTER_CLASS(SpringDampingMethod, DampingMethod)

zovVector4 SpringDampingMethod::Damp(const zovVector4& current, const zovVector4& goal, float seconds) const {
  const float k = DampingFactor * seconds;
  if (!(k > 0.0f)) return current;
  const float t = 1.0f - std::exp(-k);
  return zovVector4::Add(current, zovVector4::Scale(zovVector4::Subtract(goal, current), t));
}

bool SpringDampingMethod::SerializeProperties(BufferedReader& reader) {
  uint32_t bits = 0;
  if (!reader.ReadU32(bits)) return false;
  std::memcpy(&DampingFactor, &bits, 4);
  return true;
}

Object* SpringDampingMethod::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<SpringDampingMethod*>(target)
                      : static_cast<SpringDampingMethod*>(ObjectFactory::Create<SpringDampingMethod>(0, nullptr));
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  copy->DampingFactor = DampingFactor;
  return copy;
}

void DampedVector::SetGoal(const zovVector4& goal, float seconds) {
  previous = current;
  zovVector4 next = method ? method->Damp(current, goal, seconds) : goal;
  const float* n = &next.x;
  const float* g = &goal.x;
  bool close = true;
  for (int i = 0; i < 4; ++i) close = close && std::fabs(n[i] - g[i]) <= epsilon;
  current = close ? goal : next;
}
