#include "engine/managed/saves/SaveGame.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/core/ClassPersistenceTemplate.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/CaptureWalk.h"
#include "engine/managed/properties/PropertyAccessor.h"
#include "engine/managed/properties/PropertyRecordOps.h"
#include "engine/reflection/TypeTests.h"
#include "engine/streams/BufferedReader.h"

// Values live in the record's own list, not in a dynamic-property member: the class does not claim
// one, so reflection walks never look for it.
GLS_REGISTER_CLASS(SaveGameObject, Object, .flags = 0x8)
GLS_REGISTER_CLASS(SaveGame, ManagedObject, .flags = 0x1)

namespace SaveValue {

bool IsPlainKind(uint32_t kind) {
  return kind <= static_cast<uint32_t>(ValueKind::Matrix44) || kind == static_cast<uint32_t>(ValueKind::Enum);
}

bool IsArray(uint64_t type) {
  const uint32_t kind = TypeCode::GetKind(TypeWord(type));
  return kind == static_cast<uint32_t>(ValueKind::SmallArray) || kind == static_cast<uint32_t>(ValueKind::BigArray);
}

namespace {
uint32_t ValueKindOf(uint64_t type) {
  const uint32_t word = TypeWord(type);
  return IsArray(type) ? TypeCode::GetElementKind(word) : TypeCode::GetKind(word);
}
}  // namespace

bool IsStorableType(uint64_t type) {
  if (TypeCode::IsBitField(TypeWord(type))) return false;
  return IsPlainKind(ValueKindOf(type));
}

uint32_t ElementSize(uint64_t type) {
  if (!IsStorableType(type)) return 0;
  const uint32_t kind = ValueKindOf(type);
  if (kind == static_cast<uint32_t>(ValueKind::Enum)) return 4;
  const uint16_t size = GetKindSize(kind);
  return size == kKindSizeVariable ? 0 : size;
}

uint32_t ComponentSize(uint64_t type) {
  const uint32_t size = ElementSize(type);
  if (size == 0) return 0;
  const uint32_t kind = ValueKindOf(type);
  const uint16_t parts = kind == static_cast<uint32_t>(ValueKind::Enum) ? 1 : GetKindComponents(kind);
  return parts ? size / parts : size;
}

}  // namespace SaveValue

namespace {

uint32_t KindOf(const PropertyRecord& record) { return TypeCode::GetKind(record.typeCode); }

bool IsContainerKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(ValueKind::StaticArray) || kind == static_cast<uint32_t>(ValueKind::BigArray) ||
         kind == static_cast<uint32_t>(ValueKind::SmallArray);
}

uint32_t ValueKindOfRecord(const PropertyRecord& record) {
  const uint32_t kind = KindOf(record);
  return IsContainerKind(kind) ? TypeCode::GetElementKind(record.typeCode) : kind;
}

// Collects the paths of the saved properties of one object (see SaveGameObject::BuildPaths): the
// plain values marked to be saved, and marked arrays of plain values as whole arrays.
class SaveGamePropertyCollector final : public CaptureWalk {
 public:
  explicit SaveGamePropertyCollector(bool follow) : CaptureWalk(SaveGameObject::kSaveFlag, 0x20000u, follow) {
    SetClearAfterVisit(true);
  }

  std::vector<PropertyPath> results;

 private:
  void OnMarkedValue(void*, void*, const PropertyRecord& record, int32_t index) override {
    if (!SaveValue::IsPlainKind(ValueKindOfRecord(record))) return;
    AddResult(&record, IsContainerKind(KindOf(record)) ? index : -1, false);
  }
  bool OnValueArray(void*, const PropertyRecord& record, bool marked) override {
    if (marked) AddResult(&record, -1, true);
    return false;
  }

  void AddResult(const PropertyRecord* leaf, int32_t index, bool wholeArray) {
    PropertyPath path;
    path.WholeArray = wholeArray;
    for (const Step& step : GetPath()) path.PathNodes.PushBack(Node(*step.record, step.index));
    path.PathNodes.PushBack(Node(*leaf, index));
    results.push_back(std::move(path));
  }
  static PropertyPathNode Node(const PropertyRecord& record, int32_t index) {
    PropertyPathNode node;
    node.PropertyID = static_cast<int32_t>(record.id);
    node.SetIndex(IsContainerKind(KindOf(record)) && index >= 0 ? static_cast<uint16_t>(index) : PropertyPathNode::kNoIndex);
    return node;
  }
};

uint64_t LayoutSignatureOf(const Object* object) {
  const ClassDescriptor* d = object ? object->GetClassInfo() : nullptr;
  return d ? d->layoutSignature : 0;
}

// The type a path's first result designates: the property's, or the element's alone when the
// container holds something other than plain values.
uint64_t ResolvedType(const PropertyPathResult& result) {
  const PropertyRecord& record = *result.record;
  const uint32_t kind = KindOf(record);
  if (IsContainerKind(kind) && !SaveValue::IsPlainKind(TypeCode::GetElementKind(record.typeCode)))
    return SaveValue::MakeType(TypeCode::GetElementKind(record.typeCode) << TypeCode::kKindShift, 0);
  return SaveValue::MakeType(record.typeCode, record.typeId);
}

// Resolves a path against the object, binding the results reached through classes whose
// properties live under overrides, so that reads and writes of overridden properties go through
// their override (a deferred override's value is the one the game asked for, not yet the live one).
bool ResolveBound(const PropertyPath& path, Object* object, PropertyPathResultArray& results) {
  results.Release();
  return path.Resolve(object, object->GetClassInfo(), results, nullptr, 0, 1) && results.Count() != 0;
}

bool ReadsThroughOverride(const PropertyPathResult& result) {
  return (result.record->flags & PropertyPathResultArray::kOverrideOnlyFlag) != 0 && !result.binding.IsEmpty();
}

// Reads the live value of a result into value (whose type is set): the plain value (through its
// override when it has one), or every element of a growable array of plain values. False when the
// array is too long for a file.
bool ReadResult(const PropertyPathResult& result, SavedValue& value) {
  const uint32_t element = SaveValue::ElementSize(value.type);
  if (!SaveValue::IsArray(value.type)) {
    value.elementCount = 1;
    value.bytes.assign(element, 0);
    result.accessor.GetValue(value.bytes.data(), result.AccessorIndex());
    // An override that holds no value yet leaves the live one.
    if (ReadsThroughOverride(result)) result.binding->GetValue(value.bytes.data());
    return true;
  }
  void* owner = result.accessor.GetOwner();
  if (!owner || result.AccessorIndex() >= 0) return false;
  const uint32_t count = PropertyRecordOps::GetElementCount(*result.record, owner);
  if (count > SaveValue::kMaxArrayElements) return false;
  value.elementCount = count;
  value.bytes.assign(static_cast<size_t>(element) * count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const void* at = PropertyRecordOps::GetElementAddress(*result.record, owner, i);
    if (!at) return false;
    std::memcpy(value.bytes.data() + static_cast<size_t>(i) * element, at, element);
  }
  return true;
}

// Writes a whole array value into one result: the container takes the stored count first.
bool WriteArray(const PropertyPathResult& result, const SavedValue& value) {
  void* owner = result.accessor.GetOwner();
  if (!owner || result.AccessorIndex() >= 0) return false;
  if (!PropertyRecordOps::ResizeContainer(*result.record, owner, value.elementCount)) return false;
  const uint32_t element = SaveValue::ElementSize(value.type);
  for (uint32_t i = 0; i < value.elementCount; ++i) {
    void* at = PropertyRecordOps::GetElementAddress(*result.record, owner, i);
    if (!at) return false;
    std::memcpy(at, value.bytes.data() + static_cast<size_t>(i) * element, element);
  }
  return true;
}

bool IsWhole(const SavedValue& value) {
  const size_t element = SaveValue::ElementSize(value.type);
  const size_t count = SaveValue::IsArray(value.type) ? value.elementCount : 1;
  return element != 0 && value.bytes.size() == element * count;
}

}  // namespace

// ---- SaveGameObject ----

Object* SaveGameObject::GetObject() const {
  ObjectManager* manager = ObjectManager::GetInstance();
  if (!manager || objectId == 0) return nullptr;
  return static_cast<Object*>(manager->FindObject(objectId));
}

void SaveGameObject::Initialize(Object* object, uint32_t id) {
  objectId = id;
  BuildPaths(object);
}

void SaveGameObject::Rebuild() {
  if (Object* object = GetObject()) BuildPaths(object);
}

void SaveGameObject::BuildPaths(Object* object) {
  Clear();
  layoutSignature = LayoutSignatureOf(object);
  if (!object) return;
  SaveGamePropertyCollector collector(followReferences);
  collector.Visit(object, object->GetClassID());
  for (const PropertyPath& path : collector.results) AddPropertyPathTo(object, path);
}

bool SaveGameObject::AddPropertyPath(const PropertyPath& path) { return AddPropertyPathTo(GetObject(), path); }

bool SaveGameObject::AddPropertyPathTo(Object* object, const PropertyPath& path) {
  if (!object) return false;
  PropertyPathResultArray results;
  if (!ResolveBound(path, object, results)) return false;
  const uint64_t type = ResolvedType(results[0]);
  // Only what a save file can carry is recorded.
  if (!SaveValue::IsStorableType(type)) return false;
  SavedValue value;
  value.type = type;
  if (!ReadResult(results[0], value)) return false;
  // A path goes in only with its value: the two lists stay the same length.
  if (!paths.PushBack(path)) return false;
  values.push_back(std::move(value));
  return true;
}

bool SaveGameObject::ReadLive(Object* object, const PropertyPath& path, SavedValue& value) const {
  PropertyPathResultArray results;
  if (!ResolveBound(path, object, results)) return false;
  if (ResolvedType(results[0]) != value.type) return false;
  SavedValue live;
  live.type = value.type;
  if (!ReadResult(results[0], live)) return false;
  value = std::move(live);
  return true;
}

void SaveGameObject::Capture() {
  Object* object = GetObject();
  if (!object) return;
  for (uint32_t i = 0; i < paths.Count() && i < values.size(); ++i) ReadLive(object, paths[i], values[i]);
}

void SaveGameObject::Restore() {
  Object* object = GetObject();
  if (!object) return;
  for (uint32_t i = 0; i < paths.Count() && i < values.size(); ++i) {
    const SavedValue& value = values[i];
    PropertyPathResultArray results;
    if (!ResolveBound(paths[i], object, results)) continue;
    // Exact type match of every result: a value never lands in a property of another shape.
    bool match = IsWhole(value);
    for (uint32_t r = 0; match && r < results.Count(); ++r) match = ResolvedType(results[r]) == value.type;
    if (!match) continue;
    if (!SaveValue::IsArray(value.type)) {
      results.SetAll(value.bytes.data());
    } else {
      for (uint32_t r = 0; r < results.Count(); ++r) WriteArray(results[r], value);
    }
  }
}

void SaveGameObject::CopyValuesFrom(const SaveGameObject& source) {
  const uint32_t count = paths.Count();
  if (count == 0) return;
  uint32_t expected = 0;
  for (uint32_t i = 0; i < source.paths.Count() && i < source.values.size(); ++i) {
    uint32_t match = count;
    if (PropertyPath::IsEqual(source.paths[i], paths[expected])) {
      match = expected;
    } else {
      for (uint32_t j = 0; j < count; ++j)
        if (PropertyPath::IsEqual(source.paths[i], paths[j])) {
          match = j;
          break;
        }
    }
    if (match == count) continue;
    if (match < values.size() && values[match].type == source.values[i].type) values[match] = source.values[i];
    expected = (match + 1) % count;
  }
}

void SaveGameObject::Clear() {
  paths.Clear();
  values.clear();
}

namespace {

// A value of the type from the stream: an array's u32 count then its elements, or the plain value,
// in the stream's (native) byte order.
bool ReadStreamValue(BufferedReader& reader, SavedValue& value) {
  const uint32_t element = SaveValue::ElementSize(value.type);
  uint32_t count = 1;
  if (SaveValue::IsArray(value.type) && (!reader.ReadU32(count) || count > SaveValue::kMaxArrayElements)) return false;
  const uint64_t bytes = static_cast<uint64_t>(element) * count;
  if (bytes > EngineText::BytesLeft(reader)) return false;
  value.elementCount = count;
  value.bytes.assign(static_cast<size_t>(bytes), 0);
  return reader.Read(value.bytes.data(), 1, 1, static_cast<uint32_t>(bytes));
}

}  // namespace

bool SaveGameObject::SerializeProperties(BufferedReader& reader) {
  uint32_t id = 0, pathCount = 0;
  if (!reader.ReadU32(id) || !reader.ReadU32(pathCount)) return false;
  // A path takes at least its node count and two flag bytes, its value at least 8 bytes of type.
  if (pathCount > SaveValue::kMaxArrayElements || static_cast<uint64_t>(pathCount) * 14u > EngineText::BytesLeft(reader))
    return false;
  PropertyPathArray readPaths;
  if (!readPaths.Resize(pathCount)) return false;
  for (PropertyPath& path : readPaths)
    if (!ClassPersistenceTemplate::ReadPath(reader, path)) return false;
  uint64_t signature = 0;
  bool follow = false;
  uint32_t valueCount = 0;
  if (!reader.Read64(signature) || !reader.ReadBool(follow) || !reader.ReadU32(valueCount)) return false;
  if (valueCount != pathCount) return false;
  std::vector<SavedValue> readValues(valueCount);
  for (SavedValue& value : readValues) {
    if (!reader.Read64(value.type) || !SaveValue::IsStorableType(value.type) || SaveValue::ElementSize(value.type) == 0)
      return false;
  }
  uint32_t area = 0;
  if (!reader.ReadU32(area)) return false;
  for (SavedValue& value : readValues)
    if (!ReadStreamValue(reader, value)) return false;
  objectId = id;
  paths = std::move(readPaths);
  layoutSignature = signature;
  followReferences = follow;
  values = std::move(readValues);
  return true;
}

// ---- SaveGame ----

bool SaveGame::SerializeProperties(BufferedReader& reader) {
  SimpleString name;
  if (!EngineText::Read(reader, name)) return false;
  const std::string readName = EngineText::View(name);
  name.Free();
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // A record takes at least its class id, object id, path count, signature, flag and value count.
  if (count > SaveValue::kMaxArrayElements || static_cast<uint64_t>(count) * 25u > EngineText::BytesLeft(reader))
    return false;
  SaveGame read;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t classId = 0;
    if (!reader.ReadU32(classId) || classId != SaveGameObject::kClassId) return false;
    auto record = std::make_unique<SaveGameObject>();
    if (!record->SerializeProperties(reader) || !read.AppendRecord(std::move(record))) return false;
  }
  saveGameName = readName;
  records = std::move(read.records);
  return true;
}

SaveGame::~SaveGame() = default;

uint32_t SaveGame::LowerBound(uint32_t id) const {
  const auto it = std::lower_bound(records.begin(), records.end(), id,
                                   [](const std::unique_ptr<SaveGameObject>& r, uint32_t v) { return r->objectId < v; });
  return static_cast<uint32_t>(it - records.begin());
}

bool SaveGame::FindRecordByID(uint32_t id, uint32_t* index) const {
  const uint32_t at = LowerBound(id);
  if (index) *index = at;
  return id != 0 && at < records.size() && records[at]->objectId == id;
}

bool SaveGame::FindRecord(const Object* object, uint32_t* index) const {
  ObjectManager* manager = ObjectManager::GetInstance();
  const uint32_t id = (manager && object) ? manager->FindObjectID(object) : 0;
  if (id == 0) {
    if (index) *index = 0;
    return false;
  }
  return FindRecordByID(id, index);
}

void SaveGame::AddObject(Object* object) {
  ObjectManager* manager = ObjectManager::GetInstance();
  AddObjectWithID(object, (manager && object) ? manager->FindObjectID(object) : 0);
}

void SaveGame::AddObjectWithID(Object* object, uint32_t id) {
  if (id == 0 || !object) return;
  uint32_t at = 0;
  if (FindRecordByID(id, &at)) {
    if (records[at]->layoutSignature != LayoutSignatureOf(object)) records[at]->BuildPaths(object);
    return;
  }
  auto record = std::make_unique<SaveGameObject>();
  SaveGameObject* raw = record.get();
  records.insert(records.begin() + at, std::move(record));
  raw->Initialize(object, id);
}

void SaveGame::RemoveObject(Object* object) {
  uint32_t at = 0;
  if (FindRecord(object, &at)) records.erase(records.begin() + at);
}

std::unique_ptr<SaveGameObject> SaveGame::RemoveRecordAt(uint32_t index) {
  if (index >= records.size()) return nullptr;
  std::unique_ptr<SaveGameObject> record = std::move(records[index]);
  records.erase(records.begin() + index);
  return record;
}

bool SaveGame::AppendRecord(std::unique_ptr<SaveGameObject> record) {
  if (!record || record->objectId == 0) return false;
  if (!records.empty() && records.back()->objectId >= record->objectId) return false;
  records.push_back(std::move(record));
  return true;
}

void SaveGame::CaptureAll() {
  for (auto& r : records) r->Capture();
}

void SaveGame::RestoreAll() {
  for (auto& r : records) r->Restore();
}

void SaveGame::Capture(const Object* object) {
  uint32_t at = 0;
  if (FindRecord(object, &at)) records[at]->Capture();
}

void SaveGame::Restore(const Object* object) {
  uint32_t at = 0;
  if (FindRecord(object, &at)) records[at]->Restore();
}

void SaveGame::CopyValuesTo(SaveGame& target) const {
  size_t i = 0, j = 0;
  while (i < records.size() && j < target.records.size()) {
    const uint32_t a = records[i]->objectId, b = target.records[j]->objectId;
    if (a == b) {
      target.records[j]->CopyValuesFrom(*records[i]);
      ++i;
      ++j;
    } else if (a < b) {
      ++i;
    } else {
      ++j;
    }
  }
}

void SaveGame::PruneUnloaded() {
  std::vector<std::unique_ptr<SaveGameObject>> kept;
  kept.reserve(records.size());
  for (auto& r : records)
    if (r->GetObject()) kept.push_back(std::move(r));
  records = std::move(kept);
}

void SaveGame::MergeMissingFrom(const SaveGame& from, SaveGame& target) {
  std::vector<std::unique_ptr<SaveGameObject>> merged;
  merged.reserve(target.records.size() + from.records.size());
  size_t t = 0, f = 0;
  while (t < target.records.size() || f < from.records.size()) {
    if (f == from.records.size() ||
        (t < target.records.size() && target.records[t]->objectId <= from.records[f]->objectId)) {
      if (f < from.records.size() && target.records[t]->objectId == from.records[f]->objectId) ++f;
      merged.push_back(std::move(target.records[t++]));
    } else {
      merged.push_back(std::make_unique<SaveGameObject>(*from.records[f++]));
    }
  }
  target.records = std::move(merged);
}

void SaveGame::Merge(const SaveGame& other) {
  std::unordered_map<uint32_t, std::unique_ptr<SaveGameObject>> own;
  for (auto& r : records) {
    const uint32_t id = r->objectId;
    own.emplace(id, std::move(r));
  }
  records.clear();
  for (const auto& r : other.records) {
    const auto it = own.find(r->objectId);
    if (it != own.end() && !it->second->GetObject()) {
      records.push_back(std::move(it->second));
      own.erase(it);
    } else {
      records.push_back(std::make_unique<SaveGameObject>(*r));
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a->objectId < b->objectId; });
}

std::unique_ptr<SaveGame> SaveGame::CloneSaveGame() const {
  auto copy = std::make_unique<SaveGame>();
  copy->saveGameName = saveGameName;
  copy->records.reserve(records.size());
  for (const auto& r : records) copy->records.push_back(std::make_unique<SaveGameObject>(*r));
  return copy;
}

SaveGame* SaveGame::FindDefault() {
  ObjectManager* manager = ObjectManager::GetInstance();
  if (!manager) return nullptr;
  auto* object = static_cast<Object*>(manager->FindObject(kDefaultObjectId));
  return object ? DynamicCast<SaveGame>(object) : nullptr;
}

namespace {

// Owned objects nest; malformed data with a cycle of owners stops here instead of overflowing.
constexpr uint32_t kMaxOwnedDepth = 64;

bool DeclaredAsReference(uint32_t declared, uint32_t referenceClassId) {
  const ClassDescriptor* reference = PropertyRecordOps::FindClassInfo(referenceClassId);
  if (!reference) return declared == referenceClassId;
  const ClassDescriptor* d = PropertyRecordOps::FindClassInfo(declared);
  return d && d->IsKindOf(reference);
}

// Stores newObject in the property (index -1) or its element: pointers as the address, handles
// and references as a reference to the object. Embedded objects cannot be replaced.
void SetReference(const PropertyRecord& record, void* owner, int32_t index, void* newObject) {
  PropertyAccessor accessor;
  accessor.Init(&record, owner);
  auto* managed = newObject ? dynamic_cast<ManagedObject*>(static_cast<Object*>(newObject)) : nullptr;
  switch (static_cast<ValueKind>(PropertyRecordOps::ValueKind(record))) {
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
      accessor.SetValue(&newObject, index);
      return;
    case ValueKind::Reference: {
      SharedPtr reference;
      if (managed) reference.FromObject(managed);
      if (managed || !newObject) accessor.SetValue(&reference, index);
      return;
    }
    case ValueKind::Handle:
    case ValueKind::SloppyHandle: {
      Handle handle;
      if (managed) handle.FromObject(managed);
      if (managed || !newObject) accessor.SetValue(&handle, index);
      return;
    }
    default:
      return;
  }
}

void ReplaceIn(void* object, uint32_t classId, void* oldObject, void* newObject, uint32_t referenceClassId,
               uint32_t depth);

// One value of an object kind: set it when it is the old object, else search it when owned.
void ReplaceValue(const PropertyRecord& record, void* owner, int32_t index, void* referenced, void* oldObject,
                  void* newObject, uint32_t referenceClassId, uint32_t depth) {
  if (!referenced) return;
  if (referenced == oldObject) {
    SetReference(record, owner, index, newObject);
    return;
  }
  if (PropertyRecordOps::IsOwnedValue(record))
    ReplaceIn(referenced, PropertyRecordOps::GetValueClassId(record, referenced), oldObject, newObject,
              referenceClassId, depth + 1);
}

void ReplaceIn(void* object, uint32_t classId, void* oldObject, void* newObject, uint32_t referenceClassId,
               uint32_t depth) {
  if (!object || depth > kMaxOwnedDepth) return;
  for (const ClassDescriptor* d = PropertyRecordOps::FindClassInfo(classId); d;
       d = PropertyRecordOps::FindClassInfo(d->parentId)) {
    for (uint32_t p = 0; p < d->propertyCount; ++p) {
      const PropertyRecord& record = d->properties[p];
      const bool container = PropertyRecordOps::IsContainer(record);
      if (!PropertyRecordOps::IsObjectKind(PropertyRecordOps::ValueKind(record)) ||
          !DeclaredAsReference(record.typeId, referenceClassId))
        continue;
      if (!container) {
        ReplaceValue(record, object, -1, PropertyRecordOps::GetReferencedObject(record, object), oldObject, newObject,
                     referenceClassId, depth);
        continue;
      }
      const uint32_t count = PropertyRecordOps::GetElementCount(record, object);
      for (uint32_t i = 0; i < count; ++i)
        ReplaceValue(record, object, static_cast<int32_t>(i), PropertyRecordOps::GetElementObject(record, object, i),
                     oldObject, newObject, referenceClassId, depth);
    }
    if (d->parentId == 0 || d->parentId == d->classId) break;
  }
}

}  // namespace

void ReplaceReferences(void* object, uint32_t classId, void* oldObject, void* newObject, uint32_t referenceClassId) {
  if (!object || !oldObject || oldObject == newObject) return;
  ReplaceIn(object, classId, oldObject, newObject, referenceClassId, 0);
}
