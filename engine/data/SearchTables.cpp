#include "engine/data/SearchTables.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/services/TextQueryResult.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "runtime/tolm/memory/Memory.h"

// ---- reading and copying names ----

namespace SearchRead {

// Names are engine texts: a u32 length, the characters and their stored terminator.
bool ReadName(BufferedReader& reader, SimpleString& target) { return EngineText::Read(reader, target); }

bool CopyName(const SimpleString& source, SimpleString& target) {
  target.Free();
  if (!source.text) return true;
  const uint32_t n = source.Length();
  if (!target.Resize(n)) return false;
  std::memcpy(target.text, source.text, n);
  return true;
}

}  // namespace SearchRead

namespace {

bool ReadCount(BufferedReader& reader, uint32_t& count) {
  return reader.ReadU32(count) && count <= SearchRead::kMaxCount;
}

bool ReadText(BufferedReader& reader, std::string& target) {
  SimpleString name;
  if (!SearchRead::ReadName(reader, name)) return false;
  target.assign(name.text ? name.text : "");
  name.Free();
  return true;
}

bool ReadTexts(BufferedReader& reader, std::vector<std::string>& target) {
  uint32_t count = 0;
  if (!ReadCount(reader, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    if (!ReadText(reader, text)) return false;
    target.push_back(std::move(text));
  }
  return true;
}

constexpr PropertyRecord Field(uint32_t id, uint32_t typeCode, uint32_t offset, uint32_t typeId = 0) {
  return PropertyRecord{0x1, id, typeId, typeCode, LayoutWord::Make(offset), nullptr, nullptr, 0};
}
constexpr uint32_t Kind(ValueKind kind) { return TypeCode::Kind(kind); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kColumnProperties[] = {
    Field(0x55345FC6u, Kind(ValueKind::U32), offsetof(SearchPropertyColumn, propertyId)),
    Field(0x697747E9u, Kind(ValueKind::String), offsetof(SearchPropertyColumn, propertyName)),
    Field(0xB2DDED49u, Kind(ValueKind::Bool), offsetof(SearchPropertyColumn, key)),
    Field(0x16FC5409u, Kind(ValueKind::Bool), offsetof(SearchPropertyColumn, indexed)),
};
// Descriptor order, which is also the read order: the two values, the name, the flag, the columns.
PropertyRecord kDefinitionProperties[] = {
    Field(0xF30CB040u, Kind(ValueKind::U32), offsetof(SearchTableDefinition, value0)),
    Field(0x4982E648u, Kind(ValueKind::U32), offsetof(SearchTableDefinition, value1)),
    Field(0x4702329Du, Kind(ValueKind::String), offsetof(SearchTableDefinition, className)),
    Field(0xCDC3AFBEu, Kind(ValueKind::Bool), offsetof(SearchTableDefinition, flag)),
    Field(0x6373F92Bu, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
          offsetof(SearchTableDefinition, columns), SearchPropertyColumn::kClassId),
};
PropertyRecord kTablesProperties[] = {
    Field(0x83EB0717u, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr), offsetof(SearchTables, tables),
          SearchTableDefinition::kClassId),
};
// The serializer's form of Tables: a table definition is no managed object, so its pointers are
// stored as owned structure pointers (in place), not as managed-object pointers.
PropertyRecord kTablesStored[] = {
    PropertyRecord{0x1 | 0x4000u, 0x83EB0717u, SearchTableDefinition::kClassId,
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr),
                   LayoutWord::Make(offsetof(SearchTables, tables)), nullptr, nullptr, 0},
};
// The query result keeps its texts in standard containers, which no value kind describes: only
// its tag and flag are given as properties.
PropertyRecord kResultProperties[] = {
    Field(0xA0B60D75u, Kind(ValueKind::U32), offsetof(TextQueryResult, resultTag)),
    Field(0xCE1A0F67u, Kind(ValueKind::Bool), offsetof(TextQueryResult, success)),
};
#pragma GCC diagnostic pop

static_assert(SearchTables::kClassId == 0x25D7F39Au && SearchTableDefinition::kClassId == 0x28CA1C0Cu &&
              SearchPropertyColumn::kClassId == 0x2F60F420u && TextQueryResult::kClassId == 0x91D698D0u);

void* ResultCreate(uint32_t objectId, void* memory) {
  if (!memory) memory = ClassDetail::AllocateObject(sizeof(TextQueryResult), alignof(TextQueryResult));
  if (!memory) return nullptr;
  if (objectId != 0) ClassDetail::RegisterObject(memory, objectId);
  return ::new (memory) TextQueryResult();
}

void* ResultCopy(const void* source, void* target) {
  if (!source) return nullptr;
  if (!target) target = ResultCreate(0, nullptr);
  if (!target) return nullptr;
  CloneContext::RecordClone(source, target);
  if (source == target) return target;
  const auto& from = *static_cast<const TextQueryResult*>(source);
  auto& to = *static_cast<TextQueryResult*>(target);
  to.columns = from.columns;
  to.rowData = from.rowData;
  to.errorMessage = from.errorMessage;
  to.resultTag = from.resultTag;
  to.success = from.success;
  to.columnsCaptured = false;  // a copy is not the query that filled it
  return target;
}

void ResultDestroy(void* instance) {
  if (instance) static_cast<TextQueryResult*>(instance)->~TextQueryResult();
}

bool ResultRead(void* instance, BufferedReader& reader) {
  auto& result = *static_cast<TextQueryResult*>(instance);
  return ReadTexts(reader, result.columns) && ReadTexts(reader, result.rowData) &&
         ReadText(reader, result.errorMessage) && reader.ReadU32(result.resultTag) && reader.ReadBool(result.success);
}

}  // namespace

GLS_REGISTER_STRUCT(SearchPropertyColumn, .properties = PropertyTable(kColumnProperties),
                    .create = &SearchPropertyColumn::Create,
                    .structureSerialize = &SearchPropertyColumn::SerializeValue, .copy = &SearchPropertyColumn::Copy,
                    .destroy = &SearchPropertyColumn::Destroy)
// Stored without an id (class flag 0x08): a table is owned by its SearchTables and never referenced.
GLS_REGISTER_CLASS(SearchTableDefinition, Object, .flags = 0x08u, .properties = PropertyTable(kDefinitionProperties),
                   .create = &SearchTableDefinition::Create, .valueSerialize = &SearchTableDefinition::SerializeValue)
GLS_REGISTER_CLASS(SearchTables, ManagedObject, .properties = PropertyTable(kTablesProperties))
GLS_REGISTER_STRUCT(TextQueryResult, .properties = PropertyTable(kResultProperties), .create = &ResultCreate,
                    .copy = &ResultCopy, .destroy = &ResultDestroy)

namespace TextQueryResultHooks {
bool Read(void* instance, BufferedReader& reader) { return ResultRead(instance, reader); }
}  // namespace TextQueryResultHooks

// ---- SearchPropertyColumn ----

void* SearchPropertyColumn::Create(uint32_t objectId, void* memory) {
  if (!memory) memory = ClassDetail::AllocateObject(sizeof(SearchPropertyColumn), alignof(SearchPropertyColumn));
  if (!memory) return nullptr;
  if (objectId != 0) ClassDetail::RegisterObject(memory, objectId);
  return ::new (memory) SearchPropertyColumn();
}

void* SearchPropertyColumn::Copy(const void* source, void* target) {
  if (!source) return nullptr;
  if (!target) target = Create(0, nullptr);
  if (!target) return nullptr;
  CloneContext::RecordClone(source, target);
  if (source == target) return target;
  const auto& from = *static_cast<const SearchPropertyColumn*>(source);
  auto& to = *static_cast<SearchPropertyColumn*>(target);
  to.propertyId = from.propertyId;
  SearchRead::CopyName(from.propertyName, to.propertyName);
  to.key = from.key;
  to.indexed = from.indexed;
  return target;
}

bool SearchPropertyColumn::Read(void* instance, BufferedReader& reader) {
  auto& column = *static_cast<SearchPropertyColumn*>(instance);
  return reader.ReadU32(column.propertyId) && SearchRead::ReadName(reader, column.propertyName) &&
         reader.ReadBool(column.key) && reader.ReadBool(column.indexed);
}

void SearchPropertyColumn::SerializeValue(Serializer& s, void* instance) {
  auto& column = *static_cast<SearchPropertyColumn*>(instance);
  // Stops at the first property that cannot be passed.
  (void)(s.SerializeScalarValue(&kColumnProperties[0], &column.propertyId) &&
         s.SerializeStringValue(&kColumnProperties[1], &column.propertyName) &&
         s.SerializeBoolValue(&kColumnProperties[2], &column.key) &&
         s.SerializeBoolValue(&kColumnProperties[3], &column.indexed));
}

void SearchPropertyColumn::Destroy(void* instance) {
  if (instance) static_cast<SearchPropertyColumn*>(instance)->propertyName.Free();
}

// ---- SearchTableDefinition ----

void* SearchTableDefinition::Create(uint32_t objectId, void* memory) {
  if (!memory) memory = ClassDetail::AllocateObject(sizeof(SearchTableDefinition), alignof(SearchTableDefinition));
  if (!memory) return nullptr;
  if (objectId != 0) ClassDetail::RegisterObject(memory, objectId);
  return ::new (memory) SearchTableDefinition();
}

SearchTableDefinition::~SearchTableDefinition() {
  // A written or read table was given an id: the manager must not keep this address.
  if (ObjectManager* objects = ObjectManager::GetInstance()) objects->UnregisterObject(this);
  FreeColumns();
  className.Free();
}

void SearchTableDefinition::SerializeValue(Serializer& s, void* instance) {
  auto& table = *static_cast<SearchTableDefinition*>(instance);
  if (!(s.SerializeScalarValue(&kDefinitionProperties[0], &table.value0) &&
        s.SerializeScalarValue(&kDefinitionProperties[1], &table.value1) &&
        s.SerializeStringValue(&kDefinitionProperties[2], &table.className) &&
        s.SerializeBoolValue(&kDefinitionProperties[3], &table.flag)))
    return;
  if (s.IsReading()) table.FreeColumns();
  s.SerializeValueByKind(&table.columns, &kDefinitionProperties[4], false);
}

void SearchTableDefinition::FreeColumns() {
  for (SearchPropertyColumn& column : columns) SearchPropertyColumn::Destroy(&column);
  columns.Reset();
}

bool SearchTableDefinition::SerializeProperties(BufferedReader& reader) {
  if (!reader.ReadU32(value0) || !reader.ReadU32(value1) || !SearchRead::ReadName(reader, className) ||
      !reader.ReadBool(flag))
    return false;
  uint32_t count = 0;
  if (!ReadCount(reader, count)) return false;
  FreeColumns();
  // Storage from the loading thread's block allocator when one is current.
  if (!columns.Reserve(count, AllocationPool::GetCurrent())) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SearchPropertyColumn column;
    const bool ok = SearchPropertyColumn::Read(&column, reader);
    // A column read in part is kept, as every field read so far is.
    if (!columns.PushBack(column, AllocationPool::GetCurrent())) {
      SearchPropertyColumn::Destroy(&column);
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

Object* SearchTableDefinition::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<SearchTableDefinition*>(target)
                      : static_cast<SearchTableDefinition*>(Create(0, nullptr));
  if (!copy) return nullptr;
  CloneContext::RecordClone(this, copy);
  if (copy == this) return copy;
  copy->value0 = value0;
  copy->value1 = value1;
  SearchRead::CopyName(className, copy->className);
  copy->flag = flag;
  copy->FreeColumns();
  if (copy->columns.Reserve(columns.Count())) {
    for (const SearchPropertyColumn& column : columns) {
      SearchPropertyColumn* added = copy->columns.PushBack(SearchPropertyColumn{});
      if (added) SearchPropertyColumn::Copy(&column, added);
    }
  }
  return copy;
}

// ---- SearchTables ----

SearchTables::~SearchTables() { FreeTables(); }

void SearchTables::FreeTables() {
  for (SearchTableDefinition*& table : tables) {
    Tolm::Delete(table);
    table = nullptr;
  }
  tables.Reset();
}

void SearchTables::Finalize() {
  if (IsFinalized()) return;
  for (SearchTableDefinition* table : tables)
    if (table) table->Finalize();
  ManagedObject::Finalize();
}

bool SearchTables::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!ReadCount(reader, count)) return false;
  FreeTables();
  if (!tables.Resize(count, nullptr, AllocationPool::GetCurrent())) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t classId = 0;
    if (!reader.ReadU32(classId)) return false;
    if (classId == 0) continue;
    if (classId != SearchTableDefinition::kClassId) return false;  // no other class may stand here
    auto* table = static_cast<SearchTableDefinition*>(SearchTableDefinition::Create(0, nullptr));
    if (!table) return false;
    tables[i] = table;  // owned from here on, also when its read fails
    if (!table->SerializeProperties(reader)) return false;
  }
  return true;
}

void SearchTables::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.IsReading()) FreeTables();
  s.SerializeValueByKind(&tables, &kTablesStored[0], false);
  s.EndObject();
}

Object* SearchTables::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<SearchTables*>(target) : Tolm::New<SearchTables>(nullptr);
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  if (copy == this) return copy;
  copy->FreeTables();
  const uint32_t n = tables.Count();
  if (copy->tables.Resize(n, static_cast<SearchTableDefinition*>(nullptr))) {
    for (uint32_t i = 0; i < n; ++i)
      copy->tables[i] = tables[i] ? static_cast<SearchTableDefinition*>(tables[i]->Clone(nullptr)) : nullptr;
  }
  return copy;
}
