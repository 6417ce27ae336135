#include "platform/net/NetworkPresence.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace Platform {

bool IsAliveInterface(uint32_t interfaceFlags) {
  return (interfaceFlags & IFF_UP) != 0 && (interfaceFlags & IFF_LOOPBACK) == 0;
}

bool IsNetworkAlive() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (const ifaddrs* entry = list; entry && !alive; entry = entry->ifa_next) {
    alive = IsAliveInterface(entry->ifa_flags);
  }
  freeifaddrs(list);
  return alive;
}

}  // namespace Platform
