#include "engine/core/ClassPersistenceTemplate.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "engine/streams/BufferedReader.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPropertyInfoProperties[] = {
    MakeProperty(0x1, "Dummy", 0, TypeCode::Kind(ValueKind::U8), offsetof(PersistentPropertyInfo, Dummy)),
    MakeProperty(0x1, "PropertyPath", PropertyPath::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(PersistentPropertyInfo, Path)),
};
PropertyRecord kCommandInfoProperties[] = {
    MakeProperty(0x1, "CommandID", 0, TypeCode::Kind(ValueKind::U32), offsetof(PersistentCommandInfo, CommandID)),
    MakeProperty(0x1, "ParameterSize", 0, TypeCode::Kind(ValueKind::U32),
                 offsetof(PersistentCommandInfo, ParameterSize)),
};
PropertyRecord kTemplateProperties[] = {
    PropertyRecord{0x1, 0xDE4829BDu, PersistentPropertyInfo::kClassId,
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
                   LayoutWord::Make(offsetof(ClassPersistenceTemplate, PropertyInfos)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xCBB5A807u, PersistentCommandInfo::kClassId,
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
                   LayoutWord::Make(offsetof(ClassPersistenceTemplate, CommandInfos)), nullptr, nullptr, 0},
    MakeProperty(0x1, "TemplateClassID", 0, TypeCode::Kind(ValueKind::U32),
                 offsetof(ClassPersistenceTemplate, TemplateClassID)),
    PropertyRecord{0x1, 0x7B13750Au, 0, TypeCode::Kind(ValueKind::U64),
                   LayoutWord::Make(offsetof(ClassPersistenceTemplate, Value64)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

bool ReadU16(BufferedReader& reader, uint16_t& value) { return reader.Read(&value, 2, 1, 1); }

bool ReadNode(BufferedReader& reader, PropertyPathNode& node) {
  uint32_t words[5];
  if (!reader.ReadU32Array(5, words)) return false;
  node.PropertyID = static_cast<int32_t>(words[0]);
  node.ConditionPropertyID = static_cast<int32_t>(words[1]);
  node.ConditionData = words[2];
  node.Condition2PropertyID = static_cast<int32_t>(words[3]);
  node.Condition2Data = words[4];
  Object* solver = nullptr;
  const bool solverRead = ObjectPointerRead::ReadOwned(reader, PropertyPathNodeSolver::kClassId, solver);
  // The node owns what was made, also when its read failed.
  node.NodeSolver = static_cast<PropertyPathNodeSolver*>(solver);
  if (!solverRead) return false;
  uint16_t index = 0;
  uint32_t condition = 0, condition2 = 0;
  bool all = false, allElements = false;
  if (!ReadU16(reader, index) || !reader.ReadU32(condition) || !reader.ReadU32(condition2) ||
      !reader.ReadBool(all) || !reader.ReadBool(allElements))
    return false;
  node.packed = index | ((condition & 0xFu) << PropertyPathNode::kConditionShift) |
                ((condition2 & 0xFu) << PropertyPathNode::kCondition2Shift);
  node.SetMatchAllConditions(all);
  node.SetMatchAllElements(allElements);
  return true;
}

}  // namespace

GLS_REGISTER_STRUCT(PersistentPropertyInfo, .properties = PropertyTable(kPropertyInfoProperties))
GLS_REGISTER_STRUCT(PersistentCommandInfo, .properties = PropertyTable(kCommandInfoProperties))
GLS_REGISTER_CLASS(ClassPersistenceTemplate, ManagedObject, .properties = PropertyTable(kTemplateProperties))

static_assert(ClassPersistenceTemplate::kClassId == 0xEA99DF78u && PersistentPropertyInfo::kClassId == 0x13057E91u &&
              PersistentCommandInfo::kClassId == 0xD617F8A6u);

ClassPersistenceTemplate::~ClassPersistenceTemplate() {
  CommandInfos.Reset();
  PropertyInfos.Reset();
}

bool ClassPersistenceTemplate::ReadPath(BufferedReader& reader, PropertyPath& path) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Every node takes at least its five words.
  if (count > kMaxPathNodes || static_cast<uint64_t>(count) * 20u > EngineText::BytesLeft(reader)) return false;
  path.PathNodes.Reset();
  if (!EngineText::ResizeForLoad(path.PathNodes, count, PropertyPathNode())) return false;
  for (PropertyPathNode& node : path.PathNodes)
    if (!ReadNode(reader, node)) return false;
  return reader.ReadBool(path.InstantiateReferences) && reader.ReadBool(path.WholeArray);
}

bool ClassPersistenceTemplate::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // An info takes at least its byte, a node count and the two path flags.
  if (count > kMaxEntries || static_cast<uint64_t>(count) * 7u > EngineText::BytesLeft(reader)) return false;
  PropertyInfos.Reset();
  if (!EngineText::ResizeForLoad(PropertyInfos, count, PersistentPropertyInfo())) return false;
  for (PersistentPropertyInfo& info : PropertyInfos)
    if (!reader.ReadByte(info.Dummy) || !ReadPath(reader, info.Path)) return false;

  if (!reader.ReadU32(count)) return false;
  if (count > kMaxEntries || static_cast<uint64_t>(count) * 8u > EngineText::BytesLeft(reader)) return false;
  CommandInfos.Reset();
  if (!EngineText::ResizeForLoad(CommandInfos, count, PersistentCommandInfo())) return false;
  for (PersistentCommandInfo& info : CommandInfos)
    if (!reader.ReadU32(info.CommandID) || !reader.ReadU32(info.ParameterSize)) return false;

  return reader.ReadU32(TemplateClassID) && reader.Read64(Value64);
}

Object* ClassPersistenceTemplate::Clone(Object* target) const {
  ClassPersistenceTemplate* copy = nullptr;
  if (target) {
    copy = dynamic_cast<ClassPersistenceTemplate*>(target);
  } else {
    copy = static_cast<ClassPersistenceTemplate*>(ClassDetail::CreateObject<ClassPersistenceTemplate>(0, nullptr));
  }
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->PropertyInfos.Reset();
  if (copy->PropertyInfos.Reserve(PropertyInfos.Count())) {
    for (const PersistentPropertyInfo& info : PropertyInfos) {
      PersistentPropertyInfo* entry = copy->PropertyInfos.PushBack(PersistentPropertyInfo());
      if (!entry) break;
      entry->Dummy = info.Dummy;
      entry->Path.InstantiateReferences = info.Path.InstantiateReferences;
      entry->Path.WholeArray = info.Path.WholeArray;
      // A node's copy clones its solver.
      for (const PropertyPathNode& node : info.Path.PathNodes)
        if (!entry->Path.PathNodes.PushBack(node)) break;
    }
  }
  copy->CommandInfos.Reset();
  if (copy->CommandInfos.Reserve(CommandInfos.Count())) {
    for (const PersistentCommandInfo& info : CommandInfos) {
      PersistentCommandInfo* entry = copy->CommandInfos.PushBack(info);
      if (!entry) break;
      CloneContext::RecordClone(&info, entry);
    }
  }
  copy->TemplateClassID = TemplateClassID;
  copy->Value64 = Value64;
  return copy;
}

void ClassPersistenceTemplate::Finalize() {
  if (IsFinalized()) return;
  for (PersistentPropertyInfo& info : PropertyInfos) info.Path.PathNodes.UnregisterObjects();
  ManagedObject::Finalize();
}
