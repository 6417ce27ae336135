#include "system/math/animation/SegmentChain.h"

#include <cmath>

#include "runtime/tolm/memory/Memory.h"

namespace {

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

template <typename V>
void SegmentChain<V>::Init() {
  head.prev = head.next = &head;
}

template <typename V>
void SegmentChain<V>::Append(ChainSegment<V>* segment) {
  ChainLink<V>* node = &segment->link;
  ChainLink<V>* last = head.prev;
  node->prev = last;
  node->next = &head;
  last->next = node;
  head.prev = node;
}

template <typename V>
void SegmentChain<V>::Detach() {
  ChainLink<V>* node = head.next;
  while (node && node != &head) {
    ChainLink<V>* next = node->next;
    node->prev = node->next = nullptr;
    node = next;
  }
  head.prev = head.next = nullptr;
}

template <typename V>
void SegmentChain<V>::Clear() {
  ChainLink<V>* node = head.next;
  while (node && node != &head) {
    ChainLink<V>* next = node->next;
    node->prev = node->next = nullptr;
    Tolm::Delete(node->owner);
    node = next;
  }
  Init();
}

template <typename V>
uint32_t SegmentChain<V>::SegmentCount() const {
  uint32_t n = 0;
  for (const ChainLink<V>* node = head.next; node && node != &head; node = node->next) ++n;
  return n;
}

template <typename V>
ChainSegment<V>* SegmentChain<V>::First() const {
  return head.next && head.next != &head ? head.next->owner : nullptr;
}

template <typename V>
void SegmentChain<V>::Rebuild() {
  V previousValue{};
  const V* previous = nullptr;
  ChainSegment<V>* first = First();
  if (closed && SegmentCount() >= 2) {
    // The first segment continues the loop from the segment before the last.
    const ChainSegment<V>* beforeLast = head.prev->prev->owner;
    startValues[1] = beforeLast->values[1];
    previousValue = beforeLast->values[0];
    previous = &previousValue;
  }
  totalLength = 0.0f;
  V current[2] = {startValues[0], startValues[1]};
  for (ChainLink<V>* node = head.next; node && node != &head; node = node->next) {
    ChainSegment<V>* segment = node->owner;
    const V* next = nullptr;
    if (node->next != &head)
      next = &node->next->owner->values[0];
    else if (closed)
      next = &first->values[0];
    segment->Prepare(current, previous, next);
    segment->curve->Build(*segment, current, previous, next);
    previousValue = current[0];
    previous = &previousValue;
    current[0] = segment->values[0];
    current[1] = segment->values[1];
    totalLength += segment->curve->GetLength();
  }
  built = 1;
}

template <typename V>
uint32_t SegmentChain<V>::FindSegment(float t, float* startDistance, ChainSegment<V>** segment) const {
  const float target = static_cast<float>(static_cast<double>(totalLength) * Clamp01(t));
  float start = 0.0f;
  uint32_t index = 0;
  for (const ChainLink<V>* node = head.next; node && node != &head; node = node->next, ++index) {
    const float length = node->owner->curve->GetLength();
    if (start + length >= target) {
      *startDistance = start;
      *segment = node->owner;
      return index;
    }
    start += length;
  }
  *startDistance = start;
  *segment = nullptr;
  return index;
}

template <typename V>
float SegmentChain<V>::Evaluate(float t, V* out0, V* out1) const {
  float start;
  ChainSegment<V>* segment;
  FindSegment(t, &start, &segment);
  if (!segment) return 0.0f;
  const float d = static_cast<float>(static_cast<double>(totalLength) * t);
  const float length = segment->curve->GetLength();
  float f = 0.0f;
  if (std::fabs(length) > kZeroLength) f = static_cast<float>(static_cast<double>(d - start) / length);
  f = Clamp01(f);
  return segment->Receive(segment->curve->Resolve(f, out0, out1));
}

template <typename V>
float SegmentChain<V>::DistanceToParameter(float t) const {
  if (std::fabs(totalLength) <= kZeroLength) return 0.0f;
  float start;
  ChainSegment<V>* segment;
  const uint32_t index = FindSegment(t, &start, &segment);
  if (!segment) return 1.0f;
  const uint32_t n = SegmentCount();
  const float length = segment->curve->GetLength();
  // A segment without length is taken at its start, as evaluation does.
  float f = 0.0f;
  if (std::fabs(length) > kZeroLength)
    f = static_cast<float>((static_cast<double>(totalLength) * t - start) / length);
  f = Clamp01(f);
  const float p = segment->curve->Resolve(f, nullptr, nullptr);
  return Clamp01(static_cast<float>((static_cast<double>(index) + p) / n));
}

template <typename V>
float SegmentChain<V>::ParameterToDistance(float u) const {
  if (std::fabs(totalLength) <= kZeroLength) return 0.0f;
  u = Clamp01(u);
  const uint32_t n = SegmentCount();
  const uint32_t k = static_cast<uint32_t>(static_cast<double>(u) * n);
  float sum = 0.0f;
  uint32_t index = 0;
  for (const ChainLink<V>* node = head.next; node && node != &head && index <= k; node = node->next, ++index) {
    const ChainCurve<V>* curve = node->owner->curve;
    if (index < k) {
      sum += curve->GetLength();
    } else {
      const float local = static_cast<float>((static_cast<double>(u) - static_cast<double>(k) / n) * n);
      sum += static_cast<float>(static_cast<double>(curve->LengthFractionAt(local)) * curve->GetLength());
    }
  }
  const float result = static_cast<float>(static_cast<double>(sum) / totalLength);
  if (!(result > 0.0f)) return 0.0f;
  return result >= 1.0f ? 1.0f : result;
}

template class SegmentChain<float>;
template class SegmentChain<zovVector4>;
