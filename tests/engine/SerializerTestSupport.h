#pragma once
// Sample managed classes for the serializer tests, registered by a fixture that owns a class
// manager and an object manager. Their Serialize writes their one u32 property with the stream's
// own operations, so the framing is checked independently of the value routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "tests/engine/StreamTestSupport.h"

namespace SerializerTest {

constexpr uint32_t kValueId = StringId("Value");
constexpr uint32_t kU32Type = 0x00070000u;
constexpr uint32_t kChildId = StringId("Child");

// One u32 property in a "Property" block; reading leaves the value alone when the block is absent
// or holds another property.
inline void U32Property(Serializer& s, uint32_t id, uint32_t& value) {
  SerializationStream& st = *s.stream;
  if (s.mode != Serializer::Standard) {
    st.zovU32(value);
    return;
  }
  if (s.IsReading() && st.IsBlockEnd()) return;
  st.OpenBlock("Property");
  uint32_t readId = id;
  st.zovStringID32(readId);
  uint64_t type = static_cast<uint64_t>(kU32Type) << 32;
  st.zovStringID64(type);
  if (readId != id || type != static_cast<uint64_t>(kU32Type) << 32) {
    st.SkipBlock();
    return;
  }
  uint8_t flag = 0x0B;
  st.zovU8(flag);
  st.zovU32(value);
  st.CloseBlock("Property");
}

// Sample objects alive now (a read may destroy the object a slot held).
inline std::unordered_set<const void*>& Alive() {
  static std::unordered_set<const void*> alive;
  return alive;
}

class SerItem : public ManagedObject {
  GLS_CLASS(SerItem)
  SerItem() { Alive().insert(this); }
  SerItem(const SerItem& other) : ManagedObject(other), value(other.value) { Alive().insert(this); }
  ~SerItem() override { Alive().erase(this); }
  uint32_t value = 0;
  uint32_t fatherId = 0;  // written as an instance of that father when not 0
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), fatherId);
    U32Property(s, kValueId, value);
    s.EndObject();
  }
  Object* Clone(Object* target) const override;
};

class SerOther : public SerItem {
  GLS_CLASS(SerOther)
};

// Written without an object id whatever its registration (class flag 0x08).
class SerAnonymous : public SerItem {
  GLS_CLASS(SerAnonymous)
};

// Announces a load-time block allocator (class flag 0x400).
class SerBlockUser : public SerItem {
  GLS_CLASS(SerBlockUser)
};

class RigidBodyComponent : public SerItem {
  GLS_CLASS(RigidBodyComponent)
};

// Holds a child object stored in place: a u8 status (0 in place, 3 null), then the object.
class SerHolder : public ManagedObject {
  GLS_CLASS(SerHolder)
  uint32_t value = 0;
  ManagedObject* child = nullptr;
  SerHolder() { Alive().insert(this); }
  ~SerHolder() override {
    Alive().erase(this);
    DestroyManagedObject(child);
  }
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject("SerHolder", kClassId, GetObjectID(), 0);
    U32Property(s, kValueId, value);
    SerializationStream& st = *s.stream;
    if (!(s.IsReading() && st.IsBlockEnd())) {
      st.OpenBlock("Property");
      uint32_t id = kChildId;
      st.zovStringID32(id);
      uint8_t status = child ? 0 : 3;
      st.zovU8(status);
      if (status == 0) {
        Serializer::ObjectState saved = s.state;
        s.state.objectInfoState = 1;
        s.SerializeObject(&child, nullptr);
        s.state = saved;
      }
      st.CloseBlock("Property");
    }
    s.EndObject();
  }
};

// Holds a row of objects stored in place in one property (u32 count, then the objects), and a
// u32 property after it, so a read that loses its place in the stream shows in every later value.
class SerRow : public ManagedObject {
  GLS_CLASS(SerRow)
  static constexpr uint32_t kTailId = StringId("Tail");
  static constexpr uint32_t kMaxChildren = 16;
  std::vector<ManagedObject*> children;
  uint32_t tail = 0;
  ~SerRow() override {
    for (ManagedObject* child : children) DestroyManagedObject(child);
  }
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject("SerRow", kClassId, GetObjectID(), 0);
    SerializationStream& st = *s.stream;
    if (!(s.IsReading() && st.IsBlockEnd())) {
      st.OpenBlock("Property");
      uint32_t id = kChildId;
      st.zovStringID32(id);
      uint32_t count = static_cast<uint32_t>(children.size());
      st.zovU32(count);
      if (s.IsReading()) children.assign(count < kMaxChildren ? count : kMaxChildren, nullptr);
      for (ManagedObject*& child : children) {
        Serializer::ObjectState saved = s.state;
        s.state.objectInfoState = 1;
        s.SerializeObject(&child, nullptr);
        s.state = saved;
      }
      st.CloseBlock("Property");
    }
    U32Property(s, kTailId, tail);
    s.EndObject();
  }
};

// Registers the sample classes with a class manager and runs an object manager of its own.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    ASSERT_EQ(ObjectManager::GetInstance(), &objects);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), SerItem::GetStaticDescriptor(),
          SerOther::GetStaticDescriptor(), SerAnonymous::GetStaticDescriptor(), SerBlockUser::GetStaticDescriptor(),
          RigidBodyComponent::GetStaticDescriptor(), SerHolder::GetStaticDescriptor(),
          SerRow::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }

  // Writes the object as a standard stream (header, object, prerequisites).
  StreamTest::Bytes Write(ManagedObject* object, const std::vector<uint32_t>& prerequisites = {},
                          int32_t mode = Serializer::Standard) {
    return StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      s.mode = mode;
      s.state.currentObject = object;
      s.SerializeHeader(nullptr);
      for (uint32_t id : prerequisites) s.AddPrerequisite(id);
      s.SerializeObject(&object, nullptr);
      s.WritePrerequisites();
    });
  }

  // Reads a stream into the slot; the answer of SerializeObject (false for a rejected header).
  bool Read(const StreamTest::Bytes& bytes, ManagedObject** slot, std::vector<uint32_t>* prerequisites = nullptr) {
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    if (!s.SerializeHeader(nullptr)) return false;
    if (prerequisites) prerequisites->assign(s.prerequisites.begin(), s.prerequisites.end());
    return s.SerializeObject(slot, nullptr);
  }

  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource source;
};

}  // namespace SerializerTest
