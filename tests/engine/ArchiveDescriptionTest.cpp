#include "engine/archives/ArchiveDescription.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/archives/Archive.h"
#include "engine/archives/ArchiveWriter.h"
#include "tests/engine/ArchiveTestSupport.h"

using namespace ArchiveTest;

// File-local names stay unique when this file is compiled in a batch with others.
namespace ArchiveDescriptionTestFile {

constexpr uint32_t kDescriptionId = 0xD0D0;

// An archive with one data entry and, when given, a description entry holding the list.
void WriteArchive(const std::string& path, const Bytes* list) {
  ArchiveWriter w;
  ASSERT_TRUE(w.Open(path.c_str()));
  ASSERT_TRUE(w.AddEntry(1, "data", 4));
  if (list) {
    ASSERT_TRUE(w.AddDescription(kDescriptionId, list->data(), static_cast<uint32_t>(list->size())));
  }
  ASSERT_TRUE(w.Finish());
}

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

Bytes FromWriter(TaggedValueWriter& w) { return Bytes(w.GetData(), w.GetData() + w.GetSize()); }

std::vector<uint32_t> ToVector(const EngineArray<uint32_t>& a) { return std::vector<uint32_t>(a.begin(), a.end()); }

class ArchiveDescriptionTest : public ::testing::Test {
 protected:
  BigFileDescription* Open(const Bytes* list) {
    WriteArchive(m_folder.File("d.forge"), list);
    EXPECT_TRUE(m_reader.Open(m_folder.File("d.forge").c_str())) << Archive::ErrorText(m_reader.GetError());
    return m_reader.GetDescription();
  }
  TempFolder m_folder;
  ArchiveReader m_reader;
};


TEST_F(ArchiveDescriptionTest, ValuesAndTextsFromTheDocumentedWords) {
  // version 1; key 2 type 0 value 7; key 1 type 1 length 1 "x"; end.
  Bytes list = Words({1, 2, 0, 7, 1, 1, 1});
  list.push_back('x');
  list.push_back(0);
  Bytes end = Words({0});
  list.insert(list.end(), end.begin(), end.end());
  BigFileDescription* d = Open(&list);
  EXPECT_TRUE(m_reader.HasDescription());
  EXPECT_TRUE(d->IsLoaded());  // the open loads it right after the index
  EXPECT_EQ(d->GetValue(2), 7u);
  EXPECT_STREQ(d->GetText(1), "x");
  EXPECT_EQ(d->GetValue(12), 0u);
  EXPECT_STREQ(d->GetText(3), "");
}

TEST_F(ArchiveDescriptionTest, EveryKeyLandsInItsSlotAndOthersAreIgnored) {
  TaggedValueWriter w;
  for (uint32_t key : {1u, 3u, 4u, 5u, 7u, 11u}) w.WriteText(key, ("text" + std::to_string(key)).c_str());
  for (uint32_t key : {2u, 10u, 12u, 13u, 14u, 15u}) w.WriteValue(key, key * 100);
  w.WriteValue(6, 666);    // accepted and ignored
  w.WriteValue(16, 1600);  // above 15: ignored
  w.WriteText(300, "ignored");
  w.WriteBlock(11, "\x05\x06", 2);  // a later record of another type replaces the slot's value
  Bytes list = FromWriter(w);
  BigFileDescription* d = Open(&list);
  for (uint32_t key : {1u, 3u, 4u, 5u, 7u}) EXPECT_EQ(d->GetText(key), "text" + std::to_string(key)) << key;
  for (uint32_t key : {2u, 10u, 12u, 13u, 14u, 15u}) EXPECT_EQ(d->GetValue(key), key * 100) << key;
  EXPECT_EQ(d->GetValue(6), 0u);
  EXPECT_EQ(d->GetValue(16), 0u);
  const TaggedValue* slot = d->GetSlot(11);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->type, TaggedValue::kBlock);
  EXPECT_EQ(slot->area.block.size, 2u);
  EXPECT_EQ(slot->area.block.data[1], 6);
}

TEST_F(ArchiveDescriptionTest, ListsTakeTheFollowingEntriesWhateverTheirKeys) {
  TaggedValueWriter w;
  w.WriteValue(8, 2);      // listA of two
  w.WriteValue(77, 5);     // element keys are not looked at
  w.WriteValue(2, 9);      // not a slot value: an element
  w.WriteValue(2, 3);      // after the list: key 2 again
  w.WriteValue(9, 1);      // listB of one
  w.WriteByte(0x55, 200);  // a byte element
  Bytes list = FromWriter(w);
  BigFileDescription* d = Open(&list);
  EngineArray<uint32_t> a, b;
  ASSERT_TRUE(d->GetListA(&a));
  ASSERT_TRUE(d->GetListB(&b));
  EXPECT_EQ(ToVector(a), (std::vector<uint32_t>{5, 9}));
  EXPECT_EQ(ToVector(b), (std::vector<uint32_t>{200}));
  EXPECT_EQ(d->GetValue(2), 3u);
}

TEST_F(ArchiveDescriptionTest, LongTextsAreCutAndTheListReadsOn) {
  TaggedValueWriter w;
  std::string longText(400, 'L');
  w.WriteText(4, longText.c_str());
  w.WriteValue(10, 12);
  Bytes list = FromWriter(w);
  BigFileDescription* d = Open(&list);
  EXPECT_EQ(std::string(d->GetText(4)), std::string(255, 'L'));
  EXPECT_EQ(d->GetValue(10), 12u);
}

// A list count beyond what the entry holds, a list cut short, an unknown type or a missing end
// marker leave the record at its defaults: never half-filled, never read past the entry.
TEST_F(ArchiveDescriptionTest, DamagedDescriptionsKeepTheDefaults) {
  struct Case {
    const char* name;
    Bytes list;
  };
  const Case cases[] = {
      {"huge list count", Words({1, 2, 0, 7, 8, 0, 0xFFFFFFFFu, 1, 0, 5, 0})},
      {"list cut by the end marker", Words({1, 2, 0, 7, 8, 0, 3, 1, 0, 5, 0})},
      {"unknown type", Words({1, 2, 0, 7, 3, 9, 1, 0})},
      {"no end marker", Words({1, 2, 0, 7})},
      {"text past the entry", Words({1, 2, 0, 7, 1, 1, 0x1000, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_reader.Close();
    BigFileDescription* d = Open(&c.list);
    EXPECT_TRUE(m_reader.IsValid());  // the archive itself stays usable
    EXPECT_EQ(d->GetValue(2), 0u);
    EngineArray<uint32_t> a;
    ASSERT_TRUE(d->GetListA(&a));
    EXPECT_EQ(a.Count(), 0u);
  }
}

TEST_F(ArchiveDescriptionTest, ArchiveWithoutDescriptionAnswersDefaults) {
  BigFileDescription* d = Open(nullptr);
  EXPECT_EQ(m_reader.GetHeader().descriptionId, 0u);
  EXPECT_FALSE(m_reader.HasDescription());
  for (uint32_t key = 0; key < 20; ++key) EXPECT_EQ(d->GetValue(key), 0u) << key;
  EXPECT_STREQ(d->GetText(1), "");

  // Keeping the previous text without a description entry gives both keys the new text.
  d->SetPrimaryText("fresh", true);
  EXPECT_STREQ(d->GetText(1), "fresh");
  EXPECT_STREQ(d->GetText(7), "fresh");
}

TEST_F(ArchiveDescriptionTest, SettersAndPrimaryText) {
  TaggedValueWriter w;
  w.WriteText(1, "original");
  w.WriteValue(2, 5);
  Bytes list = FromWriter(w);
  BigFileDescription* d = Open(&list);

  d->SetPrimaryText("renamed", true);
  EXPECT_STREQ(d->GetText(7), "original");
  EXPECT_STREQ(d->GetText(1), "renamed");
  d->SetPrimaryText("again", false);
  EXPECT_STREQ(d->GetText(7), "original");
  EXPECT_STREQ(d->GetText(1), "again");

  EXPECT_TRUE(d->SetValue(2, 77));
  EXPECT_EQ(d->GetValue(2), 77u);
  EXPECT_FALSE(d->SetValue(1, 1));     // a text slot
  EXPECT_FALSE(d->SetText(2, "x"));    // a value slot
  EXPECT_FALSE(d->SetValue(99, 1));    // no slot
  std::string longText(300, 's');
  EXPECT_TRUE(d->SetText(5, longText.c_str()));
  EXPECT_EQ(std::string(d->GetText(5)), std::string(255, 's'));

  // With reload before set, a setter first reads the entry again.
  d->SetReloadBeforeSet(true);
  EXPECT_TRUE(d->SetValue(12, 3));
  EXPECT_EQ(d->GetValue(2), 5u);
  EXPECT_EQ(d->GetValue(12), 3u);

  EngineArray<uint32_t> a, b, outA, outB;
  a.PushBack(1);
  a.PushBack(2);
  b.PushBack(3);
  ASSERT_TRUE(d->SetLists(a, b));
  ASSERT_TRUE(d->GetListA(&outA));
  ASSERT_TRUE(d->GetListB(&outB));
  EXPECT_EQ(ToVector(outA), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(ToVector(outB), (std::vector<uint32_t>{3}));
}

}  // namespace ArchiveDescriptionTestFile
