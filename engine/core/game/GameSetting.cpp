#include "engine/core/game/GameSetting.h"

#include <atomic>
#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/reflection/StringId.h"
#include "engine/streams/BufferedReader.h"

namespace {

// A property whose id the data fixes (the names are the tools'); saved ones carry flag 1.
constexpr PropertyRecord GameSettingField(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset,
                               PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), nullptr, setter, 0};
}
// The property writes of the two crowd fields go through their setters.
void SetRadius(void* instance, const void* value) {
  static_cast<GameSetting*>(instance)->SetCrowdRadius(*static_cast<const float*>(value));
}
void SetRange(void* instance, const void* value) {
  static_cast<GameSetting*>(instance)->SetCrowdRange(*static_cast<const float*>(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kSettingProperties[] = {
    GameSettingField(0x1, 0x9BE02F62u, StringId("GuidanceSystemOptimizer"), TypeCode::Kind(ValueKind::ObjectPtr), offsetof(GameSetting, GuidanceOptimizer)),
    GameSettingField(0x1, 0x069BA6B2u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, MinimumVelocityThreshold)),
    GameSettingField(0x1, 0xAFB636E4u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, MediumVelocityThreshold)),
    GameSettingField(0x1, 0x156AA989u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, HeavyVelocityThreshold)),
    GameSettingField(0x1, 0x6A08CF0Du, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, CharacterContactThreshold)),
    GameSettingField(0x1, 0x0A75F851u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, TuningFactorA)),
    GameSettingField(0x1, 0x32C017E2u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, TuningFactorB)),
    GameSettingField(0x1, 0xC8E4CA90u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, TuningFactorC)),
    GameSettingField(0x1, 0xB4D1BD09u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, TuningFactorD)),
    GameSettingField(0x1, 0xEAB76827u, 0, TypeCode::Kind(ValueKind::S32), offsetof(GameSetting, CrowdCapacity)),
    GameSettingField(0x1, 0xD20D30E9u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, CrowdCapacityCheck)),
    GameSettingField(0x1, 0x153D4568u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingFlagB)),
    GameSettingField(0x1, 0x5D73682Eu, 0, TypeCode::Kind(ValueKind::U32), offsetof(GameSetting, CrowdUpdateIterations)),
    GameSettingField(0x1 | PropertyFlag::HasSetter, 0x2E6AF182u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, CrowdRadius), &SetRadius),
    GameSettingField(0x1 | PropertyFlag::HasSetter, 0x0FE9CAB5u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, CrowdRange), &SetRange),
    GameSettingField(0x1, 0x86ED0F51u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, CrowdSwitch)),
    GameSettingField(0x1, 0x31E8E611u, 0, TypeCode::Kind(ValueKind::U32), offsetof(GameSetting, SettingCountB)),
    GameSettingField(0x1, 0x94F49A15u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, SettingRangeC)),
    GameSettingField(0x1, 0xC6A1513Eu, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, SettingRangeD)),
    GameSettingField(0x1, 0xE9B03FA4u, StringId("GuidanceZoneMesh"), TypeCode::Kind(ValueKind::ObjectPtr), offsetof(GameSetting, GuidanceMesh)),
    GameSettingField(0x1, 0x0ADC09C4u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingFlagA)),
    GameSettingField(0x1, 0x0650CEC5u, 0, TypeCode::Kind(ValueKind::U16), offsetof(GameSetting, SettingCountA)),
    GameSettingField(0x1, 0x21F5C03Cu, WorldSetting::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject), offsetof(GameSetting, WorldSettings)),
    GameSettingField(0x1, 0x108964CAu, 0, TypeCode::Kind(ValueKind::U8), offsetof(GameSetting, CameraSensitivity)),
    GameSettingField(0x1, 0x3F318D0Au, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, CameraInvertSecond)),
    GameSettingField(0x1, 0xEFBC4BCFu, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, CameraInvertFirst)),
    GameSettingField(0x1, 0x4F51B0D5u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, SettingRangeA)),
    GameSettingField(0x1, 0x2A5F36B5u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, SettingRangeB)),
    GameSettingField(0x1, 0xC8AA35EDu, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[0])),
    GameSettingField(0x1, 0x006B1F9Eu, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[1])),
    GameSettingField(0x1, 0xE0454ED4u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[2])),
    GameSettingField(0x1, 0x23D27FF1u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[3])),
    GameSettingField(0x1, 0xF07283C8u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[4])),
    GameSettingField(0x1, 0x820D2891u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[5])),
    GameSettingField(0x1, 0xBEBC3760u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, SettingSwitch[6])),
    GameSettingField(0, 0x888E8854u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, ForceSpawnNPCs)),
    GameSettingField(0, 0x1157216Cu, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, DebugSwitchA)),
    GameSettingField(0, 0x39144CC5u, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, DebugSwitchB)),
    GameSettingField(0, 0x607F34F3u, 0, TypeCode::Kind(ValueKind::Float), offsetof(GameSetting, DebugRange)),
    GameSettingField(0, 0xE5F0678Bu, 0, TypeCode::Kind(ValueKind::Bool), offsetof(GameSetting, DebugSwitchC)),
};
PropertyRecord kWorldSettingProperties[] = {
    GameSettingField(0x1, StringId("World"), StringId("World"), TypeCode::Kind(ValueKind::Handle), offsetof(WorldSetting, World)),
    GameSettingField(0x1, 0xF4521D61u, 0, TypeCode::Kind(ValueKind::U32), offsetof(WorldSetting, WorldValueA)),
    GameSettingField(0x1, 0x45438D6Du, 0, TypeCode::Kind(ValueKind::U32), offsetof(WorldSetting, WorldValueB)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_STRUCT(WorldSetting, .properties = PropertyTable(kWorldSettingProperties))
GLS_REGISTER_CLASS(GameSetting, ManagedObject, .properties = PropertyTable(kSettingProperties))

static_assert(GameSetting::kClassId == 0x52534498u && WorldSetting::kClassId == 0x21F5C03Cu);

namespace {

constexpr uint32_t kOptimizerClassId = StringId("GuidanceSystemOptimizer");
constexpr uint32_t kZoneMeshClassId = StringId("GuidanceZoneMesh");

std::atomic<GameSetting*> g_settings{nullptr};
GameSetting::CrowdHooks g_crowd;

bool GameSettingReadF32(BufferedReader& reader, float& value) { return reader.Read(&value, 4, 1, 1); }
bool GameSettingReadU16(BufferedReader& reader, uint16_t& value) { return reader.Read(&value, 2, 1, 1); }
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

  if (!GameSettingReadF32(reader, MinimumVelocityThreshold) || !GameSettingReadF32(reader, MediumVelocityThreshold) ||
      !GameSettingReadF32(reader, HeavyVelocityThreshold) || !GameSettingReadF32(reader, CharacterContactThreshold) ||
      !GameSettingReadF32(reader, TuningFactorA) || !GameSettingReadF32(reader, TuningFactorB) || !GameSettingReadF32(reader, TuningFactorC) ||
      !GameSettingReadF32(reader, TuningFactorD) || !ReadS32(reader, CrowdCapacity) || !reader.ReadBool(CrowdCapacityCheck) ||
      !reader.ReadBool(SettingFlagB) || !reader.ReadU32(CrowdUpdateIterations) || !GameSettingReadF32(reader, CrowdRadius) ||
      !GameSettingReadF32(reader, CrowdRange) || !reader.ReadBool(CrowdSwitch) || !reader.ReadU32(SettingCountB) ||
      !GameSettingReadF32(reader, SettingRangeC) || !GameSettingReadF32(reader, SettingRangeD))
    return false;

  // The zone mesh reads itself; without the guidance class its bytes cannot be passed over, so the
  // read ends here rather than misreading every later field.
  if (!GuidanceMesh || !BufferedReader::ReadObjectWithFixup<Object>(reader, GuidanceMesh, nullptr)) return false;

  if (!reader.ReadBool(SettingFlagA) || !GameSettingReadU16(reader, SettingCountA)) return false;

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
      !reader.ReadBool(CameraInvertFirst) || !GameSettingReadF32(reader, SettingRangeA) || !GameSettingReadF32(reader, SettingRangeB))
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
