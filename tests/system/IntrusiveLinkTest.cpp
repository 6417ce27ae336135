#include "system/containers/IntrusiveLink.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace IntrusiveLinkTestFile {

struct Item {
  IntrusiveListLink link;
  int value = 0;
};

Item* ItemOf(IntrusiveListLink* link) { return reinterpret_cast<Item*>(link); }

// Values of a circular list from the first element to the last, checking the back links too.
std::vector<int> Walk(IntrusiveListLink& head) {
  std::vector<int> values;
  IntrusiveListLink* before = &head;
  for (IntrusiveListLink* l = head.next; l != &head; l = l->next) {
    EXPECT_EQ(l->prev, before);
    values.push_back(ItemOf(l)->value);
    before = l;
  }
  EXPECT_EQ(head.prev, before);
  return values;
}

std::vector<IntrusiveListLink*> Forward(const IntrusiveList& list) {
  std::vector<IntrusiveListLink*> out;
  IntrusiveListLink* before = nullptr;
  for (IntrusiveListLink* l = list.Head(); l != nullptr; l = l->next) {
    EXPECT_EQ(l->prev, before);
    out.push_back(l);
    before = l;
  }
  EXPECT_EQ(list.Tail(), before);
  return out;
}

TEST(IntrusiveLinkTest, DestroyingAnUnlinkedLinkTouchesNothing) {
  IntrusiveListLink head;
  head.InitHead();
  {
    IntrusiveListLink loose;
    EXPECT_FALSE(loose.IsLinked());
  }
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
}

TEST(IntrusiveLinkTest, DestroyingTheOnlyElementLeavesTheHeadSelfLinked) {
  IntrusiveListLink head;
  head.InitHead();
  {
    Item only;
    only.link.InsertBefore(&head);
    EXPECT_TRUE(only.link.IsLinked());
    EXPECT_FALSE(head.IsEmptyHead());
  }
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
  EXPECT_TRUE(head.IsEmptyHead());
}

TEST(IntrusiveLinkTest, DestroyingOneElementOfAnArrayKeepsTheOrderOfTheRest) {
  IntrusiveListLink head;
  head.InitHead();
  alignas(Item) unsigned char storage[5 * sizeof(Item)];
  Item* items = reinterpret_cast<Item*>(storage);
  for (int i = 0; i < 5; ++i) {
    ::new (&items[i]) Item();
    items[i].value = i;
    items[i].link.InsertBefore(&head);  // append
  }
  EXPECT_EQ(Walk(head), (std::vector<int>{0, 1, 2, 3, 4}));

  items[2].~Item();
  EXPECT_EQ(Walk(head), (std::vector<int>{0, 1, 3, 4}));

  items[0].~Item();  // first
  items[4].~Item();  // last
  EXPECT_EQ(Walk(head), (std::vector<int>{1, 3}));
  items[1].~Item();
  items[3].~Item();
  EXPECT_TRUE(head.IsEmptyHead());
}

TEST(IntrusiveLinkTest, InsertAfterTheHeadPrependsAndACopyIsUnlinked) {
  IntrusiveListLink head;
  head.InitHead();
  Item a, b;
  a.value = 1;
  b.value = 2;
  a.link.InsertAfter(&head);
  b.link.InsertAfter(&head);
  EXPECT_EQ(Walk(head), (std::vector<int>{2, 1}));

  Item copy = a;
  EXPECT_FALSE(copy.link.IsLinked());
  copy = b;  // assignment keeps the target out of the list and the source in it
  EXPECT_FALSE(copy.link.IsLinked());
  a = b;
  EXPECT_EQ(Walk(head), (std::vector<int>{2, 2}));
  a.link.Unlink();
  EXPECT_EQ(a.link.next, nullptr);
  EXPECT_EQ(a.link.prev, nullptr);
  b.link.Unlink();
  EXPECT_TRUE(head.IsEmptyHead());
}

TEST(IntrusiveLinkTest, ListOperationsKeepHeadTailAndNullEnds) {
  IntrusiveListLink n[4];
  IntrusiveList list;

  // Push on an empty list: head and tail, links untouched (null).
  list.PushFront(&n[0]);
  EXPECT_EQ(list.Head(), &n[0]);
  EXPECT_EQ(list.Tail(), &n[0]);
  EXPECT_EQ(n[0].prev, nullptr);
  EXPECT_EQ(n[0].next, nullptr);

  // Unlink of the only node empties the list.
  list.Unlink(&n[0]);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Tail(), nullptr);

  // Unlink of the tail of two nodes leaves one node as head and tail with null links.
  list.PushFront(&n[0]);
  list.PushFront(&n[1]);
  EXPECT_EQ(Forward(list), (std::vector<IntrusiveListLink*>{&n[1], &n[0]}));
  list.Unlink(&n[0]);
  EXPECT_EQ(list.Head(), &n[1]);
  EXPECT_EQ(list.Tail(), &n[1]);
  EXPECT_EQ(n[1].prev, nullptr);
  EXPECT_EQ(n[1].next, nullptr);
  EXPECT_EQ(n[0].prev, nullptr);
  EXPECT_EQ(n[0].next, nullptr);

  // InsertBefore the head makes a new head, tail unchanged; inside it links between neighbours.
  list.PushBack(&n[2]);
  list.InsertBefore(&n[0], &n[1]);
  EXPECT_EQ(list.Tail(), &n[2]);
  list.InsertBefore(&n[3], &n[2]);
  EXPECT_EQ(Forward(list), (std::vector<IntrusiveListLink*>{&n[0], &n[1], &n[3], &n[2]}));

  // Unlink in the middle and at the head; PushBack after.
  list.Unlink(&n[1]);
  list.Unlink(&n[0]);
  list.PushBack(&n[0]);
  EXPECT_EQ(Forward(list), (std::vector<IntrusiveListLink*>{&n[3], &n[2], &n[0]}));
  for (IntrusiveListLink& l : n) list.Unlink(&l);  // n[1] is in no list: untouched
  EXPECT_TRUE(list.IsEmpty());
}

// An element destroyed while it is still in a head/tail list leaves that list: its neighbours are
// joined and the list's head and tail move past it, wherever it stood.
TEST(IntrusiveLinkTest, DestroyingAListElementLeavesTheList) {
  const struct {
    const char* name;
    int count;
    int destroyed;
    std::vector<int> rest;
  } cases[] = {
      {"head", 3, 0, {1, 2}}, {"middle", 3, 1, {0, 2}}, {"tail", 3, 2, {0, 1}}, {"only", 1, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntrusiveList list;
    alignas(IntrusiveListLink) unsigned char storage[3 * sizeof(IntrusiveListLink)];
    IntrusiveListLink* n = reinterpret_cast<IntrusiveListLink*>(storage);
    for (int i = 0; i < c.count; ++i) list.PushBack(::new (&n[i]) IntrusiveListLink());
    n[c.destroyed].~IntrusiveListLink();

    std::vector<int> rest;
    for (IntrusiveListLink* l : Forward(list)) rest.push_back(static_cast<int>(l - n));
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(list.IsEmpty(), c.rest.empty());
    for (int i = 0; i < c.count; ++i)
      if (i != c.destroyed) n[i].~IntrusiveListLink();
    EXPECT_TRUE(list.IsEmpty());
  }
}

// A list destroyed before its elements lets them go, so their own destruction touches nothing.
TEST(IntrusiveLinkTest, ElementsOutliveTheirList) {
  IntrusiveListLink a, b;
  {
    IntrusiveList list;
    list.PushFront(&a);
    list.PushFront(&b);
  }
  EXPECT_EQ(a.prev, nullptr);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(b.prev, nullptr);
  EXPECT_EQ(b.next, nullptr);
}

TEST(IntrusiveLinkTest, FreeListPushesAndTakesLastInFirstOut) {
  void* cells[2][2] = {};
  void* head = nullptr;
  FreeList::Push(cells[0], &head);
  FreeList::Push(cells[1], &head);
  EXPECT_EQ(head, cells[1]);
  EXPECT_EQ(FreeList::NextOf(cells[1]), cells[0]);
  EXPECT_EQ(FreeList::NextOf(cells[0]), nullptr);
  EXPECT_EQ(FreeList::TakeFirst(&head), cells[1]);
  EXPECT_EQ(FreeList::TakeFirst(&head), cells[0]);
  EXPECT_EQ(FreeList::TakeFirst(&head), nullptr);
  EXPECT_EQ(head, nullptr);
}

}  // namespace IntrusiveLinkTestFile
