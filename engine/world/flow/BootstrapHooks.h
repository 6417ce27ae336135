#pragma once
// What the game bootstrap, the gameplay manager and the game settings ask of the content and world
// layers: the first root package with the bootstrap its bootstrap element carries, the last loaded
// world with whether it is a gameplay world, and that world's crowd object. Installed once at
// start-up, before the game is created.
#include <cstdint>

#include "engine/core/game/GameBootstrap.h"

namespace BootstrapHooks {

void Install();
void Uninstall();

// The first package the content manager holds (once its loading thread is idle) that carries a
// bootstrap element, with the bootstrap that element names, else the first package; false when
// there is no content manager or no package.
bool FindRootPackage(void* context, GameBootstrapLoader::RootPackage& out);
// The last world of the world list: its object id and whether it is a gameplay world (not a
// loading or menu world); false when no world is loaded.
bool FindLastWorld(uint32_t& objectId, bool& gameplay);

}  // namespace BootstrapHooks
