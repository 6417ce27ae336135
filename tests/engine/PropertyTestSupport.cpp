#include "PropertyTestSupport.h"

#include <algorithm>
#include <cstring>

#include "engine/managed/ClassRegistration.h"

namespace PropertyTestSupportFile {

void GetHidden(const void* instance, void* value) {
  *static_cast<uint32_t*>(value) = static_cast<const PpHolder*>(instance)->hidden;
}
void SetHidden(void* instance, const void* value) {
  auto* holder = static_cast<PpHolder*>(instance);
  holder->hidden = *static_cast<const uint32_t*>(value);
  holder->setterCalls++;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kInnerProperties[] = {
    MakeProperty(0x1, "Tag", 0, TypeCode::Kind(ValueKind::U32), offsetof(PpInner, tag)),
    MakeProperty(0x1, "Scale", 0, TypeCode::Kind(ValueKind::Float), offsetof(PpInner, scale)),
};
PropertyRecord kLeafProperties[] = {
    MakeProperty(0x1, "Weight", 0, TypeCode::Kind(ValueKind::Float), offsetof(PpLeaf, weight)),
    MakeProperty(0x1, "Mask", 0, TypeCode::Kind(ValueKind::U32), offsetof(PpLeaf, mask)),
    MakeProperty(0x1, "Name", 0, TypeCode::Kind(ValueKind::String), offsetof(PpLeaf, name)),
    MakeProperty(0x1, "Next", PpLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), offsetof(PpLeaf, next)),
};
PropertyRecord kHolderProperties[] = {
    MakeProperty(0x1, "Speed", 0, TypeCode::Kind(ValueKind::Float), offsetof(PpHolder, speed)),
    MakeProperty(0x1, "Flag", 0, TypeCode::Kind(ValueKind::Bool), offsetof(PpHolder, flag)),
    MakeProperty(0x1, "Count", 0, TypeCode::Kind(ValueKind::S32), offsetof(PpHolder, count)),
    MakeProperty(0x1, "Bits", 0, TypeCode::BitField(ValueKind::U32, 4, 2), offsetof(PpHolder, bits), 16),
    MakeProperty(0x1, "Title", 0, TypeCode::Kind(ValueKind::String), offsetof(PpHolder, title)),
    MakeProperty(0x1, "Single", PpLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), offsetof(PpHolder, single)),
    MakeProperty(0x1, "Leaves", PpLeaf::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                 offsetof(PpHolder, leaves)),
    MakeProperty(0x1, "Values", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::Float),
                 offsetof(PpHolder, values)),
    MakeProperty(0x1, "Statics", 0, TypeCode::StaticArray(ValueKind::Float, 12), offsetof(PpHolder, statics)),
    MakeProperty(0x1, "Target", PpLeaf::kClassId, TypeCode::Kind(ValueKind::Handle), offsetof(PpHolder, target)),
    MakeProperty(0x1, "Shared", PpLeaf::kClassId, TypeCode::Kind(ValueKind::Reference), offsetof(PpHolder, shared)),
    MakeProperty(0x1, "Inner", PpInner::kClassId, TypeCode::Kind(ValueKind::BaseObject), offsetof(PpHolder, inner)),
    MakeProperty(0x1 | 0x10 | PropertyFlag::HasGetter | PropertyFlag::HasSetter, "Hidden", 0,
                 TypeCode::Kind(ValueKind::U32), 0, 0, &GetHidden, &SetHidden),
};
#pragma GCC diagnostic pop

}  // namespace PropertyTestSupportFile
using namespace PropertyTestSupportFile;  // names above stay visible to the rest of this file

GLS_REGISTER_STRUCT(PpInner, .properties = PropertyTable(PropertyTestSupportFile::kInnerProperties))
GLS_REGISTER_CLASS(PpLeaf, ManagedObject, .properties = PropertyTable(PropertyTestSupportFile::kLeafProperties))
GLS_REGISTER_CLASS(PpDerivedLeaf, PpLeaf)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
GLS_REGISTER_CLASS(PpHolder, ManagedObject, .flags = ClassFlag::DynamicProperties,
                   .properties = PropertyTable(PropertyTestSupportFile::kHolderProperties), .memberOffset = offsetof(PpHolder, dynamic))
#pragma GCC diagnostic pop

Object* PpLeaf::Clone(Object* target) const {
  auto* copy = target ? static_cast<PpLeaf*>(target) : static_cast<PpLeaf*>(s_descriptor.create(0, nullptr));
  if (!copy) return nullptr;
  copy->weight = weight;
  copy->mask = mask;
  copy->next = next;
  return ManagedObject::Clone(copy);
}

namespace PropertyTest {

const PropertyRecord* Record(const ClassDescriptor* d, const char* name) {
  return ClassInfo::FindProperty(d, StringId(name));
}

void SetText(SimpleString& s, const char* text) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  ASSERT_TRUE(s.Resize(n));
  std::memcpy(s.text, text, n + 1);
}

}  // namespace PropertyTest

void PropertyFixture::SetUp() {
  ASSERT_EQ(ClassManager::GetInstance(), &classes);
  ASSERT_EQ(ObjectManager::GetInstance(), &objects);
  for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                             PpInner::GetStaticDescriptor(), PpLeaf::GetStaticDescriptor(),
                             PpDerivedLeaf::GetStaticDescriptor(), PpHolder::GetStaticDescriptor()})
    classes.RegisterClass(d);
  classes.Validate();
}

void PropertyFixture::Destroy(ManagedObject* object) {
  made.erase(std::remove(made.begin(), made.end(), object), made.end());
  DestroyManagedObject(object);
}

void PropertyFixture::TearDown() {
  for (auto it = made.rbegin(); it != made.rend(); ++it) DestroyManagedObject(*it);
  made.clear();
}
