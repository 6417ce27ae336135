#include "engine/managed/properties/MetaDataItem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MetaDataItemTestFile {

using namespace RecordStream;

class MetaDataItemTest : public ::testing::Test {
 protected:
  template <typename T>
  T* New() {
    return static_cast<T*>(T::s_descriptor.create(0, nullptr));
  }
  bool Read(const Bytes& bytes, Object& item) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return item.SerializeProperties(r); });
  }
  ObjectManager objects;
  StreamTest::ItemSource items;
};

TEST_F(MetaDataItemTest, TextItemsReadAndCloneIntoBuffersOfTheirOwn) {
  MetaComment* comment = New<MetaComment>();
  MetaKeywords* keywords = New<MetaKeywords>();
  Bytes b;
  Text(b, "abc");
  ASSERT_TRUE(Read(b, *comment));
  ASSERT_TRUE(Read(b, *keywords));
  EXPECT_STREQ(comment->comment.text, "abc");
  EXPECT_STREQ(keywords->keywords.text, "abc");

  auto* commentCopy = static_cast<MetaComment*>(comment->Clone(nullptr));
  auto* keywordsCopy = static_cast<MetaKeywords*>(keywords->Clone(nullptr));
  ASSERT_NE(commentCopy, nullptr);
  ASSERT_NE(keywordsCopy, nullptr);
  EXPECT_NE(commentCopy->comment.text, comment->comment.text);
  EXPECT_NE(keywordsCopy->keywords.text, keywords->keywords.text);
  Tolm::Delete(comment);
  Tolm::Delete(keywords);
  EXPECT_STREQ(commentCopy->comment.text, "abc");
  EXPECT_STREQ(keywordsCopy->keywords.text, "abc");
  Tolm::Delete(commentCopy);
  Tolm::Delete(keywordsCopy);
}

TEST_F(MetaDataItemTest, TextNeverSetClonesAsEmptyText) {
  MetaComment* comment = New<MetaComment>();
  ASSERT_EQ(comment->comment.text, nullptr);
  auto* copy = static_cast<MetaComment*>(comment->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->comment.text, nullptr);
  EXPECT_STREQ(copy->comment.text, "");
  // Cloning onto itself keeps the text as it is.
  Bytes b;
  Text(b, "kept");
  ASSERT_TRUE(Read(b, *copy));
  EXPECT_EQ(copy->Clone(copy), copy);
  EXPECT_STREQ(copy->comment.text, "kept");
  Tolm::Delete(comment);
  Tolm::Delete(copy);
}

TEST_F(MetaDataItemTest, ProductionStatusReadsAndClones) {
  MetaProductionStatus* status = New<MetaProductionStatus>();
  EXPECT_EQ(status->status, ProductionStatus::Unassigned);
  Bytes b;
  U32(b, 4);
  ASSERT_TRUE(Read(b, *status));
  EXPECT_EQ(status->status, ProductionStatus::Locked);
  auto* copy = static_cast<MetaProductionStatus*>(status->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->status, ProductionStatus::Locked);
  // The setter of the reflected property stores the value as given.
  const PropertyRecord& record = MetaProductionStatus::s_descriptor.properties[0];
  ASSERT_NE(record.setter, nullptr);
  const ProductionStatus approved = ProductionStatus::Approved;
  record.setter(copy, &approved);
  EXPECT_EQ(copy->status, ProductionStatus::Approved);
  Tolm::Delete(status);
  Tolm::Delete(copy);
}

TEST_F(MetaDataItemTest, ReadsStopAtAFailingStream) {
  MetaComment* comment = New<MetaComment>();
  MetaProductionStatus* status = New<MetaProductionStatus>();
  ObjectModifier* modifier = New<ObjectModifier>();
  // A source that has already failed (a read past its end): every read is refused before it starts.
  MemoryStream broken(items.Add(Bytes{}), false);
  uint8_t byte = 0;
  broken.Read(&byte, 1);
  BufferedReader reader(&broken);
  ASSERT_FALSE(reader.IsSourceOk());
  EXPECT_FALSE(comment->SerializeProperties(reader));
  EXPECT_FALSE(status->SerializeProperties(reader));
  EXPECT_FALSE(modifier->SerializeProperties(reader));
  // Cut streams.
  Bytes text;
  Text(text, "abcdef");
  for (size_t length = 1; length < text.size(); ++length)
    EXPECT_FALSE(Read(Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length)), *comment)) << length;
  EXPECT_EQ(comment->comment.text, nullptr);
  EXPECT_FALSE(Read(Bytes{1, 2}, *status));
  EXPECT_EQ(status->status, ProductionStatus::Unassigned);
  Tolm::Delete(comment);
  Tolm::Delete(status);
  DestroyManagedObject(modifier);
}

TEST_F(MetaDataItemTest, ObjectModifierIsAManagedObjectWithoutData) {
  auto* modifier = static_cast<ObjectModifier*>(ObjectModifier::s_descriptor.create(0x5151, nullptr));
  ASSERT_NE(modifier, nullptr);
  EXPECT_EQ(objects.FindObject(0x5151), modifier);
  auto* copy = static_cast<ObjectModifier*>(modifier->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetObjectID(), 0u);  // a copy has no id
  modifier->Finalize();
  EXPECT_EQ(objects.FindObject(0x5151), nullptr);
  DestroyManagedObject(modifier);
  DestroyManagedObject(copy);
}

TEST_F(MetaDataItemTest, DescriptorsCarryTheEditorFlag) {
  for (const ClassDescriptor* d : {&MetaComment::s_descriptor, &MetaKeywords::s_descriptor,
                                   &MetaProductionStatus::s_descriptor}) {
    EXPECT_EQ(d->flags & 0x200u, 0x200u) << d->name;
    EXPECT_EQ(d->parentId, MetaDataItem::kClassId) << d->name;
  }
  EXPECT_EQ(MetaDataItem::s_descriptor.parentId, ClassId::Object);
  EXPECT_EQ(ObjectModifier::s_descriptor.parentId, ManagedObject::kClassId);
}

TEST_F(MetaDataItemTest, SeededDamageIsReadSafely) {
  Bytes text;
  Text(text, "a comment of some length");
  Bytes number;
  U32(number, 3);
  std::mt19937 rng(0x3E7Au);
  for (int round = 0; round < 2000; ++round) {
    MetaComment* comment = New<MetaComment>();
    MetaProductionStatus* status = New<MetaProductionStatus>();
    (void)Read(StreamTest::Mutate(text, rng), *comment);
    (void)Read(StreamTest::Mutate(number, rng), *status);
    Object* copy = comment->Clone(nullptr);
    Tolm::Delete(comment);
    Tolm::Delete(status);
    Tolm::Delete(copy);
  }
}

}  // namespace MetaDataItemTestFile
