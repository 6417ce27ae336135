#include "engine/core/startup/GameLifecycle.h"

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/core/Engine.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/game/GameObject.h"
#include "engine/core/game/GameRoot.h"
#include "engine/core/startup/StartupLoading.h"
#include "platform/physics/PhysicsKit.h"
#include "runtime/tolm/memory/Memory.h"

namespace GameLifecycle {

namespace {
EngineInitializationParams g_params;
bool g_initialised = false;
bool g_gameLifecycleGame = false;
bool g_noGame = true;
GameObject* g_gameObject = nullptr;

// The game object with its bootstrap and singletons; deferred content unless a world was named or
// replay encoding was asked for.
void DestroyGameObject() {
  if (g_gameObject) Tolm::Delete(g_gameObject);
  g_gameObject = nullptr;
}
}  // namespace

bool Initialize(const EngineInitializationParams& params) {
  g_params = params;
  g_initialised = Platform::GetPhysicsKit().Init();
  if (g_initialised && !Engine::Initialize(params)) {
    Engine::Teardown();
    Platform::GetPhysicsKit().Shutdown();
    g_initialised = false;
  }
  // The game's root object lives from the engine's initialisation to its teardown.
  if (g_initialised) (void)GameRoot::Create();
  return g_initialised;
}

bool CreateGame() {
  g_gameLifecycleGame = g_initialised;
  if (g_gameLifecycleGame) {
    DestroyGameObject();
    g_gameObject = Tolm::New<GameObject>(nullptr, g_params.primaryModeFlag != 0 && g_params.secondaryModeFlag == 0);
    g_gameLifecycleGame = g_gameObject != nullptr;
  }
  Engine* engine = Engine::GetInstance();
  if (g_gameLifecycleGame && engine && !engine->IsNoWorld()) engine->GetSignals().Fire(EngineSignals::GameCreated);
  return g_gameLifecycleGame;
}

void EnterModeHolder() { g_noGame = g_params.primaryModeFlag != 0 && g_params.secondaryModeFlag == 0; }
bool IsNoGame() { return g_noGame; }

bool RunStartupLoading(const vortagen::CommandLineOptions& options, StartupLoading::LoadingReport* report) {
  if (!g_gameLifecycleGame) return false;
  const StartupLoading::LoadingReport done = StartupLoading::RunStartupLoading(options);
  if (report) *report = done;
  return done.AllLoaded();
}
void ApplyMissionOptions(const vortagen::CommandLineOptions& options) { StartupLoading::ApplyMissionOptions(options); }

void EngineShutdown() {}
void DestroyGame() {
  DestroyGameObject();
  g_gameLifecycleGame = false;
}

void EngineTeardown() {
  GameRoot::Destroy();
  Engine::Teardown();
  if (g_initialised) Platform::GetPhysicsKit().Shutdown();
  g_initialised = false;
  g_noGame = true;
}

const EngineInitializationParams& GetParams() { return g_params; }
bool IsGameCreated() { return g_gameLifecycleGame; }

}  // namespace GameLifecycle
