#include "engine/serialization/values/TypedValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/streams/BinaryStream.h"
#include "engine/streams/MemoryStream.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/StreamTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TypedValueTestFile {

using StreamTest::Bytes;

// A block stream that keeps the element names it is given and counts its bulk transfers.
class NamedStream : public BinaryStream {
 public:
  void BeginName(const char* name) override { names.emplace_back(name); }
  bool PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) override {
    ++plainOldDataCalls;
    return BinaryStream::PlainOldData(data, elementSize, elementCount, arrayCount);
  }
  std::vector<std::string> names;
  uint32_t plainOldDataCalls = 0;
};

PropertyRecord Record(ValueKind kind, uint32_t flags = 0x1) {
  return MakeProperty(flags, "TypedField", 0, TypeCode::Kind(kind), 0);
}

// Fixed-size storage big enough for every typed kind, aligned for the vector kinds.
struct alignas(16) ValueBox {
  unsigned char bytes[64] = {};
};

class TypedValueTest : public ::testing::Test {
 protected:
  // Writes with the serializer in the mode; the stream keeps its names.
  template <typename Fn>
  Bytes Write(Fn&& fn, int32_t mode = Serializer::Standard) {
    NamedStream stream;
    MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
    stream.SetByteStream(memory, true);
    Serializer s(&stream);
    s.mode = mode;
    fn(s);
    names = stream.names;
    plainOldDataCalls = stream.plainOldDataCalls;
    return StreamTest::Written(*memory);
  }
  template <typename Fn>
  void Read(const Bytes& bytes, Fn&& fn, int32_t mode = Serializer::Standard) {
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    s.mode = mode;
    fn(s);
    EXPECT_FALSE(reader.stream.IsCorrupt());
  }

  StreamTest::ItemSource source;
  std::vector<std::string> names;
  uint32_t plainOldDataCalls = 0;
};

// Every scalar, vector and matrix kind: written under "Value" with the kind's size inside one
// "Property" block, and read back bit for bit.
TEST_F(TypedValueTest, EveryFixedSizeKindRoundTripsUnderItsElementName) {
  for (uint32_t kind = 0; kind <= static_cast<uint32_t>(ValueKind::Matrix44); ++kind) {
    SCOPED_TRACE(GetKindName(kind));
    const PropertyRecord record = Record(static_cast<ValueKind>(kind));
    const uint32_t size = GetKindSize(kind);
    ValueBox written;
    for (uint32_t i = 0; i < size; ++i) written.bytes[i] = static_cast<unsigned char>(0x11 * (i + 1) + kind);
    if (kind == 0) written.bytes[0] = 1;
    if (kind >= static_cast<uint32_t>(ValueKind::Float))  // keep floats ordinary numbers
      for (uint32_t i = 0; i < size; i += 4) {
        float f = 1.5f * static_cast<float>(i + kind);
        std::memcpy(written.bytes + i, &f, 4);
      }
    ValueBox copy = written;
    Bytes bytes = Write([&](Serializer& s) { EXPECT_TRUE(TypedValue::Serialize(copy.bytes, s, &record)); });
    // Block count, id, type (u64), header flag, value.
    ASSERT_EQ(bytes.size(), 4u + 4 + 8 + 1 + size);
    EXPECT_EQ(bytes[16], 0x0B);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Value");
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("Value")), 1);

    ValueBox read;
    Read(bytes, [&](Serializer& s) { EXPECT_TRUE(TypedValue::Serialize(read.bytes, s, &record)); });
    EXPECT_EQ(std::memcmp(read.bytes, written.bytes, size), 0);
  }
}

TEST_F(TypedValueTest, StringsRoundTripUnderValue) {
  const PropertyRecord narrow = Record(ValueKind::String);
  const PropertyRecord wide = Record(ValueKind::LString);
  SimpleString text;
  ASSERT_TRUE(text.Resize(5));
  std::memcpy(text.text, "slope", 6);
  WideSimpleString wtext;
  ASSERT_TRUE(wtext.Resize(3));
  const char16_t w[] = u"ski";
  std::memcpy(wtext.text, w, sizeof(w));
  Bytes bytes = Write([&](Serializer& s) {
    EXPECT_TRUE(s.SerializeStringValue(&narrow, &text));
    EXPECT_TRUE(s.SerializeLStringValue(&wide, &wtext));
  });
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string("Value")), 2);
  SimpleString readText;
  WideSimpleString readWide;
  Read(bytes, [&](Serializer& s) {
    EXPECT_TRUE(s.SerializeStringValue(&narrow, &readText));
    EXPECT_TRUE(s.SerializeLStringValue(&wide, &readWide));
  });
  ASSERT_NE(readText.text, nullptr);
  EXPECT_STREQ(readText.text, "slope");
  ASSERT_NE(readWide.text, nullptr);
  EXPECT_EQ(std::u16string(readWide.text), u"ski");
  text.Free();
  wtext.Free();
  readText.Free();
  readWide.Free();
}

TEST_F(TypedValueTest, AbsentPropertyKeepsTheFieldAndAnswersFalse) {
  const PropertyRecord record = Record(ValueKind::U32);
  Bytes bytes = StreamTest::WriteBlocks([](BinaryStream& st) {
    st.OpenBlock("Properties");
    st.CloseBlock("Properties");
  });
  uint32_t value = 77;
  Read(bytes, [&](Serializer& s) {
    s.stream->OpenBlock("Properties");
    EXPECT_FALSE(s.SerializeScalarValue(&record, &value));
    s.stream->CloseBlock("Properties");
  });
  EXPECT_EQ(value, 77u);
}

// A record without flag 0x1: skipped in the standard mode, written in the compact mode, and
// recorded (then written) in the collect mode.
TEST_F(TypedValueTest, UnserializedRecordIsSkippedOnlyInTheStandardMode) {
  const PropertyRecord record = Record(ValueKind::U32, 0);
  uint32_t value = 5;
  Bytes standard = Write([&](Serializer& s) { EXPECT_FALSE(s.SerializeScalarValue(&record, &value)); });
  EXPECT_TRUE(standard.empty());
  Bytes compact = Write([&](Serializer& s) { EXPECT_TRUE(s.SerializeScalarValue(&record, &value)); },
                        Serializer::Compact);
  EXPECT_EQ(compact, (Bytes{5, 0, 0, 0}));
}

struct CaptureLog {
  static void Capture(PropertyDataRecorder&, uint32_t kind, const PropertyRecord* record, const void* value) {
    Get().kinds.push_back(kind);
    Get().ids.push_back(record->id);
    float f = 0;
    if (kind == static_cast<uint32_t>(ValueKind::Float)) std::memcpy(&f, value, 4);
    Get().floats.push_back(f);
  }
  static CaptureLog& Get() {
    static CaptureLog log;
    return log;
  }
  std::vector<uint32_t> kinds, ids;
  std::vector<float> floats;
};

TEST_F(TypedValueTest, CollectModeRecordsMarkedValuesThenWritesThem) {
  CaptureLog::Get() = CaptureLog();
  TypedValue::CaptureFunction previous = TypedValue::SetCaptureFunction(&CaptureLog::Capture);
  PropertyDataRecorder recorder;
  const PropertyRecord marked = Record(ValueKind::Float, 0x20);
  const PropertyRecord plain = Record(ValueKind::Float, 0x1);
  float value = 2.5f;
  Bytes bytes = Write(
      [&](Serializer& s) {
        s.collector = &recorder;
        EXPECT_TRUE(s.SerializeFloatValue(&marked, &value));
        EXPECT_TRUE(s.SerializeFloatValue(&plain, &value));  // neither marked nor collecting all
        s.state.flags |= Serializer::kCollectAll;
        EXPECT_TRUE(s.SerializeFloatValue(&plain, &value));
      },
      Serializer::Collect);
  TypedValue::SetCaptureFunction(previous);
  EXPECT_EQ(bytes.size(), 12u);  // three bare floats: no framing in the collect mode
  ASSERT_EQ(CaptureLog::Get().kinds.size(), 2u);
  EXPECT_EQ(CaptureLog::Get().kinds[0], static_cast<uint32_t>(ValueKind::Float));
  EXPECT_EQ(CaptureLog::Get().floats[0], 2.5f);
}

TEST_F(TypedValueTest, BoolRunsUseOnePlainOldDataAndSingleBoolsOneValue) {
  const PropertyRecord record = Record(ValueKind::Bool);
  uint8_t run[4] = {1, 0, 1, 1};
  Bytes four = Write([&](Serializer& s) { EXPECT_TRUE(s.SerializeValueEntry(run, &record, 4)); });
  EXPECT_EQ(four.size(), 17u + 4);
  EXPECT_EQ(plainOldDataCalls, 1u);
  uint8_t one = 1;
  Bytes single = Write([&](Serializer& s) { EXPECT_TRUE(s.SerializeValueEntry(&one, &record, 1)); });
  EXPECT_EQ(single.size(), 17u + 1);
  EXPECT_EQ(plainOldDataCalls, 0u);

  uint8_t readRun[4] = {};
  Read(four, [&](Serializer& s) { EXPECT_TRUE(s.SerializeValueEntry(readRun, &record, 4)); });
  EXPECT_EQ(std::memcmp(readRun, run, 4), 0);
}

TEST_F(TypedValueTest, BoolHoldingAnyNonZeroByteIsWrittenAsOneAndBecomesOne) {
  const PropertyRecord record = Record(ValueKind::Bool);
  bool field;
  const uint8_t two = 2;
  std::memcpy(&field, &two, 1);
  Bytes bytes = Write([&](Serializer& s) { EXPECT_TRUE(s.SerializeBoolValue(&record, &field)); });
  uint8_t after = 0;
  std::memcpy(&after, &field, 1);
  EXPECT_EQ(after, 1u);
  EXPECT_EQ(bytes.back(), 1u);
}

// Kinds outside the family are refused by the entry by kind, not served from a table.
TEST_F(TypedValueTest, EntryByKindRefusesOtherKinds) {
  uint32_t value = 0;
  for (uint32_t kind : {17u, 23u, 25u, 28u, 31u, 40u, 63u}) {
    const PropertyRecord record = MakeProperty(0x1, "Other", 0, kind << TypeCode::kKindShift, 0);
    Bytes bytes = Write([&](Serializer& s) { EXPECT_FALSE(TypedValue::Serialize(&value, s, &record)) << kind; });
    EXPECT_TRUE(bytes.empty());
  }
}

}  // namespace TypedValueTestFile
