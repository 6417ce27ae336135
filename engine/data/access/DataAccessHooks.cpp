#include "engine/data/access/DataAccessHooks.h"

#include <cmath>

#include "runtime/tolm/system/Time.h"

void MicrosecondStamp::Start() {
  time = 0;
  time = static_cast<uint32_t>(Tolm::Time::GetMicroseconds());
}

Float3 Min3(const Float3& a, const Float3& b) {
  return {b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y, b.z < a.z ? b.z : a.z};
}

Float3 Max3(const Float3& a, const Float3& b) {
  return {b.x > a.x ? b.x : a.x, b.y > a.y ? b.y : a.y, b.z > a.z ? b.z : a.z};
}

bool SquaresOverlap(float ax, float ay, float bx, float by, float r) {
  return std::fabs(ax - bx) <= 2 * r && std::fabs(ay - by) <= 2 * r;
}
