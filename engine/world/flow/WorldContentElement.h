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

class BufferedReader;

class WorldContentElement : public ContentElement {
  GLS_CLASS(WorldContentElement)
  WorldContentElement();
  ~WorldContentElement() override;
  WorldContentElement(const WorldContentElement&) = delete;
  WorldContentElement& operator=(const WorldContentElement&) = delete;

  // Stored form: the element's package id and option byte (the loaded flag is run-time state),
  // then World, WorldType, WorldName, WorldNameArray (a count, then per record a language and a
  // text), WorldKey, WorldElementFlag, SpecialPortal, MissionItem, Thumbnail. False at the first
  // failure; a type past DLCWorld or a count the bytes cannot hold is refused.
  bool SerializeProperties(BufferedReader& reader) override;
  // Copies everything but the loaded previews.
  Object* Clone(Object* target) const override;
  // Drops the loaded previews.
  void Finalize() override;
  void OnLoaded() override {}
  void OnUnloaded() override {}
  // Both content notifications load the previews.
  void OnAvailabilityChanged(bool /*available*/) override { LoadPreview(); }
  void OnPackageEvent() override { LoadPreview(); }

  // Takes owning references to the mission item and the thumbnail; each that is not in memory yet
  // (and is named, and the element's content is loaded) is requested from the content manager's
  // load queue with OnPreviewLoaded as its completion. Previews already loaded request nothing.
  void LoadPreview();
  // A preview came in: the mission item is handed to the content manager's activation, and the
  // manager is told the element's content changed. Unknown handles are ignored.
  void OnPreviewLoaded(const SharedPtr& loaded);
  // The world's content changed under a running game: unless forced, and when the content
  // manager is active and the flow takes a return to the menu, pending work is cancelled, the
  // menus are notified and the content manager updates. True when it acted.
  bool NotifyChanged(bool force);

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

  static constexpr uint32_t kMaxDisplayNames = 64;
};

// The element that ties a content package to the game's start-up objects: the game bootstrap, the
// save-game manager and the root mission item. While its package is loaded it owns the bootstrap,
// so the bootstrap and the singletons it made live exactly as long as the content that needs
// them. The flow finds it among the root package's elements by its class.
class BootstrapContentElement : public ContentElement {
  GLS_CLASS(BootstrapContentElement)
  // A new element is critical.
  BootstrapContentElement();
  ~BootstrapContentElement() override;
  BootstrapContentElement(const BootstrapContentElement&) = delete;
  BootstrapContentElement& operator=(const BootstrapContentElement&) = delete;

  // The base's fields and flags, a new owning reference to the same save-game manager, the same
  // bootstrap and root mission; the reference held while loaded is not copied.
  Object* Clone(Object* target) const override;
  // Drops the save-game manager and the held bootstrap, then leaves the object manager.
  void Finalize() override;
  // The package loaded: the element owns the bootstrap (the new reference is taken before the
  // previous one is dropped).
  void OnLoaded() override;
  // The package unloaded: the element's reference on the bootstrap goes.
  void OnUnloaded() override;

  SharedPtr SaveGameManager;
  Handle Bootstrap;      // weak: the game bootstrap the element carries (stored by id)
  SharedPtr BootstrapRef;  // owning, while the package is loaded; never stored
  Handle RootMission;    // weak: the root mission item

 protected:
  // After the base's fields: SaveGameManager (by id), Bootstrap, RootMission. False at the first
  // failure; the later fields keep what they held.
  bool SerializeElementFields(Serializer& serializer) override;
};
