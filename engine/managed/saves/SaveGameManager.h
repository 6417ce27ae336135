#pragma once
// The save-game manager: keeps the current save game (records of the persistent objects, cloned
// from the template) up to date, takes a snapshot over four frames when the game saves, hands a
// copy to the request queue to be written to "DEFAULT.SAV", and puts a loaded save game back into
// the live objects through the engine's reset. The game options live in a second save game
// written to "OPTIONS.DAT".
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/saves/SaveGame.h"
#include "engine/managed/saves/SaveRequests.h"
#include "system/handles/Handle.h"

class SaveGameManager : public ManagedObject {
  GLS_CLASS(SaveGameManager)

  // The object id every load request of the manager gives the object it loads.
  static constexpr uint32_t kLoadObjectId = 2104;
  // Class descriptor flag: objects of such a class join the current save game when they load.
  static constexpr uint32_t kSavedClassFlag = 0x10000;

  SaveGameManager();
  ~SaveGameManager() override;
  SaveGameManager(const SaveGameManager&) = delete;
  SaveGameManager& operator=(const SaveGameManager&) = delete;

  static SaveGameManager* GetInstance();
  // Makes this manager the one Engine::SaveGame reaches (until it is destroyed).
  void InstallAsEngineService();

  // What asks the engine for the full reset (every reset bit); nothing until the engine object
  // installs it.
  using ResetRequester = void (*)();
  static void SetResetRequester(ResetRequester requester);

  void Finalize() override;
  Object* Clone(Object* target) const override;
  // Queues InitAfterLoad with the load, then reads TemplateSaveGame and GameOptionsSave as object
  // ids (an id naming an object that is not a save game is refused).
  bool SerializeProperties(BufferedReader& reader) override;

  // After the manager was read (flag 0): the current save game from the template. Then every
  // object the loader reads is offered to OnObjectLoaded, and the manager turns active when the
  // engine reports the game created (one connection of each, dropped at finalisation).
  void InitAfterLoad(uint32_t flag);
  bool IsConnected() const { return m_connected; }
  void Activate() { m_active = 1; }
  void SetSavingEnabled(bool on) { m_enabled = on ? 1 : 0; }

  void SetTemplateSaveGame(const TypedSharedPtr<SaveGame>& reference);
  void SetGameOptions(const TypedSharedPtr<SaveGame>& reference);
  void CreateCurrentFromTemplate(const SaveGame& source);

  void OnObjectLoaded(Object* object);
  void OnObjectUnLoaded(Object* object);
  void AddObject(Object* object);
  void AddGameOptionsObject(Object* object);

  void BeginSave(bool write);
  void StepSave();
  // Per frame: one save step while active and busy.
  void Update();
  // Takes the save game and destroys it once written (or refused).
  void SaveToFile(SaveGame* saveGame);

  TypedSharedPtr<LoadRequest> LoadFromFile();
  TypedSharedPtr<LoadRequest> RequestLoad(bool fromFile, bool resetAfterLoad);
  void ApplyLoadedSaveGame();
  void ClearLoadRequest();
  void ReleaseSnapshot();

  TypedSharedPtr<SaveRequest> SaveGameOptions();
  void LoadGameOptions();

  // Listeners: every save start; every new snapshot from a file load; every save that failed or
  // was refused (with the request, or null when refused before one existed).
  void AddSaveStartedListener(std::function<void()> listener);
  void AddSaveGameLoadedListener(std::function<void(SaveGame*)> listener);
  void AddSaveFailedListener(std::function<void(IORequest*)> listener);

  SaveGame* GetSnapshot() const { return m_snapshot; }
  SaveGame* GetCurrentSaveGame() const { return m_current; }
  bool IsBusy() const { return m_busy != 0; }
  uint32_t GetSaveStep() const { return m_saveStep; }
  bool IsLoadRequested() const { return m_loadRequested != 0; }
  bool IsWriteRequested() const { return m_writeRequested != 0; }

  TypedSharedPtr<SaveGame> templateSaveGame;
  TypedSharedPtr<SaveGame> gameOptionsSave;

 private:
  // Engine::SaveGame's operations on this manager.
  class EngineService : public Engine::SaveGame::Service {
   public:
    explicit EngineService(SaveGameManager& manager) : m(manager) {}
    void Update() override { m.Update(); }
    void AddObject(Object* object) override { m.AddObject(object); }
    void AddGameOptionsObject(Object* object) override { m.AddGameOptionsObject(object); }
    void BeginSave(bool write) override { m.BeginSave(write); }
    void SaveToFile(::SaveGame* saveGame) override { m.SaveToFile(saveGame); }
    bool RequestLoad(bool fromFile, bool reset) override;
    void ApplyLoadedSaveGame() override { m.ApplyLoadedSaveGame(); }
    void ClearLoadRequest() override { m.ClearLoadRequest(); }
    bool SaveGameOptions() override;
    void LoadGameOptions() override { m.LoadGameOptions(); }
    void SetSavingEnabled(bool on) override { m.SetSavingEnabled(on); }

   private:
    SaveGameManager& m;
  };

  static SaveGameManager* LiveManager(void* self);
  static void OnSaveCompleted(void* self, IORequest& request);
  static void OnLoadCompleted(void* self, IORequest& request);
  static void OnGameOptionsLoaded(void* self, IORequest& request);
  static void OnGameOptionsSaved(void* self, IORequest& request);
  void ReportSaveFailed(IORequest* request);
  void Connect();
  void Disconnect();
  static void OnLoadedData(void* object, void* self);
  static void OnGameCreated(void* self, uint64_t argument);
  void InitAfterLoadStep(uint32_t mode, const struct InitializerLevel* const* current);
  static SaveGame* CloneOf(const SaveGame& source);

  EngineService m_service{*this};
  SaveGame* m_snapshot = nullptr;
  SaveGame* m_current = nullptr;
  std::vector<std::function<void()>> m_saveStarted;
  std::vector<std::function<void(SaveGame*)>> m_saveGameLoaded;
  std::vector<std::function<void(IORequest*)>> m_saveFailed;
  uint8_t m_busy = 0;
  uint8_t m_loadRequested = 0;
  uint8_t m_writeRequested = 0;
  uint8_t m_loadFromFile = 0;
  uint8_t m_active = 0;
  uint32_t m_saveStep = 0;
  uint8_t m_enabled = 1;
  uint8_t m_resetAfterLoad = 0;
  bool m_connected = false;
};
