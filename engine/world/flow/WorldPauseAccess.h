#pragma once
// The world layer's side of the pause entries: which objects are worlds, the world root's worlds
// and active world, each world's entities, and the pause hooks of what the entries pause: an
// entity passes its entry on to every component in order, a world keeps its own list, the world
// clock freezes and thaws, and the top world's physics world lists the entry.
namespace WorldPauseAccess {
// Installs the access and the pause entries' callbacks on the pause manager. Idempotent.
void Install();
}  // namespace WorldPauseAccess
