#include "engine/world/WorldGraphicData.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"

GLS_REGISTER_CLASS(TextureBase, ManagedObject)
GLS_REGISTER_CLASS(WorldParticleSystem, ManagedObject)
namespace {

void SetGround(void* instance, const void* value) {
  static_cast<WorldGraphicData*>(instance)->SetGroundTexture(*static_cast<const SharedPtr*>(value));
}
void SetNoise(void* instance, const void* value) {
  static_cast<WorldGraphicData*>(instance)->SetNoiseTexture(*static_cast<const SharedPtr*>(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kGraphicProperties[] = {
    PropertyRecord{0x1, 0x09B150ADu, StringId("WorldAmbiance"), TypeCode::Kind(ValueKind::Reference), LayoutWord::Make(offsetof(WorldGraphicData, Ambiance)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xA3D69239u, 0, TypeCode::Kind(ValueKind::Reference), LayoutWord::Make(offsetof(WorldGraphicData, SkyDome)), nullptr, nullptr, 0},
    PropertyRecord{0x1 | PropertyFlag::HasSetter, 0xC400FDDFu, TextureBase::kClassId, TypeCode::Kind(ValueKind::Reference), LayoutWord::Make(offsetof(WorldGraphicData, GroundTexture)), nullptr, &SetGround, 0},
    PropertyRecord{0, 0x05F9DC43u, 0, TypeCode::Array(ValueKind::BigArray, ValueKind::U8), LayoutWord::Make(offsetof(WorldGraphicData, GroundTexturePixels)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xB64B3793u, WorldParticleSystem::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr), LayoutWord::Make(offsetof(WorldGraphicData, WorldParticleSystems)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xF877373Du, PRTSettings::kClassId, TypeCode::Kind(ValueKind::BaseObject), LayoutWord::Make(offsetof(WorldGraphicData, Prt)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xEAC8D5C4u, AOSettings::kClassId, TypeCode::Kind(ValueKind::BaseObject), LayoutWord::Make(offsetof(WorldGraphicData, Ao)), nullptr, nullptr, 0},
    PropertyRecord{0, 0x3317950Bu, 0, TypeCode::Kind(ValueKind::Handle), LayoutWord::Make(offsetof(WorldGraphicData, ShadowCenter)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x0442246Au, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue1)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x6FE428FDu, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue2)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xECA837CEu, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue3)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xF7620213u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue4)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x0FD886EDu, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, ShadowMapFar)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x6591C084u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, ShadowMaxDistance)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xF133ACFBu, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, ShadowPrecision)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x8EE2F62Fu, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue5)), nullptr, nullptr, 0},
    PropertyRecord{0x1 | PropertyFlag::HasSetter, 0xCDCB559Au, TextureBase::kClassId, TypeCode::Kind(ValueKind::Reference), LayoutWord::Make(offsetof(WorldGraphicData, NoiseTexture)), nullptr, &SetNoise, 0},
    PropertyRecord{0x1, 0xE1A2E1A3u, 0, TypeCode::Kind(ValueKind::Vector2), LayoutWord::Make(offsetof(WorldGraphicData, GraphicVector)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xC73EE515u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue6)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x16F301B9u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(WorldGraphicData, GraphicValue7)), nullptr, nullptr, 0},
    PropertyRecord{0, 0x066FD53Fu, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(WorldGraphicData, HasNoiseTexture)), nullptr, nullptr, 0},
    PropertyRecord{0, 0xB0CB3F0Cu, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(WorldGraphicData, GraphicFlag)), nullptr, nullptr, 0},
};
PropertyRecord kPrtProperties[] = {
    PropertyRecord{0x1, 0xACF57AD3u, 0, TypeCode::Kind(ValueKind::U32), LayoutWord::Make(offsetof(PRTSettings, NumRays)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xC9C990D8u, 0, TypeCode::Kind(ValueKind::U32), LayoutWord::Make(offsetof(PRTSettings, NumBounces)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x611CEFEDu, 0, TypeCode::Kind(ValueKind::Vector3), LayoutWord::Make(offsetof(PRTSettings, Diffuse)), nullptr, nullptr, 0},
};
PropertyRecord kAoProperties[] = {
    PropertyRecord{0x1, 0xE1FEEF64u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(AOSettings, MinValue)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x2D870A80u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(AOSettings, Scale)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xE2B5C565u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(AOSettings, Bias)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xF40CCD04u, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(AOSettings, Enable)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_STRUCT(PRTSettings, .properties = PropertyTable(kPrtProperties))
GLS_REGISTER_STRUCT(AOSettings, .properties = PropertyTable(kAoProperties))
GLS_REGISTER_CLASS(WorldGraphicData, Object, .properties = PropertyTable(kGraphicProperties))

static_assert(WorldGraphicData::kClassId == 0xF4833172u);
static_assert(PRTSettings::kClassId == 0xF877373Du);
static_assert(AOSettings::kClassId == 0xEAC8D5C4u);

namespace {
bool WorldGraphicDataReadFloats(BufferedReader& reader, float* values, uint32_t count) { return reader.Read(values, 4, count, 1); }
}  // namespace

bool TextureBase::ReadPixels(EngineArray<uint8_t>& out, uint32_t& width, uint32_t& height) const {
  const uint64_t bytes = static_cast<uint64_t>(Width) * Height * 4;
  if (bytes == 0 || bytes > Pixels.Count()) return false;
  out.Reset();
  if (!out.ResizeUninitialized(static_cast<uint32_t>(bytes))) return false;
  std::copy(Pixels.begin(), Pixels.begin() + bytes, out.begin());
  width = Width;
  height = Height;
  return true;
}

Object* WorldParticleSystem::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldParticleSystem*>(target)
                      : static_cast<WorldParticleSystem*>(ObjectFactory::Create<WorldParticleSystem>(0, nullptr));
  ManagedObject::Clone(copy);
  return copy;
}

WorldGraphicData::~WorldGraphicData() { DestroyParticleSystems(); }

void WorldGraphicData::DestroyParticleSystems() {
  for (WorldParticleSystem* system : WorldParticleSystems) ObjectPointerRead::Destroy(system);
  WorldParticleSystems.Reset();
}

void WorldGraphicData::SetWorld(World* world) {
  m_world = world;
  for (WorldParticleSystem* system : WorldParticleSystems)
    if (system) system->Owner = world;
}

bool WorldGraphicData::SerializeProperties(BufferedReader& reader) {
  if (!BinaryReader::ReadHandle(Ambiance, reader, 0) || !BinaryReader::ReadHandle(SkyDome, reader, 0) ||
      !BinaryReader::ReadHandle(GroundTexture, reader, 0))
    return false;
  GroundPixelsReady = false;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxParticleSystems || count > BinaryReader::BytesLeft(reader) / 4) return false;
  DestroyParticleSystems();
  for (uint32_t i = 0; i < count; ++i) {
    Object* read = nullptr;
    const bool ok = ObjectPointerRead::ReadOwned(reader, WorldParticleSystem::kClassId, read);
    auto* system = dynamic_cast<WorldParticleSystem*>(read);
    if (!ok || (read && !system) || !WorldParticleSystems.PushBack(system)) {
      ObjectPointerRead::Destroy(read);
      return false;
    }
    if (system) system->Owner = m_world;
  }
  if (!reader.ReadU32(Prt.NumRays) || !reader.ReadU32(Prt.NumBounces) || !WorldGraphicDataReadFloats(reader, Prt.Diffuse, 3)) return false;
  if (!reader.ReadBool(Ao.Enable) || !WorldGraphicDataReadFloats(reader, &Ao.MinValue, 1) || !WorldGraphicDataReadFloats(reader, &Ao.Scale, 1) ||
      !WorldGraphicDataReadFloats(reader, &Ao.Bias, 1))
    return false;
  float* values[] = {&GraphicValue1, &GraphicValue2, &GraphicValue3, &GraphicValue4,
                     &ShadowMapFar,  &ShadowMaxDistance, &ShadowPrecision, &GraphicValue5};
  for (float* value : values)
    if (!WorldGraphicDataReadFloats(reader, value, 1)) return false;
  SharedPtr noise;
  if (!BinaryReader::ReadHandle(noise, reader, 0)) return false;
  SetNoiseTexture(noise);
  return WorldGraphicDataReadFloats(reader, GraphicVector, 2) && WorldGraphicDataReadFloats(reader, &GraphicValue6, 1) &&
         WorldGraphicDataReadFloats(reader, &GraphicValue7, 1);
}

namespace {

constexpr PropertyRecord Value(ValueKind kind, uint32_t typeId = 0) {
  return PropertyRecord{0x1, 0, typeId, TypeCode::Kind(kind), 0, nullptr, nullptr, 0};
}
constexpr PropertyRecord kReference = Value(ValueKind::Reference);
constexpr PropertyRecord kFloat = Value(ValueKind::Float);
constexpr PropertyRecord kU32 = Value(ValueKind::U32);
constexpr PropertyRecord kBool = Value(ValueKind::Bool);

bool Floats(Serializer& s, float* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!s.SerializeFloatValue(&kFloat, &values[i])) return false;
  return !s.StreamFailed();
}

}  // namespace

bool WorldGraphicData::SerializeStored(Serializer& s) {
  if (!s.SerializeReferenceValue(0, &Ambiance, &kReference) ||
      !s.SerializeReferenceValue(0, &SkyDome, &kReference) ||
      !s.SerializeReferenceValue(TextureBase::kClassId, &GroundTexture, &kReference) || s.StreamFailed())
    return false;
  uint32_t count = WorldParticleSystems.Count();
  if (!s.SerializeNamedU32("Count", count) || s.StreamFailed()) return false;
  if (s.IsReading()) {
    GroundPixelsReady = false;
    if (count > kMaxParticleSystems) return false;
    DestroyParticleSystems();
  }
  for (uint32_t i = 0; i < count; ++i) {
    Object* system = s.IsReading() ? nullptr : WorldParticleSystems[i];
    if (!LinkedForm::SerializeOwned(s, WorldParticleSystem::kClassId, system, true)) return false;
    if (s.IsReading()) {
      auto* typed = dynamic_cast<WorldParticleSystem*>(system);
      if ((system && !typed) || !WorldParticleSystems.PushBack(typed)) {
        ObjectPointerRead::Destroy(system);
        return false;
      }
      if (typed) typed->Owner = m_world;
    }
  }
  if (!s.SerializeScalarValue(&kU32, &Prt.NumRays) || !s.SerializeScalarValue(&kU32, &Prt.NumBounces) ||
      !Floats(s, Prt.Diffuse, 3))
    return false;
  if (!s.SerializeBoolValue(&kBool, &Ao.Enable) || !Floats(s, &Ao.MinValue, 1) || !Floats(s, &Ao.Scale, 1) ||
      !Floats(s, &Ao.Bias, 1))
    return false;
  float* values[] = {&GraphicValue1, &GraphicValue2, &GraphicValue3, &GraphicValue4,
                     &ShadowMapFar,  &ShadowMaxDistance, &ShadowPrecision, &GraphicValue5};
  for (float* value : values)
    if (!Floats(s, value, 1)) return false;
  SharedPtr noise = NoiseTexture;
  if (!s.SerializeReferenceValue(TextureBase::kClassId, &noise, &kReference) || s.StreamFailed()) return false;
  if (s.IsReading()) SetNoiseTexture(noise);
  return Floats(s, GraphicVector, 2) && Floats(s, &GraphicValue6, 1) && Floats(s, &GraphicValue7, 1);
}

Object* WorldGraphicData::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldGraphicData*>(target)
                      : static_cast<WorldGraphicData*>(ObjectFactory::Create<WorldGraphicData>(0, nullptr));
  if (!copy || copy == this) return copy;
  CloneContext::RecordClone(this, copy);
  CloneContext::CopyStrongRef(copy->Ambiance, Ambiance);
  CloneContext::CopyStrongRef(copy->SkyDome, SkyDome);
  CloneContext::CopyStrongRef(copy->GroundTexture, GroundTexture);
  copy->GroundTexturePixels.Reset();
  if (copy->GroundTexturePixels.ResizeUninitialized(GroundTexturePixels.Count()))
    std::copy(GroundTexturePixels.begin(), GroundTexturePixels.end(), copy->GroundTexturePixels.begin());
  copy->GroundPixelsReady = GroundPixelsReady && copy->GroundTexturePixels.Count() == GroundTexturePixels.Count();
  copy->GroundRows = GroundRows;
  copy->GroundColumns = GroundColumns;
  copy->DestroyParticleSystems();
  for (WorldParticleSystem* system : WorldParticleSystems) {
    auto* clone = system ? dynamic_cast<WorldParticleSystem*>(system->Clone(nullptr)) : nullptr;
    if (clone) clone->Owner = copy->m_world;
    if (!copy->WorldParticleSystems.PushBack(clone)) ObjectPointerRead::Destroy(clone);
  }
  copy->Prt = Prt;
  copy->Ao = Ao;
  CloneContext::CopyWeakRef(copy->ShadowCenter, ShadowCenter);
  copy->GraphicValue1 = GraphicValue1;
  copy->GraphicValue2 = GraphicValue2;
  copy->GraphicValue3 = GraphicValue3;
  copy->GraphicValue4 = GraphicValue4;
  copy->ShadowMapFar = ShadowMapFar;
  copy->ShadowMaxDistance = ShadowMaxDistance;
  copy->ShadowPrecision = ShadowPrecision;
  copy->GraphicValue5 = GraphicValue5;
  CloneContext::CopyStrongRef(copy->NoiseTexture, NoiseTexture);
  copy->GraphicVector[0] = GraphicVector[0];
  copy->GraphicVector[1] = GraphicVector[1];
  copy->GraphicValue6 = GraphicValue6;
  copy->GraphicValue7 = GraphicValue7;
  copy->HasNoiseTexture = HasNoiseTexture;
  copy->GraphicFlag = GraphicFlag;
  return copy;
}

void WorldGraphicData::Finalize() {
  Ambiance.Reset();
  SkyDome.Reset();
  GroundTexture.Reset();
  NoiseTexture.Reset();
  for (WorldParticleSystem* system : WorldParticleSystems)
    if (system) system->Finalize();
}

void WorldGraphicData::ResetParticleSystems() {
  for (WorldParticleSystem* system : WorldParticleSystems) {
    if (!system || !system->Owner) continue;
    for (const Handle& entity : system->SpawnedEntities)
      if (entity.Get()) system->Owner->RemoveEntityDeferred(SharedPtr(entity.GetRecord()));
  }
}

bool WorldGraphicData::ReadGroundPixels() {
  auto* texture = dynamic_cast<TextureBase*>(static_cast<HandleObject*>(GroundTexture.Get()));
  uint32_t width = 0, height = 0;
  if (!texture || !texture->ReadPixels(GroundTexturePixels, width, height)) {
    GroundPixelsReady = false;
    GroundColumns = GroundRows = 0;
    GroundTexturePixels.Reset();
    return false;
  }
  GroundColumns = width;
  GroundRows = height;
  GroundPixelsReady = true;
  return true;
}

void WorldGraphicData::SetGroundTexture(const SharedPtr& texture) {
  GroundTexture = texture;
  if (GroundTexture.Get()) {
    ReadGroundPixels();
  } else {
    GroundPixelsReady = false;
  }
}

void WorldGraphicData::SetNoiseTexture(const SharedPtr& texture) {
  NoiseTexture = texture;
  HasNoiseTexture = NoiseTexture.Get() != nullptr;
}

GroundColor WorldGraphicData::SampleGroundColor(float x, float y) {
  GroundColor color{0.5f, 0.5f, 0.5f, 1.0f};
  if (!GroundPixelsReady) {
    if (!GroundTexture.Get() || !ReadGroundPixels()) return color;
  }
  const uint32_t w = GroundColumns, h = GroundRows;
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h * 4 > GroundTexturePixels.Count()) return color;
  float u = (static_cast<float>(w) * 0.5f + x) / static_cast<float>(w);
  float v = (static_cast<float>(h) * 0.5f - y) / static_cast<float>(h);
  // NaN positions read the first pixel rather than an undefined index.
  u = std::isnan(u) ? 0.0f : std::clamp(u, 0.0f, 1.0f);
  v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  const uint64_t row = static_cast<uint64_t>(static_cast<float>(h - 1) - v * static_cast<float>(h - 1));
  const uint64_t column = static_cast<uint64_t>(static_cast<float>(w - 1) * u);
  const uint64_t index = (std::min<uint64_t>(row, h - 1) * w + std::min<uint64_t>(column, w - 1)) * 4;
  const uint8_t* pixel = GroundTexturePixels.Data() + index;
  color.r = pixel[2] / 255.0f;
  color.g = pixel[1] / 255.0f;
  color.b = pixel[0] / 255.0f;
  return color;
}

bool WorldGraphicData::InsertParticleSystem(WorldParticleSystem* system) {
  if (!system || !WorldParticleSystems.PushBack(system)) return false;
  system->Owner = m_world;
  return true;
}

void WorldGraphicData::EraseParticleSystem(uint32_t index) {
  if (index >= WorldParticleSystems.Count()) return;
  ObjectPointerRead::Destroy(WorldParticleSystems[index]);
  WorldParticleSystems.RemoveAt(index);
}
