#include "system/math/ConvexHull2D.h"

#include <algorithm>
#include <cmath>

#include "runtime/tolm/system/Settings.h"

namespace {

using Chain = EngineArray<const zovVector2*>;

float Cross(float ux, float uy, float vx, float vy) { return ux * vy - uy * vx; }

// Appends p and drops middle points until the chain turns strictly clockwise at its end.
bool Extend(Chain& chain, const zovVector2* p) {
  if (!chain.PushBack(p)) return false;
  while (chain.Count() >= 3) {
    const uint32_t n = chain.Count();
    const zovVector2& a = *chain[n - 3];
    const zovVector2& b = *chain[n - 2];
    const zovVector2& c = *chain[n - 1];
    if (Cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y) < 0.0f) break;
    chain.RemoveAt(n - 2);
  }
  return true;
}

}  // namespace

bool ConvexHull2D::ComparePoints(const zovVector2* a, const zovVector2* b) {
  return a->x < b->x || (a->x == b->x && a->y < b->y);
}

int ConvexHull2D::ClassifyAgainstEdge(const zovVector2& p, const zovVector2& a, const zovVector2& b) {
  if ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y) < 0.0f) return kBeforeStart;
  if ((p.x - b.x) * (a.x - b.x) + (p.y - b.y) * (a.y - b.y) < 0.0f) return kBeyondEnd;
  return Cross(p.x - a.x, p.y - a.y, b.x - a.x, b.y - a.y) < 0.0f ? kOutside : kInside;
}

int ConvexHull2D::SideOfEdge(const zovVector2& a, const zovVector2& b, const zovVector2& p) {
  return Cross(b.x - a.x, b.y - a.y, p.x - a.x, p.y - a.y) > 0.0f ? 1 : -1;
}

bool ConvexHull2D::Build(EngineArray<const zovVector2*>& input) {
  points.ResetToInline();
  const uint32_t n = input.Count();
  if (n == 0) return true;
  if (n == 1) return points.PushBack(*input[0]) != nullptr;

  // Points that compare equal may end in either order.
  std::sort(input.begin(), input.end(), &ConvexHull2D::ComparePoints);

  Chain upper, lower;
  bool ok = upper.PushBack(input[0]) && upper.PushBack(input[1]);
  for (uint32_t i = 2; ok && i < n; ++i) ok = Extend(upper, input[i]);
  ok = ok && lower.PushBack(input[n - 1]) && lower.PushBack(input[n - 2]);
  for (uint32_t i = n - 2; ok && i-- > 0;) ok = Extend(lower, input[i]);
  if (!ok) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }

  if (upper.Count() == 2 && lower.Count() == 2 && std::fabs(upper[0]->x - upper[1]->x) <= 0.001f &&
      std::fabs(upper[0]->y - upper[1]->y) <= 0.001f)
    return points.PushBack(*upper[0]) != nullptr;

  // The lower chain's ends repeat the upper chain's.
  if (!points.Reserve(upper.Count() + lower.Count() - 2)) {
    points.ResetToInline();
    return false;
  }
  for (const zovVector2* p : upper) points.PushBack(*p);
  for (uint32_t i = 1; i + 1 < lower.Count(); ++i) points.PushBack(*lower[i]);
  return true;
}

bool ConvexHull2D::FindClosestFeature(const zovVector2& p, uint8_t* isVertex, const zovVector2** first,
                                      const zovVector2** second) const {
  *first = *second = nullptr;
  *isVertex = 0;
  const uint32_t n = points.Count();
  if (n == 0) return false;
  const zovVector2* v = points.Data();
  auto vertex = [&](const zovVector2* at) {
    *isVertex = 1;
    *first = at;
    return true;
  };
  auto edge = [&](const zovVector2* end, const zovVector2* start) {
    *first = end;
    *second = start;
    return true;
  };
  if (n == 1) return vertex(&v[0]);
  if (n == 2) {
    switch (ClassifyAgainstEdge(p, v[1], v[0])) {
      case kBeforeStart: return vertex(&v[1]);
      case kBeyondEnd: return vertex(&v[0]);
      case kOutside: return edge(&v[0], &v[1]);
      default: return edge(&v[1], &v[0]);
    }
  }
  int previous = ClassifyAgainstEdge(p, v[n - 1], v[0]);  // the closing edge precedes the first vertex
  for (uint32_t i = 0; i < n; ++i) {
    const zovVector2* a = &v[i];
    const zovVector2* b = &v[i + 1 == n ? 0 : i + 1];
    int c = ClassifyAgainstEdge(p, *a, *b);
    if (c == kOutside) return edge(b, a);
    if (previous == kBeyondEnd && c == kBeforeStart) return vertex(a);
    previous = c;
  }
  return false;
}

bool ConvexHull2D::FindTangents(const zovVector2& p, const zovVector2** first, const zovVector2** second) const {
  *first = *second = nullptr;
  const uint32_t n = points.Count();
  if (n == 0) return false;
  const zovVector2* v = points.Data();
  if (n == 1) {
    *first = *second = &v[0];
    return true;
  }
  if (n == 2) {
    bool left = SideOfEdge(v[0], v[1], p) == 1;
    *first = left ? &v[1] : &v[0];
    *second = left ? &v[0] : &v[1];
    return true;
  }
  const zovVector2* found[2] = {nullptr, nullptr};  // [0] first, [1] second
  int foundCount = 0;
  auto place = [&](const zovVector2* at, int side) {
    found[side == 1 ? 1 : 0] = at;
    ++foundCount;
  };
  const int closing = SideOfEdge(v[n - 1], v[0], p);
  int previous = closing;
  for (uint32_t i = 0; i + 1 < n && foundCount < 2; ++i) {
    int side = SideOfEdge(v[i], v[i + 1], p);
    if (side != previous) place(&v[i], side);
    previous = side;
  }
  if (foundCount < 2 && closing != previous) place(&v[n - 1], closing);
  if (foundCount < 2 || !found[0] || !found[1]) return false;
  *first = found[0];
  *second = found[1];
  return true;
}
