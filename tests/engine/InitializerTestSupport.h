#pragma once
// The late set-up levels are process-wide: a test that registers or unregisters levels keeps one of
// these for its duration, so the tests after it find the levels it found.
#include <vector>

#include "engine/data/loading/Initializer.h"

class SavedInitializerLevels {
 public:
  SavedInitializerLevels() {
    for (uint32_t i = 0; i < Initializer::GetRegisteredLevelCount(); ++i)
      m_levels.push_back(const_cast<InitializerLevel*>(Initializer::GetLevel(i)));
  }
  ~SavedInitializerLevels() {
    Initializer::UnregisterLevels();
    for (InitializerLevel* level : m_levels) Initializer::RegisterLevel(*level);
  }
  SavedInitializerLevels(const SavedInitializerLevels&) = delete;
  SavedInitializerLevels& operator=(const SavedInitializerLevels&) = delete;

 private:
  std::vector<InitializerLevel*> m_levels;
};
