#include "engine/camera/CategoryList.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kProperties[] = {
    MakeProperty(0x1, "RootCategory", MetaCategory::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(CategoryList, RootCategory)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(CategoryList, ManagedObject, .properties = PropertyTable(kProperties))

static_assert(CategoryList::kClassId == 0x9462387Eu && StringId("RootCategory") == 0x7F0209D8u);

bool CategoryList::SerializeProperties(BufferedReader& reader) {
  RootCategory.Clear();
  return RootCategory.Read(reader);
}

Object* CategoryList::Clone(Object* target) const {
  CategoryList* copy = target ? dynamic_cast<CategoryList*>(target)
                              : static_cast<CategoryList*>(ClassDetail::CreateObject<CategoryList>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->RootCategory = RootCategory;
  return copy;
}
