#include "engine/managed/properties/paths/PropertyPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "PropertyTestSupport.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/PropertyOverride.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/Serializer.h"
#include "tests/engine/StreamTestSupport.h"

// A solver that always reaches the holder's Speed, whatever the node names.
class PpSpeedSolver : public PropertyPathNodeSolver {
  GLS_CLASS(PpSpeedSolver)
  static inline int live = 0;
  PpSpeedSolver() { ++live; }
  ~PpSpeedSolver() override { --live; }
  bool SolveRequest(struct SolveRequest& request) override {
    if (request.kind != ExpandRequest) return false;
    PathResolveRecord& record = *request.context;
    PathResolveRecord child;
    child.owner = record.object;
    child.ownerClass = record.objectClass;
    child.record = PropertyTest::Holder("Speed");
    if (request.last) child.accessor.Init(child.record, record.object);
    return request.pool->AddChild(child) != nullptr;
  }
  Object* Clone(Object* target) const override {
    auto* copy = target ? static_cast<PpSpeedSolver*>(target)
                        : static_cast<PpSpeedSolver*>(s_descriptor.create(0, nullptr));
    return PropertyPathNodeSolver::Clone(copy);
  }
};
GLS_REGISTER_CLASS(PpSpeedSolver, PropertyPathNodeSolver)

// File-local names stay unique when this file is compiled in a batch with others.
namespace PropertyPathTestFile {

class PropertyPathTest : public PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    classes.RegisterClass(PropertyPathNode::GetStaticDescriptor());
    classes.RegisterClass(PropertyPath::GetStaticDescriptor());
    classes.RegisterClass(PropertyPathNodeSolver::GetStaticDescriptor());
    classes.RegisterClass(PpSpeedSolver::GetStaticDescriptor());
    classes.Validate();
    holder = Make<PpHolder>();
  }
  PropertyPath Parsed(const char* text) {
    PropertyPath path;
    EXPECT_TRUE(path.Parse(text)) << text;
    return path;
  }
  // Five leaves: a plain one, a derived one, a plain one, a derived one, then a null slot.
  void FillLeaves() {
    for (int i = 0; i < 4; ++i) {
      PpLeaf* leaf = (i % 2) ? Make<PpDerivedLeaf>() : Make<PpLeaf>();
      leaf->weight = static_cast<float>(i);
      leaf->mask = 1u << i;
      holder->leaves.PushBack(leaf);
    }
    holder->leaves.PushBack(nullptr);
  }
  float WeightOf(const PropertyPathResult& result) {
    float value = -1;
    result.accessor.GetValue(&value, result.AccessorIndex());
    return value;
  }

  PpHolder* holder = nullptr;
};

TEST_F(PropertyPathTest, OneNodeOnAFloatYieldsOneResultWithoutIndex) {
  holder->speed = 12.5f;
  PropertyPathResultArray results;
  ASSERT_TRUE(Parsed("Speed").Resolve(holder, results));
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(results[0].index, PropertyPathResult::kNoIndex);
  EXPECT_EQ(results[0].record, PropertyTest::Holder("Speed"));
  EXPECT_EQ(WeightOf(results[0]), 12.5f);
}

// The done-when case: an index and a class condition through an object graph, read and written.
TEST_F(PropertyPathTest, IndexAndClassConditionResolveThroughTheGraph) {
  FillLeaves();
  PropertyPathResultArray results;
  ASSERT_TRUE(Parsed("Leaves[Class(PpDerivedLeaf)].Weight").Resolve(holder, results));
  ASSERT_EQ(results.Count(), 1u);  // the first match only
  EXPECT_EQ(WeightOf(results[0]), 1.f);
  const float value = 9.f;
  results[0].accessor.SetValue(&value, results[0].AccessorIndex());
  EXPECT_EQ(holder->leaves[1]->weight, 9.f);

  results.Release();
  ASSERT_TRUE(Parsed("Leaves[2].Weight").Resolve(holder, results));
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(WeightOf(results[0]), 2.f);
}

TEST_F(PropertyPathTest, MatchAllElementsFollowsEveryPassingElement) {
  FillLeaves();
  PropertyPath path = Parsed("Leaves.Weight");
  PropertyPathResultArray results;
  ASSERT_TRUE(path.Resolve(holder, results));
  EXPECT_EQ(results.Count(), 1u);
  path.PathNodes[0].SetMatchAllElements(true);
  results.Release();
  ASSERT_TRUE(path.Resolve(holder, results));
  ASSERT_EQ(results.Count(), 4u);  // the null slot yields nothing
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(WeightOf(results[i]), static_cast<float>(i));
  // A base-class condition accepts the derived class too.
  path.PathNodes[0].SetCondition(PropertyPathNode::NC_CLASSID, 0, PpLeaf::kClassId);
  results.Release();
  ASSERT_TRUE(path.Resolve(holder, results));
  EXPECT_EQ(results.Count(), 4u);
}

TEST_F(PropertyPathTest, ConditionsOnPropertyValuesCombineByMatchAll) {
  FillLeaves();  // masks 1, 2, 4, 8
  struct Case {
    PropertyPathNode::NodeCondition first, second;
    uint32_t dataFirst, dataSecond;
    bool all;
    uint32_t expected;
  } cases[] = {
      {PropertyPathNode::NC_AND, PropertyPathNode::NC_NOCONDITION, 0x6, 0, true, 2},
      {PropertyPathNode::NC_NOTAND, PropertyPathNode::NC_NOCONDITION, 0x6, 0, true, 2},
      {PropertyPathNode::NC_EQUAL, PropertyPathNode::NC_EQUAL, 1, 8, false, 2},
      {PropertyPathNode::NC_EQUAL, PropertyPathNode::NC_EQUAL, 1, 8, true, 0},
      {PropertyPathNode::NC_DIFFERENT, PropertyPathNode::NC_ANDEQUAL, 4, 0x0, true, 3},
      {PropertyPathNode::NC_CLASSID, PropertyPathNode::NC_AND, PpDerivedLeaf::kClassId, 0x8, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "/" << c.second << (c.all ? " all" : " any"));
    PropertyPath path = Parsed("Leaves.Weight");
    PropertyPathNode& node = path.PathNodes[0];
    node.SetMatchAllElements(true);
    node.SetMatchAllConditions(c.all);
    const int32_t mask = static_cast<int32_t>(StringId("Mask"));
    node.SetCondition(c.first, c.first == PropertyPathNode::NC_CLASSID ? 0 : mask, c.dataFirst);
    node.SetCondition2(c.second, mask, c.dataSecond);
    PropertyPathResultArray results;
    EXPECT_EQ(path.Resolve(holder, results), c.expected != 0);
    EXPECT_EQ(results.Count(), c.expected);
  }
}

TEST_F(PropertyPathTest, ObjectIdConditionAndMissingPropertyFailTheCandidate) {
  FillLeaves();
  PropertyPath path = Parsed("Leaves.Weight");
  path.PathNodes[0].SetMatchAllElements(true);
  path.PathNodes[0].SetCondition(PropertyPathNode::NC_OBJECTID, 0, objects.FindObjectID(holder->leaves[3]));
  PropertyPathResultArray results;
  ASSERT_TRUE(path.Resolve(holder, results));
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(WeightOf(results[0]), 3.f);
  path.PathNodes[0].SetCondition(PropertyPathNode::NC_EQUAL, static_cast<int32_t>(StringId("Nothing")), 0);
  results.Release();
  EXPECT_FALSE(path.Resolve(holder, results));
}

TEST_F(PropertyPathTest, LastNodeOnAPlainArrayNeedsAnIndexInRangeOrWholeArray) {
  for (float f : {1.f, 2.f, 3.f}) holder->values.PushBack(f);
  PropertyPathResultArray results;
  results.flag = 1;
  EXPECT_FALSE(Parsed("Values[7]").Resolve(holder, holder->GetClassInfo(), results, nullptr, 0, 0));
  EXPECT_EQ(results.Count(), 0u);
  EXPECT_EQ(results.flag, 0);  // set from the caller even when nothing is reached
  EXPECT_FALSE(Parsed("Values").Resolve(holder, results));
  ASSERT_TRUE(Parsed("Values[1]").Resolve(holder, results));
  EXPECT_EQ(WeightOf(results[0]), 2.f);
  PropertyPath whole = Parsed("Values[7]");
  whole.WholeArray = true;
  results.Release();
  ASSERT_TRUE(whole.Resolve(holder, results));
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(results[0].index, PropertyPathResult::kWhole);
  EngineArray<float> source;
  source.PushBack(5.f);
  results.SetAll(&source);
  ASSERT_EQ(holder->values.Count(), 1u);
  EXPECT_EQ(holder->values[0], 5.f);
}

TEST_F(PropertyPathTest, NullPointerYieldsAResultOnlyAtTheEnd) {
  PropertyPathResultArray results;
  ASSERT_TRUE(Parsed("Single").Resolve(holder, results));
  ASSERT_EQ(results.Count(), 1u);
  PpLeaf* leaf = Make<PpLeaf>();
  results[0].accessor.SetValue(&leaf);
  EXPECT_EQ(holder->single, leaf);
  holder->single = nullptr;
  results.Release();
  EXPECT_FALSE(Parsed("Single.Weight").Resolve(holder, results));
}

TEST_F(PropertyPathTest, HandlesReferencesAndEmbeddedObjectsAreFollowed) {
  PpLeaf* handled = Make<PpLeaf>();
  handled->weight = 3.f;
  PpLeaf* shared = Make<PpLeaf>();
  shared->weight = 4.f;
  holder->target.FromObject(handled);
  holder->shared.FromObject(shared);
  holder->inner.scale = 6.f;
  struct Case {
    const char* path;
    float expected;
  } cases[] = {{"Target.Weight", 3.f}, {"Shared.Weight", 4.f}, {"Inner.Scale", 6.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PropertyPathResultArray results;
    ASSERT_TRUE(Parsed(c.path).Resolve(holder, results));
    ASSERT_EQ(results.Count(), 1u);
    EXPECT_EQ(WeightOf(results[0]), c.expected);
  }
  holder->shared.Reset();
}

// Results are never cut short: a wide fan-out keeps every record.
TEST_F(PropertyPathTest, WideResolutionsAreNotTruncated) {
  constexpr uint32_t kLeaves = 300;
  for (uint32_t i = 0; i < kLeaves; ++i) {
    PpLeaf* leaf = Make<PpLeaf>();
    leaf->weight = static_cast<float>(i);
    leaf->next = leaf;
    holder->leaves.PushBack(leaf);
  }
  PropertyPath path = Parsed("Leaves.Next.Weight");
  path.PathNodes[0].SetMatchAllElements(true);
  PropertyPathResultArray results;
  ASSERT_TRUE(path.Resolve(holder, results));
  ASSERT_EQ(results.Count(), kLeaves);
  EXPECT_EQ(WeightOf(results[kLeaves - 1]), static_cast<float>(kLeaves - 1));
}

TEST_F(PropertyPathTest, ParseBuildsNodesAndRejectsBadTexts) {
  PropertyPath path = Parsed("Leaves[3].Weight");
  ASSERT_EQ(path.PathNodes.Count(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(path.PathNodes[0].PropertyID), StringId("Leaves"));
  EXPECT_EQ(path.PathNodes[0].GetIndex(), 3u);
  EXPECT_EQ(static_cast<uint32_t>(path.PathNodes[1].PropertyID), StringId("Weight"));
  EXPECT_FALSE(path.PathNodes[1].UsesIndex());
  path = Parsed("Leaves[Class(PpLeaf)]");
  EXPECT_EQ(path.PathNodes[0].GetCondition(), PropertyPathNode::NC_CLASSID);
  EXPECT_EQ(path.PathNodes[0].ConditionData, PpLeaf::kClassId);
  EXPECT_TRUE(path.Parse(""));
  EXPECT_EQ(path.PathNodes.Count(), 0u);
  for (const char* bad : {".Speed", "Speed.", "Speed..Count", "Leaves[", "Leaves[x]", "Leaves[3", "Leaves[70000]",
                          "Leaves[Class()]", "Leaves[Class(PpLeaf]", "Sp-eed"}) {
    SCOPED_TRACE(bad);
    path = Parsed("Speed");
    EXPECT_FALSE(path.Parse(bad));
    EXPECT_EQ(path.PathNodes.Count(), 0u);
  }
  std::string longName(256, 'a');
  EXPECT_FALSE(path.Parse(longName.c_str()));
}

TEST_F(PropertyPathTest, EqualityComparesTheListedFieldsOnly) {
  PropertyPath a = Parsed("Leaves[2].Weight"), b = Parsed("Leaves[2].Weight");
  b.PathNodes[0].SetCondition2(PropertyPathNode::NC_EQUAL, 1, 2);  // not compared
  b.WholeArray = true;                                              // not compared
  EXPECT_TRUE(PropertyPath::IsEqual(a, b));
  b.PathNodes[0].SetIndex(1);
  EXPECT_FALSE(PropertyPath::IsEqual(a, b));
  b = Parsed("Leaves[2].Weight");
  b.InstantiateReferences = true;
  EXPECT_FALSE(PropertyPath::IsEqual(a, b));
  PropertyPath copy(a);
  EXPECT_TRUE(PropertyPath::IsEqual(a, copy));
}

TEST_F(PropertyPathTest, UseIndexIsAnAccessorOnlyViewOfTheIndex) {
  PropertyPathNode node;
  const PropertyRecord* useIndex = PropertyTest::Record(PropertyPathNode::GetStaticDescriptor(), "UseIndex");
  ASSERT_NE(useIndex, nullptr);
  PropertyAccessor accessor(useIndex, &node);
  bool used = true;
  accessor.GetValue(&used);
  EXPECT_FALSE(used);
  used = true;
  accessor.SetValue(&used);
  EXPECT_EQ(node.GetIndex(), 0u);
  EXPECT_TRUE(node.GetMatchAllConditions());
  EXPECT_FALSE(node.GetMatchAllElements());
}

// Binding modes attach override handles; the weak flag follows the results' flag byte.
TEST_F(PropertyPathTest, BindingModeTwoAttachesOverridesToEveryResult) {
  PropertyOverrideManager manager(16);
  FillLeaves();
  PropertyPath path = Parsed("Leaves.Weight");
  path.PathNodes[0].SetMatchAllElements(true);
  PropertyPathResultArray results;
  ASSERT_TRUE(path.Resolve(holder, holder->GetClassInfo(), results, nullptr, 0, 2));
  ASSERT_EQ(results.Count(), 4u);
  for (const PropertyPathResult& r : results) ASSERT_FALSE(r.binding.IsEmpty());
  EXPECT_TRUE(results.IsSoleUser(0));
  // Immediate unless bound through a class with flag 0x2000 (which classes inherit it depends on
  // what the program registered before).
  const bool bound = ((PpHolder::GetStaticDescriptor()->flags | PpLeaf::GetStaticDescriptor()->flags) & 0x2000) != 0;
  EXPECT_EQ(results[0].binding->IsImmediate(), !bound);
  const float value = 7.f;
  results.SetAll(&value);
  manager.UpdateEntries();  // a deferred binding writes here
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(holder->leaves[i]->weight, 7.f);
  PropertyPathResultArray again;
  ASSERT_TRUE(path.Resolve(holder, holder->GetClassInfo(), again, nullptr, 1, 2));
  EXPECT_TRUE(again[0].binding.IsWeak());
  EXPECT_EQ(again[0].binding.Get(), results[0].binding.Get());
  EXPECT_FALSE(again.IsSoleUser(0));  // flag byte set
  again.Release();
  results.Release();
  EXPECT_EQ(results.Count(), 0u);
  manager.UpdateEntries();
  EXPECT_EQ(manager.GetActiveCount(), 0u);
}

TEST_F(PropertyPathTest, InstantiatingReferencesMakesOnePrivateCopyPerCache) {
  PropertyOverrideManager manager(16);
  PpLeaf* shared = Make<PpLeaf>();
  shared->weight = 2.f;
  holder->shared.FromObject(shared);
  PpHolder* other = Make<PpHolder>();
  other->shared.FromObject(shared);
  PropertyPath path = Parsed("Shared.Weight");
  path.InstantiateReferences = true;
  InstanceCache cache;
  PropertyPathResultArray results;
  ASSERT_TRUE(path.Resolve(holder, holder->GetClassInfo(), results, &cache, 0, 0));
  ASSERT_TRUE(path.Resolve(other, other->GetClassInfo(), results, &cache, 0, 0));
  EXPECT_EQ(cache.Count(), 1u);
  ASSERT_EQ(results.Count(), 2u);
  EXPECT_EQ(results[0].accessor.GetOwner(), results[1].accessor.GetOwner());
  EXPECT_NE(results[0].accessor.GetOwner(), static_cast<Object*>(shared));
  // The owners' references change to the copy at the next update, like any deferred write.
  EXPECT_EQ(holder->shared.Get(), static_cast<HandleObject*>(shared));
  manager.UpdateEntries();
  EXPECT_EQ(holder->shared.GetRecord(), other->shared.GetRecord());
  EXPECT_NE(holder->shared.Get(), static_cast<HandleObject*>(shared));
  const float value = 8.f;
  results.SetAll(&value);
  EXPECT_EQ(shared->weight, 2.f);
  results.Release();
  holder->shared.Reset();
  other->shared.Reset();
  cache.Clear();
  manager.UpdateEntries();
}

// Content changes of code 2: a key candidate counts only once its element path designates it.
TEST_F(PropertyPathTest, ContentChangesCompareElementPaths) {
  PpLeaf* a = Make<PpLeaf>();
  PpLeaf* b = Make<PpLeaf>();
  holder->leaves.PushBack(a);
  holder->leaves.PushBack(nullptr);
  holder->leaves.PushBack(b);
  const PropertyRecord* leaves = PropertyTest::Holder("Leaves");
  ArrayFieldAccessor pointers;
  ASSERT_TRUE(pointers.Setup(&holder->leaves, leaves));

  const Serializer::ElementPathHook saved = Serializer::SetElementPathHook(nullptr);
  // Without the property layer nothing can confirm a candidate: the change is dropped.
  EXPECT_EQ(Serializer::FindChangedElement(pointers, leaves, objects.FindObjectID(b)), ArrayFieldAccessor::kNotFound);
  PropertyPathNode::InstallSerializerHooks();
  EXPECT_EQ(Serializer::FindChangedElement(pointers, leaves, objects.FindObjectID(b)), 2u);
  EXPECT_EQ(Serializer::FindChangedElement(pointers, leaves, objects.FindObjectID(a)), 0u);
  // Key 0 matches the null slot by key alone; its element path designates no object.
  EXPECT_EQ(pointers.FindByKey(0), 1u);
  EXPECT_EQ(Serializer::FindChangedElement(pointers, leaves, 0), ArrayFieldAccessor::kNotFound);

  // Embedded objects are compared by the id they are registered under.
  EngineArray<PpInner> inners;
  inners.Resize(3);
  const uint32_t id = objects.NewObjectID();
  ASSERT_TRUE(objects.RegisterObject(&inners[1], id));
  PropertyRecord innerArray = MakeProperty(0x1, "Inners", PpInner::kClassId,
                                           TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject), 0);
  ArrayFieldAccessor embedded;
  ASSERT_TRUE(embedded.Setup(&inners, &innerArray));
  EXPECT_EQ(Serializer::FindChangedElement(embedded, &innerArray, id), 1u);
  objects.UnregisterObject(&inners[1]);

  // Plain elements: the key is the value.
  for (float f : {1.f, 2.f}) holder->values.PushBack(f);
  ArrayFieldAccessor plain;
  ASSERT_TRUE(plain.Setup(&holder->values, PropertyTest::Holder("Values")));
  float two = 2.f;
  uint32_t key = 0;
  std::memcpy(&key, &two, sizeof(key));
  EXPECT_EQ(Serializer::FindChangedElement(plain, PropertyTest::Holder("Values"), key), 1u);
  Serializer::SetElementPathHook(saved);
}

// Paths are values: a copy clones the nodes, and a serializer round trip keeps every field.
TEST_F(PropertyPathTest, PathsSurviveCloneAndSerializeRoundTrips) {
  PropertyPath path = Parsed("Leaves[3].Weight");
  path.InstantiateReferences = true;
  path.WholeArray = true;
  path.PathNodes[0].SetCondition(PropertyPathNode::NC_CLASSID, 0, PpLeaf::kClassId);
  path.PathNodes[0].SetCondition2(PropertyPathNode::NC_ANDEQUAL, 77, 0x30);
  path.PathNodes[0].SetMatchAllConditions(false);
  path.PathNodes[1].SetMatchAllElements(true);
  const auto same = [](const PropertyPath& a, const PropertyPath& b) {
    ASSERT_EQ(a.PathNodes.Count(), b.PathNodes.Count());
    EXPECT_EQ(a.InstantiateReferences, b.InstantiateReferences);
    EXPECT_EQ(a.WholeArray, b.WholeArray);
    for (uint32_t i = 0; i < a.PathNodes.Count(); ++i) {
      const PropertyPathNode &x = a.PathNodes[i], &y = b.PathNodes[i];
      EXPECT_EQ(x.PropertyID, y.PropertyID);
      EXPECT_EQ(x.ConditionPropertyID, y.ConditionPropertyID);
      EXPECT_EQ(x.ConditionData, y.ConditionData);
      EXPECT_EQ(x.Condition2PropertyID, y.Condition2PropertyID);
      EXPECT_EQ(x.Condition2Data, y.Condition2Data);
      EXPECT_EQ(x.packed, y.packed) << "node " << i;
    }
  };
  void* copy = PropertyPath::GetStaticDescriptor()->copy(&path, nullptr);
  ASSERT_NE(copy, nullptr);
  same(path, *static_cast<PropertyPath*>(copy));
  PropertyPath::GetStaticDescriptor()->destroy(copy);
  Tolm::MemFree(copy);

  const PropertyRecord record =
      MakeProperty(0x1, "Path", PropertyPath::kClassId, TypeCode::Kind(ValueKind::BaseObject), 0);
  const StreamTest::Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    EXPECT_TRUE(s.SerializeValueByKind(&path, &record, false));
  });
  StreamTest::ItemSource source;
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  PropertyPath read;
  EXPECT_TRUE(s.SerializeValueByKind(&read, &record, false));
  same(path, read);
}

TEST_F(PropertyPathTest, NodeSolversReplaceTheStepAndAreOwnedByTheirNode) {
  holder->speed = 3.f;
  {
    PropertyPath path = Parsed("Anything");
    path.PathNodes[0].NodeSolver = static_cast<PpSpeedSolver*>(PpSpeedSolver::s_descriptor.create(0, nullptr));
    PropertyPathResultArray results;
    ASSERT_TRUE(path.Resolve(holder, results));
    ASSERT_EQ(results.Count(), 1u);
    float value = 0;
    results[0].accessor.GetValue(&value);
    EXPECT_EQ(value, 3.f);
    PropertyPath copy(path);
    EXPECT_EQ(PpSpeedSolver::live, 2);
    EXPECT_NE(copy.PathNodes[0].NodeSolver, path.PathNodes[0].NodeSolver);
    copy = path;
    EXPECT_EQ(PpSpeedSolver::live, 2);
  }
  EXPECT_EQ(PpSpeedSolver::live, 0);
}

// Seeded damage of path texts and of serialized paths: never a crash, and a text either parses
// into nodes or leaves an empty path.
TEST_F(PropertyPathTest, MutatedTextsAndStreamsAreReadSafely) {
  std::mt19937 rng(0x9A7Bu);
  const std::string alphabet = "Leaves[Class(PpLeaf)].Weight0123456789_-[]().";
  for (int round = 0; round < 2000; ++round) {
    std::string text = "Leaves[Class(PpLeaf)].Next[2].Weight";
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    PropertyPath path;
    if (path.Parse(text.c_str())) {
      EXPECT_EQ(path.PathNodes.IsEmpty(), text.empty()) << text;
      PropertyPathResultArray results;
      path.Resolve(holder, results);
    } else {
      EXPECT_TRUE(path.PathNodes.IsEmpty()) << text;
    }
  }

  PropertyPath path = Parsed("Leaves[3].Weight");
  path.PathNodes[0].SetCondition(PropertyPathNode::NC_CLASSID, 0, PpLeaf::kClassId);
  const PropertyRecord record =
      MakeProperty(0x1, "Path", PropertyPath::kClassId, TypeCode::Kind(ValueKind::BaseObject), 0);
  const StreamTest::Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    s.SerializeValueByKind(&path, &record, false);
  });
  StreamTest::ItemSource source;
  for (int round = 0; round < 300; ++round) {
    StreamTest::Bytes damaged = bytes;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    StreamTest::Reader reader(source, damaged);
    Serializer s(&reader.stream);
    PropertyPath read;
    s.SerializeValueByKind(&read, &record, false);
    EXPECT_LE(read.PathNodes.Count(), 0x3FFFu);
  }
}

// SetAll goes through a result's override when its record is marked 0x80 and it is bound.
TEST_F(PropertyPathTest, SetAllWritesMarkedRecordsThroughTheirOverride) {
  PropertyOverrideManager manager(8);
  PropertyPathResultArray results;
  ASSERT_TRUE(Parsed("Speed").Resolve(holder, holder->GetClassInfo(), results, nullptr, 0, 2));
  // A deferred binding shows which way the value went.
  results[0].binding = manager.BindRecord(results[0].record, holder, holder, -1, false, false);
  const float value = 6.f;
  results.SetAll(&value);
  EXPECT_EQ(holder->speed, 6.f);  // unmarked: through the accessor at once
  holder->speed = 0.f;
  PropertyRecord marked = *results[0].record;
  marked.flags |= PropertyPathResultArray::kOverrideOnlyFlag;
  results[0].record = &marked;
  results.SetAll(&value);
  EXPECT_EQ(holder->speed, 0.f);
  manager.UpdateEntries();
  EXPECT_EQ(holder->speed, 6.f);
  results.Release();
}

}  // namespace PropertyPathTestFile
