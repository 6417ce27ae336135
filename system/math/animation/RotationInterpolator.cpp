#include "system/math/animation/RotationInterpolator.h"

RotationInterpolator::RotationInterpolator(const zovQuaternion* end, ParameterMapping* mapping)
    : m_end(end ? *end : zovQuaternion::Identity()), m_mapping(mapping) {}

RotationInterpolator::~RotationInterpolator() { Unlink(); }

void RotationInterpolator::LinkAt(RotationInterpolator** head) {
  Unlink();
  m_next = *head;
  if (m_next) m_next->m_prevNext = &m_next;
  m_prevNext = head;
  *head = this;
}

void RotationInterpolator::Unlink() {
  if (m_prevNext) *m_prevNext = m_next;
  if (m_next) m_next->m_prevNext = m_prevNext;
  m_next = nullptr;
  m_prevNext = nullptr;
}

SlerpRotationInterpolator::SlerpRotationInterpolator(const zovQuaternion* end)
    : RotationInterpolator(end, &m_identity) {}

void SlerpRotationInterpolator::Prepare(const zovQuaternion* start, const void*,
                                        const zovQuaternion*, const zovQuaternion*) {
  if (start) m_start = *start;
  m_target = m_end;
}

void SlerpRotationInterpolator::Evaluate(float t, zovQuaternion* out) {
  if (out) *out = zovQuaternion::Slerp(m_start, m_target, t);
}

SquadRotationInterpolator::SquadRotationInterpolator(const zovQuaternion* end)
    : RotationInterpolator(end, &m_identity) {
  m_block.start = m_block.startInner = zovQuaternion::Identity();
  m_block.end = m_block.endInner = m_end;
}

void SquadRotationInterpolator::Prepare(const zovQuaternion* start, const void*,
                                        const zovQuaternion* before, const zovQuaternion* after) {
  const zovQuaternion s = start ? *start : zovQuaternion::Identity();
  m_block = zovQuaternion::SquadControlPoints(before ? *before : s, s, m_end,
                                              after ? *after : m_end);
}

void SquadRotationInterpolator::Evaluate(float t, zovQuaternion* out) {
  if (out) *out = zovQuaternion::Squad(m_block, t);
}
