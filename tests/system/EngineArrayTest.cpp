#include "system/arrays/EngineArray.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/arrays/EngineArrayCountedPtr.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace EngineArrayTestFile {

using namespace EngineArrayDetail;

// A counted reference, as handle elements are: copies add a use, destruction drops one, and
// assignment takes the new use before it drops the old. No move: it moves by copy, as handles do.
struct Resource {
  int refs = 0;
};
Resource g_nullResource;

class Ref {
 public:
  static inline int live = 0;
  Ref() : m_r(&g_nullResource) { Take(); }
  explicit Ref(Resource* r) : m_r(r) { Take(); }
  Ref(const Ref& o) : m_r(o.m_r) { Take(); }
  Ref& operator=(const Ref& o) {
    ++o.m_r->refs;
    Drop();
    m_r = o.m_r;
    return *this;
  }
  ~Ref() {
    Drop();
    --live;
  }
  bool operator==(const Ref& o) const { return m_r == o.m_r; }
  Resource* Get() const { return m_r; }

 private:
  void Take() {
    ++m_r->refs;
    ++live;
  }
  void Drop() {
    --m_r->refs;
    EXPECT_GE(m_r->refs, 0) << "a reference was dropped twice";
  }
  Resource* m_r;
};

// An object owned by exactly one record; deleted when its record goes.
struct Owned {
  static inline int live = 0;
  explicit Owned(int v) : value(v) { ++live; }
  virtual ~Owned() { --live; }
  int value;
};

// A record owning an object: moves hand the object over, copies are refused.
struct OwningRecord {
  OwningRecord() = default;
  explicit OwningRecord(int v) : object(Tolm::New<Owned>(nullptr, v)) {}
  OwningRecord(OwningRecord&& o) noexcept : object(o.object) { o.object = nullptr; }
  OwningRecord& operator=(OwningRecord&& o) noexcept {
    if (this != &o) {
      Tolm::Delete(object);
      object = o.object;
      o.object = nullptr;
    }
    return *this;
  }
  ~OwningRecord() { Tolm::Delete(object); }
  int Value() const { return object ? object->value : -1; }
  Owned* object = nullptr;
};

// Three resources and a fixture that checks every use is accounted for: each resource's count is
// the number of elements that refer to it.
class EngineArrayRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& r : res) r.refs = 0;
    nullBefore = g_nullResource.refs;
    liveBefore = Ref::live;
  }
  template <typename A>
  void ExpectCountsMatch(const A& array) {
    int expected[5] = {};
    for (const Ref& r : array)
      for (int i = 0; i < 5; ++i)
        if (r.Get() == &res[i]) ++expected[i];
    for (int i = 0; i < 5; ++i) EXPECT_EQ(res[i].refs, expected[i]) << "resource " << i;
  }
  template <typename A>
  std::vector<int> Names(const A& array) {
    std::vector<int> out;
    for (const Ref& r : array) out.push_back(int(r.Get() - res));
    return out;
  }
  Resource res[5];
  int nullBefore = 0;
  int liveBefore = 0;
};

uint32_t CapacitySequenceEnd(std::vector<uint32_t>* steps) {
  EngineArray<uint32_t> a;
  uint32_t capacity = a.Capacity();
  for (uint32_t i = 0; i < 16369; ++i) {
    EXPECT_NE(a.PushBack(i), nullptr);
    if (a.Capacity() != capacity) {
      capacity = a.Capacity();
      steps->push_back(capacity);
    }
  }
  return a.Count();
}

// ---------------------------------------------------------------------------------------------
// Growth rule and the 14-bit limit.

TEST(EngineArrayGrowthTest, CapacitiesFollowTheRuleToTheEndOfTheField) {
  std::vector<uint32_t> steps;
  EXPECT_EQ(CapacitySequenceEnd(&steps), 16369u);
  const std::vector<uint32_t> expected = {4,    8,    12,   16,   20,   24,   31,   41,   54,   71,
                                          94,   125,  166,  221,  294,  391,  521,  694,  925,  1233,
                                          1643, 2190, 2919, 3891, 5186, 6912, 9213, 12280, 16369};
  EXPECT_EQ(steps, expected);

  struct Step {
    uint32_t from, small, big;
  } table[] = {{0, 4, 4}, {12, 16, 16}, {16, 20, 24}, {20, 24, 30}, {24, 31, 36}, {31, 41, 46}, {100, 133, 150},
               {12292, 16385, 18438}};
  for (const Step& s : table) {
    EXPECT_EQ(NextCapacity(s.from), s.small) << s.from;
    EXPECT_EQ(BigNextCapacity(s.from), s.big) << s.from;
  }
}

TEST(EngineArrayGrowthTest, GrowingPastTheFieldIsRefusedAndLeavesTheArrayAsItWas) {
  EngineArray<uint32_t> a;
  ASSERT_TRUE(a.ResizeUninitialized(16369));
  for (uint32_t i = 0; i < 16369; ++i) a[i] = i;
  ASSERT_EQ(a.Capacity(), 16369u);
  const uint32_t* data = a.Data();
  const uint32_t header = a.HeaderWord();

  // Appends stop at the end of the growth sequence: the next step does not fit 14 bits.
  Tolm::ClearLastError();
  EXPECT_EQ(a.PushBack(7u), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfRange));
  EXPECT_EQ(a.Insert(0, 7u), nullptr);
  EXPECT_EQ(a.Data(), data);
  EXPECT_EQ(a.HeaderWord(), header);
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[16368], 16368u);

  // An explicit request up to the field's limit is served; one beyond it is refused.
  EXPECT_FALSE(a.Reserve(16384));
  EXPECT_FALSE(a.Resize(16384));
  uint32_t extra[20] = {};
  EXPECT_FALSE(a.InsertRange(0, extra, extra + 20));
  EXPECT_EQ(a.HeaderWord(), header);
  ASSERT_TRUE(a.Reserve(16383));
  EXPECT_EQ(a.Capacity(), 16383u);
  for (uint32_t i = 16369; i < 16383; ++i) ASSERT_NE(a.PushBack(i), nullptr);
  EXPECT_EQ(a.Count(), 16383u);
  EXPECT_EQ(a.PushBack(1u), nullptr);
  EXPECT_EQ(a.Count(), 16383u);
  EXPECT_EQ(a[16382], 16382u);

  EngineArray<uint32_t> b;
  EXPECT_FALSE(b.SetBuffer(a.Data(), 10, 16384, false, false));
  EXPECT_FALSE(b.SetBuffer(a.Data(), 11, 10, false, false));
  EXPECT_FALSE(b.SetBuffer(nullptr, 0, 10, false, false));
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.HeaderWord(), kDefaultHeader);
}

TEST(EngineArrayGrowthTest, BigArrayGrowsPastTheSmallLimit) {
  BigEngineArray<uint32_t> a;
  EXPECT_EQ(a.CapacityWord(), kBigDefaultWord);
  std::vector<uint32_t> steps;
  for (uint32_t i = 0; i < 20000; ++i) {
    uint32_t before = a.Capacity();
    ASSERT_NE(a.PushBack(i), nullptr);
    if (a.Capacity() != before && steps.size() < 9) steps.push_back(a.Capacity());
  }
  EXPECT_EQ(steps, (std::vector<uint32_t>{4, 8, 12, 16, 24, 36, 54, 81, 121}));
  EXPECT_EQ(a.Count(), 20000u);
  EXPECT_EQ(a[19999], 19999u);
  EXPECT_TRUE(a.OwnsStorage());
  EXPECT_TRUE(a.OwnsElements());
  // Removal always moves the tail down.
  a.RemoveAt(0);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(*a.Erase(0), 2u);
  EXPECT_FALSE(a.Reserve(kBigCapacityMask + 1));
}

// ---------------------------------------------------------------------------------------------
// Header word.

TEST(EngineArrayHeaderTest, FieldsAndFlagsChangeOnlyWhereAnOperationNamesThem) {
  EngineArray<uint32_t> a;
  EXPECT_EQ(a.HeaderWord(), 0x60000000u);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(sizeof(EngineArray<uint32_t>), sizeof(void*) * 2);

  a.SetReservedBit(true);
  a.SetOrdered();
  ASSERT_TRUE(a.Reserve(10));
  a.SetCount(0x4001);  // only the low 14 bits are kept
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(a.Capacity(), 10u);
  EXPECT_EQ(a.HeaderWord() & 0xF0000000u, 0xF0000000u);

  for (uint32_t i = 0; i < 30; ++i) a.PushBack(i);
  a.Erase(3);
  a.Free();
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(a.Count(), 30u);  // Free keeps the count; the owner resets it
  EXPECT_EQ(a.HeaderWord() & 0xF0000000u, 0xF0000000u);
  a.Reset();
  EXPECT_EQ(a.HeaderWord(), 0xF0000000u);
  a.SetOrdered(false);
  EXPECT_EQ(a.HeaderWord(), 0xE0000000u);

  BigEngineArray<uint32_t> big;
  big.SetSpareBit(true);
  big.PushBack(1u);
  big.Reset();
  EXPECT_EQ(big.CapacityWord(), 0xE0000000u);
  big.PushBack(1u);
  big.Free();
  EXPECT_EQ(big.Count(), 1u);
  EXPECT_EQ(big.CapacityWord(), 0xE0000000u);
}

TEST(EngineArrayHeaderTest, DefaultAndClearedArraysAllocateNothing) {
  MemoryProbe probe(/*rawOnly=*/true);
  {
    EngineArray<uint32_t> a;
    EngineArray<Ref> r;
    BigEngineArray<uint32_t> b;
    EngineArray<uint32_t> copy(a);
    EngineArray<Ref> refCopy(r);
    copy = a;
    r.Clear();
    a.Free();
  }
  EXPECT_EQ(probe.allocs, 0);
  EXPECT_EQ(probe.frees, 0);

  EngineArray<Ref> r;
  for (int i = 0; i < 6; ++i) r.PushBack(Ref());
  const int allocs = probe.allocs;
  const int frees = probe.frees;
  r.Clear();
  EXPECT_EQ(r.Count(), 0u);
  EXPECT_EQ(r.Capacity(), 8u);
  for (int i = 0; i < 8; ++i) r.PushBack(Ref());
  EXPECT_EQ(probe.allocs, allocs);
  EXPECT_EQ(probe.frees, frees);
}

// ---------------------------------------------------------------------------------------------
// Removal.

TEST_F(EngineArrayRefTest, EraseModesKeepOrderOrFillTheHoleAndKeepCounts) {
  struct Case {
    bool ordered;
    uint32_t index;
    std::vector<int> after;
  } cases[] = {
      {true, 2, {0, 1, 3, 4}}, {false, 2, {0, 1, 4, 3}}, {true, 0, {1, 2, 3, 4}},
      {false, 0, {4, 1, 2, 3}}, {true, 4, {0, 1, 2, 3}}, {false, 4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ordered " << c.ordered << " index " << c.index);
    EngineArray<Ref> refs;
    EngineArray<uint32_t> ints;
    refs.SetOrdered(c.ordered);
    ints.SetOrdered(c.ordered);
    for (int i = 0; i < 5; ++i) {
      refs.PushBack(Ref(&res[i]));
      ints.PushBack(uint32_t(i));
    }
    Ref* slot = refs.Erase(c.index);
    uint32_t* intSlot = ints.Erase(c.index);
    EXPECT_EQ(slot, refs.Data() + c.index);
    EXPECT_EQ(intSlot, ints.Data() + c.index);
    EXPECT_EQ(Names(refs), c.after);
    EXPECT_EQ(std::vector<int>(ints.begin(), ints.end()), c.after);
    ExpectCountsMatch(refs);
    EXPECT_EQ(Ref::live - liveBefore, 4);
  }
  ExpectCountsMatch(EngineArray<Ref>());

  EngineArray<uint32_t> a;
  a.PushBack(1u);
  Tolm::ClearLastError();
  EXPECT_EQ(a.Erase(1), nullptr);
  EXPECT_EQ(a.RemoveAtSwap(5), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfRange));
  EXPECT_EQ(a.Count(), 1u);
}

TEST_F(EngineArrayRefTest, SearchesFindTheFirstEqualElement) {
  for (bool ordered : {true, false}) {
    EngineArray<Ref> a;
    a.SetOrdered(ordered);
    for (int i : {0, 1, 2, 1, 3}) a.PushBack(Ref(&res[i]));
    EXPECT_EQ(a.Find(Ref(&res[1])), a.Data() + 1);
    EXPECT_EQ(a.Find(Ref(&res[4])), nullptr);
    EXPECT_TRUE(a.FindAndErase(Ref(&res[1])));
    EXPECT_EQ(Names(a), ordered ? std::vector<int>({0, 2, 1, 3}) : std::vector<int>({0, 3, 2, 1}));
    EXPECT_FALSE(a.FindAndErase(Ref(&res[4])));
    EXPECT_FALSE(a.PushBackUnique(Ref(&res[2])));
    EXPECT_TRUE(a.PushBackUnique(Ref(&res[4])));
    EXPECT_EQ(a.Count(), 5u);
    ExpectCountsMatch(a);
  }

  // Plain values compare as bits: -0.0 is not 0.0, and a NaN finds itself.
  EngineArray<float> f;
  float nan = std::numeric_limits<float>::quiet_NaN();
  f.PushBack(-0.0f);
  f.PushBack(nan);
  EXPECT_EQ(f.Find(0.0f), nullptr);
  EXPECT_EQ(f.Find(nan), f.Data() + 1);
}

// ---------------------------------------------------------------------------------------------
// Adding elements.

TEST_F(EngineArrayRefTest, ValuesTakenFromTheArrayItselfSurviveGrowth) {
  // Each array is full (4 of 4), so every call below grows it while the value lies in the old
  // storage.
  EngineArray<Ref> refs;
  for (int i = 0; i < 4; ++i) refs.PushBack(Ref(&res[i]));
  ASSERT_EQ(refs.Capacity(), 4u);
  ASSERT_NE(refs.PushBack(refs[0]), nullptr);
  EXPECT_EQ(Names(refs), (std::vector<int>{0, 1, 2, 3, 0}));

  EngineArray<Ref> inserted;
  for (int i = 0; i < 4; ++i) inserted.PushBack(Ref(&res[i]));
  ASSERT_NE(inserted.Insert(1, inserted[3]), nullptr);
  EXPECT_EQ(Names(inserted), (std::vector<int>{0, 3, 1, 2, 3}));

  EngineArray<Ref> resized;
  for (int i = 0; i < 4; ++i) resized.PushBack(Ref(&res[i]));
  ASSERT_TRUE(resized.Resize(6, resized[2]));
  EXPECT_EQ(Names(resized), (std::vector<int>{0, 1, 2, 3, 2, 2}));

  EngineArray<Ref> ranged;
  for (int i = 0; i < 4; ++i) ranged.PushBack(Ref(&res[i]));
  ASSERT_TRUE(ranged.InsertRange(0, ranged.Data() + 2, ranged.End()));
  EXPECT_EQ(Names(ranged), (std::vector<int>{2, 3, 0, 1, 2, 3}));

  EngineArray<uint64_t> ints;
  for (uint64_t i = 0; i < 4; ++i) ints.PushBack(i + 10);
  ASSERT_NE(ints.PushBack(ints[0]), nullptr);
  ASSERT_NE(ints.Insert(0, ints[4]), nullptr);
  EXPECT_EQ(std::vector<uint64_t>(ints.begin(), ints.end()), (std::vector<uint64_t>{10, 10, 11, 12, 13, 10}));

  int total = 0;
  for (auto* a : {&refs, &inserted, &resized, &ranged}) total += int(a->Count());
  int counted = 0;
  for (auto& r : res) counted += r.refs;
  EXPECT_EQ(counted, total);
}

TEST_F(EngineArrayRefTest, InsertPlacesValuesAndMovesTheRestUp) {
  struct Case {
    uint32_t index;
    std::vector<int> after;
  } cases[] = {{0, {4, 0, 1, 2}}, {1, {0, 4, 1, 2}}, {3, {0, 1, 2, 4}}};
  for (const Case& c : cases) {
    EngineArray<Ref> a;
    EngineArray<uint32_t> b;
    for (int i = 0; i < 3; ++i) {
      a.PushBack(Ref(&res[i]));
      b.PushBack(uint32_t(i));
    }
    EXPECT_EQ(a.Insert(c.index, Ref(&res[4])), a.Data() + c.index);
    EXPECT_EQ(b.Insert(c.index, 4u), b.Data() + c.index);
    EXPECT_EQ(Names(a), c.after);
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), c.after);
    ExpectCountsMatch(a);
  }
  EngineArray<Ref> a;
  Ref r(&res[0]);
  Ref range[3] = {Ref(&res[2]), Ref(&res[3]), Ref(&res[4])};
  for (int i = 0; i < 2; ++i) a.PushBack(Ref(&res[i]));
  ASSERT_TRUE(a.InsertRange(1, range, range + 3));
  EXPECT_EQ(Names(a), (std::vector<int>{0, 2, 3, 4, 1}));
  EXPECT_EQ(a.Capacity(), 5u);  // a range grows to exactly what it needs
  ASSERT_TRUE(a.InsertRange(5, range, range + 1));
  EXPECT_EQ(Names(a), (std::vector<int>{0, 2, 3, 4, 1, 2}));
  EXPECT_EQ(a.Insert(7, r), nullptr);
  EXPECT_FALSE(a.InsertRange(7, range, range + 1));
  EXPECT_EQ(a.Count(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Storage: inline, views, reserve, assign, resize.

TEST_F(EngineArrayRefTest, InlineStorageMovesToTheHeapAndBack) {
  MemoryProbe probe(/*rawOnly=*/true);
  {
    InlineArray<Ref, 4> a;
    EXPECT_FALSE(a.OwnsStorage());
    EXPECT_TRUE(a.OwnsElements());
    for (int i = 0; i < 4; ++i) a.PushBack(Ref(&res[i]));
    EXPECT_TRUE(a.UsesInline());
    EXPECT_EQ(probe.allocs, 0);

    a.PushBack(Ref(&res[4]));
    EXPECT_FALSE(a.UsesInline());
    EXPECT_EQ(probe.allocs, 1);
    EXPECT_EQ(a.Capacity(), 8u);
    EXPECT_TRUE(a.OwnsStorage());
    EXPECT_EQ(Names(a), (std::vector<int>{0, 1, 2, 3, 4}));
    ExpectCountsMatch(a);

    a.ClearToInline();
    EXPECT_TRUE(a.UsesInline());
    EXPECT_EQ(a.Capacity(), 4u);
    EXPECT_EQ(probe.frees, 1);
    ExpectCountsMatch(a);

    // Emptied by erasing, the heap storage stays: clear-to-inline finds nothing to clear.
    for (int i = 0; i < 5; ++i) a.PushBack(Ref(&res[i]));
    while (!a.IsEmpty()) a.Erase(0);
    a.ClearToInline();
    EXPECT_FALSE(a.UsesInline());
    a.ResetToInline();
    EXPECT_TRUE(a.UsesInline());
    EXPECT_EQ(probe.frees, 2);

    InlineArray<Ref, 4> copy(a);
    a.PushBack(Ref(&res[1]));
    InlineArray<Ref, 4> copy2(a);
    EXPECT_TRUE(copy2.UsesInline());
    EXPECT_EQ(Names(copy2), (std::vector<int>{1}));
    EXPECT_EQ(res[1].refs, 2);

    // Moving one grown array onto another releases the storage the target had.
    InlineArray<Ref, 4> grown, target;
    for (int i = 0; i < 6; ++i) {
      grown.PushBack(Ref(&res[2]));
      target.PushBack(Ref(&res[3]));
    }
    target = std::move(grown);
    EXPECT_EQ(Names(target), (std::vector<int>(6, 2)));
    EXPECT_EQ(res[3].refs, 0);
  }
  EXPECT_EQ(probe.allocs, probe.frees);
  for (auto& r : res) EXPECT_EQ(r.refs, 0);
  EXPECT_EQ(Ref::live, liveBefore);
}

TEST(EngineArrayStorageTest, ReserveOnInlineStorageAndViewsLeavesTheirMemoryAlone) {
  MemoryProbe probe(/*rawOnly=*/true);
  InlineArray<uint32_t, 8> a;
  for (uint32_t i = 0; i < 8; ++i) a.PushBack(i);
  uint32_t* slots = a.Data();
  EXPECT_TRUE(a.Reserve(8));
  EXPECT_TRUE(a.Reserve(3));
  EXPECT_EQ(a.Data(), slots);
  ASSERT_TRUE(a.Reserve(12));
  EXPECT_EQ(a.Capacity(), 12u);
  EXPECT_NE(a.Data(), slots);
  EXPECT_TRUE(a.OwnsStorage() && a.OwnsElements());
  EXPECT_EQ(slots[7], 7u);  // the inline slots were neither freed nor touched
  EXPECT_EQ(a[7], 7u);
  EXPECT_EQ(probe.frees, 0);

  uint32_t external[5] = {1, 2, 3, 4, 5};
  EngineArray<uint32_t> view;
  ASSERT_TRUE(view.SetBuffer(external, 5, 5, false, false));
  view.Free();
  EXPECT_EQ(view.Data(), external);
  ASSERT_NE(view.PushBack(6u), nullptr);
  EXPECT_TRUE(view.OwnsStorage() && view.OwnsElements());
  EXPECT_EQ(view.Count(), 6u);
  EXPECT_EQ(view[0], 1u);
  EXPECT_EQ(probe.frees, 0);
}

TEST_F(EngineArrayRefTest, ViewsOfCountedElementsNeitherReleaseNorDestroyThem) {
  Ref external[3] = {Ref(&res[0]), Ref(&res[1]), Ref(&res[2])};
  {
    EngineArray<Ref> view;
    ASSERT_TRUE(view.SetBuffer(external, 3, 3, false, false));
    view.Clear();  // elements not owned: nothing destroyed
    view.SetCount(3);
    ASSERT_NE(view.PushBack(Ref(&res[3])), nullptr);  // copies out; the originals keep their uses
    EXPECT_EQ(res[0].refs, 2);
    EXPECT_EQ(Names(view), (std::vector<int>{0, 1, 2, 3}));
  }
  EXPECT_EQ(res[0].refs, 1);
  EXPECT_EQ(res[3].refs, 0);
  EXPECT_EQ(external[1].Get(), &res[1]);
}

TEST_F(EngineArrayRefTest, ReserveAssignAndResizeKeepEveryUseAccountedFor) {
  struct Case {
    const char* what;
    void (*run)(EngineArray<Ref>& a, EngineArray<Ref>& source);
    std::vector<int> after;
  };
  static Resource* r;  // the fixture's resources, for the captureless cases
  r = res;
  const Case cases[] = {
      {"reserve", [](EngineArray<Ref>& a, EngineArray<Ref>&) { EXPECT_TRUE(a.Reserve(40)); }, {0, 1, 2}},
      {"reserve below", [](EngineArray<Ref>& a, EngineArray<Ref>&) { EXPECT_TRUE(a.Reserve(1)); }, {0, 1, 2}},
      {"assign", [](EngineArray<Ref>& a, EngineArray<Ref>& s) { EXPECT_TRUE(a.Assign(s)); }, {3, 4, 3, 4, 3}},
      {"assign self",
       [](EngineArray<Ref>& a, EngineArray<Ref>&) {
         EngineArray<Ref>& alias = a;
         a = alias;
       },
       {0, 1, 2}},
      {"assign empty", [](EngineArray<Ref>& a, EngineArray<Ref>&) { a = EngineArray<Ref>(); }, {}},
      {"copy", [](EngineArray<Ref>& a, EngineArray<Ref>& s) { a = EngineArray<Ref>(s); }, {3, 4, 3, 4, 3}},
      {"move", [](EngineArray<Ref>& a, EngineArray<Ref>& s) { a = std::move(s); }, {3, 4, 3, 4, 3}},
      {"resize up", [](EngineArray<Ref>& a, EngineArray<Ref>&) { EXPECT_TRUE(a.Resize(9, Ref(&r[4]))); },
       {0, 1, 2, 4, 4, 4, 4, 4, 4}},
      {"resize down", [](EngineArray<Ref>& a, EngineArray<Ref>&) { EXPECT_TRUE(a.Resize(1)); }, {0}},
      {"resize same", [](EngineArray<Ref>& a, EngineArray<Ref>&) { EXPECT_TRUE(a.Resize(3)); }, {0, 1, 2}},
      {"clear", [](EngineArray<Ref>& a, EngineArray<Ref>&) { a.Clear(); }, {}},
      {"reset", [](EngineArray<Ref>& a, EngineArray<Ref>&) { a.Reset(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      EngineArray<Ref> a, source;
      for (int i = 0; i < 3; ++i) a.PushBack(Ref(&res[i]));
      for (int i = 0; i < 5; ++i) source.PushBack(Ref(&res[3 + i % 2]));
      c.run(a, source);
      EXPECT_EQ(Names(a), c.after);
      int expected[5] = {};
      for (const Ref& e : a) ++expected[e.Get() - res];
      for (const Ref& e : source) ++expected[e.Get() - res];
      for (int i = 0; i < 5; ++i) EXPECT_EQ(res[i].refs, expected[i]) << "resource " << i;
    }
    for (auto& x : res) EXPECT_EQ(x.refs, 0);
    EXPECT_EQ(Ref::live, liveBefore);
    EXPECT_EQ(g_nullResource.refs, nullBefore);
  }
}

TEST(EngineArrayStorageTest, PlainAssignAndResize) {
  MemoryProbe probe(/*rawOnly=*/true);
  EngineArray<uint32_t> a, source;
  for (uint32_t i = 0; i < 10; ++i) a.PushBack(i);
  for (uint32_t i = 0; i < 5; ++i) source.PushBack(100 + i);
  const int allocs = probe.allocs;
  ASSERT_TRUE(a.Assign(source));
  EXPECT_EQ(probe.allocs, allocs);  // large enough storage is kept
  EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end()), (std::vector<uint32_t>{100, 101, 102, 103, 104}));
  EngineArray<uint32_t>& alias = a;
  a = alias;  // self-assignment keeps the contents
  EXPECT_EQ(a.Count(), 5u);
  EXPECT_EQ(a[4], 104u);

  EngineArray<uint32_t> empty;
  a.SetOrdered();
  ASSERT_TRUE(a.Assign(empty));
  EXPECT_EQ(a.Data(), nullptr);  // an empty source frees the storage
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_TRUE(a.IsOrdered());

  ASSERT_TRUE(a.Resize(3, 9u));
  ASSERT_TRUE(a.Resize(1, 5u));  // shrinking writes nothing and keeps the storage
  EXPECT_EQ(a.Capacity(), 3u);
  EXPECT_EQ(a.Data()[1], 9u);
  ASSERT_TRUE(a.Resize(4, 7u));
  EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end()), (std::vector<uint32_t>{9, 7, 7, 7}));

  BigEngineArray<uint32_t> big;
  ASSERT_TRUE(big.Assign(source));
  ASSERT_TRUE(a.Assign(big));
  EXPECT_EQ(a.Count(), 5u);
  EXPECT_EQ(a[0], 100u);
}

// ---------------------------------------------------------------------------------------------
// Failed growth.

TEST_F(EngineArrayRefTest, FailedGrowthWritesNothingAndLeavesTheArrayAsItWas) {
  EngineArray<Ref> a;
  EngineArray<uint32_t> b;
  for (int i = 0; i < 4; ++i) {
    a.PushBack(Ref(&res[i]));
    b.PushBack(uint32_t(i));
  }
  EngineArray<Ref> source;
  for (int i = 0; i < 6; ++i) source.PushBack(Ref(&res[4]));
  EngineArray<uint32_t> plainSource;
  ASSERT_TRUE(plainSource.Resize(9, 1u));
  const Ref* data = a.Data();
  const uint32_t header = a.HeaderWord();
  Ref extra(&res[4]);
  const int live = Ref::live;

  MemoryProbe probe(/*rawOnly=*/true);
  probe.refuse = true;
  struct Step {
    const char* what;
    bool ok;
  };
  const Step steps[] = {
      {"push", a.PushBack(extra) != nullptr},
      {"push own", a.PushBack(a[0]) != nullptr},
      {"insert", a.Insert(0, extra) != nullptr},
      {"insert range", a.InsertRange(1, source.Data(), source.End())},
      {"reserve", a.Reserve(5)},
      {"resize", a.Resize(7)},
      {"resize fill", a.Resize(7, extra)},
      {"assign", a.Assign(source)},
      {"plain push", b.PushBack(9u) != nullptr},
      {"plain assign", b.Assign(plainSource)},
  };
  for (const Step& s : steps) EXPECT_FALSE(s.ok) << s.what;
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfMemory));
  probe.refuse = false;

  EXPECT_EQ(a.Data(), data);
  EXPECT_EQ(a.HeaderWord(), header);
  EXPECT_EQ(Names(a), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Ref::live, live);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(res[i].refs, 1);
  EXPECT_EQ(res[4].refs, 7);  // the source's six and extra
  EXPECT_EQ(b.Count(), 4u);
  EXPECT_EQ(b[3], 3u);
}

// ---------------------------------------------------------------------------------------------
// Element kinds: records owning objects, owned object pointers, counted pointers, nested arrays.

TEST(EngineArrayOwnedTest, RecordsOwningObjectsMoveAndAreDeletedOnce) {
  const int before = Owned::live;
  {
    EngineArray<OwningRecord> a;
    for (int i = 0; i < 30; ++i) ASSERT_NE(a.PushBack(OwningRecord(i)), nullptr);  // grows 8 times
    EXPECT_EQ(Owned::live - before, 30);
    a.Erase(0);  // swap: 29 fills the hole
    EXPECT_EQ(a[0].Value(), 29);
    a.SetOrdered();
    a.Erase(0);
    EXPECT_EQ(a[0].Value(), 1);
    ASSERT_NE(a.Insert(1, OwningRecord(100)), nullptr);
    EXPECT_EQ(a[1].Value(), 100);
    EXPECT_EQ(a[2].Value(), 2);
    ASSERT_TRUE(a.Resize(10));
    EXPECT_EQ(Owned::live - before, 10);
    ASSERT_TRUE(a.Resize(12));
    EXPECT_EQ(a[11].Value(), -1);
    EngineArray<OwningRecord> moved(std::move(a));
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(moved.Count(), 12u);
    InlineArray<OwningRecord, 2> small;
    small.PushBack(OwningRecord(7));
    InlineArray<OwningRecord, 2> small2(std::move(small));
    EXPECT_EQ(small2[0].Value(), 7);
    EXPECT_EQ(Owned::live - before, 11);
  }
  EXPECT_EQ(Owned::live, before);
}

TEST(EngineArrayOwnedTest, DeleteAllReleasesEveryOwnedObject) {
  MemoryProbe probe(/*rawOnly=*/true);
  const int before = Owned::live;
  EngineArray<Owned*> a;
  a.PushBack(Tolm::New<Owned>(nullptr, 1));
  a.PushBack(nullptr);
  a.PushBack(Tolm::New<Owned>(nullptr, 2));
  a.DeleteAll(false);
  EXPECT_EQ(probe.deletes, 2);
  EXPECT_EQ(Owned::live, before);
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Capacity(), 4u);
  a.DeleteAll();  // empty: only the storage goes
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(probe.frees, 1);
}

struct Counted : CountedObject {
  static inline int destroyed = 0;
  static inline uint32_t lastFlags = 0;
  void Destroy(uint32_t flags) override {
    ++destroyed;
    lastFlags = flags;
    CountedObject::Destroy(flags);
  }
};

TEST(EngineArrayCountedTest, CountedPointersKeepTheirCountsThroughGrowthAndErase) {
  Counted::destroyed = 0;
  Counted* x = Tolm::New<Counted>(nullptr);
  Counted* y = Tolm::New<Counted>(nullptr);
  {
    EngineArray<CountedPtr<Counted>> a;
    CountedPtr<Counted> px(x), py(y);
    for (int i = 0; i < 10; ++i) a.PushBack(i % 2 ? px : py);
    EXPECT_EQ(x->UseCount(), 6u);
    EXPECT_EQ(y->UseCount(), 6u);
    a.Erase(0);  // y's use goes, x's last element fills the hole
    a.SetOrdered();
    a.Erase(0);
    EXPECT_EQ(x->UseCount(), 5u);
    EXPECT_EQ(y->UseCount(), 5u);
    a.PushBack(CountedPtr<Counted>());
    a.Insert(0, CountedPtr<Counted>());
    a.Resize(2);
    CountedPtr<Counted>& alias = px;
    px = alias;
    EXPECT_EQ(x->UseCount(), 1u + (a[0] == px) + (a[1] == px));
    EXPECT_EQ(Counted::destroyed, 0);
  }
  EXPECT_EQ(Counted::destroyed, 2);
  EXPECT_EQ(Counted::lastFlags, 1u);
}

TEST(EngineArrayNestedTest, NestedArraysCopyDeepAndMoveTheirStorageOnGrowth) {
  EngineArray<EngineArray<uint32_t>> outer;
  for (uint32_t i = 0; i < 5; ++i) {
    EngineArray<uint32_t> inner;
    inner.SetOrdered(i % 2 == 1);
    for (uint32_t j = 0; j <= i; ++j) inner.PushBack(j);
    outer.PushBack(inner);
  }
  const uint32_t* innerData = outer[4].Data();
  outer.Reserve(50);
  EXPECT_EQ(outer[4].Data(), innerData);  // moved, not duplicated
  EXPECT_TRUE(outer[3].IsOrdered());
  EngineArray<EngineArray<uint32_t>> copy(outer);
  EXPECT_NE(copy[4].Data(), outer[4].Data());
  EXPECT_EQ(copy[4].Count(), 5u);
  EXPECT_EQ(copy[4][4], 4u);
  EXPECT_TRUE(copy[3].IsOrdered());
}

}  // namespace EngineArrayTestFile
