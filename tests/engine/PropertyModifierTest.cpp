#include "engine/managed/properties/PropertyModifier.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "PropertyTestSupport.h"
#include "engine/effects/ResourceRefs.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/ObjectPropertyOverrider.h"
#include "engine/managed/properties/PropertyOverride.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/RecordStreamSupport.h"

namespace {

using namespace RecordStream;

// A custom step that follows one property of the object it is given. Registered by the fixture
// only (its descriptor is not queued for the build's class manager).
class PmSolver : public PropertyPathNodeSolver {
  GLS_CLASS(PmSolver)

  struct Seen {
    uint32_t kind;
    uint8_t last;
    void* object;
    uint32_t extra;
  };

  bool SerializeProperties(BufferedReader& reader) override { return reader.ReadU32(propertyId); }
  Object* Clone(Object* target) const override {
    auto* copy = target ? dynamic_cast<PmSolver*>(target) : static_cast<PmSolver*>(s_descriptor.create(0, nullptr));
    PropertyPathNodeSolver::Clone(copy);
    if (copy) copy->propertyId = propertyId;
    return copy;
  }
  void Finalize() override { ++finalized; }
  bool SolveRequest(struct SolveRequest& request) override {
    seen.push_back({request.kind, request.last, request.object, request.extra});
    if (request.kind != ExpandRequest) return true;
    PathResolveRecord& from = *request.context;
    const PropertyRecord* record = ClassInfo::FindProperty(from.objectClass, propertyId);
    if (!record) return false;
    PathResolveRecord child;
    child.owner = from.object;
    child.ownerClass = from.objectClass;
    child.record = record;
    child.bound = from.bound;
    if (request.last) child.accessor.Init(record, from.object);
    request.pool->AddChild(child);
    return true;
  }

  uint32_t propertyId = 0;
  uint32_t finalized = 0;
  std::vector<Seen> seen;
};
GLS_OPTIONS_BEGIN
ClassDescriptor PmSolver::s_descriptor =
    ClassDetail::Describe<PmSolver, PropertyPathNodeSolver>("PmSolver", ClassOptions{});
GLS_OPTIONS_END

// The stored form of a path (mirror of ReadPropertyPath).
void StoredNode(Bytes& b, const PropertyPathNode& node, uint32_t solverProperty = 0) {
  U32(b, static_cast<uint32_t>(node.PropertyID)), U32(b, static_cast<uint32_t>(node.ConditionPropertyID));
  U32(b, node.ConditionData), U32(b, static_cast<uint32_t>(node.Condition2PropertyID)), U32(b, node.Condition2Data);
  U32(b, node.packed);
  if (solverProperty) {
    U32(b, PmSolver::kClassId), U32(b, solverProperty);
  } else {
    U32(b, 0);
  }
}
void StoredPath(Bytes& b, const PropertyPath& path, uint32_t solverProperty = 0) {
  U32(b, path.PathNodes.Count());
  for (const PropertyPathNode& node : path.PathNodes) StoredNode(b, node, solverProperty);
  U8(b, path.InstantiateReferences), U8(b, path.WholeArray);
}
Bytes StoredModifier(const PropertyPath& path, uint32_t key) {
  Bytes b;
  StoredPath(b, path);
  U32(b, key);
  return b;
}

class PropertyModifierTest : public PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    for (ClassDescriptor* d : {PropertyPathNode::GetStaticDescriptor(), PropertyPath::GetStaticDescriptor(),
                               PropertyModifier::GetStaticDescriptor(), PropertyPathNodeSolver::GetStaticDescriptor(),
                               ObjectPropertyOverrider::GetStaticDescriptor(), &PmSolver::s_descriptor})
      classes.RegisterClass(d);
    classes.Validate();
    holder = Make<PpHolder>();
  }
  PropertyModifier* NewModifier(const char* path, uint32_t key) {
    auto* modifier = static_cast<PropertyModifier*>(PropertyModifier::s_descriptor.create(0, nullptr));
    EXPECT_TRUE(modifier->path.Parse(path)) << path;
    modifier->key = key;
    return modifier;
  }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }

  PropertyOverrideManager overrides{64};
  StreamTest::ItemSource items;
  PpHolder* holder = nullptr;
};

TEST_F(PropertyModifierTest, ResolveBindsEveryResultAndReleaseEmptiesThem) {
  PropertyModifier* modifier = NewModifier("Speed", 5);
  ASSERT_TRUE(modifier->Resolve(holder));
  ASSERT_EQ(modifier->results.Count(), 1u);
  EXPECT_FALSE(modifier->results[0].binding.IsEmpty());  // binding mode 2
  EXPECT_EQ(modifier->results.flag, 0);
  const float value = 3.5f;
  modifier->results.SetAll(&value);
  EXPECT_EQ(holder->speed, 3.5f);
  modifier->ReleaseResults();
  EXPECT_EQ(modifier->results.Count(), 0u);

  // A path that reaches nothing: false, no results.
  PropertyModifier* nowhere = NewModifier("NoSuchProperty", 0);
  EXPECT_FALSE(nowhere->Resolve(holder));
  EXPECT_EQ(nowhere->results.Count(), 0u);
  EXPECT_FALSE(nowhere->Resolve(nullptr));
  Tolm::Delete(nowhere);
  // Results still held at destruction are released with the modifier.
  ASSERT_TRUE(modifier->Resolve(holder));
  Tolm::Delete(modifier);
  overrides.UpdateEntries();
  EXPECT_EQ(overrides.GetActiveCount(), 0u);
}

TEST_F(PropertyModifierTest, CloneCopiesKeyAndPathButNoResults) {
  PropertyModifier* modifier = NewModifier("Leaves[1].Weight", 0xBEEF);
  PpLeaf* leaf = Make<PpLeaf>();
  holder->leaves.PushBack(Make<PpLeaf>());
  holder->leaves.PushBack(leaf);
  ASSERT_TRUE(modifier->Resolve(holder));
  ASSERT_EQ(modifier->results.Count(), 1u);
  auto* copy = static_cast<PropertyModifier*>(modifier->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->key, 0xBEEFu);
  EXPECT_TRUE(PropertyPath::IsEqual(copy->path, modifier->path));
  EXPECT_EQ(copy->results.Count(), 0u);
  // SetPath onto its own path changes nothing.
  copy->SetPath(copy->path);
  EXPECT_TRUE(PropertyPath::IsEqual(copy->path, modifier->path));
  Tolm::Delete(copy);
  Tolm::Delete(modifier);
}

TEST_F(PropertyModifierTest, StoredModifierReadsBackAndACutPathKeepsTheKey) {
  PropertyPath path;
  ASSERT_TRUE(path.Parse("Leaves[Class(PpDerivedLeaf)].Weight"));
  path.WholeArray = true;
  const Bytes bytes = StoredModifier(path, 0x1234);
  auto* modifier = static_cast<PropertyModifier*>(PropertyModifier::s_descriptor.create(0, nullptr));
  ASSERT_TRUE(Read(bytes, *modifier));
  EXPECT_EQ(modifier->key, 0x1234u);
  EXPECT_TRUE(PropertyPath::IsEqual(modifier->path, path));
  EXPECT_TRUE(modifier->path.WholeArray);

  for (size_t cut : {size_t{2}, size_t{20}, bytes.size() - 6}) {
    auto* partial = static_cast<PropertyModifier*>(PropertyModifier::s_descriptor.create(0, nullptr));
    partial->key = 77;
    EXPECT_FALSE(Read(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), *partial)) << cut;
    EXPECT_EQ(partial->key, 77u) << cut;
    Tolm::Delete(partial);
  }
  // A solver of a class that is no solver is refused.
  Bytes wrong;
  U32(wrong, 1);
  PropertyPathNode node;
  node.PropertyID = 1;
  U32(wrong, 1), U32(wrong, 0), U32(wrong, 0), U32(wrong, 0), U32(wrong, 0), U32(wrong, node.packed);
  U32(wrong, PropertyModifier::kClassId);
  EXPECT_FALSE(Read(wrong, *modifier));
  Tolm::Delete(modifier);
}

TEST_F(PropertyModifierTest, ASolverNodeTakesTheStepWithAKindZeroRequest) {
  PropertyPath path;
  ASSERT_TRUE(path.Parse("Speed"));
  Bytes bytes;
  StoredPath(bytes, path, StringId("Speed"));  // the same node, its step handed to a solver
  U32(bytes, 9);
  auto* modifier = static_cast<PropertyModifier*>(PropertyModifier::s_descriptor.create(0, nullptr));
  ASSERT_TRUE(Read(bytes, *modifier));
  auto* solver = dynamic_cast<PmSolver*>(modifier->path.PathNodes[0].NodeSolver);
  ASSERT_NE(solver, nullptr);
  holder->speed = 4.f;
  ASSERT_TRUE(modifier->Resolve(holder));
  ASSERT_EQ(solver->seen.size(), 1u);
  EXPECT_EQ(solver->seen[0].kind, PropertyPathNodeSolver::ExpandRequest);
  EXPECT_EQ(solver->seen[0].last, 1);  // the only node is the last
  ASSERT_EQ(modifier->results.Count(), 1u);
  float read = 0;
  modifier->results[0].accessor.GetValue(&read);
  EXPECT_EQ(read, 4.f);

  // A direct request is of kind 1 with the object and the extra word.
  EXPECT_TRUE(solver->Solve(holder, 0x55));
  EXPECT_EQ(solver->seen.back().kind, PropertyPathNodeSolver::ObjectRequest);
  EXPECT_EQ(solver->seen.back().object, holder);
  EXPECT_EQ(solver->seen.back().extra, 0x55u);

  // Cloning the modifier clones the solver; finalizing reaches the solvers and keeps the results.
  auto* copy = static_cast<PropertyModifier*>(modifier->Clone(nullptr));
  auto* copiedSolver = dynamic_cast<PmSolver*>(copy->path.PathNodes[0].NodeSolver);
  ASSERT_NE(copiedSolver, nullptr);
  EXPECT_NE(copiedSolver, solver);
  EXPECT_EQ(copiedSolver->propertyId, StringId("Speed"));
  modifier->Finalize();
  EXPECT_EQ(solver->finalized, 1u);
  EXPECT_EQ(modifier->results.Count(), 1u);
  Tolm::Delete(copy);
  Tolm::Delete(modifier);
}

TEST_F(PropertyModifierTest, ReleaseResourceRefsDropsEveryBinding) {
  PropertyModifier* modifier = NewModifier("Speed", 0);
  ASSERT_TRUE(modifier->Resolve(holder));
  PropertyOverride* entry = modifier->results[0].binding.Get();
  ASSERT_NE(entry, nullptr);
  const uint32_t strong = entry->strongCount.load();
  ReleaseResourceRefs(modifier->results.Data(), modifier->results.Count());
  EXPECT_TRUE(modifier->results[0].binding.IsEmpty());
  EXPECT_EQ(entry->strongCount.load(), strong - 1);
  ReleaseResourceRefs(nullptr, 3);  // nothing to release
  Tolm::Delete(modifier);
}

// ---- overriders ----

class ObjectPropertyOverriderTest : public PropertyModifierTest {
 protected:
  ObjectPropertyOverrider* NewOverrider() {
    return static_cast<ObjectPropertyOverrider*>(ObjectPropertyOverrider::s_descriptor.create(0, nullptr));
  }
};

TEST_F(ObjectPropertyOverriderTest, SearchesByKeyAndName) {
  ObjectPropertyOverrider* overrider = NewOverrider();
  EXPECT_EQ(overrider->FindModifier(1), nullptr);  // empty
  PropertyModifier* first = NewModifier("Speed", StringId("Key"));
  PropertyModifier* unnamed = NewModifier("Flag", 0);
  PropertyModifier* second = NewModifier("Count", StringId("Key"));
  overrider->modifiers.PushBack(first);
  overrider->modifiers.PushBack(nullptr);
  overrider->modifiers.PushBack(unnamed);
  overrider->modifiers.PushBack(second);
  EXPECT_EQ(overrider->FindModifierByName("Key"), first);
  EXPECT_EQ(overrider->FindModifierByName(nullptr), unnamed);  // a null name is key 0
  EXPECT_EQ(overrider->FindModifier(0x999), nullptr);
  EngineArray<PropertyModifier*> found;
  overrider->CollectModifiersByName(found, "Key");
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_EQ(found[0], first);
  EXPECT_EQ(found[1], second);
  overrider->CollectModifiers(found, 0x999);
  EXPECT_EQ(found.Count(), 2u);

  overrider->ResolveModifiers(holder);
  EXPECT_EQ(first->results.Count(), 1u);
  EXPECT_EQ(second->results.Count(), 1u);
  overrider->ReleaseModifierResults();
  EXPECT_EQ(first->results.Count(), 0u);
  Tolm::Delete(overrider);  // owns and destroys the three modifiers
}

TEST_F(ObjectPropertyOverriderTest, CloneIsDeepAndKeepsNullEntries) {
  ObjectPropertyOverrider* overrider = NewOverrider();
  overrider->modifiers.PushBack(NewModifier("Speed", 1));
  overrider->modifiers.PushBack(nullptr);
  overrider->modifiers.PushBack(NewModifier("Leaves[2].Weight", 2));
  auto* copy = static_cast<ObjectPropertyOverrider*>(overrider->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->modifiers.Count(), 3u);
  EXPECT_EQ(copy->modifiers[1], nullptr);
  for (uint32_t i : {0u, 2u}) {
    ASSERT_NE(copy->modifiers[i], nullptr);
    EXPECT_NE(copy->modifiers[i], overrider->modifiers[i]);
    EXPECT_EQ(copy->modifiers[i]->key, overrider->modifiers[i]->key);
    EXPECT_TRUE(PropertyPath::IsEqual(copy->modifiers[i]->path, overrider->modifiers[i]->path));
  }
  Tolm::Delete(overrider);
  EXPECT_EQ(copy->FindModifier(2), copy->modifiers[2]);
  Tolm::Delete(copy);
}

Bytes StoredOverrider() {
  PropertyPath speed, weight;
  EXPECT_TRUE(speed.Parse("Speed"));
  EXPECT_TRUE(weight.Parse("Leaves[Class(PpDerivedLeaf)].Weight"));
  Bytes b;
  U32(b, 3);
  U32(b, PropertyModifier::kClassId);
  StoredPath(b, speed);
  U32(b, 10);
  U32(b, 0);
  U32(b, PropertyModifier::kClassId);
  StoredPath(b, weight);
  U32(b, 20);
  return b;
}

TEST_F(ObjectPropertyOverriderTest, StoredOverriderReadsBack) {
  ObjectPropertyOverrider* overrider = NewOverrider();
  ASSERT_TRUE(Read(StoredOverrider(), *overrider));
  ASSERT_EQ(overrider->modifiers.Count(), 3u);
  EXPECT_EQ(overrider->modifiers[1], nullptr);
  ASSERT_NE(overrider->FindModifier(20), nullptr);
  EXPECT_EQ(overrider->FindModifier(20)->path.PathNodes.Count(), 2u);
  // Read again: replaced, not appended.
  ASSERT_TRUE(Read(StoredOverrider(), *overrider));
  EXPECT_EQ(overrider->modifiers.Count(), 3u);
  overrider->Finalize();  // finalizes the modifiers, keeps them
  EXPECT_EQ(overrider->modifiers.Count(), 3u);

  // A cut read keeps what was read and the rest null.
  const Bytes valid = StoredOverrider();
  ObjectPropertyOverrider* partial = NewOverrider();
  EXPECT_FALSE(Read(Bytes(valid.begin(), valid.end() - 10), *partial));
  ASSERT_EQ(partial->modifiers.Count(), 3u);
  EXPECT_NE(partial->modifiers[0], nullptr);
  EXPECT_EQ(partial->modifiers[0]->key, 10u);
  Tolm::Delete(partial);
  // Elements of another class are refused.
  Bytes foreign;
  U32(foreign, 1), U32(foreign, ObjectPropertyOverrider::kClassId), U32(foreign, 0);
  ObjectPropertyOverrider* refused = NewOverrider();
  EXPECT_FALSE(Read(foreign, *refused));
  Tolm::Delete(refused);
  Tolm::Delete(overrider);
}

TEST_F(ObjectPropertyOverriderTest, SeededDamageIsReadSafely) {
  const Bytes valid = StoredOverrider();
  std::mt19937 rng(0x0F7E4u);
  uint32_t accepted = 0;
  for (int round = 0; round < 2000; ++round) {
    ObjectPropertyOverrider* overrider = NewOverrider();
    if (Read(StreamTest::Mutate(valid, rng), *overrider)) ++accepted;
    overrider->ResolveModifiers(holder);
    Object* copy = overrider->Clone(nullptr);
    Tolm::Delete(overrider);
    Tolm::Delete(copy);
  }
  EXPECT_GT(accepted, 0u);
  overrides.UpdateEntries();
}

}  // namespace
