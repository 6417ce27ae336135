#include "engine/core/game/GameSetting.h"

#include <atomic>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/reflection/StringId.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_STRUCT(WorldSetting)
GLS_REGISTER_CLASS(GameSetting, ManagedObject)

static_assert(GameSetting::kClassId == 0x52534498u && WorldSetting::kClassId == 0x21F5C03Cu);

namespace {

constexpr uint32_t kOptimizerClassId = StringId("GuidanceSystemOptimizer");
constexpr uint32_t kZoneMeshClassId = StringId("GuidanceZoneMesh");

std::atomic<GameSetting*> g_settings{nullptr};
GameSetting::CrowdHooks g_crowd;

bool ReadF32(BufferedReader& reader, float& value) { return reader.Read(&value, 4, 1, 1); }
bool ReadU16(BufferedReader& reader, uint16_t& value) { return reader.Read(&value, 2, 1, 1); }
bool ReadS32(BufferedReader& reader, int32_t& value) { return reader.Read(&value, 4, 1, 1); }

Object* CloneOwned(const Object* source) { return source ? source->Clone(nullptr) : nullptr; }

}  // namespace

void GameSetting::SetCrowdHooks(const CrowdHooks& hooks) { g_crowd = hooks; }

GameSetting::GameSetting() {
  g_settings.store(this);
  GuidanceOptimizer = ObjectPointerRead::CreateOfKind(kOptimizerClassId, kOptimizerClassId, 0);
  GuidanceMesh = ObjectPointerRead::CreateOfKind(kZoneMeshClassId, kZoneMeshClassId, 0);
}

GameSetting::~GameSetting() {
  ObjectPointerRead::Destroy(GuidanceOptimizer);
  ObjectPointerRead::Destroy(GuidanceMesh);
  GuidanceOptimizer = GuidanceMesh = nullptr;
  WorldSettings.Reset();
  GameSetting* self = this;
  g_settings.compare_exchange_strong(self, nullptr);
}

GameSetting* GameSetting::GetInstance() { return g_settings.load(); }

void GameSetting::SetCrowdRadius(float radius) {
  CrowdRadius = radius;
  if (g_crowd.setRadius) g_crowd.setRadius(radius);
}

void GameSetting::SetCrowdRange(float range) {
  CrowdRange = range;
  if (g_crowd.setRange) g_crowd.setRange(range);
}

void GameSetting::SetCameraSensitivity(uint32_t level) {
  CameraSensitivity = level > kMaxCameraSensitivity ? 0 : static_cast<uint8_t>(level);
}

const WorldSetting* GameSetting::FindWorldSetting(uint32_t worldObjectId) const {
  for (const WorldSetting& setting : WorldSettings)
    if (ObjectRef::FromObject(setting.World.Get()) == worldObjectId && !setting.World.IsNull()) return &setting;
  return nullptr;
}

bool GameSetting::SerializeProperties(BufferedReader& reader) {
  Object* optimizer = nullptr;
  if (!ObjectPointerRead::ReadOwned(reader, kOptimizerClassId, optimizer)) {
    ObjectPointerRead::Destroy(optimizer);
    return false;
  }
  ObjectPointerRead::Destroy(GuidanceOptimizer);
  GuidanceOptimizer = optimizer;

  if (!ReadF32(reader, MinimumVelocityThreshold) || !ReadF32(reader, MediumVelocityThreshold) ||
      !ReadF32(reader, HeavyVelocityThreshold) || !ReadF32(reader, CharacterContactThreshold) ||
      !ReadF32(reader, TuningFactorA) || !ReadF32(reader, TuningFactorB) || !ReadF32(reader, TuningFactorC) ||
      !ReadF32(reader, TuningFactorD) || !ReadS32(reader, CrowdCapacity) || !reader.ReadBool(CrowdCapacityCheck) ||
      !reader.ReadBool(SettingFlagB) || !reader.ReadU32(CrowdUpdateIterations) || !ReadF32(reader, CrowdRadius) ||
      !ReadF32(reader, CrowdRange) || !reader.ReadBool(CrowdSwitch) || !reader.ReadU32(SettingCountB) ||
      !ReadF32(reader, SettingRangeC) || !ReadF32(reader, SettingRangeD))
    return false;

  // The zone mesh reads itself; without the guidance class its bytes cannot be passed over, so the
  // read ends here rather than misreading every later field.
  if (!GuidanceMesh || !BufferedReader::ReadObjectWithFixup<Object>(reader, GuidanceMesh, nullptr)) return false;

  if (!reader.ReadBool(SettingFlagA) || !ReadU16(reader, SettingCountA)) return false;

  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // A record takes its three words.
  if (count > kMaxWorldSettings || count > EngineText::BytesLeft(reader) / 12) return false;
  WorldSettings.Reset();
  if (!EngineText::ResizeForLoad(WorldSettings, count, WorldSetting())) return false;
  for (WorldSetting& setting : WorldSettings)
    if (!BufferedReader::ReadWeakHandle(reader, setting.World) || !reader.ReadU32(setting.WorldValueA) ||
        !reader.ReadU32(setting.WorldValueB))
      return false;

  if (!reader.ReadByte(CameraSensitivity) || !reader.ReadBool(CameraInvertSecond) ||
      !reader.ReadBool(CameraInvertFirst) || !ReadF32(reader, SettingRangeA) || !ReadF32(reader, SettingRangeB))
    return false;
  for (bool& value : SettingSwitch)
    if (!reader.ReadBool(value)) return false;
  return true;
}

Object* GameSetting::Clone(Object* target) const {
  GameSetting* copy = nullptr;
  if (target) {
    copy = dynamic_cast<GameSetting*>(target);
  } else {
    copy = static_cast<GameSetting*>(ClassDetail::CreateObject<GameSetting>(0, nullptr));
  }
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  ObjectPointerRead::Destroy(copy->GuidanceOptimizer);
  ObjectPointerRead::Destroy(copy->GuidanceMesh);
  copy->GuidanceOptimizer = CloneOwned(GuidanceOptimizer);
  copy->GuidanceMesh = CloneOwned(GuidanceMesh);
  copy->MinimumVelocityThreshold = MinimumVelocityThreshold;
  copy->MediumVelocityThreshold = MediumVelocityThreshold;
  copy->HeavyVelocityThreshold = HeavyVelocityThreshold;
  copy->CharacterContactThreshold = CharacterContactThreshold;
  copy->TuningFactorA = TuningFactorA;
  copy->TuningFactorB = TuningFactorB;
  copy->TuningFactorC = TuningFactorC;
  copy->TuningFactorD = TuningFactorD;
  copy->CrowdCapacity = CrowdCapacity;
  copy->CrowdCapacityCheck = CrowdCapacityCheck;
  copy->SettingFlagB = SettingFlagB;
  copy->CrowdUpdateIterations = CrowdUpdateIterations;
  copy->CrowdRadius = CrowdRadius;
  copy->CrowdRange = CrowdRange;
  copy->CrowdSwitch = CrowdSwitch;
  copy->SettingCountB = SettingCountB;
  copy->SettingRangeC = SettingRangeC;
  copy->SettingRangeD = SettingRangeD;
  copy->SettingFlagA = SettingFlagA;
  copy->SettingCountA = SettingCountA;
  copy->WorldSettings.Reset();
  if (copy->WorldSettings.Reserve(WorldSettings.Count()))
    for (const WorldSetting& setting : WorldSettings) {
      WorldSetting* entry = copy->WorldSettings.PushBack(WorldSetting());
      if (!entry) break;
      // The world reference follows a world cloned in the same scope.
      CloneContext::CopyWeakRef(entry->World, setting.World);
      entry->WorldValueA = setting.WorldValueA;
      entry->WorldValueB = setting.WorldValueB;
    }
  copy->CameraSensitivity = CameraSensitivity;
  copy->CameraInvertSecond = CameraInvertSecond;
  copy->CameraInvertFirst = CameraInvertFirst;
  copy->SettingRangeA = SettingRangeA;
  copy->SettingRangeB = SettingRangeB;
  for (int i = 0; i < 7; ++i) copy->SettingSwitch[i] = SettingSwitch[i];
  copy->ForceSpawnNPCs = ForceSpawnNPCs;
  copy->DebugSwitchA = DebugSwitchA;
  copy->DebugSwitchB = DebugSwitchB;
  copy->DebugRange = DebugRange;
  copy->DebugSwitchC = DebugSwitchC;
  return copy;
}

void GameSetting::Finalize() {
  if (IsFinalized()) return;
  if (auto* optimizer = dynamic_cast<ManagedObject*>(GuidanceOptimizer)) optimizer->Finalize();
  if (auto* mesh = dynamic_cast<ManagedObject*>(GuidanceMesh)) mesh->Finalize();
  ManagedObject::Finalize();
}
