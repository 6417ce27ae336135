#include "system/containers/IntrusiveLink.h"

#include <gtest/gtest.h>

// File-local names stay unique when this file is compiled in a batch with others.
namespace ClearLinkListTestFile {

TEST(ClearLinkListTest, DetachesEveryElement) {
  IntrusiveListLink head;
  head.InitHead();
  IntrusiveListLink elements[3];
  for (auto& e : elements) e.InsertBefore(&head);
  ClearLinkList(&head);
  EXPECT_TRUE(head.IsEmptyHead());
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
  for (auto& e : elements) {
    EXPECT_EQ(e.next, nullptr);
    EXPECT_EQ(e.prev, nullptr);
  }
  ClearLinkList(&head);  // an empty list stays empty
  EXPECT_EQ(head.next, &head);
}

}  // namespace ClearLinkListTestFile
