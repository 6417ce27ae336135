#include "engine/reflection/TypeTests.h"

#include <gtest/gtest.h>

#include "engine/reflection/ClassManager.h"
#include "engine/managed/ClassRegistration.h"

namespace {

// KindBase <- KindChild <- KindGrandChild, and KindSibling beside KindChild; KindItem derives from
// a ContentElement described by hand.
class KindBase : public Object {
  GLS_CLASS(KindBase)
};
class KindChild : public KindBase {
  GLS_CLASS(KindChild)
};
class KindGrandChild : public KindChild {
  GLS_CLASS(KindGrandChild)
};
class KindSibling : public KindBase {
  GLS_CLASS(KindSibling)
};
struct ContentElementClass {
  static constexpr uint32_t kClassId = StringId("ContentElement");
};
class KindItem : public Object {
  GLS_CLASS(KindItem)
};

GLS_REGISTER_CLASS(KindBase, Object)
GLS_REGISTER_CLASS(KindChild, KindBase)
GLS_REGISTER_CLASS(KindGrandChild, KindChild)
GLS_REGISTER_CLASS(KindSibling, KindBase)
GLS_REGISTER_CLASS(KindItem, ContentElementClass)

class TypeTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contentElement.name = "ContentElement";
    contentElement.classId = ContentElementClass::kClassId;
    contentElement.parentId = ClassId::Object;
    contentElement.size = sizeof(Object);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), KindBase::GetStaticDescriptor(),
                               KindChild::GetStaticDescriptor(), KindGrandChild::GetStaticDescriptor(),
                               KindSibling::GetStaticDescriptor(), KindItem::GetStaticDescriptor(), &contentElement})
      classes.RegisterClass(d);
    classes.Validate();
  }

  ClassDescriptor contentElement{};
  ClassManager classes;
  KindBase base;
  KindChild child;
  KindGrandChild grandChild;
  KindSibling sibling;
  KindItem item;
};

TEST_F(TypeTestsTest, KindOfFollowsTheHierarchy) {
  struct Case {
    const Object* object;
    bool isBase, isChild, isGrandChild, isSibling;
  } cases[] = {
      {&base, true, false, false, false},
      {&child, true, true, false, false},
      {&grandChild, true, true, true, false},
      {&sibling, true, false, false, true},
      {&item, false, false, false, false},
  };
  for (const Case& c : cases) {
    const char* name = c.object->GetClassInfo()->name;
    EXPECT_EQ(IsKindOf<KindBase>(c.object), c.isBase) << name;
    EXPECT_EQ(IsKindOf<KindChild>(c.object), c.isChild) << name;
    EXPECT_EQ(IsKindOf<KindGrandChild>(c.object), c.isGrandChild) << name;
    EXPECT_EQ(IsKindOf<KindSibling>(c.object), c.isSibling) << name;
    EXPECT_TRUE(IsKindOf<Object>(c.object)) << name;
    EXPECT_EQ(DynamicCast<KindChild>(c.object) != nullptr, c.isChild) << name;
  }
}

TEST_F(TypeTestsTest, DynamicCastKeepsTheObjectOrGivesNull) {
  Object* asObject = &grandChild;
  KindChild* viaCast = DynamicCast<KindChild>(asObject);
  EXPECT_EQ(viaCast, &grandChild);
  const Object* constSibling = &sibling;
  const KindChild* none = DynamicCast<KindChild>(constSibling);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(DynamicCast<KindSibling>(constSibling), &sibling);
  Object* null = nullptr;
  EXPECT_EQ(DynamicCast<KindBase>(null), nullptr);
  // A parent is not of its child's kind.
  EXPECT_EQ(DynamicCast<KindGrandChild>(static_cast<Object*>(&child)), nullptr);
}

TEST_F(TypeTestsTest, ComparatorsOrderByClassIndex) {
  const ClassDescriptor* b = KindBase::GetStaticDescriptor();
  const ClassDescriptor* c = KindChild::GetStaticDescriptor();
  const ClassDescriptor* s = KindSibling::GetStaticDescriptor();
  EXPECT_TRUE(ClassIndexLess(b, c));
  EXPECT_FALSE(ClassIndexLess(c, b));
  EXPECT_FALSE(ClassIndexLess(b, b));
  EXPECT_EQ(ObjectClassIndexLess(&child, s), c->treeEntry < s->treeEntry);
  EXPECT_EQ(ObjectClassIndexLess(s, &child), s->treeEntry < c->treeEntry);

  // Both inside the key's subtree: equal in both orders.
  EXPECT_FALSE(ClassRangeLess(c, &grandChild, c));
  EXPECT_FALSE(ClassRangeLess(KindGrandChild::GetStaticDescriptor(), &child, c));
  // Otherwise by index.
  EXPECT_EQ(ClassRangeLess(s, &child, c), s->treeEntry < c->treeEntry);
  EXPECT_EQ(ClassRangeLess(c, &sibling, c), c->treeEntry < s->treeEntry);
}

}  // namespace
