// World graphic data: ground colour sampling, the record's defaults and setters, the stored form
// and the reset of its particle systems.
#include "engine/world/WorldGraphicData.h"

#include <gtest/gtest.h>

#include <array>

#include "engine/managed/CloneScope.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldGraphicDataTestFile {

using namespace WorldTest;
using namespace RecordStream;

class WorldGraphicDataTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    worldHandle = Make<World>(&world);
    data = world->GetGraphicData();
    ASSERT_NE(data, nullptr);
  }
  void TearDown() override {
    worldHandle.Reset();
    Fixture::TearDown();
  }
  // A w x h texture whose pixel (column c, row r) has blue c, green r, red 200.
  SharedPtr Texture(uint32_t w, uint32_t h) {
    TextureBase* texture = nullptr;
    SharedPtr handle = Make<TextureBase>(&texture);
    texture->Width = w;
    texture->Height = h;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c)
        for (uint8_t b : {static_cast<uint8_t>(c), static_cast<uint8_t>(r), uint8_t{200}, uint8_t{255}})
          texture->Pixels.PushBack(b);
    return handle;
  }
  World* world = nullptr;
  SharedPtr worldHandle;
  WorldGraphicData* data = nullptr;
};

TEST_F(WorldGraphicDataTest, GroundColourSamplesTheTextureAroundTheOrigin) {
  GroundColor none = data->SampleGroundColor(3, 4);
  EXPECT_EQ((std::array<float, 4>{none.r, none.g, none.b, none.a}), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));

  data->SetGroundTexture(Texture(9, 5));
  ASSERT_TRUE(data->GroundPixelsReady);
  struct Case {
    float x, y;
    uint32_t column, row;
  };
  const Case kCases[] = {
      {0, 0, 4, 2},         // the origin reads the centre pixel
      {1000, 1000, 8, 4},   // far outside: the nearest edge pixel (y grows towards the last stored row)
      {-1000, -1000, 0, 0},
      {2, -1, 5, 1},
  };
  for (const Case& c : kCases) {
    const GroundColor color = data->SampleGroundColor(c.x, c.y);
    EXPECT_FLOAT_EQ(color.b, c.column / 255.0f) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(color.g, c.row / 255.0f) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(color.r, 200 / 255.0f);
    EXPECT_EQ(color.a, 1.0f);
  }
  // A texture claiming more pixels than it has is never read past its end.
  SharedPtr shortTexture = Texture(4, 4);
  static_cast<TextureBase*>(static_cast<HandleObject*>(shortTexture.Get()))->Height = 40;
  data->SetGroundTexture(shortTexture);
  EXPECT_FALSE(data->GroundPixelsReady);
  EXPECT_EQ(data->SampleGroundColor(0, 0).r, 0.5f);
}

TEST_F(WorldGraphicDataTest, DefaultsAndTheNoiseTextureFlag) {
  EXPECT_EQ(data->Prt.NumRays, 1024u);
  EXPECT_EQ(data->Prt.NumBounces, 2u);
  for (float d : data->Prt.Diffuse) EXPECT_EQ(d, 1.0f);
  EXPECT_TRUE(data->Ao.Enable);
  EXPECT_FLOAT_EQ(data->Ao.MinValue, 0.35f);
  EXPECT_EQ(data->Ao.Scale, 1.0f);
  EXPECT_EQ(data->Ao.Bias, 0.0f);
  EXPECT_EQ(data->GetWorld(), world);
  data->SetNoiseTexture(Texture(1, 1));
  EXPECT_TRUE(data->HasNoiseTexture);
  Handle gone;
  {
    SharedPtr temporary = Texture(1, 1);
    gone = Handle(temporary.GetRecord());
  }
  HandleManager::Instance().Flush();
  data->SetNoiseTexture(SharedPtr(gone.GetRecord()));
  EXPECT_FALSE(data->HasNoiseTexture) << "a handle without object";
}

Bytes StoredGraphicData(uint32_t systems) {
  Bytes b;
  for (int i = 0; i < 3; ++i) U32(b, 0);  // ambiance, sky dome, ground texture
  U32(b, systems);
  for (uint32_t i = 0; i < systems; ++i) {
    U32(b, WorldParticleSystem::kClassId);
  }
  U32(b, 64);  // rays
  U32(b, 3);   // bounces
  for (float v : {0.5f, 0.25f, 0.125f}) F32(b, v);
  U8(b, 0);  // AO enable
  for (float v : {0.1f, 2.0f, 0.3f}) F32(b, v);
  for (int i = 1; i <= 8; ++i) F32(b, static_cast<float>(i));
  U32(b, 0);  // noise texture
  for (float v : {7.0f, 8.0f, 9.0f, 10.0f}) F32(b, v);
  return b;
}

TEST_F(WorldGraphicDataTest, StoredFormReadsInItsOrder) {
  StreamTest::ItemSource items;
  ASSERT_TRUE(ReadWith(items, StoredGraphicData(2), [&](BufferedReader& r) { return data->SerializeProperties(r); }));
  EXPECT_EQ(data->WorldParticleSystems.Count(), 2u);
  for (WorldParticleSystem* system : data->WorldParticleSystems) EXPECT_EQ(system->Owner, world);
  EXPECT_EQ(data->Prt.NumRays, 64u);
  EXPECT_EQ(data->Prt.Diffuse[2], 0.125f);
  EXPECT_FALSE(data->Ao.Enable);
  EXPECT_FLOAT_EQ(data->Ao.MinValue, 0.1f);
  EXPECT_EQ(data->Ao.Bias, 0.3f);
  EXPECT_EQ(data->GraphicValue1, 1.0f);
  EXPECT_EQ(data->ShadowPrecision, 7.0f);
  EXPECT_EQ(data->GraphicValue5, 8.0f);
  EXPECT_EQ(data->GraphicVector[1], 8.0f);
  EXPECT_EQ(data->GraphicValue7, 10.0f);
  // Every truncation fails cleanly.
  const Bytes whole = StoredGraphicData(1);
  for (size_t n = 0; n < whole.size(); ++n) {
    SharedPtr h = Make<World>();
    WorldGraphicData* fresh = static_cast<World*>(static_cast<HandleObject*>(h.Get()))->GetGraphicData();
    EXPECT_FALSE(ReadWith(items, Bytes(whole.begin(), whole.begin() + n),
                          [&](BufferedReader& r) { return fresh->SerializeProperties(r); }))
        << n;
  }
}

TEST_F(WorldGraphicDataTest, ResetRemovesSpawnedEntitiesFromAnAttachedWorldOnly) {
  auto* system = static_cast<WorldParticleSystem*>(ObjectFactory::Create<WorldParticleSystem>(0, nullptr));
  ASSERT_TRUE(data->InsertParticleSystem(system));
  EXPECT_EQ(system->Owner, world);
  SharedPtr spawned = Make<Entity>();
  system->SpawnedEntities.PushBack(Handle(spawned.GetRecord()));
  system->SpawnedEntities.PushBack(Handle());
  world->ResetPassA();
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("remove", spawned)}));
  executed.clear();
  world->SetState(World::State_Unloading);
  world->ResetPassA();
  RunCommands();
  EXPECT_TRUE(executed.empty());
}

}  // namespace WorldGraphicDataTestFile
