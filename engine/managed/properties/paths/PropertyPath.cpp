#include "engine/managed/properties/paths/PropertyPath.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/TypeDescriptor.h"
#include "engine/managed/properties/PropertyRecordOps.h"
#include "engine/reflection/StringId.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

constexpr uint32_t PropertyPathKind(ValueKind kind) { return static_cast<uint32_t>(kind); }
constexpr uint32_t kBoundClassFlag = 0x2000;
constexpr uint32_t kNoInstancingClassFlag = 0x8000;
constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

bool PropertyPathIsObjectKind(uint32_t kind) { return PropertyRecordOps::IsObjectKind(kind); }

bool PropertyPathIsManagedClass(const ClassDescriptor* d) {
  const ClassDescriptor* managed = ManagedObject::GetStaticDescriptor();
  for (; d; d = d->parent)
    if (d == managed) return true;
  return false;
}

// Dynamic properties first (when the class has them), then the class chain.
const PropertyRecord* FindRecord(const void* object, const ClassDescriptor* d, uint32_t propertyId) {
  if (!object || !d) return nullptr;
  if (d->HasDynamicProperties()) {
    const auto* member =
        reinterpret_cast<const DynamicProperties*>(static_cast<const uint8_t*>(object) + d->memberOffset);
    if (const PropertyRecord* found = member->Find(propertyId)) return found;
  }
  return ClassInfo::FindProperty(d, propertyId);
}

bool IsBound(bool parentBound, const ClassDescriptor* d) { return parentBound || (d && (d->flags & kBoundClassFlag)); }

// ---- accessor-only property of the node ----
void GetUseIndex(const void* instance, void* value) {
  *static_cast<bool*>(value) = static_cast<const PropertyPathNode*>(instance)->UsesIndex();
}
void SetUseIndex(void* instance, const void* value) {
  static_cast<PropertyPathNode*>(instance)->SetUseIndex(*static_cast<const bool*>(value));
}

const EnumEntry kConditionEntries[] = {
    MakeEnumEntry("NC_NOCONDITION", 0), MakeEnumEntry("NC_CLASSID", 1),  MakeEnumEntry("NC_OBJECTID", 2),
    MakeEnumEntry("NC_AND", 3),         MakeEnumEntry("NC_NOTAND", 4),   MakeEnumEntry("NC_ANDEQUAL", 5),
    MakeEnumEntry("NC_EQUAL", 6),       MakeEnumEntry("NC_DIFFERENT", 7),
};
const EnumDescriptor kConditionEnum[] = {
    EnumDescriptor{kConditionEntries, 8, PropertyPathNode::kEnumId, "PropertyPathNode::NodeCondition"}};

constexpr uint32_t kSerialized = 0x1;
constexpr uint32_t kAccessorOnly = 0x10 | PropertyFlag::HasGetter | PropertyFlag::HasSetter;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kNodeProperties[] = {
    MakeProperty(kSerialized, "PropertyID", 0, TypeCode::Kind(ValueKind::S32), offsetof(PropertyPathNode, PropertyID)),
    MakeProperty(kSerialized, "ConditionPropertyID", 0, TypeCode::Kind(ValueKind::S32),
                 offsetof(PropertyPathNode, ConditionPropertyID)),
    MakeProperty(kSerialized, "ConditionData", 0, TypeCode::Kind(ValueKind::U32),
                 offsetof(PropertyPathNode, ConditionData)),
    MakeProperty(kSerialized, "Condition2PropertyID", 0, TypeCode::Kind(ValueKind::S32),
                 offsetof(PropertyPathNode, Condition2PropertyID)),
    MakeProperty(kSerialized, "Condition2Data", 0, TypeCode::Kind(ValueKind::U32),
                 offsetof(PropertyPathNode, Condition2Data)),
    MakeProperty(kSerialized | 0x200, "NodeSolver", PropertyPathNodeSolver::kClassId,
                 TypeCode::Kind(ValueKind::ObjectPtr), offsetof(PropertyPathNode, NodeSolver)),
    MakeProperty(kSerialized, "Index", 0, TypeCode::BitField(ValueKind::U16, 16, 2), offsetof(PropertyPathNode, packed),
                 0),
    MakeProperty(kSerialized, "Condition", PropertyPathNode::kEnumId, TypeCode::BitField(ValueKind::Enum, 4, 2),
                 offsetof(PropertyPathNode, packed), 16),
    MakeProperty(kSerialized, "Condition2", PropertyPathNode::kEnumId, TypeCode::BitField(ValueKind::Enum, 4, 2),
                 offsetof(PropertyPathNode, packed), 20),
    MakeProperty(kSerialized, "MatchAllConditions", 0, TypeCode::BitField(ValueKind::Bool, 1, 2),
                 offsetof(PropertyPathNode, packed), 24),
    MakeProperty(kSerialized, "MatchAllElements", 0, TypeCode::BitField(ValueKind::Bool, 1, 2),
                 offsetof(PropertyPathNode, packed), 25),
    MakeProperty(kAccessorOnly, "UseIndex", 0, TypeCode::Kind(ValueKind::Bool), 0, 0, &GetUseIndex, &SetUseIndex),
};
PropertyRecord kPathProperties[] = {
    MakeProperty(kSerialized, "PathNodes", PropertyPathNode::kClassId,
                 TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject), offsetof(PropertyPath, PathNodes)),
    MakeProperty(kSerialized, "InstantiateReferences", 0, TypeCode::Kind(ValueKind::Bool),
                 offsetof(PropertyPath, InstantiateReferences)),
    MakeProperty(kSerialized, "WholeArray", 0, TypeCode::Kind(ValueKind::Bool), offsetof(PropertyPath, WholeArray)),
};
#pragma GCC diagnostic pop

// Every stored field in table order; bit fields travel through a temporary of their kind.
void SerializeRecords(Serializer& s, void* self, const ClassDescriptor* d) {
  for (uint16_t i = 0; i < d->propertyCount; ++i) {
    const PropertyRecord& p = d->properties[i];
    if ((p.flags & PropertyRecordOps::kNoStorage) != 0) continue;
    if (!TypeCode::IsBitField(p.typeCode)) {
      s.SerializeValueByKind(static_cast<uint8_t*>(self) + LayoutWord::GetOffset(p.layout), &p, false);
      continue;
    }
    alignas(8) uint8_t temporary[8] = {};
    const PropertyAccessor accessor(&p, self);
    if (!s.IsReading()) accessor.GetValue(temporary);
    if (s.SerializeValueByKind(temporary, &p, false) && s.IsReading()) accessor.SetValue(temporary);
  }
}

void SerializeNode(Serializer& s, void* instance) {
  SerializeRecords(s, instance, PropertyPathNode::GetStaticDescriptor());
}
void SerializePath(Serializer& s, void* instance) { SerializeRecords(s, instance, PropertyPath::GetStaticDescriptor()); }

void FinalizeNode(void* instance) {
  auto* node = static_cast<PropertyPathNode*>(instance);
  if (node && node->NodeSolver) node->NodeSolver->Finalize();
}

void FinalizePath(void* instance) {
  if (instance) static_cast<PropertyPath*>(instance)->PathNodes.UnregisterObjects();
}

}  // namespace

GLS_REGISTER_STRUCT(PropertyPathNode, .properties = PropertyTable(kNodeProperties), .enums = kConditionEnum,
                    .enumCount = 1, .structureSerialize = &SerializeNode, .finalize = &FinalizeNode)
GLS_REGISTER_STRUCT(PropertyPath, .properties = PropertyTable(kPathProperties), .structureSerialize = &SerializePath,
                    .finalize = &FinalizePath)

// ---- node ----

PropertyPathNode::PropertyPathNode(const PropertyPathNode& other)
    : PropertyID(other.PropertyID),
      ConditionPropertyID(other.ConditionPropertyID),
      ConditionData(other.ConditionData),
      Condition2PropertyID(other.Condition2PropertyID),
      Condition2Data(other.Condition2Data),
      NodeSolver(other.NodeSolver ? other.NodeSolver->CloneSolver() : nullptr),
      packed(other.packed) {}

PropertyPathNode& PropertyPathNode::operator=(const PropertyPathNode& other) {
  if (this == &other) return *this;
  PropertyPathNodeSolver* solver = other.NodeSolver ? other.NodeSolver->CloneSolver() : nullptr;
  Tolm::Delete(NodeSolver);
  PropertyID = other.PropertyID;
  ConditionPropertyID = other.ConditionPropertyID;
  ConditionData = other.ConditionData;
  Condition2PropertyID = other.Condition2PropertyID;
  Condition2Data = other.Condition2Data;
  NodeSolver = solver;
  packed = other.packed;
  return *this;
}

PropertyPathNode::~PropertyPathNode() { Tolm::Delete(NodeSolver); }

void PropertyPathNode::SetCondition(NodeCondition kind, int32_t propertyId, uint32_t data) {
  packed = (packed & ~(0xFu << kConditionShift)) | ((static_cast<uint32_t>(kind) & 0xF) << kConditionShift);
  ConditionPropertyID = propertyId;
  ConditionData = data;
}

void PropertyPathNode::SetCondition2(NodeCondition kind, int32_t propertyId, uint32_t data) {
  packed = (packed & ~(0xFu << kCondition2Shift)) | ((static_cast<uint32_t>(kind) & 0xF) << kCondition2Shift);
  Condition2PropertyID = propertyId;
  Condition2Data = data;
}

void PropertyPathNode::SetMatchAllConditions(bool all) {
  packed = all ? (packed | kMatchAllConditions) : (packed & ~kMatchAllConditions);
}

void PropertyPathNode::SetMatchAllElements(bool all) {
  packed = all ? (packed | kMatchAllElements) : (packed & ~kMatchAllElements);
}

bool PropertyPathNode::IsEqual(const PropertyPathNode& a, const PropertyPathNode& b) {
  return a.PropertyID == b.PropertyID && a.GetIndex() == b.GetIndex() && a.GetCondition() == b.GetCondition() &&
         a.GetMatchAllElements() == b.GetMatchAllElements() && a.ConditionPropertyID == b.ConditionPropertyID &&
         a.ConditionData == b.ConditionData;
}

bool PropertyPathNode::TestCondition(NodeCondition kind, int32_t propertyId, uint32_t data, const void* object,
                                     const ClassDescriptor* objectClass) {
  switch (kind) {
    case NC_NOCONDITION: return true;
    case NC_CLASSID: {
      const ClassDescriptor* base = PropertyRecordOps::FindClassInfo(data);
      return objectClass && base && objectClass->IsKindOf(base);
    }
    case NC_OBJECTID: {
      ObjectManager* objects = ObjectManager::GetInstance();
      return object && objects && objects->FindObjectID(object) == data;
    }
    default: break;
  }
  if (kind > NC_DIFFERENT) return false;
  const PropertyRecord* record = FindRecord(object, objectClass, static_cast<uint32_t>(propertyId));
  if (!record || TypeCode::IsArrayKind(TypeCode::GetKind(record->typeCode))) return false;
  const uint32_t size = GetKindSize(TypeCode::GetKind(record->typeCode));
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  alignas(16) uint8_t buffer[16] = {};
  PropertyAccessor(record, const_cast<void*>(object)).GetValue(buffer);
  uint64_t wide = 0;
  std::memcpy(&wide, buffer, size);
  const uint32_t value = static_cast<uint32_t>(wide);
  switch (kind) {
    case NC_AND: return (value & data) != 0;
    case NC_NOTAND: return (value & data) == 0;
    case NC_ANDEQUAL: return (value & data) == data;
    case NC_EQUAL: return value == data;
    case NC_DIFFERENT: return value != data;
    default: return false;
  }
}

bool PropertyPathNode::TestConditions(const void* object, const ClassDescriptor* objectClass) const {
  const NodeCondition first = GetCondition(), second = GetCondition2();
  if (first == NC_NOCONDITION && second == NC_NOCONDITION) return true;
  const bool all = GetMatchAllConditions();
  bool result = all;
  for (int i = 0; i < 2; ++i) {
    const NodeCondition kind = i == 0 ? first : second;
    if (kind == NC_NOCONDITION) continue;
    const bool holds = i == 0 ? TestCondition(kind, ConditionPropertyID, ConditionData, object, objectClass)
                              : TestCondition(kind, Condition2PropertyID, Condition2Data, object, objectClass);
    result = all ? (result && holds) : (result || holds);
  }
  return result;
}

void PropertyPathNode::SetValue(const PropertyRecord* record, void* owner, const void* value, int32_t index) {
  if (!record || !owner || !value) return;
  PropertyAccessor(record, owner).SetValue(value, index, true);
}

bool PropertyPathNode::MatchesElementPath(const PropertyRecord* arrayRecord, void* element, uint32_t elementIndex,
                                          uint32_t key) {
  if (!arrayRecord || !element) return false;
  PropertyPathNode node;
  node.PropertyID = static_cast<int32_t>(arrayRecord->id);
  node.SetIndex(static_cast<uint16_t>(elementIndex < kNoIndex ? elementIndex : 0));
  const uint32_t kind = TypeCode::GetElementKind(arrayRecord->typeCode);
  if (!PropertyPathIsObjectKind(kind)) return true;  // plain elements: the key search compared the value itself
  if (key == 0) return false;            // no object is designated by id 0
  // Object elements: the candidate's object must carry the key as its id, and a null or
  // unregistered object never matches a key.
  void* object = nullptr;
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: object = *static_cast<void**>(element); break;
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
    case ValueKind::Reference: {
      // Handles name their object by id whether or not it is loaded.
      return static_cast<const HandleRef*>(element)->IsSet() && static_cast<const HandleRef*>(element)->GetId() == key;
    }
    default: object = element; break;
  }
  node.SetCondition(NC_OBJECTID, 0, key);
  return object && node.TestConditions(object, nullptr);
}

void PropertyPathNode::InstallSerializerHooks() {
  Serializer::SetElementPathHook(&MatchesElementPath);
  Serializer::SetPathWriteHook(&SetValue);
}

namespace {
StartupInitialiser g_pathHooks(StartupStep::ObjectModel, "PropertyPath", &PropertyPathNode::InstallSerializerHooks);
}  // namespace

// ---- arrays ----

void PropertyPathNodeArray::UnregisterObjects() {
  for (PropertyPathNode& node : *this)
    if (node.NodeSolver) node.NodeSolver->Finalize();
}

void PropertyPathResultArray::Release() {
  for (PropertyPathResult& result : *this) result.binding.Release();
  Clear();
  flag = 0;
}

void PropertyPathResultArray::ReleaseAll() {
  Release();
  Reset();
}

bool PropertyPathResultArray::IsSoleUser(uint32_t i) const {
  if (flag != 0 || i >= Count()) return false;
  const PropertyOverrideHandle& handle = (*this)[i].binding;
  if (handle.IsEmpty() || !handle->IsAttached()) return false;
  uint32_t same = 0;
  for (const PropertyPathResult& result : *this)
    if (result.binding == handle) ++same;
  return same == handle.GetStrongCount();
}

void PropertyPathResultArray::SetAll(const void* value) {
  if (!value) return;
  for (PropertyPathResult& result : *this) {
    if (result.record && (result.record->flags & kOverrideOnlyFlag) && !result.binding.IsEmpty())
      result.binding->SetValue(value);
    else
      result.accessor.SetValue(value, result.AccessorIndex(), true);
  }
}

// ---- instance cache ----

InstanceCache::~InstanceCache() { Clear(); }

void InstanceCache::Clear() { m_pairs.Reset(); }

SharedPtr InstanceCache::GetOrCreateInstance(const SharedPtr& shared) {
  for (const Pair& pair : m_pairs)
    if (pair.shared.GetRecord() == shared.GetRecord() && pair.copy.Get()) return pair.copy;
  HandleObject* source = shared.Get();
  if (!source) return SharedPtr();
  const Object* object = static_cast<ManagedObject*>(source);
  CloneScope::Begin();
  Object* clone = object->Clone(nullptr);
  CloneScope::End();
  auto* copyObject = dynamic_cast<ManagedObject*>(clone);
  if (!copyObject) return SharedPtr();  // only managed objects are copied
  SharedPtr copy;
  copy.FromObject(copyObject);
  if (!copy.Get()) return SharedPtr();
  copy.GetRecord()->ownerWord.fetch_or(kInstanceCopy);
  Pair pair;
  pair.shared = shared;
  pair.copy = copy;
  m_pairs.PushBack(pair);
  return copy;
}

// ---- resolution ----

static_assert(std::is_trivially_copyable_v<PathResolveRecord>, "records move as bytes");

PathRecordList::~PathRecordList() { Tolm::MemFree(m_heap); }

PathResolveRecord* PathRecordList::PushBack(const PathResolveRecord& record) {
  if (m_count == m_capacity) {
    const uint32_t capacity = m_capacity * 2;
    auto* grown = static_cast<PathResolveRecord*>(
        Tolm::MemAllocAligned(sizeof(PathResolveRecord) * capacity, alignof(PathResolveRecord)));
    if (!grown) return nullptr;
    std::memcpy(static_cast<void*>(grown), Data(), sizeof(PathResolveRecord) * m_count);
    Tolm::MemFree(m_heap);
    m_heap = grown;
    m_capacity = capacity;
  }
  PathResolveRecord* at = Data() + m_count++;
  std::memcpy(static_cast<void*>(at), &record, sizeof(record));
  return at;
}

void PropertyPath::ExpandNode(const PropertyPathNode& node, PathResolveRecord& r, PathResolveContext& context,
                              bool last) const {
  if (node.NodeSolver) {
    node.NodeSolver->ExpandNode(node, r, context, last);
    return;
  }
  const PropertyRecord* record = FindRecord(r.object, r.objectClass, static_cast<uint32_t>(node.PropertyID));
  if (!record) return;
  const uint32_t kind = TypeCode::GetKind(record->typeCode);
  const bool array = TypeCode::IsArrayKind(kind);
  PathResolveRecord child;
  child.owner = r.object;
  child.ownerClass = r.objectClass;
  child.record = record;
  if (array && PropertyPathIsObjectKind(TypeCode::GetElementKind(record->typeCode))) {
    const uint32_t count = PropertyRecordOps::GetElementCount(*record, r.object);
    uint32_t first = 0, end = count;
    if (!node.GetMatchAllElements() && node.UsesIndex()) {
      if (node.GetIndex() >= count) return;
      first = node.GetIndex();
      end = first + 1;
    }
    for (uint32_t i = first; i < end; ++i) {
      void* object = PropertyRecordOps::GetElementObject(*record, r.object, i);
      if (!object) continue;
      const ClassDescriptor* objectClass = PropertyRecordOps::GetValueClassInfo(*record, object);
      if (!node.TestConditions(object, objectClass)) continue;
      child.object = object;
      child.objectClass = objectClass;
      child.index = i;
      child.bound = IsBound(r.bound, objectClass);
      if (last) child.accessor.Init(record, r.object);
      context.AddChild(child);
      if (!node.GetMatchAllElements()) break;
    }
    return;
  }
  if (!array && PropertyPathIsObjectKind(kind)) {
    void* object = PropertyRecordOps::GetReferencedObject(*record, r.object);
    child.index = PropertyPathResult::kNoIndex;
    if (!object) {
      // A null pointer at the end still yields a result, so the pointer itself can be set.
      if (!last) return;
      child.objectClass = PropertyRecordOps::FindClassInfo(record->typeId);
    } else {
      child.objectClass = PropertyRecordOps::GetValueClassInfo(*record, object);
      if (!node.TestConditions(object, child.objectClass)) return;
      child.object = object;
    }
    child.bound = IsBound(r.bound, child.objectClass);
    if (last) child.accessor.Init(record, r.object);
    context.AddChild(child);
    return;
  }
  if (!last) return;
  if (array && !WholeArray) {
    if (!node.UsesIndex() || node.GetIndex() >= PropertyRecordOps::GetElementCount(*record, r.object)) return;
  }
  child.index = WholeArray && array ? PropertyPathResult::kWhole : node.GetIndex();
  child.bound = r.bound;
  child.accessor.Init(record, r.object);
  context.AddChild(child);
}

namespace {

// Replaces the shared object a reference designates with a private copy (through an override
// of the reference, so the owner's value changes at the next update like any other write).
void Instantiate(PathResolveRecord& c, InstanceCache& cache) {
  const uint32_t valueKind = TypeCode::ValueKindOf(c.record->typeCode);
  if (valueKind != PropertyPathKind(ValueKind::Reference)) return;
  const bool element = c.index != PropertyPathResult::kNoIndex;
  void* slot = element ? PropertyRecordOps::GetElementAddress(*c.record, c.owner, c.index)
                       : PropertyRecordOps::GetValueAddress(*c.record, c.owner);
  if (!slot) return;
  const SharedPtr& shared = *static_cast<const SharedPtr*>(slot);
  HandleObject* live = shared.Get();
  if (!live || (shared.GetRecord()->ownerWord.load() & InstanceCache::kInstanceCopy)) return;
  const ClassDescriptor* sharedClass = static_cast<ManagedObject*>(live)->GetClassInfo();
  if (sharedClass && (sharedClass->flags & kNoInstancingClassFlag)) return;
  SharedPtr copy = cache.GetOrCreateInstance(shared);
  HandleObject* copyObject = copy.Get();
  if (!copyObject) return;
  ManagedObject* managed = static_cast<ManagedObject*>(copyObject);
  c.object = static_cast<Object*>(managed);
  c.objectClass = managed->GetClassInfo();
  const PropertyAccessor accessor(c.record, c.owner);
  const int32_t index = element ? static_cast<int32_t>(c.index) : -1;
  if (PropertyOverrideManager* manager = PropertyOverrideManager::GetInstance()) {
    PropertyOverrideHandle binding = manager->BindHandle(
        c.managedOwner, accessor, TypeDescriptor::Make(c.record->typeId, c.record->typeCode), index, false, false);
    if (!binding.IsEmpty()) {
      binding->SetValue(&copy);
      return;
    }
  }
  accessor.SetValue(&copy, index, true);
}

}  // namespace

bool PropertyPath::Resolve(void* root, const ClassDescriptor* rootClass, PropertyPathResultArray& results,
                           InstanceCache* cache, uint8_t resultsFlag, uint32_t bindingMode) const {
  results.flag = resultsFlag;
  if (PathNodes.IsEmpty() || !root) return false;
  PathRecordList levels[2];
  uint32_t level = 0;
  PathResolveRecord start;
  start.owner = start.object = root;
  start.ownerClass = start.objectClass = rootClass;
  start.index = PropertyPathResult::kWhole;
  start.bound = rootClass && (rootClass->flags & kBoundClassFlag);
  if (!levels[0].PushBack(start)) return false;
  PathResolveContext context;
  const uint32_t nodeCount = PathNodes.Count();
  for (uint32_t n = 0; n < nodeCount && !levels[level].IsEmpty(); ++n) {
    const PropertyPathNode& node = PathNodes[n];
    const bool last = n + 1 == nodeCount;
    PathRecordList& current = levels[level];
    PathRecordList& next = levels[level ^ 1];
    next.Clear();
    for (uint32_t i = 0; i < current.Count(); ++i) {
      PathResolveRecord& r = current[i];
      context.ClearChildren();
      ExpandNode(node, r, context, last);
      for (uint32_t k = 0; k < context.ChildCount(); ++k) {
        PathResolveRecord& c = context.Child(k);
        c.parent = i;
        c.managedOwner = PropertyPathIsManagedClass(c.ownerClass) ? static_cast<ManagedObject*>(static_cast<Object*>(c.owner))
                                                      : r.managedOwner;
        if (InstantiateReferences && cache && !last && c.record) Instantiate(c, *cache);
        if (!next.PushBack(c)) return false;
      }
    }
    level ^= 1;
  }
  const PathRecordList& current = levels[level];
  if (current.IsEmpty()) return false;
  if (!results.Reserve(results.Count() + current.Count())) return false;
  PropertyOverrideManager* manager = PropertyOverrideManager::GetInstance();
  for (uint32_t i = 0; i < current.Count(); ++i) {
    const PathResolveRecord& f = current[i];
    PropertyPathResult result;
    result.accessor.Init(f.record, f.owner);
    result.record = f.record;
    result.index = f.index;
    if (manager && (bindingMode == 2 || (bindingMode == 1 && f.bound))) {
      const int32_t index = result.AccessorIndex();
      result.binding =
          manager->BindHandle(f.managedOwner, result.accessor, TypeDescriptor::Make(f.record->typeId, f.record->typeCode),
                              index, !f.bound, resultsFlag != 0);
    }
    results.PushBack(result);
  }
  return true;
}

bool PropertyPath::Resolve(Object* root, PropertyPathResultArray& results) const {
  results.Release();
  return root && Resolve(root, root->GetClassInfo(), results, nullptr, 0, 0);
}

bool PropertyPath::IsEqual(const PropertyPath& a, const PropertyPath& b) {
  if (a.InstantiateReferences != b.InstantiateReferences || a.PathNodes.Count() != b.PathNodes.Count()) return false;
  for (uint32_t i = 0; i < a.PathNodes.Count(); ++i)
    if (!PropertyPathNode::IsEqual(a.PathNodes[i], b.PathNodes[i])) return false;
  return true;
}

namespace {
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Reads a name of 1 to 255 name characters; 0 when there is none or it is too long.
uint32_t ReadName(const char*& p, char (&name)[256]) {
  uint32_t n = 0;
  while (IsNameChar(*p)) {
    if (n == 255) return 0;
    name[n++] = *p++;
  }
  name[n] = 0;
  return n;
}
}  // namespace

bool PropertyPath::Parse(const char* text) {
  Clear();
  if (!text || !*text) return true;
  const char* p = text;
  char name[256];
  while (*p) {
    if (ReadName(p, name) == 0) {
      Clear();
      return false;
    }
    PropertyPathNode node;
    node.PropertyID = static_cast<int32_t>(Crc32::ComputeText(name));
    if (*p == '[') {
      ++p;
      if (*p >= '0' && *p <= '9') {
        uint32_t index = 0;
        while (*p >= '0' && *p <= '9') {
          index = index * 10 + static_cast<uint32_t>(*p++ - '0');
          if (index >= PropertyPathNode::kNoIndex) {
            Clear();
            return false;
          }
        }
        node.SetIndex(static_cast<uint16_t>(index));
      } else if (std::strncmp(p, "Class(", 6) == 0) {
        p += 6;
        if (ReadName(p, name) == 0 || *p != ')') {
          Clear();
          return false;
        }
        ++p;
        node.SetCondition(PropertyPathNode::NC_CLASSID, 0, Crc32::ComputeText(name));
      } else {
        Clear();
        return false;
      }
      if (*p != ']') {
        Clear();
        return false;
      }
      ++p;
    }
    if (*p == '.') {
      ++p;
      if (!*p) {
        Clear();
        return false;
      }
    } else if (*p) {
      Clear();
      return false;
    }
    if (!PathNodes.PushBack(node)) {
      Clear();
      return false;
    }
  }
  return true;
}
