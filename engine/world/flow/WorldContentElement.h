#pragma once
// The content element of a world: names the world, its type, its display names per language, its
// thumbnail, mission item and special portal, so menus can show a world before it is loaded. The
// world itself is loaded by world streaming, so the element's own load and unload do nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/data/ContentPackage.h"
#include "engine/world/WorldSeams.h"

struct WorldDisplayName {
  uint32_t Language = 0;
  std::string Text;
};

class WorldContentElement : public ContentElement {
  GLS_CLASS(WorldContentElement)
  WorldContentElement() = default;
  WorldContentElement(const WorldContentElement&) = delete;
  WorldContentElement& operator=(const WorldContentElement&) = delete;

  // Copies everything but the loaded previews.
  Object* Clone(Object* target) const override;
  void OnLoaded() override {}
  void OnUnloaded() override {}

  // With no text: true only for key 0; else the text's string id against the key.
  bool MatchesKey(const char* text) const;
  bool MatchesName(const char* text) const;
  // "Unknown" with no names; the name in `language`, else the first one.
  std::string GetDisplayName(uint32_t language) const;

  Handle WorldRef;
  WorldType Type = WorldType::TestWorld;
  std::string WorldName;
  uint32_t WorldKey = 0;
  Handle SpecialPortal;
  Handle MissionItem;
  Handle Thumbnail;
  SharedPtr LoadedThumbnail;
  SharedPtr LoadedMissionItem;
  std::vector<WorldDisplayName> WorldNameArray;
  bool WorldElementFlag = false;
};

// Seam: the element that carries the game bootstrap; the flow finds it by its class.
class BootstrapContentElement : public ContentElement {
  GLS_CLASS(BootstrapContentElement)
  BootstrapContentElement() = default;
  BootstrapContentElement(const BootstrapContentElement&) = delete;
  BootstrapContentElement& operator=(const BootstrapContentElement&) = delete;
  void OnLoaded() override {}
  void OnUnloaded() override {}
  Handle Bootstrap;  // weak: the game bootstrap the element carries
};
