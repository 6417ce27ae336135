#include "engine/archives/TaggedValueList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace TaggedValueListTestFile {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Finished(TaggedValueWriter& w) { return Bytes(w.GetData(), w.GetData() + w.GetSize()); }

TaggedValue Value(uint32_t key, uint32_t v) {
  TaggedValue r;
  r.key = key;
  r.SetValue(v);
  return r;
}
TaggedValue Text(uint32_t key, const char* t) {
  TaggedValue r;
  r.key = key;
  r.SetText(t);
  return r;
}
TaggedValue Block(uint32_t key, const Bytes& data) {
  TaggedValue r;
  r.key = key;
  r.SetBlock(data.data(), static_cast<uint32_t>(data.size()));
  return r;
}
TaggedValue Byte(uint32_t key, uint8_t v) {
  TaggedValue r;
  r.key = key;
  r.SetByte(v);
  return r;
}

// Reads a whole list; false when it is malformed.
bool ReadList(const Bytes& bytes, std::vector<TaggedValue>* out) {
  TaggedValueReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TaggedValue r;
  while (reader.NextKey() != 0) {
    if (!reader.ReadValue(&r)) return false;
    if (out) out->push_back(r);
  }
  return reader.GetState() == TaggedValueReader::kEnd;
}

TaggedValueArray Array(std::initializer_list<TaggedValue> records) {
  TaggedValueArray a;
  for (const TaggedValue& r : records) a.PushBack(r);
  return a;
}


TEST(TaggedValueListTest, WriterProducesTheDocumentedBytes) {
  TaggedValueWriter empty;
  EXPECT_EQ(Finished(empty), Words({1, 0}));

  TaggedValueWriter w;
  ASSERT_TRUE(w.WriteText(9, "abc"));
  ASSERT_TRUE(w.WriteValue(2, 0xDEADBEEF));
  ASSERT_TRUE(w.WriteBlock(3, "\x01\x02", 2));
  ASSERT_TRUE(w.WriteByte(4, 0x7F));
  EXPECT_FALSE(w.WriteValue(0, 1));  // 0 is the end marker
  Bytes expected = Words({1, 9, 1, 3});
  Append(expected, {'a', 'b', 'c', 0});
  Append(expected, Words({2, 0, 0xDEADBEEF, 3, 2, 2}));
  Append(expected, {1, 2});
  Append(expected, Words({4, 3}));
  expected.push_back(0x7F);
  Append(expected, Words({0}));
  EXPECT_EQ(Finished(w), expected);
  // The end marker is appended once; nothing is written after it.
  EXPECT_EQ(w.GetSize(), expected.size());
  EXPECT_FALSE(w.WriteValue(5, 5));
  EXPECT_EQ(w.GetSize(), expected.size());
}

TEST(TaggedValueListTest, RecordsRoundTripThroughWriteAll) {
  TaggedValue unset;
  unset.key = 99;  // not set: skipped
  TaggedValueArray records = Array({Value(1, 7), Text(2, "x"), Block(3, {9, 8, 7}), Byte(4, 200), unset});
  TaggedValueWriter w;
  ASSERT_TRUE(w.WriteAll(records));
  std::vector<TaggedValue> back;
  ASSERT_TRUE(ReadList(Finished(w), &back));
  ASSERT_EQ(back.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(TaggedValue::Equals(back[i], records[i])) << i;
}

TEST(TaggedValueListTest, ReaderCutsLongTextsButSkipsThemWhole) {
  std::string longText(300, 'q');
  TaggedValueWriter w;
  ASSERT_TRUE(w.WriteText(1, longText.c_str()));
  ASSERT_TRUE(w.WriteValue(2, 5));
  std::vector<TaggedValue> back;
  ASSERT_TRUE(ReadList(Finished(w), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::string(back[0].GetText()), std::string(255, 'q'));
  EXPECT_EQ(back[1].key, 2u);
  EXPECT_EQ(back[1].area.value, 5u);
}

TEST(TaggedValueListTest, ReaderStatesAtTheEnd) {
  Bytes list = Words({1, 0});
  TaggedValueReader reader(list.data(), static_cast<uint32_t>(list.size()));
  EXPECT_EQ(reader.NextKey(), 0u);
  EXPECT_EQ(reader.GetState(), TaggedValueReader::kEnd);
  TaggedValue r;
  EXPECT_FALSE(reader.ReadValue(&r));
  EXPECT_EQ(reader.NextKey(), 0u);
}

// Lists from files: every length, count and type is checked against the buffer.
TEST(TaggedValueListTest, MalformedListsStopTheReader) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes textNoNul = Words({1, 5, 1, 3});
  Append(textNoNul, {'a', 'b', 'c', 'd'});
  Append(textNoNul, Words({0}));
  Bytes textInnerNul = Words({1, 5, 1, 3});
  Append(textInnerNul, {'a', 0, 'c', 0});
  Append(textInnerNul, Words({0}));
  Bytes byteAtEnd = Words({1, 5, 3});
  const Case cases[] = {
      {"no version", {1, 0}},
      {"missing end marker", Words({1, 5, 0, 7})},
      {"key cut", Bytes{1, 0, 0, 0, 5, 0}},
      {"value cut", Words({1, 5, 0})},
      {"text length past the end", Words({1, 5, 1, 0xFFFFFFFFu, 0})},
      {"text length one short", Words({1, 5, 1, 4, 0x00636261})},
      {"text without its NUL", textNoNul},
      {"text with a NUL inside", textInnerNul},
      {"block size past the end", Words({1, 5, 2, 0x7FFFFFFFu, 0})},
      {"byte missing", byteAtEnd},
      {"unknown type", Words({1, 5, 4, 0, 0})},
      {"type all ones", Words({1, 5, 0xFFFFFFFFu, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaggedValueReader reader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    TaggedValue r;
    uint32_t steps = 0;
    while (reader.NextKey() != 0 && reader.ReadValue(&r)) ASSERT_LT(++steps, 10u);
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(reader.NextKey(), 0u);
    EXPECT_FALSE(reader.ReadValue(&r));
    EXPECT_LE(reader.GetConsumed(), c.bytes.size());
  }
}

TEST(TaggedValueListTest, RecordsCopyChangeTypeAndCompare) {
  TaggedValue block = Block(3, {1, 2, 3, 4, 5});
  TaggedValue copy = block;
  ASSERT_NE(copy.area.block.data, block.area.block.data);  // a copy owns its own block
  EXPECT_TRUE(TaggedValue::Equals(copy, block));
  copy.area.block.data[0] = 9;
  EXPECT_FALSE(TaggedValue::Equals(copy, block));
  EXPECT_EQ(block.GetFirstWord(), 0x04030201u);
  copy.SetValue(4);  // frees the block
  EXPECT_EQ(copy.type, TaggedValue::kValue);
  EXPECT_EQ(copy.area.value, 4u);

  TaggedValue moved = std::move(block);
  EXPECT_EQ(block.type, TaggedValue::kNotSet);
  EXPECT_EQ(moved.area.block.size, 5u);

  struct Pair {
    TaggedValue a, b;
    bool equal;
  };
  const Pair pairs[] = {
      {Value(1, 5), Value(1, 5), true},     {Value(1, 5), Value(1, 6), false},
      {Value(1, 5), Value(2, 5), false},    {Value(1, 0), Byte(1, 0), false},  // same key, other type
      {Text(1, "ab"), Text(1, "ab"), true}, {Text(1, "ab"), Text(1, "abc"), false},
      {Block(1, {1}), Block(1, {1, 0}), false}, {Block(1, {}), Block(1, {}), true},
      {Byte(1, 3), Byte(1, 3), true},       {TaggedValue(1, TaggedValue::kNotSet), TaggedValue(1, TaggedValue::kNotSet), false},
  };
  for (const Pair& p : pairs) EXPECT_EQ(TaggedValue::Equals(p.a, p.b), p.equal);
}

TEST(TaggedValueListTest, DiffListsChangesInKeyOrder) {
  TaggedValueArray base = Array({Value(5, 1), Value(1, 1), Value(3, 1)});
  TaggedValueArray edited = Array({Value(4, 1), Value(3, 2), Value(1, 1)});
  EngineArray<TaggedValueDifference> diff;
  ASSERT_TRUE(TaggedValueList::Diff(&base, &edited, &diff));
  ASSERT_EQ(diff.Count(), 3u);
  // edited sorted: 1, 3, 4
  EXPECT_EQ(diff[0].key, 3u);
  EXPECT_EQ(diff[0].change, TaggedValueDifference::kChanged);
  EXPECT_EQ(diff[0].index, 1u);
  EXPECT_EQ(diff[1].key, 4u);
  EXPECT_EQ(diff[1].change, TaggedValueDifference::kAdded);
  EXPECT_EQ(diff[1].index, 2u);
  EXPECT_EQ(diff[2].key, 5u);
  EXPECT_EQ(diff[2].change, TaggedValueDifference::kRemoved);
  EXPECT_EQ(diff[2].index, 0xFFFFFFFFu);
}


class ScriptedResolver : public TaggedValueConflictResolver {
 public:
  explicit ScriptedResolver(uint32_t answer) : m_answer(answer) {}
  uint32_t Resolve(const TaggedValue* local, const TaggedValue* base, const TaggedValue* remote,
                   const TaggedValueDifference& l, const TaggedValueDifference& r) override {
    ++calls;
    hadLocal = local != nullptr;
    hadBase = base != nullptr;
    hadRemote = remote != nullptr;
    localChange = l.change;
    remoteChange = r.change;
    return m_answer;
  }
  int calls = 0;
  bool hadLocal = false, hadBase = false, hadRemote = false;
  uint32_t localChange = 0, remoteChange = 0;

 private:
  uint32_t m_answer;
};

uint32_t ValueOf(const TaggedValueArray& list, uint32_t key) {
  for (const TaggedValue& r : list)
    if (r.key == key) return r.area.value;
  return 0xFFFFFFFFu;  // absent
}


TEST(TaggedValueListTest, MergeAppliesOneSidedChangesWithoutAsking) {
  TaggedValueArray base = Array({Value(1, 1), Value(2, 2), Value(3, 3)});
  TaggedValueArray local = Array({Value(1, 10), Value(2, 2), Value(3, 3), Value(7, 7)});
  TaggedValueArray remote = Array({Value(1, 1), Value(2, 20)});  // 3 removed
  TaggedValueArray out;
  ScriptedResolver resolver(2);
  EXPECT_EQ(TaggedValueList::Merge(&base, &local, &remote, &out, &resolver), 0u);
  EXPECT_EQ(resolver.calls, 0);
  EXPECT_EQ(out.Count(), 3u);
  EXPECT_EQ(ValueOf(out, 1), 10u);
  EXPECT_EQ(ValueOf(out, 2), 20u);
  EXPECT_EQ(ValueOf(out, 3), 0xFFFFFFFFu);
  EXPECT_EQ(ValueOf(out, 7), 7u);
}

TEST(TaggedValueListTest, MergeAgreementsApplyOnceAndConflictsAskTheResolver) {
  struct Case {
    const char* name;
    TaggedValueArray local, remote;
    uint32_t answer;
    uint32_t result;
    int calls;
    uint32_t key5;  // value of key 5 in the output (all ones: absent)
  };
  Case cases[] = {
      {"both removed", Array({}), Array({}), 2, 0, 0, 0xFFFFFFFFu},
      {"both changed alike", Array({Value(5, 9)}), Array({Value(5, 9)}), 2, 0, 0, 9},
      {"changed differently, local", Array({Value(5, 8)}), Array({Value(5, 9)}), 0, 0, 1, 8},
      {"changed differently, remote", Array({Value(5, 8)}), Array({Value(5, 9)}), 1, 0, 1, 9},
      {"changed and removed, remote", Array({Value(5, 8)}), Array({}), 3, 0, 1, 0xFFFFFFFFu},
      {"aborted", Array({Value(5, 8)}), Array({Value(5, 9)}), 2, 1, 1, 5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaggedValueArray base = Array({Value(5, 5)});
    TaggedValueArray out;
    ScriptedResolver resolver(c.answer);
    EXPECT_EQ(TaggedValueList::Merge(&base, &c.local, &c.remote, &out, &resolver), c.result);
    EXPECT_EQ(resolver.calls, c.calls);
    if (c.result == 0) {
      EXPECT_EQ(ValueOf(out, 5), c.key5);
    }
  }

  // Both added different records: no base record is passed.
  TaggedValueArray base, out;
  TaggedValueArray local = Array({Value(6, 1)}), remote = Array({Text(6, "x")});
  ScriptedResolver resolver(1);
  EXPECT_EQ(TaggedValueList::Merge(&base, &local, &remote, &out, &resolver), 0u);
  EXPECT_TRUE(resolver.hadLocal && resolver.hadRemote);
  EXPECT_FALSE(resolver.hadBase);
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_STREQ(out[0].GetText(), "x");

  // A removal reaches the resolver as a missing record.
  TaggedValueArray base2 = Array({Value(5, 5)}), local2 = Array({}), remote2 = Array({Value(5, 6)}), out2;
  ScriptedResolver resolver2(0);
  EXPECT_EQ(TaggedValueList::Merge(&base2, &local2, &remote2, &out2, &resolver2), 0u);
  EXPECT_FALSE(resolver2.hadLocal);
  EXPECT_TRUE(resolver2.hadBase && resolver2.hadRemote);
  EXPECT_EQ(resolver2.localChange, TaggedValueDifference::kRemoved);
  EXPECT_EQ(out2.Count(), 0u);
}

// Seeded mutations of a valid list never make the reader read outside its buffer (run under
// AddressSanitizer); every outcome is either a clean end or the error state.
TEST(TaggedValueListTest, SeededMutationsNeverReadOutsideTheBuffer) {
  TaggedValueWriter w;
  w.WriteText(1, "archive");
  w.WriteValue(8, 3);
  w.WriteValue(100, 5);
  w.WriteByte(101, 9);
  w.WriteBlock(102, "blockdata", 9);
  w.WriteText(7, std::string(270, 'z').c_str());
  w.WriteValue(2, 42);
  const Bytes original = Finished(w);

  std::mt19937 random(20240611u);
  const uint32_t interesting[] = {0, 1, 2, 3, 4, 255, 256, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = original;
    int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations; ++m) {
      switch (random() % 4) {
        case 0:
          bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1: {
          if (bytes.size() < 4) break;
          size_t at = (random() % (bytes.size() / 4)) * 4;
          uint32_t v = interesting[random() % (sizeof interesting / sizeof interesting[0])];
          std::memcpy(&bytes[at], &v, 4);
          break;
        }
        case 2:
          bytes.resize(random() % (bytes.size() + 1));
          break;
        default:
          bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
          break;
      }
      if (bytes.empty()) break;
    }
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> exact(bytes);
    exact.shrink_to_fit();
    TaggedValueReader reader(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()));
    TaggedValue r;
    uint32_t steps = 0;
    while (reader.NextKey() != 0 && reader.ReadValue(&r)) ASSERT_LT(++steps, exact.size());
    EXPECT_TRUE(reader.GetState() == TaggedValueReader::kEnd || reader.HasError());
    EXPECT_LE(reader.GetConsumed(), exact.size());
  }
}

}  // namespace TaggedValueListTestFile
