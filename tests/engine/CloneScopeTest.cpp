#include "engine/managed/CloneScope.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/data/loading/Initializer.h"
#include "system/handles/Handle.h"
#include "tests/engine/InitializerTestSupport.h"

namespace {

TEST(CloneScopeTest, FixupWalksRetargetOnlySlotsWithACopy) {
  struct Scope {
    int source = 0, copy = 0, lonely = 0;
    std::vector<std::pair<void*, void*>> weak, owning;
    void* FindCopy(const void* s) { return s == &source ? &copy : nullptr; }
    void RetargetWeak(void* slot, void* c) { weak.push_back({slot, c}); }
    void RetargetOwning(void* slot, void* c) { owning.push_back({slot, c}); }
  } scope;
  void* a = &scope.source;
  void* b = &scope.lonely;
  const CloneScope::FixupEntry entries[] = {{&scope.source, &a}, {&scope.lonely, &b}};
  CloneScope::FixPointers(scope, entries, 2);
  EXPECT_EQ(a, &scope.copy);
  EXPECT_EQ(b, &scope.lonely);  // no copy: left pointing at the source
  CloneScope::FixWeakHandles(scope, entries, 2);
  CloneScope::FixOwningHandles(scope, entries, 2);
  ASSERT_EQ(scope.weak.size(), 1u);
  EXPECT_EQ(scope.weak[0].second, &scope.copy);
  EXPECT_EQ(scope.owning.size(), 1u);
}

// Plain records stand in for objects: the scope only compares and stores their addresses.
struct Node {
  void* link = nullptr;
  void* outside = nullptr;
  void* empty = reinterpret_cast<void*>(1);
};

TEST(CloneScopeTest, ClonedGraphRemapsInternalReferencesAndKeepsOutsideOnes) {
  Node a, b, outside, aCopy, bCopy;
  a.link = &b;
  a.outside = &outside;
  b.link = &a;  // a cycle inside the graph
  ASSERT_TRUE(CloneScope::Begin());
  CloneContext::RecordClone(&a, &aCopy);
  CloneContext::RecordRawRef(&aCopy.link, a.link);
  CloneContext::RecordRawRef(&aCopy.outside, a.outside);
  CloneContext::RecordRawRef(&aCopy.empty, nullptr);
  CloneContext::RecordClone(&b, &bCopy);  // cloned after the reference to it was copied
  CloneContext::RecordRawRef(&bCopy.link, b.link);
  EXPECT_EQ(CloneScope::FindCopy(&b), &bCopy);
  EXPECT_EQ(CloneScope::GetPairCount(), 2u);
  CloneScope::End();
  EXPECT_EQ(aCopy.link, &bCopy);
  EXPECT_EQ(bCopy.link, &aCopy);
  EXPECT_EQ(aCopy.outside, &outside);
  EXPECT_EQ(aCopy.empty, nullptr);
  EXPECT_FALSE(CloneScope::IsActive());
  EXPECT_EQ(CloneScope::FindCopy(&a), nullptr);
}

TEST(CloneScopeTest, InnerScopeResolvesAgainstItsOwnPairsOnly) {
  Node x, xCopy, y, yCopy, holder;
  ASSERT_TRUE(CloneScope::Begin(CloneScope::kDropOutsideReferences));
  CloneContext::RecordClone(&x, &xCopy);
  ASSERT_TRUE(CloneScope::Begin());
  EXPECT_EQ(CloneScope::GetLevel(), 1);
  EXPECT_EQ(CloneScope::GetMode(), CloneScope::kKeepOutsideReferences);
  CloneContext::RecordClone(&y, &yCopy);
  CloneContext::RecordRawRef(&holder.link, &x);
  CloneContext::RecordRawRef(&holder.outside, &y);
  EXPECT_EQ(CloneScope::FindCopy(&x), nullptr);
  CloneScope::End();
  EXPECT_EQ(holder.link, &x) << "the outer scope's pair is not the inner scope's";
  EXPECT_EQ(holder.outside, &yCopy);
  EXPECT_EQ(CloneScope::GetMode(), CloneScope::kDropOutsideReferences);
  EXPECT_EQ(CloneScope::FindCopy(&x), &xCopy);
  CloneScope::End();
  EXPECT_EQ(holder.link, &x);
}

TEST(CloneScopeTest, ANinthLevelIsRefusedAndLeavesTheOthersIntact) {
  Node s, c, field;
  for (uint32_t i = 0; i < CloneScope::kMaxLevels; ++i) ASSERT_TRUE(CloneScope::Begin());
  CloneContext::RecordClone(&s, &c);
  EXPECT_FALSE(CloneScope::Begin());
  EXPECT_FALSE(CloneScope::Begin());
  CloneScope::End();
  CloneScope::End();  // the refused scopes end as no-ops
  EXPECT_EQ(CloneScope::GetLevel(), static_cast<int32_t>(CloneScope::kMaxLevels) - 1);
  CloneContext::RecordRawRef(&field.link, &s);
  CloneScope::End();
  EXPECT_EQ(field.link, &c);
  for (uint32_t i = 1; i < CloneScope::kMaxLevels; ++i) CloneScope::End();
  EXPECT_EQ(CloneScope::GetLevel(), -1);
  CloneScope::End();  // unmatched: nothing
  EXPECT_EQ(CloneScope::GetLevel(), -1);
}

TEST(CloneScopeTest, PairStorageIsKeptForSmallScopesAndFreedForLargeOnes) {
  struct Case {
    uint32_t pairs;
    bool kept;
  };
  std::vector<Node> nodes(600);
  for (const Case& c : {Case{100, true}, Case{600, false}}) {
    CloneScope::ResetAll();
    ASSERT_TRUE(CloneScope::Begin());
    for (uint32_t i = 0; i < c.pairs; ++i) CloneContext::RecordClone(&nodes[i], &nodes[599 - i]);
    CloneScope::End();
    EXPECT_EQ(CloneScope::GetPairCapacity(0) >= c.pairs, c.kept) << c.pairs;
  }
  CloneScope::ResetAll();
  EXPECT_EQ(CloneScope::GetPairCapacity(0), 0u);
}

TEST(CloneScopeTest, HandlesNamingNoReadableObjectAreCopiedButNotRecorded) {
  Handle source, copy;
  source.FromId(0x6A01);  // a record with no object bound
  ASSERT_TRUE(CloneScope::Begin());
  CloneContext::CopyWeakRef(copy, source);
  SharedPtr owner, ownerCopy;
  owner.FromId(0x6A01);
  CloneContext::CopyStrongRef(ownerCopy, owner);
  CloneScope::End();
  EXPECT_EQ(copy.GetRecord(), source.GetRecord());
  EXPECT_EQ(ownerCopy.GetRecord(), owner.GetRecord());
}

// A copy's late set-up runs when its scope ends, after the scope's references are resolved.
struct SetUpProbe {
  void* link = nullptr;
  void* seen = nullptr;
  void SetUp(uint32_t, const InitializerLevel* const*) { seen = link; }
};

TEST(CloneScopeTest, QueuedSetUpsRunAtTheEndOfTheirLevelAfterResolution) {
  SavedInitializerLevels saved;
  Initializer::RegisterStandardLevels();
  Node target, targetCopy;
  SetUpProbe probe;
  ASSERT_TRUE(CloneScope::Begin());
  CloneContext::RecordRawRef(&probe.link, &target);
  ASSERT_TRUE((Initializer::EnqueueForThread<&SetUpProbe::SetUp>(Initializer::CloneLevel, &probe, Initializer::kModeCopy)));
  CloneContext::RecordClone(&target, &targetCopy);
  EXPECT_EQ(probe.seen, nullptr);
  CloneScope::End();
  EXPECT_EQ(probe.seen, &targetCopy);
  EXPECT_FALSE((Initializer::EnqueueForThread<&SetUpProbe::SetUp>(Initializer::CloneLevel, &probe, 0)))
      << "no level open and no extra queue";
}

}  // namespace

// An object whose clone records itself and copies its raw reference through the scope.
struct ArrayNode : public Object {
  ArrayNode* peer = nullptr;
  int value = 0;
  Object* Clone(Object* target) const override {
    auto* copy = target ? static_cast<ArrayNode*>(target) : new ArrayNode;
    copy->value = value;
    CloneContext::RecordClone(this, copy);
    CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->peer), peer);
    return copy;
  }
};

// The array copy: each element cloned, null kept; with its own scope references between the
// elements end on the copies, a reference outside the array stays.
TEST(CloneScopeTest, CloneArrayClonesEveryElementInOneScope) {
  ArrayNode a, b, outside;
  a.value = 1, b.value = 2;
  a.peer = &b, b.peer = &outside;
  EngineArray<ArrayNode*> source, copies;
  source.PushBack(&a);
  source.PushBack(nullptr);
  source.PushBack(&b);
  ASSERT_TRUE(CloneArray(copies, source, true));
  ASSERT_EQ(copies.Count(), 3u);
  EXPECT_EQ(copies[1], nullptr);
  ASSERT_TRUE(copies[0] && copies[2]);
  EXPECT_EQ(copies[0]->value, 1);
  EXPECT_EQ(copies[0]->peer, copies[2]);
  EXPECT_EQ(copies[2]->peer, &outside);
  EXPECT_EQ(CloneScope::GetLevel(), -1);
  // Without its own scope nothing is open to retarget in: the copies keep the sources' targets.
  EngineArray<ArrayNode*> plain;
  ASSERT_TRUE(CloneArray(plain, source, false));
  EXPECT_EQ(plain[0]->peer, &b);
  for (ArrayNode* n : {copies[0], copies[2], plain[0], plain[2]}) delete n;
  EXPECT_FALSE(CloneArray(source, source, true));
  copies.Free();
  plain.Free();
  source.Free();
}
