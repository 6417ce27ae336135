#include "engine/world/flow/WorldContentElement.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "engine/core/content/ContentManager.h"
#include "engine/core/game/GameBootstrap.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/reflection/StringId.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

// Records by their stored ids (not every id is its name's string id).
constexpr PropertyRecord Record(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), nullptr, nullptr, 0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The two texts are kept as the element's own strings and are read and cloned by the element
// only, so they are not listed here (no generic property walk may take them for engine texts).
PropertyRecord kWorldElementProperties[] = {
    Record(0x1, 0xFBB63E47u, StringId("World"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(WorldContentElement, WorldRef)),
    Record(0x1, 0x9C2A72A3u, StringId("WorldType"), TypeCode::Kind(ValueKind::Enum),
                 offsetof(WorldContentElement, Type)),
    Record(0x1, 0xA4CF7B33u, 0, TypeCode::Kind(ValueKind::U32), offsetof(WorldContentElement, WorldKey)),
    Record(0x1, 0x997A9FEEu, StringId("WorldTransitionPortal"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(WorldContentElement, SpecialPortal)),
    Record(0x1, 0xEFBB8B74u, StringId("MissionItem"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(WorldContentElement, MissionItem)),
    Record(0x1, 0x41A6A445u, StringId("TextureBase"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(WorldContentElement, Thumbnail)),
    Record(0x0, 0x24859096u, StringId("TextureBase"), TypeCode::Kind(ValueKind::Reference),
                 offsetof(WorldContentElement, LoadedThumbnail)),
    Record(0x0, 0x641A8C3Eu, StringId("MissionItem"), TypeCode::Kind(ValueKind::Reference),
                 offsetof(WorldContentElement, LoadedMissionItem)),
    Record(0x1, 0x6917257Au, 0, TypeCode::Kind(ValueKind::Bool),
                 offsetof(WorldContentElement, WorldElementFlag)),
};
// Stored ids are the names' string ids; the reference held while loaded is never stored.
PropertyRecord kBootstrapElementProperties[] = {
    Record(0x1, StringId("SaveGameManager"), ManagedObject::kClassId, TypeCode::Kind(ValueKind::Reference),
           offsetof(BootstrapContentElement, SaveGameManager)),
    Record(0x1, StringId("Bootstrap"), GameBootstrap::kClassId, TypeCode::Kind(ValueKind::Handle),
           offsetof(BootstrapContentElement, Bootstrap)),
    Record(0x0, StringId("BootstrapRef"), GameBootstrap::kClassId, TypeCode::Kind(ValueKind::Reference),
           offsetof(BootstrapContentElement, BootstrapRef)),
    Record(0x1, StringId("RootMission"), StringId("MissionItem"), TypeCode::Kind(ValueKind::Handle),
           offsetof(BootstrapContentElement, RootMission)),
};
#pragma GCC diagnostic pop

// The live elements: a preview completion that arrives after its element is gone reaches nothing.
std::mutex g_liveLock;
std::unordered_set<const WorldContentElement*>& LiveElements() {
  static std::unordered_set<const WorldContentElement*> live;
  return live;
}

bool WorldContentElementReadText(BufferedReader& reader, std::string& text) {
  SimpleString stored;
  const bool ok = BinaryReader::ReadString(stored, reader);
  if (ok) text = stored.text ? stored.text : "";
  stored.Free();
  return ok;
}

void OnPreviewCompletion(void* context, const SharedPtr& loaded) {
  auto* element = static_cast<WorldContentElement*>(context);
  {
    std::lock_guard<std::mutex> guard(g_liveLock);
    if (!LiveElements().count(element)) return;
  }
  element->OnPreviewLoaded(loaded);
}

}  // namespace

GLS_REGISTER_CLASS(WorldContentElement, ContentElement, .properties = PropertyTable(kWorldElementProperties))
GLS_REGISTER_CLASS(BootstrapContentElement, ContentElement, .properties = PropertyTable(kBootstrapElementProperties))

static_assert(WorldContentElement::kClassId == 0x3A4628D0u);

WorldContentElement::WorldContentElement() {
  std::lock_guard<std::mutex> guard(g_liveLock);
  LiveElements().insert(this);
}

WorldContentElement::~WorldContentElement() {
  std::lock_guard<std::mutex> guard(g_liveLock);
  LiveElements().erase(this);
}

bool WorldContentElement::SerializeProperties(BufferedReader& reader) {
  uint32_t type = 0;
  if (!BufferedReader::ReadWeakHandle(reader, package) || !reader.ReadByte(option) ||
      !BufferedReader::ReadWeakHandle(reader, WorldRef) || !reader.ReadU32(type) ||
      type > static_cast<uint32_t>(WorldType::DLCWorld))
    return false;
  Type = static_cast<WorldType>(type);
  if (!WorldContentElementReadText(reader, WorldName)) return false;
  uint32_t count = 0;
  // A record takes at least its language and an empty text's length.
  if (!reader.ReadU32(count) || count > kMaxDisplayNames || count > EngineText::BytesLeft(reader) / 8) return false;
  WorldNameArray.clear();
  WorldNameArray.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    WorldDisplayName name;
    if (!reader.ReadU32(name.Language) || !WorldContentElementReadText(reader, name.Text)) return false;
    WorldNameArray.push_back(std::move(name));
  }
  return reader.ReadU32(WorldKey) && reader.ReadBool(WorldElementFlag) &&
         BufferedReader::ReadWeakHandle(reader, SpecialPortal) && BufferedReader::ReadWeakHandle(reader, MissionItem) &&
         BufferedReader::ReadWeakHandle(reader, Thumbnail);
}

Object* WorldContentElement::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldContentElement*>(target) : Tolm::New<WorldContentElement>(nullptr);
  if (!copy) return nullptr;
  ContentElement::Clone(copy);
  if (copy == this) return copy;
  copy->WorldRef = WorldRef;
  copy->Type = Type;
  copy->WorldName = WorldName;
  copy->WorldNameArray = WorldNameArray;
  copy->WorldKey = WorldKey;
  copy->WorldElementFlag = WorldElementFlag;
  copy->SpecialPortal = SpecialPortal;
  copy->MissionItem = MissionItem;
  copy->Thumbnail = Thumbnail;
  return copy;
}

void WorldContentElement::Finalize() {
  if (IsFinalized()) return;
  LoadedThumbnail.Reset();
  LoadedMissionItem.Reset();
  ContentElement::Finalize();
}

void WorldContentElement::LoadPreview() {
  ContentManager* content = ContentManager::GetInstance();
  auto take = [&](const Handle& named, SharedPtr& held) {
    held = SharedPtr(named.GetRecord());
    if (held.Get() || !named.IsSet() || !loaded || !content) return;
    if (!content->CreateLoadRequest(&OnPreviewCompletion, this, ResolvePackage(), held, false))
      held.Reset();  // refused: a later notification asks again
  };
  take(MissionItem, LoadedMissionItem);
  take(Thumbnail, LoadedThumbnail);
}

void WorldContentElement::OnPreviewLoaded(const SharedPtr& loaded) {
  ContentManager* content = ContentManager::GetInstance();
  if (!content || !loaded.IsSet()) return;
  if (loaded.GetId() == MissionItem.GetId()) {
    if (LoadedMissionItem.Get()) content->PostMissionNotification(LoadedMissionItem);
    content->RunOrPostUpdate();
  } else if (loaded.GetId() == Thumbnail.GetId()) {
    content->RunOrPostUpdate();
  }
}

bool WorldContentElement::NotifyChanged(bool force) {
  if (!loaded || force) return false;
  ContentManager* content = ContentManager::GetInstance();
  EngineModeHolder* holder = EngineModeHolder::GetInstance();
  if (!content || !content->IsActive() || !holder || !holder->RequestReturnToMenu()) return false;
  holder->CancelPendingWork();
  ContentMenuNotification notice;
  notice.words[0] = GetClassID();
  notice.words[1] = GetObjectID();
  content->AddMenuNotification(notice);
  content->RunOrPostUpdate();
  return true;
}

bool WorldContentElement::MatchesKey(const char* text) const {
  if (!text) return WorldKey == 0;
  return StringId(text) == WorldKey;
}

bool WorldContentElement::MatchesName(const char* text) const { return WorldName == (text ? text : ""); }

std::string WorldContentElement::GetDisplayName(uint32_t language) const {
  if (WorldNameArray.empty()) return "Unknown";
  for (const WorldDisplayName& name : WorldNameArray)
    if (name.Language == language) return name.Text;
  return WorldNameArray.front().Text;
}

// ---- BootstrapContentElement ----

static_assert(BootstrapContentElement::kClassId == 0x91261DF5u);

BootstrapContentElement::BootstrapContentElement() { option = 1; }

BootstrapContentElement::~BootstrapContentElement() {
  BootstrapRef.Reset();
  SaveGameManager.Reset();
}

bool BootstrapContentElement::SerializeElementFields(Serializer& s) {
  const PropertyRecord* p = kBootstrapElementProperties;
  return ContentElement::SerializeElementFields(s) &&
         s.SerializeReferenceValue(ManagedObject::kClassId, &SaveGameManager, &p[0]) &&
         s.SerializeHandleValue(GameBootstrap::kClassId, &Bootstrap, &p[1]) &&
         s.SerializeHandleValue(StringId("MissionItem"), &RootMission, &p[3]);
}

Object* BootstrapContentElement::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<BootstrapContentElement*>(target) : Tolm::New<BootstrapContentElement>(nullptr);
  if (!copy) return nullptr;
  ContentElement::Clone(copy);
  if (copy == this) return copy;
  CloneContext::CopyStrongRef(copy->SaveGameManager, SaveGameManager);
  CloneContext::CopyWeakRef(copy->Bootstrap, Bootstrap);
  CloneContext::CopyWeakRef(copy->RootMission, RootMission);
  return copy;
}

void BootstrapContentElement::Finalize() {
  if (IsFinalized()) return;
  SaveGameManager.Reset();
  BootstrapRef.Reset();
  ContentElement::Finalize();
}

void BootstrapContentElement::OnLoaded() { BootstrapRef.AssignRecord(Bootstrap.GetRecord()); }

void BootstrapContentElement::OnUnloaded() { BootstrapRef.Reset(); }
