#include "engine/world/flow/WorldTransition.h"

#include <cmath>
#include <cstddef>

#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/streams/BufferedReader.h"

namespace {

constexpr uint32_t kTransitionSpecId = 0xAD2EAE5Eu;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kCommandProperties[] = {
    MakeProperty(0x1, "CommandType", 0, TypeCode::BitField(ValueKind::U8, 1, 0), offsetof(FXCommand, Flags), 0),
    MakeProperty(0x1, "SkipIntro", 0, TypeCode::BitField(ValueKind::Bool, 1, 0), offsetof(FXCommand, Flags), 1),
    MakeProperty(0x1, "SkipOutro", 0, TypeCode::BitField(ValueKind::Bool, 1, 0), offsetof(FXCommand, Flags), 2),
    MakeProperty(0x1, "FX", 0, TypeCode::Kind(ValueKind::Reference), offsetof(FXCommand, FX)),
    MakeProperty(0x1, "TimeScale", 0, TypeCode::Kind(ValueKind::Float), offsetof(FXCommand, TimeScale)),
};
PropertyRecord kSpecificationProperties[] = {
    MakeProperty(0x1, "OldWorldFX", FXCommand::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(TransitionSpecification, OldWorldFX)),
    MakeProperty(0x1, "LoadingWorldInFX", FXCommand::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(TransitionSpecification, LoadingWorldInFX)),
    MakeProperty(0x1, "LoadingWorldOutFX", FXCommand::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(TransitionSpecification, LoadingWorldOutFX)),
    MakeProperty(0x1, "NewWorldFX", FXCommand::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(TransitionSpecification, NewWorldFX)),
    MakeProperty(0x1, "MinimumTimeInLoading", 0, TypeCode::Kind(ValueKind::Float),
                 offsetof(TransitionSpecification, MinimumTimeInLoading)),
    MakeProperty(0x1, "AutoLeaveLoading", 0, TypeCode::Kind(ValueKind::Bool),
                 offsetof(TransitionSpecification, AutoLeaveLoading)),
    // The stored id is not the name's string id.
    PropertyRecord{0x1, 0x2B17419Bu, 0, TypeCode::Kind(ValueKind::Bool),
                   LayoutWord::Make(offsetof(TransitionSpecification, ResumeDuringLoading)), nullptr, nullptr, 0},
    MakeProperty(0x1, "MenuHandler", FyrelMenuHandler_m::kClassId, TypeCode::Kind(ValueKind::Reference),
                 offsetof(TransitionSpecification, MenuHandler)),
};
PropertyRecord kSpecialProperties[] = {
    MakeProperty(0x1, "SpecialTransitionType", StringId("SpecialTransition"), TypeCode::Kind(ValueKind::Enum),
                 offsetof(SpecialTransitionSpecification, SpecialTransitionType)),
    MakeProperty(0x1, "TransitionSpec", kTransitionSpecId, TypeCode::Kind(ValueKind::Reference),
                 offsetof(SpecialTransitionSpecification, TransitionSpec)),
};
PropertyRecord kWorldTransitionWorldProperties[] = {
    MakeProperty(0x1, "StartWorld", StringId("World"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(WorldTransitionSpecification, StartWorld)),
    MakeProperty(0x1, "DestinationWorld", StringId("World"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(WorldTransitionSpecification, DestinationWorld)),
    MakeProperty(0x1, "TransitionSpec", kTransitionSpecId, TypeCode::Kind(ValueKind::Reference),
                 offsetof(WorldTransitionSpecification, TransitionSpec)),
};
PropertyRecord kWorldTransitionManagerProperties[] = {
    MakeProperty(0x1, "Specifications", WorldTransitionSpecification::kClassId,
                 TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
                 offsetof(TransitionDataManager, Specifications)),
    MakeProperty(0x1, "SpecialSpecifications", SpecialTransitionSpecification::kClassId,
                 TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject),
                 offsetof(TransitionDataManager, SpecialSpecifications)),
};
#pragma GCC diagnostic pop

const EnumEntry kSpecialTransitionEntries[] = {MakeEnumEntry("SpecialTransition_ToPlayback", 0),
                                               MakeEnumEntry("SpecialTransition_FromPlayback", 1),
                                               MakeEnumEntry("SpecialTransition_None", 2)};
const EnumDescriptor kSpecialTransitionEnum = MakeEnum("SpecialTransition", kSpecialTransitionEntries);

bool WorldTransitionReadFloat(BufferedReader& reader, float& value) { return reader.Read(&value, 4, 1, 1); }

// Smallest stored records: a command is 9 bytes, a world entry 12, a special entry 8.
template <typename Record>
bool ReadRecords(BufferedReader& reader, EngineArray<Record>& list, uint64_t recordBytes) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > EngineText::BytesLeft(reader) / recordBytes) return false;
  list.Reset();
  if (!EngineText::ResizeForLoad(list, count, Record())) return false;
  for (Record& record : list)
    if (!record.Read(reader)) return false;
  return true;
}

}  // namespace

GLS_REGISTER_ENUM(kSpecialTransitionEnum)
GLS_REGISTER_STRUCT(FXCommand, .properties = PropertyTable(kCommandProperties))
GLS_REGISTER_STRUCT(SpecialTransitionSpecification, .properties = PropertyTable(kSpecialProperties))
GLS_REGISTER_STRUCT(WorldTransitionSpecification, .properties = PropertyTable(kWorldTransitionWorldProperties))
GLS_REGISTER_CLASS(FyrelMenuHandler_m, ManagedObject)
GLS_REGISTER_CLASS(TransitionSpecification, ManagedObject, .properties = PropertyTable(kSpecificationProperties))
GLS_REGISTER_CLASS(TransitionDataManager, ManagedObject, .properties = PropertyTable(kWorldTransitionManagerProperties))

static_assert(TransitionSpecification::kClassId == kTransitionSpecId && TransitionDataManager::kClassId == 0x7F6CEED5u);
static_assert(WorldTransitionSpecification::kClassId == 0xBA64A4FFu &&
              SpecialTransitionSpecification::kClassId == 0x1051762Cu);
static_assert(StringId("SpecialTransition") == 0xB59C8CE1u && StringId("MenuHandler") == 0xF0C21CDDu &&
              StringId("SpecialSpecifications") == 0x8722E96Fu);

bool FXCommand::Read(BufferedReader& reader) {
  uint8_t flags = 0;
  if (!reader.ReadByte(flags)) return false;
  Flags = flags & (kStopFlag | kSkipIntroFlag | kSkipOutroFlag);
  return BinaryReader::ReadHandle(FX, reader, 0) && WorldTransitionReadFloat(reader, TimeScale);
}

bool SpecialTransitionSpecification::Read(BufferedReader& reader) {
  uint32_t type = 0;
  if (!reader.ReadU32(type) || type > static_cast<uint32_t>(SpecialTransition::None)) return false;
  SpecialTransitionType = static_cast<SpecialTransition>(type);
  return BinaryReader::ReadHandle(TransitionSpec, reader, 0);
}

bool WorldTransitionSpecification::Read(BufferedReader& reader) {
  return BufferedReader::ReadWeakHandle(reader, StartWorld) && BufferedReader::ReadWeakHandle(reader, DestinationWorld) &&
         BinaryReader::ReadHandle(TransitionSpec, reader, 0);
}

namespace {
std::atomic<void (*)(FyrelMenuHandler_m*, uint32_t)> g_addHandler{nullptr};
std::atomic<void (*)(FyrelMenuHandler_m*)> g_removeHandler{nullptr};
}  // namespace

void SetMenuManagerHooks(const MenuManagerHooks& hooks) {
  g_addHandler.store(hooks.addHandler, std::memory_order_release);
  g_removeHandler.store(hooks.removeHandler, std::memory_order_release);
}

FyrelMenuHandler_m* TransitionSpecification::ResolveHandler() const {
  // Handle::Get already applies the engine rule: any set pointer on the main thread, only loaded
  // objects elsewhere.
  return static_cast<FyrelMenuHandler_m*>(static_cast<ManagedObject*>(MenuHandler.Get()));
}

void TransitionSpecification::ShowMenu() {
  FyrelMenuHandler_m* handler = ResolveHandler();
  if (!handler) return;
  if (auto add = g_addHandler.load(std::memory_order_acquire)) add(handler, 0);
  if (handler->OpenCount++ == 0) handler->Init();
  handler->Open(0.0f, true, true);
}

void TransitionSpecification::HideMenu() {
  FyrelMenuHandler_m* handler = ResolveHandler();
  if (!handler) return;
  if (handler->OpenCount == 0) {
    handler->Shutdown();
  } else if (--handler->OpenCount == 0) {
    handler->Shutdown();
  }
  if (auto remove = g_removeHandler.load(std::memory_order_acquire)) remove(handler);
  handler->Close();
}

uint32_t TransitionSpecification::GetMinimumLoadingMilliseconds() const {
  double ms = static_cast<double>(MinimumTimeInLoading) * 1000.0;
  if (!std::isfinite(ms) || ms <= 0.0) return 0;
  if (ms >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(ms);
}

bool TransitionSpecification::SerializeProperties(BufferedReader& reader) {
  return OldWorldFX.Read(reader) && LoadingWorldInFX.Read(reader) && LoadingWorldOutFX.Read(reader) &&
         NewWorldFX.Read(reader) && WorldTransitionReadFloat(reader, MinimumTimeInLoading) && reader.ReadBool(AutoLeaveLoading) &&
         reader.ReadBool(ResumeDuringLoading) && BinaryReader::ReadHandle(MenuHandler, reader, 0);
}

Object* TransitionSpecification::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<TransitionSpecification*>(target)
                      : static_cast<TransitionSpecification*>(ObjectFactory::Create<TransitionSpecification>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->OldWorldFX = OldWorldFX;
  copy->LoadingWorldInFX = LoadingWorldInFX;
  copy->LoadingWorldOutFX = LoadingWorldOutFX;
  copy->NewWorldFX = NewWorldFX;
  copy->MinimumTimeInLoading = MinimumTimeInLoading;
  copy->AutoLeaveLoading = AutoLeaveLoading;
  copy->ResumeDuringLoading = ResumeDuringLoading;
  copy->MenuHandler = MenuHandler;
  return copy;
}

void TransitionSpecification::Finalize() {
  if (IsFinalized()) return;
  for (FXCommand* command : {&OldWorldFX, &LoadingWorldInFX, &LoadingWorldOutFX, &NewWorldFX}) command->FX.Reset();
  MenuHandler.Reset();
  ManagedObject::Finalize();
}

std::atomic<TransitionDataManager*> TransitionDataManager::s_instance{nullptr};

TransitionDataManager::TransitionDataManager() { s_instance.store(this, std::memory_order_release); }

TransitionDataManager::~TransitionDataManager() {
  TransitionDataManager* self = this;
  s_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

TransitionDataManager* TransitionDataManager::GetInstance() { return s_instance.load(std::memory_order_acquire); }
void TransitionDataManager::SetInstance(TransitionDataManager* manager) {
  s_instance.store(manager, std::memory_order_release);
}

const WorldTransitionSpecification* TransitionDataManager::FindWorldTransition(const HandleRef& start,
                                                                                 const HandleRef& destination) const {
  const WorldTransitionSpecification* fallback = nullptr;
  for (const WorldTransitionSpecification& entry : Specifications) {
    bool sameDestination = entry.DestinationWorld.GetRecord() == destination.GetRecord();
    bool sameStart = entry.StartWorld.GetRecord() == start.GetRecord();
    if (sameDestination && sameStart) return &entry;
    if (sameDestination || sameStart) fallback = &entry;
  }
  return fallback;
}

bool TransitionDataManager::SerializeProperties(BufferedReader& reader) {
  return ReadRecords(reader, Specifications, 12) && ReadRecords(reader, SpecialSpecifications, 8);
}

Object* TransitionDataManager::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<TransitionDataManager*>(target)
                      : static_cast<TransitionDataManager*>(ObjectFactory::Create<TransitionDataManager>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->Specifications.Reset();
  copy->SpecialSpecifications.Reset();
  copy->Specifications.Reserve(Specifications.Count());
  copy->SpecialSpecifications.Reserve(SpecialSpecifications.Count());
  for (const WorldTransitionSpecification& entry : Specifications) copy->Specifications.PushBack(entry);
  for (const SpecialTransitionSpecification& entry : SpecialSpecifications) copy->SpecialSpecifications.PushBack(entry);
  return copy;
}

void TransitionDataManager::Finalize() {
  if (IsFinalized()) return;
  Specifications.Reset();
  SpecialSpecifications.Reset();
  ManagedObject::Finalize();
}

SharedPtr TransitionDataManager::GetToPlaybackTransition() const {
  for (const SpecialTransitionSpecification& entry : SpecialSpecifications)
    if (entry.SpecialTransitionType == SpecialTransition::ToPlayback) return entry.TransitionSpec;
  return SharedPtr();
}
