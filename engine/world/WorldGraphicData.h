#pragma once
// The graphic record every world owns: ambiance, sky dome, ground and noise textures, the world
// particle systems, the settings of the precomputed-lighting baker and of ambient occlusion, and
// the rendering values. The ground texture doubles as a colour map of the world's ground.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;
class Serializer;
class World;

// Seam: a texture as the graphic data reads it (its pixels, 4 bytes each in the order blue, green,
// red, alpha); the graphics layer derives its textures from it.
class TextureBase : public ManagedObject {
  GLS_CLASS(TextureBase)
  TextureBase() = default;
  TextureBase(const TextureBase&) = delete;
  TextureBase& operator=(const TextureBase&) = delete;
  // Copies the pixels into out; false when they cannot be had.
  virtual bool ReadPixels(EngineArray<uint8_t>& out, uint32_t& width, uint32_t& height) const;

  EngineArray<uint8_t> Pixels;
  uint32_t Width = 0;
  uint32_t Height = 0;
};

// Seam: a world particle system as the graphic data holds it (its world and the entities it
// spawned); the particles layer grows it.
class WorldParticleSystem : public ManagedObject {
  GLS_CLASS(WorldParticleSystem)
  WorldParticleSystem() = default;
  WorldParticleSystem(const WorldParticleSystem&) = delete;
  WorldParticleSystem& operator=(const WorldParticleSystem&) = delete;
  Object* Clone(Object* target) const override;

  World* Owner = nullptr;
  EngineArray<Handle> SpawnedEntities;
};

struct PRTSettings {
  GLS_STRUCT(PRTSettings)
  uint32_t NumRays = 1024;
  uint32_t NumBounces = 2;
  float Diffuse[3] = {1.0f, 1.0f, 1.0f};
};

struct AOSettings {
  GLS_STRUCT(AOSettings)
  float MinValue = 0.35f;
  float Scale = 1.0f;
  float Bias = 0.0f;
  bool Enable = true;
};

struct GroundColor {
  float r, g, b, a;
};

class WorldGraphicData : public Object {
  GLS_CLASS(WorldGraphicData)

  static constexpr uint32_t kMaxParticleSystems = 4096;

  WorldGraphicData() = default;
  ~WorldGraphicData() override;
  WorldGraphicData(const WorldGraphicData&) = delete;
  WorldGraphicData& operator=(const WorldGraphicData&) = delete;

  bool SerializeProperties(BufferedReader& reader) override;
  // The same stored form through the serializer's compact mode, both ways. False at the first
  // failed step.
  bool SerializeStored(Serializer& serializer);
  Object* Clone(Object* target) const override;
  void Finalize() override;

  void SetWorld(World* world);
  World* GetWorld() const { return m_world; }
  // Removes every spawned entity of every particle system from its world (deferred).
  void ResetParticleSystems();
  void SetGroundTexture(const SharedPtr& texture);
  void SetNoiseTexture(const SharedPtr& texture);
  // The ground colour at (x, y): the world origin is the texture's centre, one unit one pixel;
  // (0.5, 0.5, 0.5, 1) without pixels.
  GroundColor SampleGroundColor(float x, float y);
  // Takes ownership; the system gets the record's world.
  bool InsertParticleSystem(WorldParticleSystem* system);
  void EraseParticleSystem(uint32_t index);

  SharedPtr Ambiance;
  SharedPtr SkyDome;
  SharedPtr GroundTexture;
  EngineArray<uint8_t> GroundTexturePixels;
  EngineArray<WorldParticleSystem*> WorldParticleSystems;  // owned
  Handle ShadowCenter;
  float GraphicValue1 = 4.0f;
  float GraphicValue2 = 16.0f;
  float GraphicValue3 = 64.0f;
  float GraphicValue4 = 400.0f;
  float ShadowMapFar = 400.0f;
  float ShadowMaxDistance = 200.0f;
  float ShadowPrecision = 1.0f;
  float GraphicValue5 = 0.0f;
  SharedPtr NoiseTexture;
  float GraphicVector[2] = {0.0f, 0.0f};
  float GraphicValue6 = 1.0f;
  float GraphicValue7 = 1000.0f;
  PRTSettings Prt;
  AOSettings Ao;
  bool HasNoiseTexture = false;
  bool GraphicFlag = false;
  bool GroundPixelsReady = false;
  uint32_t GroundRows = 0;
  uint32_t GroundColumns = 0;

 private:
  bool ReadGroundPixels();
  void DestroyParticleSystems();

  World* m_world = nullptr;
};
