#include "engine/reflection/PropertyRules.h"

#include <gtest/gtest.h>

#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassManager.h"
#include "engine/managed/ClassRegistration.h"

namespace {

class RuleBase : public ManagedObject {
  GLS_CLASS(RuleBase)
};
class RuleDerived : public RuleBase {
  GLS_CLASS(RuleDerived)
};

}  // namespace

GLS_REGISTER_CLASS(RuleBase, ManagedObject)
GLS_REGISTER_CLASS(RuleDerived, RuleBase)

namespace {

constexpr uint32_t kSpeed = StringId("Speed"), kMass = StringId("Mass");
constexpr uint32_t kAll = PropertyRules::kEveryObject;

class PropertyRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               RuleBase::GetStaticDescriptor(), RuleDerived::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  void TearDown() override { PropertyRules::Install(nullptr, 0, nullptr, nullptr); }
  ClassManager classes;
};

TEST_F(PropertyRulesTest, EmptyTableAnswersZero) {
  PropertyRules::Install(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(PropertyRules::Lookup(kSpeed, 1, RuleDerived::kClassId), 0u);
  EXPECT_EQ(PropertyRules::Lookup(0, 0, 0), 0u);
}

TEST_F(PropertyRulesTest, LookupsOverAnInstalledTable) {
  // Installed unsorted: installation sorts sets and rules, keeping equal keys in order.
  uint32_t restricted[] = {9, 0, 4};
  uint32_t other[] = {5};
  PropertyIdSet sets[] = {{restricted, 3}, {other, 1}};
  PropertyRule rules[] = {
      {kAll, RuleBase::kClassId, kSpeed, 4},
      {1, RuleDerived::kClassId, kMass, 6},      // set {5}
      {kAll, RuleDerived::kClassId, kMass, 7},   // after the restricted one
      {0, RuleDerived::kClassId, kSpeed, 2},     // set {0, 4, 9}
      {7, RuleBase::kClassId, kMass, 9},         // a set that does not exist applies to nobody
  };
  PropertyRules::Install(sets, 2, rules, rules + 5);
  EXPECT_EQ(restricted[0], 0u);
  EXPECT_EQ(restricted[2], 9u);

  struct Case {
    uint32_t property, object, classId, code;
  };
  const Case cases[] = {
      {kSpeed, 3, RuleBase::kClassId, 4},     // base rule, unrestricted
      {kSpeed, 3, RuleDerived::kClassId, 4},  // derived object outside the set: the base rule
      {kSpeed, 4, RuleDerived::kClassId, 2},  // the derived rule is found first
      {kSpeed, 0, RuleDerived::kClassId, 2},  // object id 0 is a member like any other
      {kMass, 5, RuleDerived::kClassId, 6},   // the restricted rule comes first
      {kMass, 6, RuleDerived::kClassId, 7},   // not in the set: the unrestricted one
      {kMass, 5, RuleBase::kClassId, 0},
      {kSpeed, 3, StringId("NotRegistered"), 0},
      {kSpeed, 3, ManagedObject::kClassId, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PropertyRules::Lookup(c.property, c.object, c.classId), c.code)
        << std::hex << c.property << " object " << c.object << " class " << c.classId;
}

}  // namespace
