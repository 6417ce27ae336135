// Seeded damage of streams whose properties are met out of place, converted, held generically or
// stored as dynamic properties: every read ends cleanly (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "engine/serialization/LoadingService.h"
#include "engine/serialization/values/GenericObject.h"
#include "tests/engine/UnexpectedPropertiesTestSupport.h"
#include "engine/managed/ObjectFactory.h"

namespace UnexpectedTest {
namespace UnexpectedPropertiesFuzzTestFile {

class UnexpectedPropertiesFuzzTest : public Fixture {};

uint32_t Id(const char* name) { return StringId(name); }

std::vector<Prop> MixedProperties() {
  return {
      {Id("Label"), Type(ValueKind::String), Text("slope")},
      {Id("Converted"), Type(ValueKind::S32), S32(-4)},
      {Id("Dir"), Type(ValueKind::Vector3), Floats({1, 2, 3})},
      {Id("Depth"), Type(ValueKind::U32), U32(3)},
      {Id("Bits"), TypeCode64(TypeCode::BitField(ValueKind::U8, 3, 0)), U8(6)},
      {Id("ViaSetter"), Type(ValueKind::U32), U32(8)},
      {Id("Items"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)),
       [](BinaryStream& st) {
         uint8_t code = 3;
         uint32_t n = 2, index = 0, value = 9;
         st.zovU8(code);
         st.zovU32(n);
         for (int i = 0; i < 2; ++i) {
           st.zovU32(index);
           st.zovU32(value);
         }
         code = 4, n = 1;
         st.zovU8(code);
         st.zovU32(n);
         st.zovU32(value);
       }},
      {Id("Child"), Type(ValueKind::ObjectPtr, UxLeaf::kClassId),
       InPlace(15, UxLeaf::kClassId, {{Id("LeafValue"), Type(ValueKind::U32), U32(5)}})},
      {Id("Ghost"), Type(ValueKind::Matrix44), Floats(std::vector<float>(16, 1.0f))},
  };
}

std::vector<Prop> DynamicValues() {
  return {{Id("W"), Type(ValueKind::Float), F32(2)},
          {Id("T"), Type(ValueKind::String), Text("tag")},
          {Id("L"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)), [](BinaryStream& st) {
             uint8_t code = 1;
             uint32_t n = 2, v = 7;
             st.zovU8(code);
             st.zovU32(n);
             st.zovU32(v);
             st.zovU32(v);
           }}};
}

// Structures whose members were written in another order or with other kinds.
std::vector<Prop> ReshapedStructures() {
  return {
      {Id("Point"), Type(ValueKind::BaseObject, UxPoint::kClassId),
       [](BinaryStream& st) {
         WriteObject(st, 15, UxPoint::kClassId, 0,
                     {{Id("Y"), Type(ValueKind::S32), S32(-2)}, {Id("X"), Type(ValueKind::U32), U32(4)}}, {}, false);
       }},
      {Id("PointPtr"), Type(ValueKind::BaseObjectPtr, UxPoint::kClassId),
       InPlace(15, UxPoint::kClassId, {{Id("Y"), Type(ValueKind::Float), F32(1)}, {Id("X"), Type(ValueKind::S8), U8(3)}})},
      {Id("Count"), Type(ValueKind::S32), S32(5)},
  };
}

TEST_F(UnexpectedPropertiesFuzzTest, DamagedStreamsNeverCrash) {
  std::vector<Prop> generic = MixedProperties();
  generic.push_back({Id("Held"), Type(ValueKind::Object, kUnknownClassId), [](BinaryStream& st) {
                       WriteObject(st, 15, kUnknownClassId, 0, {{Id("X"), Type(ValueKind::U32), U32(1)}}, {}, false);
                     }});
  // Arrays held as generic value objects: structures, and pointers in place and by id.
  generic.push_back({Id("Shapes"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject), kUnknownClassId),
                     [](BinaryStream& st) {
                       uint8_t code = 1;
                       uint32_t n = 2;
                       st.zovU8(code);
                       st.zovU32(n);
                       for (uint32_t i = 0; i < n; ++i)
                         WriteObject(st, 15, kUnknownClassId, 0, {{Id("X"), Type(ValueKind::U32), U32(i)}}, {}, false);
                     }});
  generic.push_back({Id("Links"), TypeCode64(TypeCode::StaticArray(ValueKind::ObjectPtr, 2), kUnknownClassId),
                     [](BinaryStream& st) {
                       uint32_t n = 2, id = 0x99;
                       uint8_t inPlace = 0, byId = 2;
                       st.zovU32(n);
                       st.zovU8(inPlace);
                       WriteObject(st, 15, kUnknownClassId, 0, {{Id("X"), Type(ValueKind::U32), U32(7)}}, {}, false);
                       st.zovU8(byId);
                       st.zovU32(id);
                     }});
  const Bytes seeds[] = {
      Stream(15, UxTarget::kClassId, 0, MixedProperties()),
      Stream(10, UxTarget::kClassId, 0, MixedProperties()),
      Stream(15, kUnknownClassId, 0x31, generic, DynamicValues()),
      Stream(15, UxDynamic::kClassId, 0, {}, DynamicValues()),
      Stream(15, UxTarget::kClassId, 0, ReshapedStructures()),
  };
  constexpr uint32_t kSeeds = sizeof(seeds) / sizeof(seeds[0]);
  std::mt19937 rng(0x01A5u);
  uint32_t accepted = 0;
  for (uint32_t round = 0; round < 5000; ++round) {
    const uint32_t which = round % kSeeds;
    const Bytes bytes = round < kSeeds ? seeds[which] : StreamTest::Mutate(seeds[which], rng);
    if (which == 2) {
      StreamTest::Reader reader(source, bytes);
      Serializer s(&reader.stream);
      GenericObject* object = nullptr;
      if (s.SerializeHeader(nullptr) && s.ReadIntoGenericObject(&object, true, true)) ++accepted;
      if (object) {
        // Whatever was kept writes back.
        StreamTest::WriteBlocks([&](BinaryStream& st) {
          Serializer out(&st);
          out.SerializeHeader(nullptr);
          out.WriteGenericObject(object);
        });
        GenericObject::Destroy(object);
      }
    } else {
      ManagedObject* slot = nullptr;
      if (Read(bytes, &slot)) ++accepted;
      DestroyManagedObject(slot);
    }
    LoadingService::TruncateQueuedRequests(0);
  }
  EXPECT_GE(accepted, kSeeds);  // the undamaged seeds at least
}

}  // namespace UnexpectedPropertiesFuzzTestFile
}  // namespace UnexpectedTest
