#pragma once
// The world layer's side of the pause entries: which objects are worlds, the world root's worlds
// and active world, and each world's entities. The pause hooks of entities, worlds, the world
// clock and the physics world are left to their owners (unset, those parts of an entry do
// nothing; timers and registered instances are still told).
namespace WorldPauseAccess {
// Installs the access and the pause entries' callbacks on the pause manager. Idempotent.
void Install();
}  // namespace WorldPauseAccess
