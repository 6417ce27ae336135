#pragma once
// The game flow's pad blocking on the pad manager's eight pads: a pad's state word is its capture
// owner (0 free), and blocking captures it for the flow's owner, 2048, one nesting level per
// block; the last unblock releases every level the flow holds.
namespace FlowPadHooks {
// Sets the pad members of the game flow's hooks, keeping the others. Idempotent.
void Install();
}  // namespace FlowPadHooks
