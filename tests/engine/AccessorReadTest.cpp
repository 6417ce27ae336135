#include "engine/serialization/AccessorRead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassDescriptor.h"
#include "tests/engine/StreamTestSupport.h"

namespace AccessorReadTestFile {

using StreamTest::Bytes;

// The owner records what its setters received.
struct Owner {
  std::vector<uint8_t> bytes;
  std::string text;
  const void* textAddress = nullptr;
};

uint32_t g_size = 0;
void KeepBytes(void* instance, const void* value) {
  auto* owner = static_cast<Owner*>(instance);
  owner->bytes.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + g_size);
}
void KeepText(void* instance, const void* value) {
  auto* owner = static_cast<Owner*>(instance);
  const char* text = static_cast<const SimpleString*>(value)->text;
  owner->text = text ? text : "";  // the setter's own copy
  owner->textAddress = text;
}

PropertyRecord Record(ValueKind kind, PropertySetter setter) {
  return PropertyRecord{0x11, 1, 0, TypeCode::Kind(kind), 0, nullptr, setter, 0};
}

class AccessorReadTest : public ::testing::Test {
 protected:
  StreamTest::ItemSource source;
};

TEST_F(AccessorReadTest, EveryKindReadsItsValueAndHandsItToTheSetter) {
  struct Case {
    ValueKind kind;
    uint32_t size;
  };
  const Case cases[] = {{ValueKind::Bool, 1},    {ValueKind::Char, 1},       {ValueKind::S8, 1},
                        {ValueKind::U8, 1},      {ValueKind::S16, 2},        {ValueKind::U16, 2},
                        {ValueKind::S32, 4},     {ValueKind::U32, 4},        {ValueKind::ObjectID, 4},
                        {ValueKind::S64, 8},     {ValueKind::U64, 8},        {ValueKind::Float, 4},
                        {ValueKind::Vector2, 8}, {ValueKind::Vector3, 12},   {ValueKind::Vector4, 16},
                        {ValueKind::Quaternion, 16}, {ValueKind::Matrix33, 36}, {ValueKind::Matrix44, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Bytes 1, 2, 3, ... (a bool reads one 0/1 byte).
    Bytes bytes(c.size + 8, 0xEE);  // what follows must stay unread
    for (uint32_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(c.kind == ValueKind::Bool ? 1 : i + 1);
    Bytes expected(bytes.begin(), bytes.begin() + c.size);
    if (c.kind == ValueKind::Matrix33 || c.kind == ValueKind::Matrix44) {
      // Matrices keep the stream's own element order: compare with its operation.
      StreamTest::Reader direct(source, bytes);
      alignas(16) float m[16] = {};
      c.kind == ValueKind::Matrix33 ? direct.stream.zovMatrix33(m) : direct.stream.zovMatrix44(m);
      std::memcpy(expected.data(), m, c.size);
    }
    StreamTest::Reader reader(source, bytes);
    Owner owner;
    g_size = c.size;
    const PropertyRecord record = Record(c.kind, &KeepBytes);
    ASSERT_TRUE(AccessorRead::ReadThroughAccessor(reader.stream, &owner, record));
    EXPECT_EQ(owner.bytes, expected);
    EXPECT_EQ(reader.memory->GetOffset(), c.size);
  }
}

TEST_F(AccessorReadTest, CharAndS8ReadTheSameByteThroughTheirOwnOperations) {
  EXPECT_NE(AccessorRead::GetReadFunction(static_cast<uint32_t>(ValueKind::Char)),
            AccessorRead::GetReadFunction(static_cast<uint32_t>(ValueKind::S8)));
  EXPECT_EQ(AccessorRead::GetReadFunction(static_cast<uint32_t>(ValueKind::ObjectID)),
            AccessorRead::GetReadFunction(static_cast<uint32_t>(ValueKind::U32)));
  for (ValueKind kind : {ValueKind::Char, ValueKind::S8}) {
    StreamTest::Reader reader(source, Bytes{0xF0, 0, 0, 0});
    Owner owner;
    g_size = 1;
    ASSERT_TRUE(AccessorRead::ReadThroughAccessor(reader.stream, &owner, Record(kind, &KeepBytes)));
    EXPECT_EQ(owner.bytes, Bytes{0xF0});
  }
}

TEST_F(AccessorReadTest, StringTemporaryIsFreedAfterTheSetterCopiedIt) {
  const Bytes bytes = StreamTest::WriteBlocks([](BinaryStream& st) {
    SimpleString s;
    s.text = const_cast<char*>("powder");
    st.SimpleString(s);
  });
  StreamTest::Reader reader(source, bytes);
  Owner owner;
  ASSERT_TRUE(AccessorRead::ReadThroughAccessor(reader.stream, &owner, Record(ValueKind::String, &KeepText)));
  EXPECT_EQ(owner.text, "powder");
  EXPECT_NE(owner.textAddress, nullptr);  // the temporary held it; the leak checker sees it freed
}

TEST_F(AccessorReadTest, KindsWithoutAnAccessorReadNothing) {
  for (ValueKind kind : {ValueKind::Handle, ValueKind::SloppyHandle, ValueKind::Enum, ValueKind::Object,
                         ValueKind::ObjectPtr, ValueKind::BaseObjectPtr, ValueKind::BaseObject, ValueKind::StaticArray,
                         ValueKind::BigArray, ValueKind::SmallArray, ValueKind::Reference}) {
    EXPECT_EQ(AccessorRead::GetReadFunction(static_cast<uint32_t>(kind)), nullptr);
    StreamTest::Reader reader(source, Bytes{1, 2, 3, 4});
    Owner owner;
    EXPECT_FALSE(AccessorRead::ReadThroughAccessor(reader.stream, &owner, Record(kind, &KeepBytes)));
    EXPECT_EQ(reader.memory->GetOffset(), 0u);
  }
  EXPECT_EQ(AccessorRead::GetReadFunction(31), nullptr);
}

}  // namespace AccessorReadTestFile
