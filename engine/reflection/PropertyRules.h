#pragma once
// Process-wide table of codes attached to (class, property) pairs, optionally restricted to the
// objects whose ids belong to a set. Readers of old streams ask it what to do with a property.
// Installed once, then only read; an empty table answers 0 to every question.
#include <cstdint>

struct PropertyRule {
  uint32_t setIndex;  // 0xFFFFFFFF: every object
  uint32_t classId;
  uint32_t propertyId;
  uint32_t code;
};
static_assert(sizeof(PropertyRule) == 16);

struct PropertyIdSet {
  uint32_t* ids;
  uint32_t count;
};

namespace PropertyRules {

constexpr uint32_t kEveryObject = 0xFFFFFFFFu;

// Keeps the arrays (the table owns none of them) and sorts them in place. Null arrays install
// an empty table.
void Install(PropertyIdSet* sets, uint32_t setCount, PropertyRule* first, PropertyRule* last);
// Every id set ascending; the rules by class id, then property id, keeping installation order.
void Sort();
// The code of the first rule for the property of the class or, failing that, of its nearest
// ancestor that applies to the object; 0 when none does or the class is not registered.
uint32_t Lookup(uint32_t propertyId, uint32_t objectId, uint32_t classId);

}  // namespace PropertyRules
