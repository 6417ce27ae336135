#include "engine/managed/properties/PropertyAccessor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "PropertyTestSupport.h"
#include "engine/managed/TypeDescriptor.h"
#include "engine/managed/properties/PropertyRecordOps.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PropertyAccessorTestFile {

using PropertyTest::Holder;

class PropertyAccessorTest : public PropertyFixture {};

// A direct accessor copies exactly the reflection's size of its kind: the bytes around stay.
TEST_F(PropertyAccessorTest, DirectCopiesExactlyTheKindsSize) {
  for (uint32_t kind = 0; kind <= static_cast<uint32_t>(ValueKind::ObjectID); ++kind) {
    SCOPED_TRACE(GetKindName(kind));
    const uint32_t size = GetKindSize(kind);
    alignas(16) uint8_t owner[128];
    std::memset(owner, 0xAA, sizeof(owner));
    PropertyRecord record;
    PropertyRecordOps::Init(record, 0x1, 0, TypeCode::Kind(static_cast<ValueKind>(kind)));
    record.layout = LayoutWord::SetOffset(record.layout, 16);
    PropertyAccessor accessor(&record, owner);
    ASSERT_TRUE(accessor.IsDirect());
    alignas(16) uint8_t source[64];
    std::memset(source, 0x11, sizeof(source));
    accessor.SetValue(source);
    for (uint32_t i = 0; i < sizeof(owner); ++i)
      ASSERT_EQ(owner[i], (i >= 16 && i < 16 + size) ? 0x11 : 0xAA) << "byte " << i;
    alignas(16) uint8_t back[80] = {};
    accessor.GetValue(back);
    EXPECT_EQ(std::memcmp(back, source, size), 0);
    EXPECT_EQ(back[size], 0);
  }
}

TEST_F(PropertyAccessorTest, InitChoosesDirectOnlyForPlainStoredProperties) {
  struct Case {
    const char* name;
    bool direct, array;
  } cases[] = {{"Speed", true, false},   {"Title", true, false},   {"Target", true, false},
               {"Bits", false, false},   {"Inner", false, false},  {"Values", false, true},
               {"Statics", false, true}, {"Hidden", false, false}};
  PpHolder* holder = Make<PpHolder>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyAccessor accessor(Holder(c.name), holder);
    EXPECT_EQ(accessor.IsDirect(), c.direct);
    EXPECT_EQ(accessor.IsArray(), c.array);
  }
}

TEST_F(PropertyAccessorTest, StringsTakeNullAsEmptyAndLeaveSelfAssignmentAlone) {
  PpHolder* holder = Make<PpHolder>();
  PropertyTest::SetText(holder->title, "slope");
  PropertyAccessor accessor(Holder("Title"), holder);
  char* before = holder->title.text;
  accessor.SetValue(&holder->title);
  EXPECT_EQ(holder->title.text, before);
  EXPECT_STREQ(holder->title.text, "slope");
  SimpleString none;
  accessor.SetValue(&none);
  EXPECT_EQ(holder->title.Length(), 0u);
  SimpleString copy;
  PropertyTest::SetText(holder->title, "ridge");
  accessor.GetValue(&copy);
  ASSERT_NE(copy.text, nullptr);
  EXPECT_NE(copy.text, holder->title.text);
  EXPECT_STREQ(copy.text, "ridge");
  copy.Free();
}

// A record with both storage and a setter: the flag decides whether the setter runs.
TEST_F(PropertyAccessorTest, UseSetterFlagChoosesSetterOrStorage) {
  PpHolder* holder = Make<PpHolder>();
  PropertyRecord record = *Holder("Count");
  record.setter = [](void* instance, const void* value) {
    auto* h = static_cast<PpHolder*>(instance);
    h->count = *static_cast<const int32_t*>(value) * 10;
    h->setterCalls++;
  };
  PropertyAccessor accessor(&record, holder);
  ASSERT_FALSE(accessor.IsDirect());
  const int32_t three = 3;
  accessor.SetValue(&three, -1, false);
  EXPECT_EQ(holder->count, 3);
  EXPECT_EQ(holder->setterCalls, 0u);
  accessor.SetValue(&three, -1, true);
  EXPECT_EQ(holder->count, 30);
  EXPECT_EQ(holder->setterCalls, 1u);
}

TEST_F(PropertyAccessorTest, AccessorOnlyPropertyGoesThroughItsGetterAndSetter) {
  PpHolder* holder = Make<PpHolder>();
  PropertyAccessor accessor(Holder("Hidden"), holder);
  const uint32_t value = 0x5150;
  accessor.SetValue(&value);
  EXPECT_EQ(holder->hidden, value);
  EXPECT_EQ(holder->setterCalls, 1u);
  uint32_t back = 0;
  accessor.GetValue(&back);
  EXPECT_EQ(back, value);
  // Without the setter there is no storage to fall back to: nothing is written anywhere.
  accessor.SetValue(&back, -1, false);
  EXPECT_EQ(holder->setterCalls, 1u);
}

TEST_F(PropertyAccessorTest, DynamicPropertyWritesNotifyTheOwnerAndReadsDoNot) {
  PpHolder* holder = Make<PpHolder>();
  holder->WatchDynamic();
  const uint32_t id = StringId("Gust");
  const PropertyRecord* record = DynamicProperties::AddToSlot(
      holder->dynamic, id, 0x1, TypeDescriptor::Make(0, TypeCode::Kind(ValueKind::Float)));
  ASSERT_NE(record, nullptr);
  PropertyAccessor accessor(record, holder);
  EXPECT_FALSE(accessor.IsDirect());
  const float gust = 4.5f;
  accessor.SetValue(&gust);
  float stored = 0;
  ASSERT_TRUE(holder->dynamic.Get(id, &stored));
  EXPECT_EQ(stored, gust);
  EXPECT_EQ(holder->notified, 1u);
  EXPECT_EQ(holder->lastNotifiedId, id);
  float back = 0;
  accessor.GetValue(&back);
  EXPECT_EQ(back, gust);
  EXPECT_EQ(holder->notified, 1u);
}

TEST_F(PropertyAccessorTest, EmbeddedObjectIsHandedOutByAddressAndSetByCopy) {
  PpHolder* holder = Make<PpHolder>();
  PropertyAccessor accessor(Holder("Inner"), holder);
  void* address = nullptr;
  accessor.GetValue(&address);
  EXPECT_EQ(address, &holder->inner);
  PpInner source;
  source.tag = 7;
  source.scale = 2.5f;
  accessor.SetValue(&source);
  EXPECT_EQ(holder->inner.tag, 7u);
  EXPECT_EQ(holder->inner.scale, 2.5f);
}

TEST_F(PropertyAccessorTest, WholeArraySetResizesToTheSource) {
  PpHolder* holder = Make<PpHolder>();
  for (float f : {1.f, 2.f, 3.f, 4.f, 5.f}) holder->values.PushBack(f);
  EngineArray<float> source;
  source.PushBack(8.f);
  source.PushBack(9.f);
  PropertyAccessor accessor(Holder("Values"), holder);
  accessor.SetValue(&source);
  ASSERT_EQ(holder->values.Count(), 2u);
  EXPECT_EQ(holder->values[0], 8.f);
  EXPECT_EQ(holder->values[1], 9.f);
  EngineArray<float> back;
  accessor.GetValue(&back);
  ASSERT_EQ(back.Count(), 2u);
  EXPECT_EQ(back[1], 9.f);
}

TEST_F(PropertyAccessorTest, ElementAccessReachesOneElementOfGrowableAndStaticArrays) {
  PpHolder* holder = Make<PpHolder>();
  for (float f : {1.f, 2.f, 3.f}) holder->values.PushBack(f);
  for (const char* name : {"Values", "Statics"}) {
    SCOPED_TRACE(name);
    PropertyAccessor accessor(Holder(name), holder);
    const float value = 42.f;
    accessor.SetValue(&value, 2);
    float back = 0;
    accessor.GetValue(&back, 2);
    EXPECT_EQ(back, 42.f);
    accessor.GetValue(&back, 1);
    EXPECT_EQ(back, std::strcmp(name, "Values") == 0 ? 2.f : 0.f);
  }
  EXPECT_EQ(holder->values[2], 42.f);
  EXPECT_EQ(holder->statics[2], 42.f);
  EXPECT_EQ(holder->values.Count(), 3u);
}

TEST_F(PropertyAccessorTest, BitFieldTouchesOnlyItsBits) {
  PpHolder* holder = Make<PpHolder>();
  holder->bits = 0xFFF0FFFFu;
  PropertyAccessor accessor(Holder("Bits"), holder);
  const uint32_t value = 0x5;
  accessor.SetValue(&value);
  EXPECT_EQ(holder->bits, 0xFFF5FFFFu);
  const uint32_t wide = 0xFFFFFFF3u;  // only the low four bits fit
  accessor.SetValue(&wide);
  EXPECT_EQ(holder->bits, 0xFFF3FFFFu);
  uint32_t back = 0xDEAD;
  accessor.GetValue(&back);
  EXPECT_EQ(back, 0x3u);
}

TEST_F(PropertyAccessorTest, HandlesAreAssignedWithTheirCounts) {
  PpHolder* holder = Make<PpHolder>();
  PpLeaf* leaf = Make<PpLeaf>();
  Handle handle;
  handle.FromObject(leaf);
  ASSERT_NE(handle.Get(), nullptr);
  const uint32_t weakBefore = handle.GetRecord()->weakCount.load();
  PropertyAccessor accessor(Holder("Target"), holder);
  accessor.SetValue(&handle);
  EXPECT_EQ(holder->target.GetRecord(), handle.GetRecord());
  EXPECT_EQ(handle.GetRecord()->weakCount.load(), weakBefore + 1);
  Handle empty;
  accessor.SetValue(&empty);
  EXPECT_EQ(handle.GetRecord()->weakCount.load(), weakBefore);
}

}  // namespace PropertyAccessorTestFile
