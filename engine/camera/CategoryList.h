#pragma once
// A managed object that holds one category tree, so a tree can be stored in an archive and loaded
// like any other object.
#include "engine/camera/MetaCategory.h"
#include "engine/managed/ManagedObject.h"

class CategoryList : public ManagedObject {
  GLS_CLASS(CategoryList)
  CategoryList() = default;
  ~CategoryList() override = default;
  CategoryList(const CategoryList&) = delete;
  CategoryList& operator=(const CategoryList&) = delete;

  // The root category through the category read.
  bool SerializeProperties(BufferedReader& reader) override;
  // A copy of the whole tree.
  Object* Clone(Object* target) const override;

  MetaCategory RootCategory;
};
