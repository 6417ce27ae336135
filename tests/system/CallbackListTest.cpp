#include "system/containers/CallbackList.h"

#include <gtest/gtest.h>

#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace CallbackListTestFile {

TEST(CallbackListTest, InvokesRealNodesInOrder) {
  struct Node : CallbackNode {
    std::vector<int>* log;
    int value;
    Node(std::vector<int>* l, int v) : log(l), value(v) {}
    void Invoke(void* arg) override { log->push_back(value + *static_cast<int*>(arg)); }
  };
  std::vector<int> log;
  Node n1(&log, 1), n2(&log, 2);
  CallbackList list;
  int arg = 10;
  list.Invoke(&arg);
  EXPECT_TRUE(log.empty());
  list.Append(&n1);
  list.Append(&n2);
  list.Invoke(&arg);
  EXPECT_EQ(log, (std::vector<int>{11, 12}));
}

}  // namespace CallbackListTestFile
