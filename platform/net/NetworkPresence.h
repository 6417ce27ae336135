#pragma once
// Network presence: the network counts as alive while some interface other than loopback is up.
#include <cstdint>

namespace Platform {

// True when getifaddrs lists an interface that is up and not loopback; a failed query answers false.
bool IsNetworkAlive();

// The rule on one interface's flags (the IFF_ bits of getifaddrs).
bool IsAliveInterface(uint32_t interfaceFlags);

}  // namespace Platform
