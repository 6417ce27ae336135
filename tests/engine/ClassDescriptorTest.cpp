#include "engine/object/ClassDescriptor.h"

#include <gtest/gtest.h>

#include <cstddef>

struct DescriptorTestRecord {
  GLS_STRUCT(DescriptorTestRecord)
  uint32_t head = 0;
  uint32_t member = 0;
};

namespace {
void SerializeDescriptorTestRecordValue(Serializer&, void*) {}
void SerializeDescriptorTestRecordStructure(Serializer&, void*) {}
}  // namespace

GLS_REGISTER_STRUCT(DescriptorTestRecord, .flags = 0x40, .memberOffset = offsetof(DescriptorTestRecord, member),
                    .version = 3, .valueSerialize = &SerializeDescriptorTestRecordValue,
                    .structureSerialize = &SerializeDescriptorTestRecordStructure)

namespace {

// A plain structure keeps every field its registration names, as a class does.
TEST(ClassDescriptorTest, PlainStructureKeepsEveryRegisteredField) {
  const ClassDescriptor* d = DescriptorTestRecord::GetStaticDescriptor();
  EXPECT_EQ(d->parentId, ClassId::PlainStructure);
  EXPECT_EQ(d->flags, 0x40u);
  EXPECT_EQ(d->memberOffset, offsetof(DescriptorTestRecord, member));
  EXPECT_EQ(d->version, 3u);
  EXPECT_EQ(d->valueSerialize, &SerializeDescriptorTestRecordValue);
  EXPECT_EQ(d->structureSerialize, &SerializeDescriptorTestRecordStructure);
  EXPECT_EQ(d->size, sizeof(DescriptorTestRecord));
  EXPECT_NE(d->create, nullptr);
  EXPECT_NE(d->copy, nullptr);
}

}  // namespace
