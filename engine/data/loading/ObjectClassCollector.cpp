#include "engine/data/loading/ObjectClassCollector.h"

#include "engine/managed/properties/PropertyRecordOps.h"

ObjectClassCollector::ObjectClassCollector(const Object* root, uint32_t wantedClassId)
    : ObjectVisitor(true), m_root(root), m_wantedClassId(wantedClassId) {
  SetClearAfterVisit(true);
}

void ObjectClassCollector::Run() {
  if (m_root) Visit(m_root);
}

bool ObjectClassCollector::OnValue(void* /*owner*/, void* value, const PropertyRecord& record, int32_t /*index*/) {
  if (ownedOnly && !PropertyRecordOps::OwnsValue(record) &&
      TypeCode::ValueKindOf(record.typeCode) != static_cast<uint32_t>(ValueKind::Reference))
    return false;
  if (!value) return false;
  const ClassDescriptor* wanted = PropertyRecordOps::FindClassInfo(m_wantedClassId);
  const ClassDescriptor* own = PropertyRecordOps::FindClassInfo(PropertyRecordOps::GetValueClassId(record, value));
  if (wanted && own && own->IsKindOf(wanted)) m_collected.insert(value);
  return true;
}
