#include "engine/core/game/QueryRecords.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/streams/BufferedReader.h"

namespace {

// A property whose id is not the CRC-32 of a known name.
constexpr PropertyRecord PropertyWithId(uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset) {
  return PropertyRecord{0x1, id, typeId, typeCode, LayoutWord::Make(offset), nullptr, nullptr, 0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kAdvancedQueryProperties[] = {
    MakeProperty(0x1, "SQLQueryText", 0, TypeCode::Kind(ValueKind::String), offsetof(AdvancedQuery, SQLQueryText)),
    PropertyWithId(0x56E31A99u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(AdvancedQuery, QueryFlag)),
};
PropertyRecord kReportProperties[] = {
    MakeProperty(0x1, "SQLQueryText", 0, TypeCode::Kind(ValueKind::String), offsetof(Report, SQLQueryText)),
};
PropertyRecord kMetricsQueryProperties[] = {
    MakeProperty(0x1, "SQLQueryText", 0, TypeCode::Kind(ValueKind::String), offsetof(MetricsQuery, SQLQueryText)),
};
PropertyRecord kClassInfoProperties[] = {
    MakeProperty(0x1, "ClassName", 0, TypeCode::Kind(ValueKind::String), offsetof(ClassInfoRecord, ClassName)),
    MakeProperty(0x1, "ClassDisplayName", 0, TypeCode::Kind(ValueKind::String),
                 offsetof(ClassInfoRecord, ClassDisplayName)),
    MakeProperty(0x1, "ID", 0, TypeCode::Kind(ValueKind::U32), offsetof(ClassInfoRecord, ID)),
};
PropertyRecord kClassInfosProperties[] = {
    MakeProperty(0x1, "Classes", ClassInfoRecord::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                 offsetof(ClassInfos, Classes)),
};
PropertyRecord kObjectTemplateProperties[] = {
    PropertyWithId(0x81CCB3FFu, 0, TypeCode::Kind(ValueKind::ObjectPtr), offsetof(ObjectTemplate, Template)),
};
#pragma GCC diagnostic pop

// Copies a text; an absent text stays absent. False when out of memory.
bool QueryRecordsCopyText(const SimpleString& from, SimpleString& to) {
  if (&from == &to) return true;
  to.Free();
  return !from.text || EngineText::Copy(from, to);
}

template <typename T>
T* MakeCopy(Object* target) {
  return target ? dynamic_cast<T*>(target) : static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
}

// The three query-text records share their clone.
template <typename T>
Object* CloneText(const T& source, Object* target) {
  T* copy = MakeCopy<T>(target);
  if (!copy || copy == &source) return copy;
  source.ManagedObject::Clone(copy);
  (void)QueryRecordsCopyText(source.SQLQueryText, copy->SQLQueryText);
  return copy;
}

}  // namespace

GLS_REGISTER_CLASS(AdvancedQuery, ManagedObject, .properties = PropertyTable(kAdvancedQueryProperties))
GLS_REGISTER_CLASS(Report, ManagedObject, .properties = PropertyTable(kReportProperties))
GLS_REGISTER_CLASS(MetricsQuery, ManagedObject, .properties = PropertyTable(kMetricsQueryProperties))
GLS_REGISTER_CLASS(ClassInfos, ManagedObject, .properties = PropertyTable(kClassInfosProperties))
GLS_REGISTER_CLASS(ObjectTemplate, ManagedObject, .properties = PropertyTable(kObjectTemplateProperties))
GLS_OPTIONS_BEGIN
constinit ClassDescriptor ClassInfoRecord::s_descriptor = ClassDetail::Describe<ClassInfoRecord, Object>(
    "ClassInfo", ClassOptions{.properties = PropertyTable(kClassInfoProperties)});
GLS_OPTIONS_END
static ClassRegistrar g_classRegistrar_ClassInfoRecord(ClassInfoRecord::s_descriptor);

static_assert(AdvancedQuery::kClassId == 0xCFF910B7u && Report::kClassId == 0xC38372B2u &&
              MetricsQuery::kClassId == 0x0E7F7BCFu && ClassInfoRecord::kClassId == 0xD2A87DCCu &&
              ClassInfos::kClassId == 0x890EE9EDu && ObjectTemplate::kClassId == 0xD77464D0u);

bool QueryRecordRead::ReadInPlace(BufferedReader& reader, uint32_t baseClassId, Object*& slot) {
  uint8_t status = ObjectPointerRead::Null;
  if (!reader.ReadByte(status)) return false;
  if (status == ObjectPointerRead::Null) return true;
  if (status != ObjectPointerRead::InPlace) return false;
  uint32_t classId = 0, objectId = 0;
  if (!reader.ReadU32(classId) || !reader.ReadU32(objectId)) return false;
  slot = ObjectPointerRead::CreateOfKind(classId, baseClassId, objectId);
  return slot && slot->SerializeProperties(reader);
}

// ---- the query texts ----

AdvancedQuery::~AdvancedQuery() { SQLQueryText.Free(); }

bool AdvancedQuery::SerializeProperties(BufferedReader& reader) {
  return EngineText::Read(reader, SQLQueryText) && reader.ReadBool(QueryFlag);
}

Object* AdvancedQuery::Clone(Object* target) const {
  auto* copy = static_cast<AdvancedQuery*>(CloneText(*this, target));
  if (copy && copy != this) copy->QueryFlag = QueryFlag;
  return copy;
}

Report::~Report() { SQLQueryText.Free(); }
bool Report::SerializeProperties(BufferedReader& reader) { return EngineText::Read(reader, SQLQueryText); }
Object* Report::Clone(Object* target) const { return CloneText(*this, target); }

MetricsQuery::~MetricsQuery() { SQLQueryText.Free(); }
bool MetricsQuery::SerializeProperties(BufferedReader& reader) { return EngineText::Read(reader, SQLQueryText); }
Object* MetricsQuery::Clone(Object* target) const { return CloneText(*this, target); }

// ---- class descriptions ----

ClassInfoRecord::~ClassInfoRecord() {
  ClassName.Free();
  ClassDisplayName.Free();
}

bool ClassInfoRecord::SerializeProperties(BufferedReader& reader) {
  return EngineText::Read(reader, ClassName) && EngineText::Read(reader, ClassDisplayName) && reader.ReadU32(ID);
}

Object* ClassInfoRecord::Clone(Object* target) const {
  ClassInfoRecord* copy = MakeCopy<ClassInfoRecord>(target);
  if (!copy || copy == this) return copy;
  (void)QueryRecordsCopyText(ClassName, copy->ClassName);
  (void)QueryRecordsCopyText(ClassDisplayName, copy->ClassDisplayName);
  copy->ID = ID;
  return copy;
}

ClassInfos::~ClassInfos() {
  for (ClassInfoRecord*& record : Classes) ObjectPointerRead::Destroy(record);
  Classes.Reset();
}

bool ClassInfos::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Each entry takes at least its status byte.
  if (count > kMaxEntries || count > EngineText::BytesLeft(reader)) return false;
  for (ClassInfoRecord*& record : Classes) ObjectPointerRead::Destroy(record);
  Classes.Reset();
  if (!EngineText::ResizeForLoad(Classes, count, static_cast<ClassInfoRecord*>(nullptr))) return false;
  for (ClassInfoRecord*& entry : Classes) {
    Object* read = nullptr;
    const bool ok = QueryRecordRead::ReadInPlace(reader, ClassInfoRecord::kClassId, read);
    entry = dynamic_cast<ClassInfoRecord*>(read);
    if (read && !entry) {
      ObjectPointerRead::Destroy(read);
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

Object* ClassInfos::Clone(Object* target) const {
  ClassInfos* copy = MakeCopy<ClassInfos>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  for (ClassInfoRecord*& record : copy->Classes) ObjectPointerRead::Destroy(record);
  copy->Classes.Reset();
  if (copy->Classes.Reserve(Classes.Count()))
    for (const ClassInfoRecord* record : Classes) {
      auto* element = record ? static_cast<ClassInfoRecord*>(record->Clone(nullptr)) : nullptr;
      if (!copy->Classes.PushBack(element)) {
        ObjectPointerRead::Destroy(element);
        break;
      }
    }
  return copy;
}

void ClassInfos::Finalize() {
  if (IsFinalized()) return;
  for (ClassInfoRecord* record : Classes)
    if (record) record->Finalize();
  ManagedObject::Finalize();
}

// ---- object template ----

ObjectTemplate::~ObjectTemplate() {
  ObjectPointerRead::Destroy(Template);
  Template = nullptr;
}

bool ObjectTemplate::SerializeProperties(BufferedReader& reader) {
  ObjectPointerRead::Destroy(Template);
  Template = nullptr;
  return QueryRecordRead::ReadInPlace(reader, Object::kClassId, Template);
}

Object* ObjectTemplate::Clone(Object* target) const {
  ObjectTemplate* copy = MakeCopy<ObjectTemplate>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  ObjectPointerRead::Destroy(copy->Template);
  copy->Template = Template ? Template->Clone(nullptr) : nullptr;
  return copy;
}

void ObjectTemplate::Finalize() {
  if (IsFinalized()) return;
  if (Template) Template->Finalize();
  ManagedObject::Finalize();
}
