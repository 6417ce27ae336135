#pragma once
// Three small singletons the data supplies: the game's languages (GameConfig), the objects the data
// adds to the running game as fixes (GameFix), and the engine-side gameplay manager that
// remembers the last gameplay world (GameplayManager, base of the game's own). Each publishes
// itself through a process-wide pointer while it lives.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class GameConfig : public ManagedObject {
  GLS_CLASS(GameConfig)

  static constexpr uint32_t kObjectId = 3021;
  static constexpr uint32_t kLanguageEnglish = 1;
  static constexpr uint32_t kLanguageCount = 14;

  GameConfig();
  ~GameConfig() override;
  GameConfig(const GameConfig&) = delete;
  GameConfig& operator=(const GameConfig&) = delete;
  static GameConfig* GetInstance();

  // The supported languages (count, values), the default language, then the correction: a
  // current language that is not supported becomes the default one.
  bool SerializeProperties(BufferedReader& reader) override;
  // The serializer's frame; in its compact mode (the entries of linked objects) the fields in the
  // order SerializeProperties reads them, and a read corrects the current language the same way.
  void Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  void CorrectCurrentLanguage() const;
  bool IsSupported(uint32_t language) const;

  EngineArray<uint32_t> SupportedLanguages;
  uint32_t DefaultLanguage = kLanguageEnglish;
};

class GameFix : public ManagedObject {
  GLS_CLASS(GameFix)

  static constexpr uint32_t kObjectId = 2103;

  GameFix();
  ~GameFix() override;
  GameFix(const GameFix&) = delete;
  GameFix& operator=(const GameFix&) = delete;
  static GameFix* GetInstance();

  // The count, then one object id per entry held as an owning handle.
  bool SerializeProperties(BufferedReader& reader) override;
  // The serializer's frame; in its compact mode the fields in the order SerializeProperties reads.
  void Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  // Releases the fixes before the object leaves the object manager.
  void Finalize() override;

  EngineArray<SharedPtr> FixObjects;
};

class GameplayManager : public ManagedObject {
  GLS_CLASS(GameplayManager)

  // The last loaded world as the world layer sees it: false when no world is loaded; else its
  // object id (0 when it has none) and whether it is a gameplay world (not a loading or menu
  // world). The world layer installs it; unset, no world is loaded.
  using LastWorldQuery = bool (*)(uint32_t& objectId, bool& gameplay);
  static void SetLastWorldQuery(LastWorldQuery query);

  GameplayManager();
  ~GameplayManager() override;
  GameplayManager(const GameplayManager&) = delete;
  GameplayManager& operator=(const GameplayManager&) = delete;
  static GameplayManager* GetInstance();

  // Nothing of its own is stored; the object joins the post-load initialisers.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  // Back to world id 0 (the engine's game reset); the game's manager extends it.
  virtual void Reset();
  // False here; the game's manager answers for the ids it tracks.
  virtual bool TestID(uint32_t id);
  // The last loaded gameplay world's id, kept while a loading or menu world is on top.
  uint32_t GetWorldID();

 private:
  uint32_t m_worldId = 0;
};
