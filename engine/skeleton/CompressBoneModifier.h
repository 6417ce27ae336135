#pragma once
// Seam: the skeleton subsystem completes these classes. What is here is what loading needs
// today: the bone and bone-modifier bases with the modifier's owner and flag byte, and the compress
// bone modifier's stored layout and identity.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class BufferedReader;
class ClassManager;

class Bone : public ManagedObject {
  GLS_CLASS(Bone)
  // The bone's stored position (four components).
  zovVector4 Position{0.0f, 0.0f, 0.0f, 1.0f};
};

// A bone by handle (the skeleton subsystem gives it its lookup).
struct BoneHandle {
  GLS_STRUCT(BoneHandle)
  Handle bone;
};

class BoneModifier : public ManagedObject {
  GLS_CLASS(BoneModifier)

  static constexpr uint8_t kReadFlagBit = 0x02;

  BoneModifier() = default;
  ~BoneModifier() override;
  BoneModifier(const BoneModifier&) = delete;
  BoneModifier& operator=(const BoneModifier&) = delete;

  // The owner bone pointer, then (when it was read) one bool into bit 1 of the flag byte. A
  // failure here does not end the derived class's read.
  bool SerializeProperties(BufferedReader& reader) override;

  Bone* owner = nullptr;
  BoneHandle ownerHandle;
  uint8_t flags = 0;

 protected:
  // Reads an object pointer to a bone; objects stored in place are held (and destroyed) here.
  bool ReadBonePointer(BufferedReader& reader, Bone*& slot, uint32_t propertyId);

 private:
  EngineArray<ManagedObject*> m_inPlace;
};

class CompressBoneModifier : public BoneModifier {
  GLS_CLASS(CompressBoneModifier)

  static constexpr uint32_t kAliasId = 0xE56DAE49u;

  // Registers the class and enters it under its second id in the alias map.
  static bool Register(ClassManager& classes);

  // The base part, then two scalars, two bones, two rotations, two vectors and two flag bools;
  // stops at the first failed read, keeping what was read.
  bool SerializeProperties(BufferedReader& reader) override;

  float rotation1[4] = {0, 0, 0, 1};
  float rotation2[4] = {0, 0, 0, 1};
  float vector1[4] = {};
  float vector2[4] = {};
  float scalar1 = 0.0f;
  float scalar2 = 0.0f;
  Bone* bone1 = nullptr;
  Bone* bone2 = nullptr;
  BoneHandle boneHandle1;
  BoneHandle boneHandle2;
  uint8_t modifierFlags = 0;  // bit 0 property 0x67409135, bit 1 property 0x0810ED31
};
