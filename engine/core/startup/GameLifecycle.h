#pragma once
// Seam: game creation and the start-up loading step, as the process entry calls them; the engine
// object itself is Engine::Initialize and Engine::Teardown, which Initialize and EngineTeardown
// call. The game object and the loading step replace the rest in place.
#include <cstdint>

#include "engine/core/startup/StartupLoading.h"

namespace vortagen {
class CommandLineOptions;
}

struct EngineInitializationParams {
  int32_t optionWord = -1;        // the task-thread limit
  uint8_t primaryModeFlag = 1;    // no world was named
  uint8_t secondaryModeFlag = 0;  // replay encoding
};

namespace GameLifecycle {

bool Initialize(const EngineInitializationParams& params);
bool CreateGame();
// Enters the mode holder's flow; the mode holder's no-game flag follows the primary mode flag
// unless replay encoding was asked for.
void EnterModeHolder();
bool IsNoGame();
// The start-up loading step (false when no game was created, or a /world entry named no world or
// its world did not load: the report, when given, says which) and the mission options, which give
// back the start-up's use of the platform archive (StartupLoading).
bool RunStartupLoading(const vortagen::CommandLineOptions& options, StartupLoading::LoadingReport* report = nullptr);
void ApplyMissionOptions(const vortagen::CommandLineOptions& options);
void EngineShutdown();
void DestroyGame();
void EngineTeardown();

const EngineInitializationParams& GetParams();
bool IsGameCreated();

}  // namespace GameLifecycle
