#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/archives/Archive.h"
#include "engine/archives/ArchiveWriter.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/ArchiveTestSupport.h"

using namespace ArchiveTest;

namespace ArchiveTestFile {

struct EntryBytes {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ~EntryBytes() { Tolm::FreeAndClear(data); }
  std::string Text() const { return data ? std::string(reinterpret_cast<const char*>(data), size) : "<null>"; }
};

std::string ReadAll(ArchiveReader& reader, uint32_t index) {
  EntryBytes e;
  e.data = reader.ReadEntry(index, &e.size);
  return e.Text();
}

// Two tables of capacity 1000: three entries in the first, three in the second.
void WriteTwoTables(const std::string& path, const ArchiveWriter::Options& options = {}) {
  ArchiveWriter w;
  ASSERT_TRUE(w.Open(path.c_str(), options));
  const char* texts[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (uint32_t i = 0; i < 6; ++i) {
    if (i == 3) w.StartNewTable();
    uint32_t id = (i < 3 ? 0x100 : 0x200) + i % 3 + 1;
    ASSERT_TRUE(w.AddEntry(id, texts[i], static_cast<uint32_t>(std::strlen(texts[i]))));
  }
  ASSERT_TRUE(w.Finish());
}

}  // namespace ArchiveTestFile
using namespace ArchiveTestFile;  // names above stay visible to the rest of this file

TEST(ArchiveTest, WrittenArchiveReadsBackByIndexAndById) {
  TempFolder folder;
  std::string path = folder.File("Data0.forge");
  ArchiveWriter::Options options;
  options.dataHeaderValues[0] = 11;
  options.dataHeaderValues[1] = 22;
  options.dataHeaderValues[3] = 44;
  WriteTwoTables(path, options);

  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str())) << Archive::ErrorText(reader.GetError());
  EXPECT_TRUE(reader.IsValid());
  EXPECT_STREQ(reader.GetHeader().engineName, "vortagen");
  EXPECT_EQ(reader.GetHeader().version, 26u);
  BigFileIndex* index = reader.GetIndex();
  EXPECT_EQ(index->GetFirstValue(), 11u);
  EXPECT_EQ(index->GetSecondValue(), 22u);
  EXPECT_EQ(index->GetFourthValue(), 44u);
  ASSERT_EQ(index->GetTableCount(), 2u);
  EXPECT_EQ(index->GetSlotCount(), 2000u);
  EXPECT_EQ(index->GetTable(1).m_FirstIndex, 1000u);

  // Record 3 of table 2 lands at global index 1002 and is found by its id.
  EXPECT_EQ(index->FindEntryIndex(0x203), 1002u);
  EXPECT_EQ(reader.GetEntryId(1002), 0x203u);
  EXPECT_EQ(ReadAll(reader, 1002), "zeta");
  EXPECT_EQ(ReadAll(reader, 0), "alpha");
  EXPECT_EQ(ReadAll(reader, 1000), "delta");

  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_TRUE(index->GetEntryLocation(0x102, &offset, &size));
  EXPECT_EQ(offset, reader.GetEntryOffset(1));
  EXPECT_EQ(size, 4u);
  EXPECT_FALSE(index->GetEntryLocation(0x999, &offset, &size));
  EXPECT_EQ(offset, Archive::kNoPosition);
  EXPECT_EQ(size, 0u);

  // A slot inside the index range that no table fills reads as no entry.
  EXPECT_EQ(reader.GetEntryOffset(500), Archive::kNoPosition);
  EntryBytes none;
  none.data = reader.ReadEntry(500, &none.size);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(reader.ReadEntry(0xFFFFFFFFu, &none.size), nullptr);

  // Tables by index: the first whose last index is not below it.
  EXPECT_EQ(index->FindTableForIndex(999), &index->GetTable(0));
  EXPECT_EQ(index->FindTableForIndex(1002), &index->GetTable(1));
  EXPECT_EQ(index->FindTableForIndex(2000), nullptr);
}

// The writer stores each table's capacity end as its last index; an archive whose tables carry
// their last filled index instead (a partly filled table ends early) reads the same.
TEST(ArchiveTest, TableLastIndexIsTheCapacityEndAndEitherFormReads) {
  TempFolder folder;
  const std::string path = folder.File("Tables.forge");
  WriteTwoTables(path);
  const Bytes written = ReadBytes(path);
  const Layout layout(written);
  ASSERT_EQ(layout.descriptors.size(), 2u);
  EXPECT_EQ(GetU32(written, layout.descriptors[0] + 28), 999u);
  EXPECT_EQ(GetU32(written, layout.descriptors[1] + 28), 1999u);

  struct Case {
    const char* form;
    uint32_t lastIndex[2];
  } cases[] = {{"capacity end", {999, 1999}}, {"last filled index", {2, 1002}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Bytes bytes = written;
    for (uint32_t t = 0; t < 2; ++t) PutU32(bytes, layout.descriptors[t] + 28, c.lastIndex[t]);
    const std::string copy = folder.File("Copy.forge");
    WriteBytes(copy, bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(copy.c_str())) << Archive::ErrorText(reader.GetError());
    BigFileIndex* index = reader.GetIndex();
    const struct {
      uint32_t id, index, table;
      const char* text;
    } entries[] = {{0x101, 0, 0, "alpha"}, {0x103, 2, 0, "gamma"}, {0x201, 1000, 1, "delta"}, {0x203, 1002, 1, "zeta"}};
    for (const auto& e : entries) {
      EXPECT_EQ(index->FindEntryIndex(e.id), e.index);
      EXPECT_EQ(ReadAll(reader, e.index), e.text);
      EXPECT_EQ(index->FindTableForIndex(e.index), &index->GetTable(e.table));
    }
    EXPECT_EQ(index->GetTable(0).m_LastIndex, c.lastIndex[0]);
  }
}

TEST(ArchiveTest, VersionsSelectHeaderFlagAndEntrySizes) {
  struct Case {
    uint32_t version;
    uint32_t headerSize;
    uint8_t flag;
    bool sizesTaken;
  };
  const Case cases[] = {{23, 25, 0, false}, {24, 26, 1, false}, {25, 26, 1, true}, {26, 26, 1, true}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::string name = std::to_string(c.version);  // appended: GCC 12 misreads "v" + text as overlapping
    name.insert(0, 1, 'v');
    name += ".forge";
    std::string path = folder.File(name.c_str());
    ArchiveWriter w;
    ArchiveWriter::Options options;
    options.version = c.version;
    options.headerFlag = 1;
    ASSERT_TRUE(w.Open(path.c_str(), options));
    // The prefix's first byte sits right after the header: a version-23 reader must not take it
    // for the flag byte.
    uint8_t prefix[Archive::kEntryPrefixSize];
    std::memset(prefix, 0xAB, sizeof prefix);
    ASSERT_TRUE(w.AddEntry(5, "data", 4, nullptr, prefix));
    ASSERT_TRUE(w.Finish());

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetHeader().version, c.version);
    EXPECT_EQ(reader.GetHeader().GetSize(), c.headerSize);
    EXPECT_EQ(reader.GetHeader().headerFlag, c.flag);
    EXPECT_EQ(reader.GetEntryOffset(0), c.headerSize);
    EXPECT_EQ(reader.GetEntrySize(0), c.sizesTaken ? 4u : 0u);
    EXPECT_EQ(ReadAll(reader, 0), c.sizesTaken ? "data" : "<null>");
    EXPECT_TRUE(reader.HasEntry(5));
  }
}

TEST(ArchiveTest, IdZeroDuplicatesAndSlotsWithoutData) {
  TempFolder folder;
  std::string path = folder.File("ids.forge");
  ArchiveWriter w;
  ASSERT_TRUE(w.Open(path.c_str()));
  ASSERT_TRUE(w.AddEntry(0, "anonymous", 9));  // 0
  ASSERT_TRUE(w.AddEntry(7, "first", 5));      // 1
  ASSERT_TRUE(w.AddEntry(7, "second", 6));     // 2: read last, wins
  ASSERT_TRUE(w.AddEmptySlot(8));              // 3: offset all ones
  ASSERT_TRUE(w.AddEntry(9, nullptr, 0));      // 4: size 0
  ASSERT_TRUE(w.Finish());

  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  EXPECT_EQ(ReadAll(reader, 0), "anonymous");
  EXPECT_EQ(reader.GetIndex()->FindEntryIndex(0), Archive::kNoIndex);
  EXPECT_FALSE(reader.HasEntry(0));
  EXPECT_EQ(reader.GetIndex()->FindEntryIndex(7), 2u);
  EXPECT_EQ(ReadAll(reader, 2), "second");

  char buffer[8];
  EntryBytes empty;
  EXPECT_EQ(reader.GetIndex()->FindEntryIndex(8), 3u);
  empty.data = reader.ReadEntry(3, &empty.size);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(reader.ReadEntryRange(0, 3, sizeof buffer, buffer), 0u);
  empty.data = reader.ReadEntry(4, &empty.size);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(reader.ReadEntryRange(0, 4, sizeof buffer, buffer), 0u);
}

TEST(ArchiveTest, RangeReadsStopAtTheEntrysEnd) {
  TempFolder folder;
  std::string path = folder.File("range.forge");
  ArchiveWriter w;
  ASSERT_TRUE(w.Open(path.c_str()));
  ASSERT_TRUE(w.AddEntry(1, "0123456789", 10));
  ASSERT_TRUE(w.AddEntry(2, "after", 5));
  ASSERT_TRUE(w.Finish());
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));

  struct Case {
    uint32_t offset, count;
    const char* expected;
  };
  const Case cases[] = {{0, 4, "0123"}, {3, 3, "345"}, {8, 10, "89"}, {0, 100, "0123456789"},
                        {9, 1, "9"},    {10, 1, ""},   {20, 1, ""},   {2, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t n = reader.ReadEntryRange(c.offset, 0, c.count, buffer);
    EXPECT_EQ(std::string(buffer, n), c.expected);
    EXPECT_EQ(buffer[n], '#');  // nothing written past what was returned
  }
}

// Every damaged or hostile archive fails to open cleanly: the handle is closed, the reader is
// invalid, and nothing of the index is left to read from.
TEST(ArchiveTest, MalformedArchivesFailCleanly) {
  TempFolder folder;
  std::string good = folder.File("good.forge");
  ArchiveWriter::Options options;
  options.entriesPerTable = 4;
  {
    ArchiveWriter w;
    ASSERT_TRUE(w.Open(good.c_str(), options));
    for (uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(w.AddEntry(i + 1, "xyz", 3));
    ASSERT_TRUE(w.Finish());
  }
  const Bytes original = ReadBytes(good);
  const Layout layout(original);
  ASSERT_EQ(layout.tableCount, 2u);
  const uint64_t size = original.size();
  using E = Archive::Error;

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    E expected;
  };
  const uint64_t dh = layout.dataHeader, d0 = layout.descriptors[0], d1 = layout.descriptors[1];
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, E::ShortRead},
      {"header cut", [](Bytes& b) { b.resize(20); }, E::ShortRead},
      {"flag byte missing", [](Bytes& b) { b.resize(25); }, E::ShortRead},
      {"data header past the end", [&](Bytes& b) { PutU64(b, 13, size); }, E::BadPosition},
      {"data header position wraps", [](Bytes& b) { PutU64(b, 13, ~uint64_t{0} - 8); }, E::BadPosition},
      {"file ends in the data header", [&](Bytes& b) { b.resize(dh + 30); }, E::BadPosition},
      {"slot count overflows", [&](Bytes& b) { PutU32(b, dh + 24, 0x80000000u); PutU32(b, dh + 28, 2); },
       E::SlotCountOverflow},
      {"table count beyond the file", [&](Bytes& b) { PutU32(b, dh + 24, 1); PutU32(b, dh + 28, 16000); },
       E::TooManyTables},
      {"table count beyond the array", [&](Bytes& b) { PutU32(b, dh + 24, 1); PutU32(b, dh + 28, 100000); },
       E::TooManyTables},
      {"first descriptor past the end", [&](Bytes& b) { PutU64(b, dh + 32, size - 10); }, E::BadPosition},
      {"chain ends early", [&](Bytes& b) { PutU64(b, d0 + 16, Archive::kNoPosition); }, E::ChainEndsEarly},
      {"next descriptor past the end", [&](Bytes& b) { PutU64(b, d0 + 16, size); }, E::BadPosition},
      {"records past the end", [&](Bytes& b) { PutU64(b, d1 + 8, size - 8); }, E::TableOutsideFile},
      {"record count past the end", [&](Bytes& b) { PutU32(b, d0, 0x10000000u); }, E::TableOutsideFile},
      {"chain loops on itself", [&](Bytes& b) { PutU32(b, dh + 24, 1000); PutU32(b, dh + 28, 5000);
                                                PutU64(b, d0 + 16, d0); b.resize(5000 * 48 + b.size()); },
       E::TableOutsideFile},
      {"records past the index range", [&](Bytes& b) { PutU32(b, d1 + 24, 7); }, E::IndexOutOfRange},
      {"first index wraps", [&](Bytes& b) { PutU32(b, d1 + 24, 0xFFFFFFFEu); }, E::IndexOutOfRange},
      {"entry size past the end", [&](Bytes& b) { PutU32(b, layout.Record(b, 1, 1) + 12, 0xFFFFFFF0u); },
       E::EntryOutsideFile},
      {"entry offset past the end", [&](Bytes& b) { PutU64(b, layout.Record(b, 0, 2), size - 100); },
       E::EntryOutsideFile},
      {"file ends inside the index", [&](Bytes& b) { b.resize(size - 8); }, E::TableOutsideFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = original;
    c.damage(bytes);
    std::string path = folder.File("bad.forge");
    WriteBytes(path, bytes);
    ArchiveReader reader;
    EXPECT_FALSE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetError(), c.expected) << Archive::ErrorText(reader.GetError());
    EXPECT_FALSE(reader.IsValid());
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.GetHandle()->IsOpen());
    EXPECT_EQ(reader.GetIndex(), nullptr);
    EXPECT_FALSE(reader.HasEntry(1));
    uint32_t n = 99;
    EXPECT_EQ(reader.ReadEntry(0, &n), nullptr);
    EXPECT_EQ(n, 0u);
  }
}

TEST(ArchiveTest, MissingFilesAndFoldersDoNotOpen) {
  TempFolder folder;
  ArchiveReader reader;
  EXPECT_FALSE(reader.Open(folder.File("absent.forge").c_str()));
  EXPECT_EQ(reader.GetError(), Archive::Error::OpenFailed);
  EXPECT_FALSE(reader.Open(folder.Path().c_str()));
  EXPECT_EQ(reader.GetError(), Archive::Error::OpenFailed);
  EXPECT_FALSE(reader.Open(nullptr));
  EXPECT_FALSE(reader.OpenFile(nullptr, false));
}

// A read that comes up short after the open closes that archive alone.
TEST(ArchiveTest, ShortEntryReadClosesOnlyItsArchive) {
  TempFolder folder;
  std::string first = folder.File("first.forge"), second = folder.File("second.forge");
  WriteTwoTables(first);
  WriteTwoTables(second);
  ArchiveReader a, b;
  ASSERT_TRUE(a.Open(first.c_str()));
  ASSERT_TRUE(b.Open(second.c_str()));

  // Cut the first archive under its open reader, inside entry 1's data.
  ASSERT_EQ(::truncate(first.c_str(), static_cast<off_t>(a.GetEntryOffset(1) + Archive::kEntryPrefixSize + 2)), 0);
  EXPECT_EQ(ReadAll(a, 1), "<null>");
  EXPECT_FALSE(a.GetHandle()->IsOpen());
  EXPECT_EQ(ReadAll(a, 0), "<null>");  // closed: later reads fail too
  char buffer[8];
  EXPECT_EQ(a.ReadEntryRange(0, 0, sizeof buffer, buffer), 0u);

  EXPECT_EQ(ReadAll(b, 1002), "zeta");
  // A new open of the damaged file is refused; the other reader is untouched.
  EXPECT_FALSE(a.Open(first.c_str()));
  EXPECT_EQ(ReadAll(b, 0), "alpha");
}

TEST(ArchiveTest, ReopenReplacesTheIndex) {
  TempFolder folder;
  std::string first = folder.File("a.forge"), second = folder.File("b.forge");
  WriteTwoTables(first);
  {
    ArchiveWriter w;
    ASSERT_TRUE(w.Open(second.c_str()));
    ASSERT_TRUE(w.AddEntry(0x777, "other", 5));
    ASSERT_TRUE(w.Finish());
  }
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(first.c_str()));
  ASSERT_TRUE(reader.Open(second.c_str()));
  EXPECT_FALSE(reader.HasEntry(0x203));
  EXPECT_TRUE(reader.HasEntry(0x777));
  reader.Close();
  EXPECT_FALSE(reader.IsValid());
  EXPECT_FALSE(reader.HasEntry(0x777));
}

TEST(ArchiveTest, OverlappingTablesLetTheLaterTableWin) {
  TempFolder folder;
  std::string path = folder.File("overlap.forge");
  ArchiveWriter::Options options;
  options.entriesPerTable = 4;
  {
    ArchiveWriter w;
    ASSERT_TRUE(w.Open(path.c_str(), options));
    ASSERT_TRUE(w.AddEntry(1, "one", 3));
    ASSERT_TRUE(w.AddEntry(2, "two", 3));
    w.StartNewTable();
    ASSERT_TRUE(w.AddEntry(3, "three", 5));
    ASSERT_TRUE(w.Finish());
  }
  Bytes bytes = ReadBytes(path);
  Layout layout(bytes);
  PutU32(bytes, layout.descriptors[1] + 24, 1);  // the second table now starts at index 1
  WriteBytes(path, bytes);
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  EXPECT_EQ(ReadAll(reader, 0), "one");
  EXPECT_EQ(ReadAll(reader, 1), "three");
  EXPECT_EQ(reader.GetIndex()->FindEntryIndex(3), 1u);
}

TEST(ArchiveTest, HeaderAndDescriptorRecords) {
  BigFileHeader header;
  header.InitForWriting(1);
  EXPECT_STREQ(header.engineName, "vortagen");
  EXPECT_EQ(header.version, 26u);
  EXPECT_EQ(header.headerFlag, 1);
  header.InitForWriting(2);
  EXPECT_EQ(header.headerFlag, 0);

  // Descriptors go to disk in file order and compare by counts and index bounds only.
  BigFileFatDescription d;
  d.m_MaxFile = 3;
  d.m_MaxDir = 4;
  d.m_PosFat = 100;
  d.tableWord1 = 0x1111111122222222ull;
  d.tableWord2 = 0x3333333344444444ull;
  d.m_NextPosFat = 0x0102030405060708ull;
  d.m_FirstIndex = 1000;
  d.m_LastIndex = 1999;
  uint8_t bytes[48];
  d.Encode(bytes);
  Bytes b(bytes, bytes + 48);
  EXPECT_EQ(GetU32(b, 0), 3u);
  EXPECT_EQ(GetU64(b, 8), 100u);
  EXPECT_EQ(GetU64(b, 16), 0x0102030405060708ull);
  EXPECT_EQ(GetU32(b, 24), 1000u);
  EXPECT_EQ(GetU32(b, 28), 1999u);
  EXPECT_EQ(GetU64(b, 32), 0x1111111122222222ull);
  BigFileFatDescription other = d;
  other.m_PosFat = 5;
  other.m_NextPosFat = 6;
  EXPECT_TRUE(other == d);
  other.m_MaxDir = 5;
  EXPECT_TRUE(other != d);

  TempFolder folder;
  std::string path = folder.File("rewrite.bin");
  ArchiveFileHandle handle;
  ASSERT_TRUE(handle.OpenForWriting(path.c_str()));
  ASSERT_TRUE(handle.WriteAt(0, Bytes(200, 0).data(), 200));
  ASSERT_TRUE(d.Rewrite(&handle));
  ASSERT_TRUE(handle.Seek(52));
  BigFileFatDescription back;
  ASSERT_TRUE(back.Read(&handle));
  EXPECT_EQ(back.m_PosFat, 100u);
  EXPECT_EQ(back.tableWord2, d.tableWord2);
  EXPECT_EQ(back.m_NextPosFat, d.m_NextPosFat);
  // The position is checked: a short read is a failure.
  ASSERT_TRUE(handle.Seek(190));
  EXPECT_FALSE(back.Read(&handle));
}

TEST(ArchiveTest, WriterPublishesOnlyFinishedArchives) {
  TempFolder folder;
  std::string path = folder.File("w.forge");
  {
    ArchiveWriter w;
    ASSERT_TRUE(w.Open(path.c_str()));
    ASSERT_TRUE(w.AddEntry(1, "x", 1));
    EXPECT_TRUE(std::filesystem::exists(path + ".part"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  ArchiveWriter w;
  ArchiveWriter::Options bad;
  bad.version = 22;
  EXPECT_FALSE(w.Open(path.c_str(), bad));
  bad.version = 27;
  EXPECT_FALSE(w.Open(path.c_str(), bad));
  bad.version = 26;
  bad.entriesPerTable = 0;
  EXPECT_FALSE(w.Open(path.c_str(), bad));
  EXPECT_FALSE(w.AddEntry(1, "x", 1));
  EXPECT_FALSE(w.Finish());

  // An archive without entries has no tables and opens.
  ASSERT_TRUE(w.Open(path.c_str()));
  ASSERT_TRUE(w.Finish());
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  EXPECT_EQ(reader.GetIndex()->GetTableCount(), 0u);
  EXPECT_FALSE(reader.HasEntry(1));
}

// The index range may be far larger than the file; only the records the file holds take memory.
TEST(ArchiveTest, HugeIndexRangeTakesOnlyTheFilesRecords) {
  TempFolder folder;
  std::string path = folder.File("huge.forge");
  {
    ArchiveWriter w;
    ASSERT_TRUE(w.Open(path.c_str()));
    ASSERT_TRUE(w.AddEntry(1, "one", 3));
    ASSERT_TRUE(w.AddEntry(2, "two", 3));
    ASSERT_TRUE(w.Finish());
  }
  Bytes bytes = ReadBytes(path);
  Layout layout(bytes);
  PutU32(bytes, layout.dataHeader + 24, 0xFFFFFFFFu);  // one table of 2^32 - 1 slots
  PutU32(bytes, layout.descriptors[0] + 24, 0xFFFFFFFDu);  // its records at the very top
  WriteBytes(path, bytes);
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str())) << Archive::ErrorText(reader.GetError());
  EXPECT_EQ(reader.GetIndex()->GetSlotCount(), 0xFFFFFFFFu);
  EXPECT_EQ(reader.GetIndex()->GetRecordCount(), 2u);
  EXPECT_EQ(reader.GetIndex()->FindEntryIndex(2), 0xFFFFFFFEu);
  EXPECT_EQ(ReadAll(reader, 0xFFFFFFFEu), "two");
  EXPECT_EQ(ReadAll(reader, 0), "<null>");
}
