#include "engine/managed/properties/CaptureWalk.h"

#include "engine/managed/properties/PropertyRecordOps.h"

namespace {

constexpr uint32_t CaptureWalkKind(ValueKind kind) { return static_cast<uint32_t>(kind); }

bool CaptureWalkIsHandle(uint32_t kind) {
  return kind == CaptureWalkKind(ValueKind::Handle) || kind == CaptureWalkKind(ValueKind::SloppyHandle);
}

}  // namespace

bool CaptureWalk::OnValue(void* owner, void* value, const PropertyRecord& record, int32_t index) {
  if ((record.flags & m_excludedFlags) != 0) return false;
  const uint32_t kind = TypeCode::ValueKindOf(record.typeCode);
  const bool marked = IsMarked(record);
  if (CaptureWalkIsHandle(kind)) {
    if (marked) OnMarkedHandle(owner, record, index);
    return false;
  }
  if (!PropertyRecordOps::IsObjectKind(kind)) {
    if (marked) OnMarkedValue(owner, value, record, index);
    return false;
  }
  if (!value) return false;
  if (kind == CaptureWalkKind(ValueKind::Reference) && !m_followReferences) return false;
  const bool pointer = kind == CaptureWalkKind(ValueKind::ObjectPtr) || kind == CaptureWalkKind(ValueKind::BaseObjectPtr);
  if (pointer && (record.flags & PropertyRecordOps::kOwningPointer) == 0) return false;
  // Objects a dynamic-property block holds (through owned pointers) stay out of a capture: only
  // the block's plain values are captured.
  if (index < 0 && (record.layout & LayoutWord::kFlag400Copy) != 0 &&
      (kind == CaptureWalkKind(ValueKind::Object) || kind == CaptureWalkKind(ValueKind::BaseObject)))
    return false;
  m_path.push_back(Step{&record, index});
  if (!OnEnter(value, record, index, marked)) {
    m_path.pop_back();
    return false;
  }
  const bool opens = marked && m_markedDepth == 0;
  m_marked.push_back(opens);
  if (opens) ++m_markedDepth;
  return true;
}

void CaptureWalk::AfterValue(void*, void*, const PropertyRecord&, int32_t) {
  // Only entered objects answer true in OnValue: every call here closes one step.
  OnLeave();
  if (!m_marked.empty()) {
    if (m_marked.back()) --m_markedDepth;
    m_marked.pop_back();
  }
  if (!m_path.empty()) m_path.pop_back();
}

bool CaptureWalk::EnterContainer(void* owner, void*, const PropertyRecord& record) {
  if ((record.flags & m_excludedFlags) != 0) return false;
  const uint32_t element = TypeCode::GetElementKind(record.typeCode);
  // Elements that are objects or handles are sorted out one by one.
  if (PropertyRecordOps::IsObjectKind(element)) return true;
  return OnValueArray(owner, record, IsMarked(record));
}

void CaptureWalk::OnAlreadyVisited(void* owner, void*, const PropertyRecord& record, int32_t index) {
  // A handle to an object the walk has already entered (its owner, itself) is still a value.
  if ((record.flags & m_excludedFlags) == 0 && CaptureWalkIsHandle(TypeCode::ValueKindOf(record.typeCode)) &&
      IsMarked(record))
    OnMarkedHandle(owner, record, index);
}
