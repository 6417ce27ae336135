#include "engine/data/records/FileInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/managed/ObjectManager.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FileInfoTestFile {

using namespace RecordStream;
using DataStore::DirectoryInfo;
using DataStore::FileInfo;

std::string View(const SimpleString& s) { return s.text ? s.text : ""; }

// Every field of a file record, up to and with the edit user.
void StoredFileHead(Bytes& b) {
  U32(b, 41);
  Text(b, "slope.dat");
  Text(b, "//depot/slope.dat");
  U32(b, 7);
  U32(b, 1);
  U32(b, 2);
  U32(b, 1234);
  U8(b, 1);
  U32(b, 9);
  U32(b, 0x5F000000u);
  U32(b, DataStore::Approved);
}

Bytes StoredFile() {
  Bytes b;
  StoredFileHead(b);
  Text(b, "ana");
  U8(b, 2);  // any non-zero byte is true
  U32(b, 12);
  U32(b, 11);
  U32(b, 3);
  return b;
}

class FileInfoTest : public ::testing::Test {
 protected:
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  ObjectManager objects;
  StreamTest::ItemSource items;
};

TEST_F(FileInfoTest, FreshRecordsStartEmptyWithTheDefaultAction) {
  FileInfo file;
  EXPECT_EQ(file.action, 4096u);
  EXPECT_EQ(file.fileName.text, nullptr);
  EXPECT_EQ(file.editUser.text, nullptr);
  EXPECT_EQ(file.productionStatus, 0u);
  DirectoryInfo directory;
  EXPECT_EQ(directory.action, 0u);
  EXPECT_EQ(FileInfo::kClassId, 0xF0E56B5Cu);
  EXPECT_EQ(FileInfo::GetStaticDescriptor()->propertyCount, 16u);
  EXPECT_EQ(DirectoryInfo::GetStaticDescriptor()->propertyCount, 7u);
}

TEST_F(FileInfoTest, ReadsEveryFieldInPropertyOrderAndClonesByValue) {
  FileInfo file;
  ASSERT_TRUE(Read(StoredFile(), file));
  EXPECT_EQ(file.fileId, 41u);
  EXPECT_EQ(View(file.fileName), "slope.dat");
  EXPECT_EQ(View(file.fullPath), "//depot/slope.dat");
  EXPECT_EQ(file.action, 7u);
  EXPECT_EQ(file.value1, 1u);
  EXPECT_EQ(file.value2, 2u);
  EXPECT_EQ(file.size, 1234u);
  EXPECT_TRUE(file.hidden);
  EXPECT_EQ(file.directoryId, 9u);
  EXPECT_EQ(file.modifiedTime, 0x5F000000u);
  EXPECT_EQ(file.productionStatus, uint32_t{DataStore::Approved});
  EXPECT_EQ(View(file.editUser), "ana");
  EXPECT_TRUE(file.loaded);
  EXPECT_EQ(file.headRev, 12u);
  EXPECT_EQ(file.haveRev, 11u);
  EXPECT_EQ(file.value3, 3u);

  auto* copy = static_cast<FileInfo*>(file.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->fileName.text, file.fileName.text);  // its own buffer
  EXPECT_EQ(View(copy->editUser), "ana");
  EXPECT_EQ(copy->haveRev, 11u);
  FileInfo::s_descriptor.destroy(copy);
  DirectoryInfo other;
  EXPECT_EQ(file.Clone(&other), nullptr);  // a target of another class is refused
}

TEST_F(FileInfoTest, AFailedEditUserLeavesTheLaterFieldsAlone) {
  Bytes b;
  StoredFileHead(b);
  U32(b, 0xFFFFFFFFu);  // a length no stream can hold
  U8(b, 1);
  FileInfo file;
  file.loaded = false;
  file.headRev = 5;
  file.haveRev = 6;
  file.value3 = 7;
  EXPECT_FALSE(Read(b, file));
  EXPECT_EQ(file.fileId, 41u);  // read before the failure: kept
  EXPECT_EQ(file.editUser.text, nullptr);
  EXPECT_FALSE(file.loaded);
  EXPECT_EQ(file.headRev, 5u);
  EXPECT_EQ(file.haveRev, 6u);
  EXPECT_EQ(file.value3, 7u);
}

TEST_F(FileInfoTest, DirectoryRecordReadsAndStopsAtTheEnd) {
  Bytes b;
  U32(b, 3);
  Text(b, "runs");
  Text(b, "//depot/runs");
  U32(b, 8);
  U32(b, 1);
  U8(b, 0);
  U8(b, 1);
  DirectoryInfo directory;
  ASSERT_TRUE(Read(b, directory));
  EXPECT_EQ(View(directory.directoryName), "runs");
  EXPECT_EQ(directory.parentId, 1u);
  EXPECT_FALSE(directory.flag1);
  EXPECT_TRUE(directory.flag2);
  b.pop_back();
  DirectoryInfo cut;
  EXPECT_FALSE(Read(b, cut));
  EXPECT_FALSE(cut.flag2);
}

TEST_F(FileInfoTest, MutatedRecordsNeverCrash) {
  const Bytes file = StoredFile();
  std::mt19937 random(2929);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = file;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    FileInfo target;
    (void)Read(b, target);
    DirectoryInfo directory;
    (void)Read(b, directory);
  }
}

}  // namespace FileInfoTestFile
