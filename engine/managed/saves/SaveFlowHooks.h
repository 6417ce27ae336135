#pragma once
// What the game flow asks of the save queue: whether an operation is waiting or under way (the
// flow does not leave a world while one is), and giving up the queued saves before it goes back
// to the menu on its own.
namespace SaveFlowHooks {
// Sets the save members of the game flow's and the mode holder's hooks, keeping the others.
void Install();
}  // namespace SaveFlowHooks
