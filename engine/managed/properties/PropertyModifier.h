#pragma once
// A property modifier designates one property (or a set of them) below a target object through a
// property path, with a 32-bit key its users interpret (which override or customisation slot it
// belongs to). Resolving it against a target fills its results, each with an accessor and a
// strong override binding, through which the users read and write the target's properties.
//
// Stored form (buffered reader): the path (ReadPropertyPath), then the key as a u32.
#include <cstdint>

#include "engine/managed/properties/paths/PropertyPath.h"
#include "engine/reflection/ClassDescriptor.h"

class BufferedReader;

// The stored form of a path: u32 node count, per node PropertyID s32, ConditionPropertyID s32,
// ConditionData u32, Condition2PropertyID s32, Condition2Data u32, the packed index/conditions
// word u32 and the solver as an owned pointer (u32 class id, 0 for none, then the solver's own
// read); then InstantiateReferences and WholeArray, one byte each. The nodes are replaced; a read
// that fails keeps the nodes read whole.
bool ReadPropertyPath(BufferedReader& reader, PropertyPath& path);

class PropertyModifier : public Object {
  GLS_CLASS(PropertyModifier)

  // Most nodes one stored path may announce.
  static constexpr uint32_t kMaxStoredNodes = 256;

  PropertyModifier() = default;
  ~PropertyModifier() override;
  PropertyModifier(const PropertyModifier&) = delete;
  PropertyModifier& operator=(const PropertyModifier&) = delete;

  // The path, then the key; a stream that ends inside the path leaves the key as it was.
  bool SerializeProperties(BufferedReader& reader) override;
  // The key and an equal path; the copy's results stay empty.
  Object* Clone(Object* target) const override;
  // Finalizes the path's node solvers; the results stay.
  void Finalize() override;

  // Resolves the path against the target (its own class, its instance cache, binding mode 2):
  // every result holds a strong override binding. Results append: release before resolving again.
  bool Resolve(Object* target);
  void ReleaseResults() { results.Release(); }
  // Copies the nodes (unless the path is this modifier's own) and both booleans.
  void SetPath(const PropertyPath& source);

  uint32_t key = 0;
  PropertyPath path;
  PropertyPathResultArray results;  // its flag byte is the results flag
};
