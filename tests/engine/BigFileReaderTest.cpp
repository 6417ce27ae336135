#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/archives/BigFileReader.h"
#include "engine/archives/MediaPath.h"
#include "engine/reflection/StringId.h"
#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/BigFileReaderTestSupport.h"

namespace {

class BigFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_game.ok());
    m_entries = {{0x100, Pattern(1, 5000)}, {0x200, Pattern(2, 17)}, {0x300, {}}, {0x400, Pattern(4, 1)}};
    ASSERT_TRUE(WriteTestArchive(m_game.File("DataPC_StreamedSounds.forge"), m_entries));
  }
  GameFolder m_game;
  std::vector<TestEntry> m_entries;
};

TEST_F(BigFileReaderTest, OpensUnderGameAliasAndReadsEntriesByIndex) {
  BigFileReader reader;
  EXPECT_STREQ(reader.GetPrefix(), "game:");
  ASSERT_TRUE(reader.Open("DataPC_StreamedSounds.forge"));
  EXPECT_TRUE(reader.IsValid());
  EXPECT_TRUE(reader.HasHandle());
  EXPECT_EQ(reader.GetNameCrc(), Crc32::ComputeText("DataPC_StreamedSounds.forge"));
  EXPECT_NE(std::strstr(reader.GetPath(), "DataPC_StreamedSounds.forge"), nullptr);

  for (uint32_t i = 0; i < m_entries.size(); ++i) {
    SCOPED_TRACE(i);
    const TestEntry& e = m_entries[i];
    EXPECT_TRUE(reader.HasEntry(e.id));
    EXPECT_EQ(reader.GetEntryId(i), e.id);
    uint32_t size = 99;
    uint8_t* data = reader.ReadEntry(i, &size);
    EXPECT_EQ(reader.GetLastEntryId(), e.id);
    if (e.data.empty()) {
      EXPECT_EQ(data, nullptr);  // no data: null, the record's size reported
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(reader.GetEntryOffset(i), Archive::kNoPosition);
      continue;
    }
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, e.data.size());
    EXPECT_EQ(std::memcmp(data, e.data.data(), size), 0);
    Tolm::MemFree(data);
  }
  EXPECT_FALSE(reader.HasEntry(0));
  EXPECT_FALSE(reader.HasEntry(0x999));
  EXPECT_EQ(reader.GetReadCount(), 3u);
  uint32_t selected = 0;
  EXPECT_EQ(reader.SelectEntry(1, &selected), 17u);
  EXPECT_EQ(reader.GetSelectedEntry(), 1u);
  reader.ClearSelection();
  EXPECT_EQ(reader.GetSelectedEntry(), BigFileReader::kNoEntry);
}

TEST_F(BigFileReaderTest, RangeReadsStopAtTheEntryEnd) {
  BigFileReader reader("DataPC_StreamedSounds.forge");
  ASSERT_TRUE(reader.IsValid());
  const std::vector<uint8_t>& bytes = m_entries[0].data;
  struct Case {
    uint32_t offset, count, expected;
  } cases[] = {{0, 100, 100}, {4990, 100, 10}, {4999, 1, 1}, {5000, 1, 0}, {7000, 5, 0}, {10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<uint8_t> out(c.count + 8, 0xEE);
    ASSERT_EQ(reader.ReadEntryRange(c.offset, 0, c.count, out.data()), c.expected);
    EXPECT_EQ(std::memcmp(out.data(), bytes.data() + c.offset, c.expected), 0);
    EXPECT_EQ(out[c.expected], 0xEE);  // nothing past the end
  }
  EXPECT_EQ(reader.ReadEntryRange(0, 2, 10, std::vector<uint8_t>(10).data()), 0u);  // slot without data
}

TEST_F(BigFileReaderTest, ReadsThroughTheDiskDeviceAndStreamsThroughTheAsynchDevice) {
  BigFileReader reader;
  ASSERT_TRUE(reader.Open("DataPC_StreamedSounds.forge"));
  Tolm::File* file = reader.GetArchive().GetHandle()->GetFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetDevice(), Tolm::GetDiskDevice());
  const uint64_t before = file->GetBytesRead();
  uint32_t size = 0;
  uint8_t* data = reader.ReadEntry(0, &size);
  ASSERT_NE(data, nullptr);
  Tolm::MemFree(data);
  EXPECT_EQ(file->GetBytesRead(), before + size);  // the entry came through the device

  EXPECT_EQ(reader.PeekStreamFile(), nullptr);  // opened on first use only
  Tolm::AsynchFile* stream = reader.GetStreamFile();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->GetDevice()->IsAsynch());
  EXPECT_EQ(stream->GetFileSize(), reader.GetFileSize());
  EXPECT_EQ(reader.GetStreamFile(), stream);
  EXPECT_TRUE(reader.HasHandle());  // both stay open side by side
  reader.Close();
  EXPECT_FALSE(reader.IsValid());
  EXPECT_FALSE(reader.HasHandle());
  EXPECT_EQ(reader.PeekStreamFile(), nullptr);
  EXPECT_EQ(reader.GetStreamFile(), nullptr);  // closed: nothing to stream
}

TEST_F(BigFileReaderTest, RefusesUnsafeNamesAndFailedOpens) {
  ASSERT_TRUE(WriteTestArchive(m_game.path() + "/../gamefile-outside.forge", m_entries));
  const std::string tooLong(300, 'a');
  const char* names[] = {"",        "/etc/passwd",       "\\x.forge",          "../gamefile-outside.forge",
                         "a/../b",  "sub\\..\\x.forge", "c:\\data\\x.forge", "host:x.forge",
                         tooLong.c_str(), "Missing.forge"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    BigFileReader reader;
    EXPECT_FALSE(reader.Open(name));
    EXPECT_FALSE(reader.IsValid());
    EXPECT_FALSE(reader.HasEntry(0x100));
  }
  std::remove((m_game.path() + "/../gamefile-outside.forge").c_str());
  EXPECT_TRUE(IsSafeRelativeName("sub/..x/a..b.forge", 255));

  // A damaged archive fails alone: another reader stays open.
  BigFileReader good("DataPC_StreamedSounds.forge");
  FILE* f = std::fopen(m_game.File("Broken.forge").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("vortagen", 1, 9, f);
  std::fclose(f);
  BigFileReader broken;
  EXPECT_FALSE(broken.Open("Broken.forge"));
  EXPECT_TRUE(good.IsValid());
  EXPECT_TRUE(good.HasEntry(0x400));
}

TEST_F(BigFileReaderTest, SecondOpenClosesAndFails) {
  BigFileReader reader("DataPC_StreamedSounds.forge");
  ASSERT_TRUE(reader.IsValid());
  EXPECT_FALSE(reader.Open("DataPC_StreamedSounds.forge"));
  EXPECT_FALSE(reader.HasEntry(0x100));
  EXPECT_TRUE(reader.Open("DataPC_StreamedSounds.forge"));  // closed now: opens again
}

class CountingMedium : public Medium {
 public:
  bool Mount() override {
    ++mounts;
    return true;
  }
  bool Unmount() override {
    ++unmounts;
    return true;
  }
  int mounts = 0;
  int unmounts = 0;
};

TEST_F(BigFileReaderTest, BoundMediumIsAcquiredWhileOpenAndItsAliasUsed) {
  Tolm::PathAlias alias;
  ASSERT_TRUE(alias.Set("disc:", (m_game.path() + "/").c_str()));
  auto* medium = Tolm::New<CountingMedium>(nullptr);
  CountedRef<Medium> hold(medium);
  {
    // The medium's alias is "game:" until it is attached; point a reader at "disc:" through it.
    BigFileReader reader;
    reader.SetMedium(medium);
    EXPECT_EQ(medium->GetRefCount(), 2u);
    ASSERT_TRUE(reader.Open("DataPC_StreamedSounds.forge"));
    EXPECT_EQ(medium->GetUseCount(), 1u);
    reader.Close();
    reader.Close();  // a second close gives back nothing more
    EXPECT_EQ(medium->GetUseCount(), 0u);
    EXPECT_EQ(medium->mounts, 1);
    EXPECT_EQ(medium->unmounts, 1);
  }
  EXPECT_EQ(medium->GetRefCount(), 1u);
}

}  // namespace
