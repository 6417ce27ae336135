#include "engine/managed/properties/PropertyModifier.h"

#include <cstddef>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "engine/streams/BufferedReader.h"

namespace {

// The smallest stored node: six words and the solver's class id.
constexpr uint32_t kStoredNodeBytes = 7 * 4;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPropertyModifierProperties[] = {
    MakeProperty(0x1, "Key", 0, TypeCode::Kind(ValueKind::U32), offsetof(PropertyModifier, key)),
    MakeProperty(0x1, "PropertyPath", PropertyPath::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(PropertyModifier, path)),
};
#pragma GCC diagnostic pop
static_assert(StringId("Key") == 0xB2DDED49u && StringId("PropertyPath") == 0x3C00B2E0u);

bool PropertyModifierReadNode(BufferedReader& reader, PropertyPathNode& node) {
  uint32_t words[5];
  if (!reader.ReadU32Array(5, words) || !reader.ReadU32(node.packed)) return false;
  node.PropertyID = static_cast<int32_t>(words[0]);
  node.ConditionPropertyID = static_cast<int32_t>(words[1]);
  node.ConditionData = words[2];
  node.Condition2PropertyID = static_cast<int32_t>(words[3]);
  node.Condition2Data = words[4];
  Object* solver = nullptr;
  const bool ok = ObjectPointerRead::ReadOwned(reader, PropertyPathNodeSolver::kClassId, solver);
  node.NodeSolver = dynamic_cast<PropertyPathNodeSolver*>(solver);
  if (solver && !node.NodeSolver) {
    Tolm::Delete(solver);
    return false;
  }
  return ok;
}

}  // namespace

GLS_REGISTER_CLASS(PropertyModifier, Object, .properties = PropertyTable(kPropertyModifierProperties))

static_assert(PropertyModifier::kClassId == 0x68736BD3u);

bool ReadPropertyPath(BufferedReader& reader, PropertyPath& path) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > PropertyModifier::kMaxStoredNodes ||
      static_cast<uint64_t>(count) * kStoredNodeBytes > EngineText::BytesLeft(reader))
    return false;
  path.Clear();
  if (!path.PathNodes.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    PropertyPathNode node;
    const bool ok = PropertyModifierReadNode(reader, node);
    // A node whose solver read failed part-way still owns the solver: it goes with the node.
    if (!ok) return false;
    if (!path.PathNodes.PushBack(node)) return false;
  }
  bool instantiate = false, wholeArray = false;
  if (!reader.ReadBool(instantiate) || !reader.ReadBool(wholeArray)) return false;
  path.InstantiateReferences = instantiate;
  path.WholeArray = wholeArray;
  return true;
}

PropertyModifier::~PropertyModifier() { results.ReleaseAll(); }

bool PropertyModifier::SerializeProperties(BufferedReader& reader) {
  return ReadPropertyPath(reader, path) && reader.ReadU32(key);
}

Object* PropertyModifier::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PropertyModifier*>(target)
                      : static_cast<PropertyModifier*>(ClassDetail::CreateObject<PropertyModifier>(0, nullptr));
  CloneContext::RecordClone(this, copy);
  if (!copy || copy == this) return copy;
  copy->SetPath(path);
  copy->key = key;
  return copy;
}

void PropertyModifier::Finalize() { path.PathNodes.UnregisterObjects(); }

bool PropertyModifier::Resolve(Object* target) {
  if (!target) return false;
  return path.Resolve(target, target->GetClassInfo(), results, target->GetInstanceCache(), 0, 2);
}

void PropertyModifier::SetPath(const PropertyPath& source) {
  if (&source == &path) return;
  path.PathNodes.Assign(source.PathNodes);
  path.InstantiateReferences = source.InstantiateReferences;
  path.WholeArray = source.WholeArray;
}
