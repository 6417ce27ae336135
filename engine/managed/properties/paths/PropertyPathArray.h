#pragma once
// An engine array of property paths: the entry kind the effect instances and the save-game
// records share. Each entry is a path (its nested node array, ordered and owning its storage and
// nodes, then the two flag bytes); a new entry is an empty path with both bytes 0, and an entry
// that leaves the array (Resize down, Clear, destruction) destroys its node array with it.
#include "engine/managed/properties/paths/PropertyPath.h"
#include "system/arrays/EngineArray.h"

class PropertyPathArray : public EngineArray<PropertyPath> {
 public:
  using EngineArray<PropertyPath>::EngineArray;
  // Grows with empty paths or shrinks, destroying the paths removed; false (unchanged) without
  // memory or past 16,383 entries.
  bool Resize(uint32_t n) { return EngineArray<PropertyPath>::Resize(n, PropertyPath()); }
};
