#include "engine/managed/CloneScope.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

}  // namespace
