#include "engine/managed/properties/ProgressEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ProgressEventTestFile {

using namespace RecordStream;

Bytes Stored(uint32_t type, uint32_t operation, uint32_t maximum, uint32_t current, const std::string& text) {
  Bytes b;
  U32(b, type), U32(b, operation), U32(b, maximum), U32(b, current), Text(b, text);
  return b;
}

class ProgressEventTest : public ::testing::Test {
 protected:
  ProgressEvent* NewEvent() { return static_cast<ProgressEvent*>(ProgressEvent::s_descriptor.create(0, nullptr)); }
  bool Read(const Bytes& bytes, ProgressEvent& event) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return event.SerializeProperties(r); });
  }
  ObjectManager objects;
  StreamTest::ItemSource items;
};

TEST_F(ProgressEventTest, ReadsTheFiveFieldsAndClonesThem) {
  ProgressEvent* event = NewEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetClassID(), 0x14BD3184u);
  ASSERT_TRUE(Read(Stored(ProgressEvent::UpdateOperationStatus, 77, 10, 4, "copying"), *event));
  EXPECT_EQ(event->progressType, ProgressEvent::UpdateOperationStatus);
  EXPECT_EQ(event->operationId, 77u);
  EXPECT_EQ(event->maximum, 10u);
  EXPECT_EQ(event->current, 4u);
  EXPECT_STREQ(event->text.text, "copying");

  auto* copy = static_cast<ProgressEvent*>(event->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->progressType, ProgressEvent::UpdateOperationStatus);
  EXPECT_EQ(copy->operationId, 77u);
  EXPECT_EQ(copy->maximum, 10u);
  EXPECT_EQ(copy->current, 4u);
  ASSERT_NE(copy->text.text, event->text.text);  // a buffer of its own
  EXPECT_STREQ(copy->text.text, "copying");
  Tolm::Delete(event);
  EXPECT_STREQ(copy->text.text, "copying");
  // Cloning onto itself keeps the text.
  EXPECT_EQ(copy->Clone(copy), copy);
  EXPECT_STREQ(copy->text.text, "copying");
  Tolm::Delete(copy);
}

TEST_F(ProgressEventTest, EmptyTextConsumesNoFurtherBytes) {
  ProgressEvent* event = NewEvent();
  Bytes bytes = Stored(ProgressEvent::EndOperation, 1, 2, 2, "");
  ASSERT_TRUE(Read(bytes, *event));
  EXPECT_EQ(event->text.text, nullptr);
  // Reading over a text that was there empties it.
  ASSERT_TRUE(Read(Stored(0, 0, 0, 0, "x"), *event));
  ASSERT_TRUE(Read(bytes, *event));
  EXPECT_EQ(event->text.text, nullptr);
  Tolm::Delete(event);
}

TEST_F(ProgressEventTest, AShortStreamKeepsWhatWasNotRead) {
  const Bytes valid = Stored(ProgressEvent::BeginOperation, 5, 9, 7, "text");
  struct Case {
    const char* what;
    size_t length;
    uint32_t operation, maximum, current;
    const char* text;
  } cases[] = {
      {"empty", 0, 100, 101, 102, "old"},
      {"ends after the third number", 12, 5, 9, 102, "old"},
      {"ends inside the text", valid.size() - 2, 5, 9, 7, "old"},
      {"text without its terminator", valid.size() - 1, 5, 9, 7, "old"},
  };
  for (const Case& c : cases) {
    ProgressEvent* event = NewEvent();
    ASSERT_TRUE(Read(Stored(0, 0, 0, 0, "old"), *event));
    event->operationId = 100, event->maximum = 101, event->current = 102;
    EXPECT_FALSE(Read(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(c.length)), *event)) << c.what;
    EXPECT_EQ(event->operationId, c.operation) << c.what;
    EXPECT_EQ(event->maximum, c.maximum) << c.what;
    EXPECT_EQ(event->current, c.current) << c.what;
    EXPECT_STREQ(event->text.text, c.text) << c.what;
    Tolm::Delete(event);
  }
}

TEST_F(ProgressEventTest, SeededDamageIsReadSafely) {
  const Bytes valid = Stored(1, 2, 3, 4, "progress text");
  std::mt19937 rng(0x9E0C4u);
  uint32_t accepted = 0;
  for (int round = 0; round < 2000; ++round) {
    ProgressEvent* event = NewEvent();
    if (Read(StreamTest::Mutate(valid, rng), *event)) ++accepted;
    Object* copy = event->Clone(nullptr);
    Tolm::Delete(event);
    Tolm::Delete(copy);
  }
  EXPECT_GT(accepted, 0u);
}

}  // namespace ProgressEventTestFile
