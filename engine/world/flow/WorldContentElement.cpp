#include "engine/world/flow/WorldContentElement.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "engine/reflection/StringId.h"
#include "runtime/tolm/memory/Memory.h"

GLS_REGISTER_CLASS(WorldContentElement, ContentElement)
GLS_REGISTER_CLASS(BootstrapContentElement, ContentElement)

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
