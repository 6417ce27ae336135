#pragma once
// Localisation: one package of texts per language, and the manager that keeps the supported
// packages, makes the one of the active language current and answers look-ups by either id of a
// text. One manager at a time, published while it lives.
//
// Threads: the main thread changes the language; look-ups read the tables without a lock and so
// must not run while the language changes.
#include <cstdint>
#include <unordered_map>

#include "engine/data/LocalizedString.h"
#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class LocalizationPackage : public ManagedObject {
  GLS_CLASS(LocalizationPackage)

  static constexpr uint32_t kMaxStrings = 1u << 20;

  LocalizationPackage() = default;
  ~LocalizationPackage() override { LocalizedData.Reset(); }
  LocalizationPackage(const LocalizationPackage&) = delete;
  LocalizationPackage& operator=(const LocalizationPackage&) = delete;

  // The language, then the count and each record (first id, second id, wide text).
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  uint32_t Language = 0;
  EngineArray<LocalizedString> LocalizedData;
};

class LocalizationManager : public ManagedObject {
  GLS_CLASS(LocalizationManager)

  static constexpr uint32_t kObjectId = 3025;
  static constexpr uint32_t kNoSecondId = 0xFFFFFFFFu;
  static constexpr uint32_t kMaxPackages = 16383;

  LocalizationManager();
  ~LocalizationManager() override;
  LocalizationManager(const LocalizationManager&) = delete;
  LocalizationManager& operator=(const LocalizationManager&) = delete;
  static LocalizationManager* GetInstance();

  // The active language (applied at once), then the supported packages; once the load has
  // finished the engine's current language is applied.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // The last supported package of the language becomes current (none: no current package). The
  // supported packages are kept, so a later change of language still finds its package.
  void SetLanguage(uint32_t language);
  // The current package's language, 0 without one.
  uint32_t GetLanguage() const;
  // The text of the id in the current language; empty when it has none.
  ::WideString GetString(uint32_t firstId) const;
  ::WideString GetStringBySecondId(uint32_t secondId) const;
  bool HasSecondId(uint32_t secondId) const;

  EngineArray<SharedPtr> SupportedPackages;
  SharedPtr CurrentPackage;

 private:
  LocalizationPackage* Current() const;
  void RebuildLookup();
  ::WideString TextAt(const std::unordered_map<uint32_t, uint32_t>& table, uint32_t id) const;

  std::unordered_map<uint32_t, uint32_t> m_byFirstId;
  std::unordered_map<uint32_t, uint32_t> m_bySecondId;
};
