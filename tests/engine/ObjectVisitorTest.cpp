#include "engine/managed/properties/ObjectVisitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PropertyTestSupport.h"
#include "engine/managed/TypeDescriptor.h"

namespace {

// Records every call as "kind:property[index]" and descends everywhere.
class RecordingVisitor : public ObjectVisitor {
 public:
  using ObjectVisitor::ObjectVisitor;
  bool OnValue(void* /*owner*/, void* value, const PropertyRecord& record, int32_t index) override {
    calls.push_back(Name(record, index) + (value ? "" : "=null"));
    values.push_back(value);
    return descend;
  }
  void OnAlreadyVisited(void* /*owner*/, void* value, const PropertyRecord& record, int32_t index) override {
    again.push_back(Name(record, index));
    values.push_back(value);
  }
  bool EnterContainer(void*, void*, const PropertyRecord& record) override {
    return record.id != StringId("Statics") || enterStatics;
  }
  static std::string Name(const PropertyRecord& record, int32_t index) {
    std::string name;
    for (const char* n : {"Speed", "Flag", "Count", "Bits", "Title", "Single", "Leaves", "Values", "Statics",
                          "Target", "Shared", "Inner", "Hidden", "Weight", "Mask", "Name", "Next", "Tag", "Scale",
                          "Gust"})
      if (record.id == StringId(n)) name = n;
    return index >= 0 ? name + "[" + std::to_string(index) + "]" : name;
  }
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }

  std::vector<std::string> calls, again;
  std::vector<void*> values;
  bool descend = true;
  bool enterStatics = false;
};

class ObjectVisitorTest : public PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    holder = Make<PpHolder>();
  }
  PpHolder* holder = nullptr;
};

TEST_F(ObjectVisitorTest, CycleVisitsEachObjectOnceAndReportsTheSecondMeeting) {
  PpLeaf* a = Make<PpLeaf>();
  PpLeaf* b = Make<PpLeaf>();
  a->next = b;
  b->next = a;
  RecordingVisitor visitor;
  visitor.Visit(a);
  EXPECT_EQ(visitor.Count("Weight"), 2u);  // A and B once each
  ASSERT_EQ(visitor.again.size(), 1u);
  EXPECT_EQ(visitor.again[0], "Next");
  EXPECT_EQ(visitor.values.back(), static_cast<void*>(static_cast<Object*>(a)));
  // The set is emptied after the walk: the same visitor walks again from scratch.
  visitor.calls.clear();
  visitor.Visit(a);
  EXPECT_EQ(visitor.Count("Weight"), 2u);
}

TEST_F(ObjectVisitorTest, ReferencesOnlySkipsPlainValuesAndTheirContainers) {
  holder->values.PushBack(1.f);
  PpLeaf* leaf = Make<PpLeaf>();
  holder->leaves.PushBack(leaf);
  holder->leaves.PushBack(nullptr);
  RecordingVisitor visitor(true);
  visitor.Visit(holder);
  for (const std::string& call : visitor.calls)
    EXPECT_TRUE(call.rfind("Single", 0) == 0 || call.rfind("Leaves", 0) == 0 || call.rfind("Target", 0) == 0 ||
                call.rfind("Shared", 0) == 0 || call.rfind("Inner", 0) == 0 || call.rfind("Next", 0) == 0)
        << call;
  EXPECT_EQ(visitor.Count("Leaves[0]"), 1u);
  EXPECT_EQ(visitor.Count("Leaves[1]=null"), 1u);
  EXPECT_EQ(visitor.Count("Next=null"), 1u);  // inside the leaf: descended
  EXPECT_EQ(visitor.Count("Single=null"), 1u);
}

TEST_F(ObjectVisitorTest, EmptyHandleReachesOnValueAsNullWithoutDescent) {
  RecordingVisitor visitor;
  visitor.Visit(holder);
  EXPECT_EQ(visitor.Count("Target=null"), 1u);
  EXPECT_EQ(visitor.Count("Weight"), 0u);
  // Containers: plain elements one by one, a refused container not at all.
  holder->values.PushBack(1.f);
  holder->values.PushBack(2.f);
  visitor.calls.clear();
  visitor.Visit(holder);
  EXPECT_EQ(visitor.Count("Values[1]"), 1u);
  EXPECT_EQ(visitor.Count("Statics[0]"), 0u);
  visitor.enterStatics = true;
  visitor.calls.clear();
  visitor.Visit(holder);
  EXPECT_EQ(visitor.Count("Statics[11]"), 1u);
  // The embedded structure is entered as its own class.
  EXPECT_EQ(visitor.Count("Tag"), 1u);
}

TEST_F(ObjectVisitorTest, DynamicPropertiesAreVisitedAfterTheClassTable) {
  holder->WatchDynamic();
  ASSERT_NE(DynamicProperties::AddToSlot(holder->dynamic, StringId("Gust"), 0x1,
                                         TypeDescriptor::Make(0, TypeCode::Kind(ValueKind::Float))),
            nullptr);
  float stored = 3.f;
  holder->dynamic.Set(StringId("Gust"), stored);
  RecordingVisitor visitor;
  visitor.Visit(holder);
  ASSERT_EQ(visitor.Count("Gust"), 1u);
  for (size_t i = 0; i < visitor.calls.size(); ++i) {
    if (visitor.calls[i] == "Gust") {
      EXPECT_EQ(*static_cast<float*>(visitor.values[i]), 3.f);
    }
  }
}

TEST_F(ObjectVisitorTest, FindPathListsWantedObjectsNearestTheTargetFirst) {
  // holder -> Leaves[0] (derived) -> next: target; holder -> Leaves[1] (derived) -> next: target.
  PpLeaf* target = Make<PpLeaf>();
  PpLeaf* first = Make<PpDerivedLeaf>();
  PpLeaf* second = Make<PpDerivedLeaf>();
  first->next = target;
  second->next = target;
  holder->leaves.PushBack(first);
  holder->leaves.PushBack(second);
  {
    ReferencePathFinder finder;
    finder.target = target;
    finder.wantedClassId = PpDerivedLeaf::kClassId;
    // From the target itself: true with an empty path.
    EXPECT_TRUE(finder.FindPath(target, PpLeaf::kClassId));
    EXPECT_EQ(finder.path.Count(), 0u);
  }
  for (bool firstOnly : {false, true}) {
    ReferencePathFinder finder;
    finder.target = target;
    finder.wantedClassId = PpDerivedLeaf::kClassId;
    finder.firstOnly = firstOnly;
    ASSERT_TRUE(finder.FindPath(holder, PpHolder::kClassId));
    ASSERT_EQ(finder.path.Count(), firstOnly ? 1u : 2u);
    EXPECT_EQ(finder.path[0], static_cast<void*>(static_cast<Object*>(first)));
  }
  ReferencePathFinder none;
  none.target = Make<PpLeaf>();
  EXPECT_FALSE(none.FindPath(holder, PpHolder::kClassId));
  EXPECT_FALSE(none.FindPath(nullptr, PpHolder::kClassId));
}

}  // namespace

// ---- the class collector ----

#include "engine/data/loading/ObjectClassCollector.h"

namespace {

// Leaves reachable through two paths, one only through another leaf of the wanted class, and an
// object of another class: the wanted class (derived classes included) is collected once each.
TEST_F(ObjectVisitorTest, ClassCollectorGathersEachReachableObjectOfTheClassOnce) {
  PpLeaf* a = Make<PpLeaf>();
  PpDerivedLeaf* b = Make<PpDerivedLeaf>();
  PpLeaf* c = Make<PpLeaf>();
  holder->single = a;
  holder->leaves.PushBack(a);  // a second path to a
  holder->leaves.PushBack(b);
  b->next = c;  // c only below b
  ObjectClassCollector collector(holder, PpLeaf::kClassId);
  collector.Run();
  EXPECT_EQ(collector.GetCollected(), (std::unordered_set<const void*>{a, b, c}));

  ObjectClassCollector derivedOnly(holder, PpDerivedLeaf::kClassId);
  derivedOnly.Run();
  EXPECT_EQ(derivedOnly.GetCollected(), (std::unordered_set<const void*>{b}));

  // A second run walks again (the visited set was emptied) and keeps what the first found.
  holder->leaves.Clear();
  holder->single = nullptr;
  ObjectClassCollector again(holder, PpLeaf::kClassId);
  again.Run();
  EXPECT_TRUE(again.GetCollected().empty());
  holder->single = c;
  collector.Run();
  EXPECT_EQ(collector.GetCollected().size(), 3u);
  again.Run();
  EXPECT_EQ(again.GetCollected(), (std::unordered_set<const void*>{c}));
  // Nothing here owns its leaves: the owned-only collector finds none.
  ObjectClassCollector owned(holder, PpLeaf::kClassId);
  owned.ownedOnly = true;
  owned.Run();
  EXPECT_TRUE(owned.GetCollected().empty());
  EXPECT_EQ(ObjectClassCollector(nullptr).GetWantedClassId(), 0x39B433EEu);
}

}  // namespace
