#include <gtest/gtest.h>

#include "runtime/tolm/memory/Memory.h"
#include "system/containers/ListHolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ListHolderTestFile {

struct Value {
  static int live;
  int v;
  explicit Value(int x) : v(x) { ++live; }
  ~Value() { --live; }
};
int Value::live = 0;

TEST(ListHolderTest, DeletesEveryValueItHolds) {
  {
    ListHolder<int, Value> holder;
    for (int i = 0; i < 4; ++i) holder.Set(i, Tolm::New<Value>(nullptr, i));
    EXPECT_EQ(Value::live, 4);
    holder.Set(2, Tolm::New<Value>(nullptr, 20));  // replaces and deletes the old value
    EXPECT_EQ(Value::live, 4);
    EXPECT_EQ(holder.Find(2)->v, 20);
    Value* same = holder.Find(1);
    holder.Set(1, same);  // the same object again is kept
    EXPECT_EQ(holder.Find(1), same);
    EXPECT_TRUE(holder.Erase(0));
    EXPECT_FALSE(holder.Erase(0));
    EXPECT_EQ(holder.Find(0), nullptr);
    EXPECT_EQ(Value::live, 3);
  }
  EXPECT_EQ(Value::live, 0);
}

}  // namespace ListHolderTestFile
