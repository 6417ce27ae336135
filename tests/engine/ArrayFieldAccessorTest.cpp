#include "engine/serialization/ArrayFieldAccessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "engine/reflection/ClassManager.h"
#include "engine/streams/BinaryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"

namespace ArrayFieldAccessorTestFile {

// An embedded element that counts its live instances and carries a value copies keep.
struct Counted {
  static inline int live = 0;
  uint32_t value = 0;
  uint32_t serial = 0;
};

void* CreateCounted(uint32_t, void* memory) {
  ++Counted::live;
  return ::new (memory) Counted{};
}
void DestroyCounted(void* instance) {
  --Counted::live;
  static_cast<Counted*>(instance)->~Counted();
}
void* CopyCounted(const void* source, void* target) {
  static_cast<Counted*>(target)->value = static_cast<const Counted*>(source)->value;
  return target;
}

constexpr uint32_t kCountedId = 0xC0C0;
// Registered classes outlive the test (the class manager may be the test program's own).
ClassDescriptor g_counted{};

class ArrayFieldAccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counted.name = "Counted";
    counted.classId = kCountedId;
    counted.size = sizeof(Counted);
    counted.alignment = alignof(Counted);
    counted.create = &CreateCounted;
    counted.destroy = &DestroyCounted;
    counted.copy = &CopyCounted;
    if (!ClassManager::GetInstance()) owned = std::make_unique<ClassManager>();
    ClassManager::GetInstance()->RegisterClass(&counted);
    Counted::live = 0;
  }
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }

  static void SetText(SimpleString* s, const char* text) {
    ASSERT_TRUE(s->Resize(static_cast<uint32_t>(std::strlen(text))));
    std::memcpy(s->text, text, std::strlen(text) + 1);
  }

  ClassDescriptor& counted = g_counted;
  std::unique_ptr<ClassManager> owned;
};

TEST_F(ArrayFieldAccessorTest, InsertClampsToTheCountAndAppendAddsAtTheEnd) {
  EngineArray<uint32_t> field;
  ArrayFieldAccessor a;
  ASSERT_TRUE(a.Setup(&field, 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)));
  ASSERT_TRUE(a.Resize(3));
  for (uint32_t i = 0; i < 3; ++i) *static_cast<uint32_t*>(a.ElementAt(i)) = i + 1;
  void* at = a.InsertAt(10);
  ASSERT_EQ(at, a.ElementAt(3));
  *static_cast<uint32_t*>(a.Append()) = 9;
  EXPECT_EQ(a.Count(), 5u);
  EXPECT_EQ(*static_cast<uint32_t*>(a.ElementAt(4)), 9u);
  a.Clear();
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Data(), nullptr);
}

TEST_F(ArrayFieldAccessorTest, ResizeBuildsPointersAndEmbeddedObjects) {
  BigEngineArray<void*> pointers;
  ArrayFieldAccessor p;
  ASSERT_TRUE(p.Setup(&pointers, 0, TypeCode::Array(ValueKind::BigArray, ValueKind::ObjectPtr)));
  ASSERT_TRUE(p.Resize(5));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*static_cast<void**>(p.ElementAt(i)), nullptr);
  p.Clear();

  EngineArray<Counted> objects;
  ArrayFieldAccessor o;
  ASSERT_TRUE(o.Setup(&objects, kCountedId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject)));
  ASSERT_TRUE(o.Resize(5));
  EXPECT_EQ(Counted::live, 5);
  ASSERT_TRUE(o.Resize(2));
  EXPECT_EQ(Counted::live, 2);
  o.Clear();
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(ArrayFieldAccessorTest, RemovingEmbeddedObjectsKeepsOrderOnlyWhenTheArrayIsOrdered) {
  for (const bool ordered : {false, true}) {
    EngineArray<Counted> objects;
    objects.SetOrdered(ordered);
    ArrayFieldAccessor o;
    ASSERT_TRUE(o.Setup(&objects, kCountedId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject)));
    ASSERT_TRUE(o.Resize(3));
    for (uint32_t i = 0; i < 3; ++i) static_cast<Counted*>(o.ElementAt(i))->value = 10 + i;
    ASSERT_TRUE(o.RemoveAt(0));
    EXPECT_EQ(o.Count(), 2u);
    EXPECT_EQ(static_cast<Counted*>(o.ElementAt(0))->value, ordered ? 11u : 12u) << ordered;
    EXPECT_EQ(static_cast<Counted*>(o.ElementAt(1))->value, ordered ? 12u : 11u) << ordered;
    EXPECT_EQ(Counted::live, 2);
    o.Clear();
  }
}

TEST_F(ArrayFieldAccessorTest, CopyingStringsDuplicatesTextsAndReleasesTheSurplus) {
  EngineArray<SimpleString> sourceField, targetField;
  ArrayFieldAccessor source, target;
  const uint32_t code = TypeCode::Array(ValueKind::SmallArray, ValueKind::String);
  ASSERT_TRUE(source.Setup(&sourceField, 0, code));
  ASSERT_TRUE(target.Setup(&targetField, 0, code));
  ASSERT_TRUE(source.Resize(2));
  ASSERT_TRUE(target.Resize(4));
  SetText(static_cast<SimpleString*>(source.ElementAt(0)), "rail");
  SetText(static_cast<SimpleString*>(source.ElementAt(1)), "kicker");
  for (uint32_t i = 0; i < 4; ++i) SetText(static_cast<SimpleString*>(target.ElementAt(i)), "old text");

  ASSERT_TRUE(target.CopyFrom(source));
  ASSERT_EQ(target.Count(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const SimpleString* s = static_cast<SimpleString*>(source.ElementAt(i));
    const SimpleString* t = static_cast<SimpleString*>(target.ElementAt(i));
    EXPECT_STREQ(t->text, s->text);
    EXPECT_NE(t->text, s->text);
  }
  // Swapping exchanges the texts themselves, nothing is copied.
  char* first = static_cast<SimpleString*>(target.ElementAt(0))->text;
  char* second = static_cast<SimpleString*>(target.ElementAt(1))->text;
  ASSERT_TRUE(target.Swap(0, 1));
  EXPECT_EQ(static_cast<SimpleString*>(target.ElementAt(0))->text, second);
  EXPECT_EQ(static_cast<SimpleString*>(target.ElementAt(1))->text, first);
  EXPECT_FALSE(target.Swap(0, 2));
  source.Clear();
  target.Clear();  // ASan reports any text the copy or the clear lost
}

TEST_F(ArrayFieldAccessorTest, CopyingEmbeddedObjectsAndRefusingMismatchedKinds) {
  EngineArray<Counted> sourceField, targetField;
  ArrayFieldAccessor source, target;
  const uint32_t code = TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject);
  ASSERT_TRUE(source.Setup(&sourceField, kCountedId, code));
  ASSERT_TRUE(target.Setup(&targetField, kCountedId, code));
  ASSERT_TRUE(source.Resize(3));
  for (uint32_t i = 0; i < 3; ++i) static_cast<Counted*>(source.ElementAt(i))->value = 7 * i;
  ASSERT_TRUE(target.CopyFrom(source));
  ASSERT_EQ(target.Count(), 3u);
  EXPECT_EQ(static_cast<Counted*>(target.ElementAt(2))->value, 14u);
  EXPECT_EQ(Counted::live, 6);

  EngineArray<uint32_t> numbers;
  ArrayFieldAccessor other;
  ASSERT_TRUE(other.Setup(&numbers, 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)));
  EXPECT_FALSE(other.CopyFrom(source));
  EXPECT_EQ(other.Count(), 0u);
  source.Clear();
  target.Clear();
}

TEST_F(ArrayFieldAccessorTest, OwnedPointeesGoWithTheirElements) {
  auto make = [] {
    void* memory = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNew, sizeof(Counted), alignof(Counted), nullptr);
    return CreateCounted(0, memory);
  };
  EngineArray<void*> field;
  ArrayFieldAccessor a;
  ASSERT_TRUE(a.Setup(&field, kCountedId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr)));
  ASSERT_TRUE(a.SetOwnsPointees(true));
  ASSERT_TRUE(a.Resize(4));
  for (uint32_t i = 0; i < 4; ++i) *static_cast<void**>(a.ElementAt(i)) = make();
  EXPECT_EQ(Counted::live, 4);
  ASSERT_TRUE(a.RemoveAt(1));
  EXPECT_EQ(Counted::live, 3);
  ASSERT_TRUE(a.Resize(2));
  EXPECT_EQ(Counted::live, 2);
  a.Clear();
  EXPECT_EQ(Counted::live, 0);

  // Without ownership the objects stay; elements of other kinds cannot own.
  ArrayFieldAccessor plain;
  ASSERT_TRUE(plain.Setup(&field, kCountedId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr)));
  ASSERT_TRUE(plain.Resize(1));
  void* kept = make();
  *static_cast<void**>(plain.ElementAt(0)) = kept;
  plain.Clear();
  EXPECT_EQ(Counted::live, 1);
  DestroyCounted(kept);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, kept, nullptr);
  EngineArray<uint32_t> numbers;
  ArrayFieldAccessor n;
  ASSERT_TRUE(n.Setup(&numbers, 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)));
  EXPECT_FALSE(n.SetOwnsPointees(true));
}

TEST_F(ArrayFieldAccessorTest, StaticArraysCopyTheirCommonPrefix) {
  float from[4] = {1, 2, 3, 4};
  float to[4] = {0, 0, 0, 0};
  ArrayFieldAccessor source, target;
  ASSERT_TRUE(source.Setup(from, 0, TypeCode::StaticArray(ValueKind::Float, 4)));
  ASSERT_TRUE(target.Setup(to, 0, TypeCode::StaticArray(ValueKind::Float, 4)));
  ASSERT_TRUE(target.CopyFrom(source));
  EXPECT_EQ(to[3], 4);
  target.Clear();  // nothing to free in place
  EXPECT_EQ(to[0], 1);
}

}  // namespace ArrayFieldAccessorTestFile
