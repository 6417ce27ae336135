#pragma once
// A chain of curve segments parametrised as one path from 0 to 1, either by normalised distance
// along it or uniformly by segment. The segments and their curves belong to the trajectory classes;
// the chain links them to their neighbours, sums their lengths and converts between the two
// parametrisations. One chain per value type: float or zovVector4.
#include <cstdint>

#include "system/math/Vector.h"

template <typename V>
class ChainSegment;

template <typename V>
class ChainCurve {
 public:
  virtual ~ChainCurve() = default;
  // Shapes the curve from the two current values (the previous segment's own values, or the chain's
  // start values) and the neighbouring points (null when there are none).
  virtual void Build(ChainSegment<V>& segment, const V current[2], const V* previous, const V* next) = 0;
  virtual float GetLength() const = 0;
  // Fraction of the length reached at the local uniform parameter u.
  virtual float LengthFractionAt(float u) const = 0;
  // Evaluates at a fraction of the length into the caller's outputs (either may be null) and returns
  // the local uniform parameter there.
  virtual float Resolve(float fraction, V* out0, V* out1) = 0;
};

// Node of the chain's circular list; the chain's head is a node without an owner.
template <typename V>
struct ChainLink {
  ChainLink* prev = nullptr;
  ChainLink* next = nullptr;
  ChainSegment<V>* owner = nullptr;
};

template <typename V>
class ChainSegment {
 public:
  ChainSegment() { link.owner = this; }
  virtual ~ChainSegment() = default;
  ChainSegment(const ChainSegment&) = delete;
  ChainSegment& operator=(const ChainSegment&) = delete;

  // Receives the curve's result during evaluation; what it returns, the evaluation returns.
  virtual float Receive(float value) = 0;
  virtual void Prepare(const V current[2], const V* previous, const V* next) = 0;

  ChainLink<V> link;
  ChainCurve<V>* curve = nullptr;
  V values[2]{};
};

template <typename V>
class SegmentChain {
 public:
  // Lengths up to this count as zero.
  static constexpr float kZeroLength = 0.0005f;

  SegmentChain() { Init(); }
  // Deletes the segments it still owns.
  ~SegmentChain() { Clear(); }
  SegmentChain(const SegmentChain&) = delete;
  SegmentChain& operator=(const SegmentChain&) = delete;

  // Links the head to itself (an empty chain).
  void Init();
  // Links the segment after the last one; the chain owns it until Clear.
  void Append(ChainSegment<V>* segment);
  // Unlinks every segment without destroying it and leaves the head unlinked (null).
  void Detach();
  // Unlinks and deletes every segment (each made by Tolm::New), then empties the chain.
  void Clear();

  // Links each segment to its neighbours, builds its curve and sums the lengths; sets built.
  void Rebuild();
  // The segment holding the normalised distance t (clamped to [0, 1]); a distance on a boundary
  // belongs to the earlier segment. Returns its index, or the segment count with segment null.
  uint32_t FindSegment(float t, float* startDistance, ChainSegment<V>** segment) const;
  // Evaluates the path at the normalised distance t into the outputs and returns the segment's
  // result; 0 with the outputs untouched when there is no segment.
  float Evaluate(float t, V* out0, V* out1 = nullptr) const;
  float DistanceToParameter(float t) const;
  // u is clamped to [0, 1].
  float ParameterToDistance(float u) const;

  uint32_t SegmentCount() const;
  ChainSegment<V>* First() const;

  float totalLength = 0.0f;
  V startValues[2]{};
  ChainLink<V> head;
  uint8_t built = 0;
  uint8_t closed = 0;
};

extern template class SegmentChain<float>;
extern template class SegmentChain<zovVector4>;
