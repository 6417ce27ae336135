#include "engine/skeleton/CompressBoneModifier.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/BufferedReader.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr PropertyRecord CompressBoneModifierField(uint32_t id, ValueKind kind, uint32_t offset, uint32_t typeId = 0, uint32_t bit = 0) {
  return PropertyRecord{0x1, id, typeId, TypeCode::Kind(kind), LayoutWord::Make(offset, bit), nullptr, nullptr, 0};
}
constexpr PropertyRecord Flag(uint32_t id, uint32_t offset, uint32_t bit) {
  return PropertyRecord{0x1, id, 0, TypeCode::BitField(ValueKind::Bool, 1, 0), LayoutWord::Make(offset, bit),
                        nullptr, nullptr, 0};
}
PropertyRecord kCompressBoneModifierProperties[] = {
    CompressBoneModifierField(0xA22C3E57u, ValueKind::Quaternion, offsetof(CompressBoneModifier, rotation1)),
    CompressBoneModifierField(0x3B256FEDu, ValueKind::Quaternion, offsetof(CompressBoneModifier, rotation2)),
    CompressBoneModifierField(0xAC1CE773u, ValueKind::Vector4, offsetof(CompressBoneModifier, vector1)),
    CompressBoneModifierField(0x3515B6C9u, ValueKind::Vector4, offsetof(CompressBoneModifier, vector2)),
    CompressBoneModifierField(0xD8EC8709u, ValueKind::Float, offsetof(CompressBoneModifier, scalar1)),
    CompressBoneModifierField(0xEF48D878u, ValueKind::Float, offsetof(CompressBoneModifier, scalar2)),
    CompressBoneModifierField(0xFC3EFFB4u, ValueKind::BaseObjectPtr, offsetof(CompressBoneModifier, bone1), Bone::kClassId),
    CompressBoneModifierField(0x6537AE0Eu, ValueKind::BaseObjectPtr, offsetof(CompressBoneModifier, bone2), Bone::kClassId),
    CompressBoneModifierField(0xA95BF4CCu, ValueKind::BaseObject, offsetof(CompressBoneModifier, boneHandle1), BoneHandle::kClassId),
    CompressBoneModifierField(0x3052A576u, ValueKind::BaseObject, offsetof(CompressBoneModifier, boneHandle2), BoneHandle::kClassId),
    Flag(0x67409135u, offsetof(CompressBoneModifier, modifierFlags), 0),
    Flag(0x0810ED31u, offsetof(CompressBoneModifier, modifierFlags), 1),
};
#pragma GCC diagnostic pop

bool CompressBoneModifierReadFloat(BufferedReader& reader, float& value) { return reader.Read(&value, 4, 1, 1); }
bool ReadFour(BufferedReader& reader, float* value) { return reader.Read(value, 4, 4, 1); }

bool ReadBit(BufferedReader& reader, uint8_t& flags, uint8_t bit) {
  bool value = false;
  if (!reader.ReadBool(value)) return false;
  flags = static_cast<uint8_t>(value ? (flags | bit) : (flags & ~bit));
  return true;
}

}  // namespace

PropertyRecord kBoneHandleProperties[] = {
    PropertyRecord{0x1, StringId("Bone"), Bone::kClassId, TypeCode::Kind(ValueKind::Handle), LayoutWord::Make(0), nullptr,
                   nullptr, 0},
};

GLS_REGISTER_STRUCT(BoneHandle, .properties = PropertyTable(kBoneHandleProperties))
GLS_REGISTER_CLASS(Bone, ManagedObject)
GLS_REGISTER_CLASS(BoneModifier, ManagedObject, .flags = ClassFlag::Abstract)
GLS_REGISTER_CLASS(CompressBoneModifier, BoneModifier, .properties = PropertyTable(kCompressBoneModifierProperties))

static_assert(CompressBoneModifier::kClassId == 0x844987D6u);

BoneModifier::~BoneModifier() {
  for (ManagedObject* object : m_inPlace) ObjectPointerRead::Destroy(object);
  m_inPlace.Reset();
}

bool BoneModifier::ReadBonePointer(BufferedReader& reader, Bone*& slot, uint32_t propertyId) {
  ManagedObject* read = nullptr;
  const ObjectPointerRead::LinkOwner linkOwner{GetObjectID(), GetClassID(), propertyId};
  const bool ok = ObjectPointerRead::ReadPointer(reader, Bone::kClassId, read, m_inPlace, linkOwner);
  // The read refuses any class not of Bone's kind, so the cast is sound.
  slot = static_cast<Bone*>(read);
  return ok;
}

bool BoneModifier::SerializeProperties(BufferedReader& reader) {
  if (ReadBonePointer(reader, owner, StringId("Bone"))) (void)ReadBit(reader, flags, kReadFlagBit);
  return true;
}

bool CompressBoneModifier::Register(ClassManager& classes) {
  if (!classes.RegisterClass(&s_descriptor)) return false;
  if (!classes.FindClass(kClassId)) return false;
  classes.RegisterClassAlias(kClassId, kAliasId);
  return true;
}

bool CompressBoneModifier::SerializeProperties(BufferedReader& reader) {
  BoneModifier::SerializeProperties(reader);
  return CompressBoneModifierReadFloat(reader, scalar1) && CompressBoneModifierReadFloat(reader, scalar2) &&
         ReadBonePointer(reader, bone1, kCompressBoneModifierProperties[6].id) &&
         ReadBonePointer(reader, bone2, kCompressBoneModifierProperties[7].id) && ReadFour(reader, rotation1) &&
         ReadFour(reader, rotation2) && ReadFour(reader, vector1) && ReadFour(reader, vector2) &&
         ReadBit(reader, modifierFlags, 0x01) && ReadBit(reader, modifierFlags, 0x02);
}
