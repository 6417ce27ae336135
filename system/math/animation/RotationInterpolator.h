#pragma once
// Orientation blends of trajectory segments: one interpolator per segment, chosen by the
// segment's rotation mode (0 spherical linear, 1 spherical quadrangle).
#include "system/math/Quaternion.h"

// Maps a trajectory's parameter; the identity mapping leaves it unchanged.
class ParameterMapping {
 public:
  virtual ~ParameterMapping() = default;
  // Told when the trajectory's segment changes; nothing to do by default.
  virtual void Notify(float, float, float, float, float) {}
  virtual float Span(float a, float b) const = 0;
  virtual float Scale() const = 0;
  virtual float Map(float x) const = 0;
  virtual float Unmap(float x) const = 0;
};

class IdentityParameterMapping final : public ParameterMapping {
 public:
  float Span(float a, float b) const override { return b - a; }
  float Scale() const override { return 1.0f; }
  float Map(float x) const override { return x; }
  float Unmap(float x) const override { return x; }
};

class RotationInterpolator {
 public:
  explicit RotationInterpolator(const zovQuaternion* end, ParameterMapping* mapping);
  virtual ~RotationInterpolator();
  RotationInterpolator(const RotationInterpolator&) = delete;
  RotationInterpolator& operator=(const RotationInterpolator&) = delete;

  // Writes the orientation at t; nothing when out is null.
  virtual void Evaluate(float t, zovQuaternion* out) = 0;
  // start, a pointer neither interpolator reads, the orientations before the start and after
  // the end (null when the segment has no neighbour there).
  virtual void Prepare(const zovQuaternion* start, const void* unused,
                       const zovQuaternion* before, const zovQuaternion* after) = 0;

  // The trajectory's list: inserts this interpolator at the front of the list at *head.
  void LinkAt(RotationInterpolator** head);
  void Unlink();
  bool IsLinked() const { return m_prevNext != nullptr; }
  RotationInterpolator* Next() const { return m_next; }

  const zovQuaternion& EndOrientation() const { return m_end; }
  ParameterMapping* Mapping() const { return m_mapping; }

 protected:
  RotationInterpolator* m_next = nullptr;
  RotationInterpolator** m_prevNext = nullptr;  // the pointer that points at this link
  zovQuaternion m_end;
  ParameterMapping* m_mapping;
};

class SlerpRotationInterpolator final : public RotationInterpolator {
 public:
  explicit SlerpRotationInterpolator(const zovQuaternion* end);
  void Evaluate(float t, zovQuaternion* out) override;
  void Prepare(const zovQuaternion* start, const void* unused, const zovQuaternion* before,
               const zovQuaternion* after) override;

 private:
  zovQuaternion m_start = zovQuaternion::Identity();
  zovQuaternion m_target = zovQuaternion::Identity();
  IdentityParameterMapping m_identity;
};

class SquadRotationInterpolator final : public RotationInterpolator {
 public:
  explicit SquadRotationInterpolator(const zovQuaternion* end);
  void Evaluate(float t, zovQuaternion* out) override;
  void Prepare(const zovQuaternion* start, const void* unused, const zovQuaternion* before,
               const zovQuaternion* after) override;
  const SquadControlBlock& ControlBlock() const { return m_block; }

 private:
  SquadControlBlock m_block;
  IdentityParameterMapping m_identity;
};
