#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/data/access/BigFileNamedRecord.h"
#include "engine/data/access/DiskFileStream.h"
#include "engine/data/access/PlatformFile.h"
#include "engine/data/access/TextOutput.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/BigFileReaderTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PlatformFileTestFile {

namespace fs = std::filesystem;

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Spill(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutU32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(uint8_t(value >> (8 * i)));
}

class PlatformFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_folder.Ok()); }
  std::string File(const std::string& name) const { return m_folder.File(name); }
  TempFolder m_folder{"platformfile"};
};

TEST_F(PlatformFileTest, OpenModes) {
  Spill(File("present"), {1, 2, 3});
  struct Case {
    uint32_t mode;
    const char* name;
    bool opens;
    size_t sizeAfter;  // of the file after the open; ~0: absent
  };
  const Case cases[] = {
      {0, "present", true, 3},  {0, "absent0", false, ~size_t{0}},
      {1, "present", true, 3},  {1, "absent1", false, ~size_t{0}},
      {2, "present", true, 3},  {2, "absent2", true, 0},
      {3, "present", true, 0},  {3, "absent3", true, 0},
      {4, "absent4", true, 0},  {4, "absent4", false, 0},  // the second time it exists
      {5, "present", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.name);
    if (c.mode == 3 && std::string(c.name) == "present") Spill(File("present"), {1, 2, 3});
    ArchiveFileHandle slot;
    EXPECT_EQ(PlatformFile::Open(&slot, c.mode, File(c.name).c_str()), c.opens);
    EXPECT_EQ(slot.IsOpen(), c.opens);
    PlatformFile::Close(&slot);
    if (c.sizeAfter == ~size_t{0}) {
      EXPECT_FALSE(fs::exists(File(c.name)));
    } else if (c.mode != 5) {
      EXPECT_EQ(fs::file_size(File(c.name)), c.sizeAfter);
    }
  }
  ArchiveFileHandle closed;
  EXPECT_TRUE(PlatformFile::Close(&closed));  // nothing to close
}

TEST_F(PlatformFileTest, CreateDirectoriesCreatesTheFoldersBeforeEachSeparator) {
  const std::string root = m_folder.Path();
  EXPECT_TRUE(PlatformFile::CreateDirectories((root + "\\one\\two\\file.txt").c_str()));
  EXPECT_TRUE(fs::is_directory(root + "/one/two"));
  EXPECT_FALSE(fs::exists(root + "/one/two/file.txt"));
  EXPECT_TRUE(PlatformFile::CreateDirectories((root + "/three/four/").c_str()));
  EXPECT_TRUE(fs::is_directory(root + "/three/four"));
  // A file where a folder must go is reported.
  Spill(File("blocker"), {0});
  EXPECT_FALSE(PlatformFile::CreateDirectories((root + "/blocker/sub/x").c_str()));
  EXPECT_FALSE(PlatformFile::CreateDirectories((root + "/" + std::string(1100, 'a') + "/x").c_str()));
}

TEST_F(PlatformFileTest, PathOperations) {
  const std::string a = File("a.bin");
  ASSERT_TRUE(PlatformFile::CreateEmpty(a.c_str()));
  EXPECT_TRUE(PlatformFile::Exists(a.c_str()));
  EXPECT_FALSE(PlatformFile::Exists("a.bin"));
  PlatformFile::SetBaseFolder((m_folder.Path() + "/").c_str());
  EXPECT_TRUE(PlatformFile::Exists("a.bin"));  // retried under the base folder
  PlatformFile::SetBaseFolder(nullptr);
  EXPECT_STREQ(PlatformFile::GetBaseFolder(), "");

  Spill(a, {9, 8, 7});
  ASSERT_TRUE(PlatformFile::Copy(a.c_str(), File("b.bin").c_str()));
  EXPECT_EQ(Slurp(File("b.bin")), (std::vector<uint8_t>{9, 8, 7}));
  char name[4] = {};
  Tolm::Search* search = PlatformFile::FindFirst((m_folder.Path() + "/b.*").c_str(), name, sizeof(name));
  ASSERT_NE(search, nullptr);
  EXPECT_STREQ(name, "b.b");  // cut to the buffer, terminated
  EXPECT_FALSE(PlatformFile::FindNext(search, name, sizeof(name)));
  PlatformFile::FindClose(search);
  EXPECT_EQ(PlatformFile::FindFirst((m_folder.Path() + "/z*").c_str(), name, sizeof(name)), nullptr);
  ASSERT_TRUE(PlatformFile::Delete(File("b.bin").c_str()));
  EXPECT_FALSE(PlatformFile::Exists(File("b.bin").c_str()));
}

TEST_F(PlatformFileTest, SeeksAndReadsUse64BitPositions) {
  ArchiveFileHandle slot;
  ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadWriteTruncate, File("s.bin").c_str()));
  ASSERT_TRUE(PlatformFile::WriteU32(0x11223344u, &slot));
  ASSERT_TRUE(PlatformFile::WriteU16(0x5566, &slot));
  ASSERT_TRUE(PlatformFile::WriteU64(0x0102030405060708ull, &slot));
  EXPECT_EQ(PlatformFile::Tell(&slot), 14u);
  ASSERT_TRUE(PlatformFile::Seek(&slot, PlatformFile::Seek_FromEnd, -8));
  uint64_t wide = 0;
  ASSERT_TRUE(PlatformFile::ReadU64(&wide, &slot));
  EXPECT_EQ(wide, 0x0102030405060708ull);
  EXPECT_FALSE(PlatformFile::ReadU64(&wide, &slot));  // at the end
  EXPECT_FALSE(PlatformFile::Seek(&slot, PlatformFile::Seek_FromCurrent, -100));
  EXPECT_EQ(PlatformFile::Tell(&slot), 14u);
  const uint64_t far = (uint64_t{1} << 32) + 16;
  ASSERT_TRUE(PlatformFile::Seek(&slot, PlatformFile::Seek_FromBeginning, int64_t(far)));
  EXPECT_EQ(PlatformFile::Tell(&slot), far);  // not taken modulo 4 GiB
  EXPECT_FALSE(PlatformFile::Seek(&slot, 3, 0));

  BigEngineArray<uint8_t> all;
  ASSERT_TRUE(PlatformFile::ReadAll(&slot, &all));
  ASSERT_EQ(all.Count(), 14u);
  EXPECT_EQ(all[0], 0x44);
  PlatformFile::Close(&slot);
  EXPECT_FALSE(PlatformFile::ReadAll(&slot, &all));
  EXPECT_EQ(all.Count(), 0u);
  uint32_t word = 0;
  EXPECT_FALSE(PlatformFile::ReadU32(&word, &slot));
}

std::vector<uint8_t> NamedRecordBytes(uint32_t version, uint32_t kind) {
  std::vector<uint8_t> bytes;
  for (uint32_t w = 1; w <= 5; ++w) PutU32(&bytes, w);
  const uint32_t nameBytes = version < 18 ? 64 : 128;
  for (uint32_t i = 0; i < nameBytes; ++i) bytes.push_back(i < 4 ? uint8_t('n' + i) : 0);
  if (version >= 4) {
    PutU32(&bytes, 101);
    PutU32(&bytes, 102);
    PutU32(&bytes, 103);
    PutU32(&bytes, kind);
  }
  return bytes;
}

TEST_F(PlatformFileTest, NamedRecordsFollowTheVersionRules) {
  struct Case {
    uint32_t version;
    uint32_t stored;
    uint32_t extra1;
    uint32_t flags;
    size_t consumed;
  };
  const Case cases[] = {
      {3, 0, 0, 16, 84}, {10, 3, 101, 2, 100}, {10, 0, 101, 1, 100}, {10, 9, 101, 1, 100},
      {11, 3, 101, 3, 100}, {17, 64, 101, 64, 100}, {18, 64, 101, 64, 164}, {26, 7, 101, 7, 164},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    std::vector<uint8_t> bytes = NamedRecordBytes(c.version, c.stored);
    ASSERT_EQ(bytes.size(), c.consumed);
    Spill(File("r.bin"), bytes);
    ArchiveFileHandle slot;
    ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadExisting, File("r.bin").c_str()));
    BigFileNamedRecord record;
    std::memset(record.name, 'x', sizeof(record.name));
    record.changed = 1;
    ASSERT_TRUE(ReadNamedRecord(&record, &slot, c.version));
    EXPECT_EQ(PlatformFile::Tell(&slot), c.consumed);
    EXPECT_EQ(record.changed, 0);
    EXPECT_EQ(record.words[4], 5u);
    EXPECT_EQ(record.extras[0], c.extra1);
    EXPECT_EQ(record.kindFlags, c.flags);
    EXPECT_EQ(record.name[100], c.version < 18 ? 'x' : 0);  // old files leave the rest as it was
  }

  // Written in the current form and read back equal; word 2 is not compared.
  BigFileNamedRecord written;
  written.words[1] = 42;
  std::strcpy(written.name, "written");
  written.kindFlags = 8;
  ArchiveFileHandle slot;
  ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadWriteTruncate, File("w.bin").c_str()));
  ASSERT_TRUE(WriteNamedRecord(written, &slot));
  EXPECT_EQ(PlatformFile::Tell(&slot), 164u);
  ASSERT_TRUE(PlatformFile::Seek(&slot, PlatformFile::Seek_FromBeginning, 0));
  BigFileNamedRecord read;
  ASSERT_TRUE(ReadNamedRecord(&read, &slot, 26));
  EXPECT_FALSE(NamedRecordsDiffer(written, read));
  read.words[1] = 7;
  EXPECT_FALSE(NamedRecordsDiffer(written, read));
  read.extras[2] = 1;
  EXPECT_TRUE(NamedRecordsDiffer(written, read));
}

TEST_F(PlatformFileTest, IndexEntriesAndEntryHeaders) {
  std::vector<uint8_t> bytes;
  PutU32(&bytes, 0x1000);
  PutU32(&bytes, 1);
  PutU32(&bytes, 0xABCD);
  PutU32(&bytes, 77);
  Spill(File("e.bin"), bytes);
  for (uint32_t version : {24u, 25u}) {
    ArchiveFileHandle slot;
    ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadExisting, File("e.bin").c_str()));
    BigFileEntry entry;
    entry.size = 5;
    ASSERT_TRUE(ReadIndexEntry(&entry, &slot, version));
    EXPECT_EQ(entry.offset, 0x100001000ull);
    EXPECT_EQ(entry.id, 0xABCDu);
    EXPECT_EQ(entry.size, version == 24 ? 5u : 77u);
    EXPECT_EQ(PlatformFile::Tell(&slot), version == 24 ? 12u : 16u);
    BigFileEntry copy;
    CopyIndexEntry(&copy, entry, version);
    EXPECT_EQ(copy.size, version == 24 ? 0u : 77u);
  }

  std::vector<uint8_t> header(440, 0);
  std::memcpy(header.data(), "FILEDATA", 8);
  std::memcpy(header.data() + 8, "first", 5);
  header[435] = 0x5A;
  header[436] = 0x0C;
  Spill(File("h.bin"), header);
  ArchiveFileHandle slot;
  ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadExisting, File("h.bin").c_str()));
  BigFileEntryHeader read;
  ASSERT_TRUE(ReadEntryHeader(&read, &slot, false));
  EXPECT_STREQ(read.firstText, "first");
  EXPECT_EQ(read.value11, 0x5A);
  EXPECT_EQ(read.value12, 0x0Cu);
  EXPECT_EQ(PlatformFile::Tell(&slot), 440u);

  header[7] = 'B';  // "FILEDATB"
  Spill(File("h.bin"), header);
  ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadExisting, File("h.bin").c_str()));
  EXPECT_FALSE(ReadEntryHeader(&read, &slot, false));
  EXPECT_EQ(PlatformFile::Tell(&slot), 8u);
}

// Cut and damaged record files: every read ends in a whole record or false, and a short read
// closes the slot so that nothing later reads on.
TEST_F(PlatformFileTest, DamagedRecordFilesFailCleanly) {
  std::mt19937 random(2817);
  std::vector<uint8_t> good = NamedRecordBytes(26, 3);
  std::vector<uint8_t> entry(440, 0);
  std::memcpy(entry.data(), "FILEDATA", 8);
  good.insert(good.end(), entry.begin(), entry.end());
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    bytes.resize(random() % (good.size() + 1));
    for (int flips = random() % 4; flips > 0 && !bytes.empty(); --flips) bytes[random() % bytes.size()] ^= uint8_t(random());
    Spill(File("m.bin"), bytes);
    ArchiveFileHandle slot;
    ASSERT_TRUE(PlatformFile::Open(&slot, PlatformFile::Mode_ReadExisting, File("m.bin").c_str()));
    BigFileNamedRecord record;
    BigFileEntryHeader header;
    const uint32_t version = random() % 30;
    const bool recordRead = ReadNamedRecord(&record, &slot, version);
    if (!recordRead) {
      EXPECT_FALSE(slot.IsOpen());
      EXPECT_FALSE(ReadEntryHeader(&header, &slot, false));
      continue;
    }
    const uint64_t at = PlatformFile::Tell(&slot);
    const bool magicRead = random() % 2 == 0;
    const bool headerRead = ReadEntryHeader(&header, &slot, magicRead);
    // A failure either closed the slot (short read) or stopped right after a wrong magic.
    if (!headerRead && slot.IsOpen()) {
      EXPECT_FALSE(magicRead);
      EXPECT_EQ(PlatformFile::Tell(&slot), at + 8);
    }
    if (headerRead) {
      EXPECT_EQ(PlatformFile::Tell(&slot), at + (magicRead ? 432 : 440));
    }
  }
}

TEST_F(PlatformFileTest, DiskFileStreamWritesReadsAndSwaps) {
  EXPECT_EQ(DiskFileStream::Create(File("absent").c_str(), false), nullptr);
  EXPECT_EQ(DiskFileStream::Create(m_folder.Path().c_str(), true), nullptr);  // a folder

  DiskFileStream* out = DiskFileStream::Create(File("d.bin").c_str(), true);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->IsReading());
  EXPECT_TRUE(out->AtEnd());
  ASSERT_TRUE(out->WriteU8(0xEE));
  ASSERT_TRUE(out->Skip(3));
  out->SetSwapped(true);
  ASSERT_TRUE(out->WriteU32(0x01020304u));
  out->SetSwapped(false);
  Mark mark = out->CreateMark();
  ASSERT_NE(mark, nullptr);
  ASSERT_TRUE(out->WriteU16(0xBEEF));
  EXPECT_EQ(out->DistanceFromMark(mark), 2u);
  ASSERT_TRUE(out->SeekToMark(mark));
  ASSERT_TRUE(out->WriteU16(0xCAFE));
  out->ReturnFromMark();
  EXPECT_EQ(out->GetPosition(), 10u);
  out->ReleaseMark(mark);
  Tolm::Delete(out);
  EXPECT_EQ(Slurp(File("d.bin")), (std::vector<uint8_t>{0xEE, 0, 0, 0, 1, 2, 3, 4, 0xFE, 0xCA}));

  DiskFileStream* in = DiskFileStream::Create(File("d.bin").c_str(), false);
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->IsReading());
  ASSERT_TRUE(in->Skip(4));
  uint32_t value = 0;
  in->SetSwapped(true);
  ASSERT_TRUE(in->ReadU32(&value));
  EXPECT_EQ(value, 0x01020304u);
  uint64_t wide = 7;
  EXPECT_FALSE(in->ReadU64(&wide));  // two bytes left
  EXPECT_FALSE(in->IsValid());
  Tolm::Delete(in);
}

TEST_F(PlatformFileTest, TextOutputs) {
  TextFileOutput* text = TextFileOutput::Create(File("t.txt").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->HasFailed());
  text->Write("abc");
  text->Write(nullptr);
  text->Close();
  EXPECT_EQ(Slurp(File("t.txt")).size(), 3u);
  EXPECT_FALSE(text->Open(m_folder.Path().c_str()));
  EXPECT_TRUE(text->HasFailed());
  Tolm::Delete(text);
  EXPECT_EQ(TextFileOutput::Create(m_folder.Path().c_str()), nullptr);

  NullTextOutput* none = NullTextOutput::Create();
  ASSERT_NE(none, nullptr);
  none->Write("dropped");
  EXPECT_FALSE(none->HasFailed());
  Tolm::Delete(none);
}

}  // namespace PlatformFileTestFile
