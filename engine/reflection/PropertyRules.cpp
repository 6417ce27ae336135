#include "engine/reflection/PropertyRules.h"

#include <algorithm>

#include "engine/reflection/ClassManager.h"

namespace {

PropertyIdSet* g_sets = nullptr;
uint32_t g_setCount = 0;
PropertyRule* g_first = nullptr;
PropertyRule* g_last = nullptr;

bool KeyBelow(const PropertyRule& rule, uint32_t classId, uint32_t propertyId) {
  return rule.classId != classId ? rule.classId < classId : rule.propertyId < propertyId;
}

bool Applies(const PropertyRule& rule, uint32_t objectId) {
  if (rule.setIndex == PropertyRules::kEveryObject) return true;
  // A rule naming a set that was not installed applies to nobody.
  if (rule.setIndex >= g_setCount || !g_sets) return false;
  const PropertyIdSet& set = g_sets[rule.setIndex];
  if (!set.ids) return false;
  return std::binary_search(set.ids, set.ids + set.count, objectId);
}

}  // namespace

namespace PropertyRules {

void Install(PropertyIdSet* sets, uint32_t setCount, PropertyRule* first, PropertyRule* last) {
  g_sets = sets;
  g_setCount = sets ? setCount : 0;
  const bool valid = first && last && last >= first;
  g_first = valid ? first : nullptr;
  g_last = valid ? last : nullptr;
  Sort();
}

void Sort() {
  for (uint32_t i = 0; i < g_setCount; ++i)
    if (g_sets[i].ids) std::sort(g_sets[i].ids, g_sets[i].ids + g_sets[i].count);
  if (g_first)
    std::stable_sort(g_first, g_last, [](const PropertyRule& a, const PropertyRule& b) {
      return KeyBelow(a, b.classId, b.propertyId);
    });
}

uint32_t Lookup(uint32_t propertyId, uint32_t objectId, uint32_t classId) {
  if (g_first == g_last) return 0;
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* d = classes ? classes->FindClass(classId) : nullptr;
  for (; d; d = d->parent) {
    const PropertyRule* rule = std::partition_point(
        g_first, g_last, [&](const PropertyRule& r) { return KeyBelow(r, d->classId, propertyId); });
    for (; rule != g_last && rule->classId == d->classId && rule->propertyId == propertyId; ++rule)
      if (Applies(*rule, objectId)) return rule->code;
  }
  return 0;
}

}  // namespace PropertyRules
