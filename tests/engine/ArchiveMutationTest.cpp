// Seeded mutations of a small valid archive: whatever the damage, opening and reading never
// crashes or reads outside its buffers (run under AddressSanitizer), and an archive that opens
// answers every read within the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "engine/archives/Archive.h"
#include "engine/archives/ArchiveDescription.h"
#include "engine/archives/ArchiveWriter.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/ArchiveTestSupport.h"

using namespace ArchiveTest;

namespace {

Bytes BuildArchive(const TempFolder& folder) {
  std::string path = folder.File("seed.forge");
  ArchiveWriter::Options options;
  options.entriesPerTable = 4;
  ArchiveWriter w;
  EXPECT_TRUE(w.Open(path.c_str(), options));
  for (uint32_t i = 0; i < 6; ++i) {
    std::string text = "entry number " + std::to_string(i);
    EXPECT_TRUE(w.AddEntry(0x1000 + i, text.data(), static_cast<uint32_t>(text.size())));
  }
  w.AddEmptySlot(0x2000);
  TaggedValueWriter list;
  list.WriteText(1, "seed archive");
  list.WriteValue(2, 7);
  list.WriteValue(8, 2);
  list.WriteValue(100, 11);
  list.WriteValue(101, 12);
  list.WriteBlock(11, "blk", 3);
  list.WriteByte(12, 1);
  EXPECT_TRUE(w.AddDescription(0xD0D0, list.GetData(), list.GetSize()));
  EXPECT_TRUE(w.Finish());
  return ReadBytes(path);
}

// Positions worth aiming at: every field of the header, data header, descriptors and records.
std::vector<size_t> FieldPositions(const Bytes& b) {
  std::vector<size_t> at = {9, 13, 21, 25};
  Layout layout(b);
  for (size_t f = 0; f < 40; f += 4) at.push_back(layout.dataHeader + f);
  for (uint32_t t = 0; t < layout.tableCount; ++t) {
    uint64_t d = layout.descriptors[t];
    for (size_t f : {0, 4, 8, 16, 24, 28}) at.push_back(d + f);
    uint32_t records = GetU32(b, d);
    for (uint32_t j = 0; j < records; ++j)
      for (size_t f : {0, 8, 12}) at.push_back(layout.Record(b, t, j) + f);
  }
  return at;
}

void Exercise(ArchiveReader& reader) {
  BigFileIndex* index = reader.GetIndex();
  ASSERT_NE(index, nullptr);
  const uint64_t fileSize = reader.GetFileSize();
  for (uint32_t t = 0; t < index->GetTableCount(); ++t) {
    const BigFileFatDescription& d = index->GetTable(t);
    for (uint32_t j = 0; j < d.m_MaxFile && j < 64; ++j) {
      uint32_t i = d.m_FirstIndex + j;
      uint64_t offset = reader.GetEntryOffset(i);
      uint32_t size = 0;
      uint8_t* data = reader.ReadEntry(i, &size);
      if (data) {
        ASSERT_LE(offset + Archive::kEntryPrefixSize + size, fileSize);
        Tolm::FreeAndClear(data);
      }
      uint8_t buffer[16];
      uint32_t n = reader.ReadEntryRange(size / 2, i, sizeof buffer, buffer);
      ASSERT_LE(n, sizeof buffer);
    }
  }
  for (uint32_t id = 0x1000; id < 0x1008; ++id) reader.HasEntry(id);
  uint32_t size = 0;
  uint8_t* data = reader.ReadEntry(0xFFFFFFFEu, &size);
  Tolm::FreeAndClear(data);
  BigFileDescription* description = reader.GetDescription();
  description->GetValue(2);
  description->GetText(1);
  EngineArray<uint32_t> list;
  description->GetListA(&list);
  ASSERT_LE(list.Count(), 2u);
}

}  // namespace

TEST(ArchiveMutationTest, SeededMutationsNeverCrash) {
  TempFolder folder;
  const Bytes original = BuildArchive(folder);
  {
    Tolm::DiskFile file(Tolm::GetDiskDevice(), ArchiveFileHandle::kReadMode, MemoryFile(original), false);
    ArchiveReader check;
    ASSERT_TRUE(check.OpenFile(&file, false));
    EXPECT_STREQ(check.GetDescription()->GetText(1), "seed archive");
  }
  const std::vector<size_t> fields = FieldPositions(original);
  const uint64_t interesting[] = {0, 1, 16, 25, 26, 440, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, ~uint64_t{0},
                                  original.size(), original.size() - 1, original.size() - 440};

  std::mt19937_64 random(0x5EED0A2Cu);
  int opened = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = original;
    int mutations = 1 + static_cast<int>(random() % 3);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
      switch (random() % 6) {
        case 0:
        case 1: {  // a structure field gets an interesting value
          size_t at = fields[random() % fields.size()];
          uint64_t v = interesting[random() % (sizeof interesting / sizeof interesting[0])];
          size_t width = (random() % 2) ? 8 : 4;
          for (size_t k = 0; k < width && at + k < bytes.size(); ++k) bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
          break;
        }
        case 2:  // a structure field is nudged
          if (size_t at = fields[random() % fields.size()]; at < bytes.size())
            bytes[at] = static_cast<uint8_t>(bytes[at] + 1 + random() % 3);
          break;
        case 3:
          bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 4:
          bytes.resize(random() % bytes.size());
          break;
        default:
          bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
          break;
      }
    }
    const int fd = MemoryFile(bytes);
    ASSERT_GE(fd, 0);
    // The file outlives its reader (declared first) and closes the descriptor.
    Tolm::DiskFile file(Tolm::GetDiskDevice(), ArchiveFileHandle::kReadMode, fd, false);
    ArchiveReader reader;
    if (reader.OpenFile(&file, false)) {
      ++opened;
      ASSERT_NO_FATAL_FAILURE(Exercise(reader)) << "round " << round;
    } else {
      EXPECT_FALSE(reader.IsValid());
      EXPECT_EQ(reader.GetIndex(), nullptr);
    }
  }
  // Both outcomes occur: the loop reaches the readers' code past the open, not only its refusals.
  EXPECT_GT(opened, 100);
  EXPECT_LT(opened, 2900);
}
