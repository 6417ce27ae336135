#include <gtest/gtest.h>
#include <net/if.h>

#include "platform/net/NetworkPresence.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace NetworkPresenceTestFile {

TEST(NetworkPresenceTest, OnlyAnUpInterfaceOtherThanLoopbackCounts) {
  const struct {
    const char* name;
    uint32_t flags;
    bool alive;
  } cases[] = {
      {"up ethernet", IFF_UP | IFF_RUNNING | IFF_BROADCAST, true},
      {"up without carrier", IFF_UP, true},
      {"loopback", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, false},
      {"down", IFF_BROADCAST, false},
      {"down loopback", IFF_LOOPBACK, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::IsAliveInterface(c.flags), c.alive) << c.name;
}

TEST(NetworkPresenceTest, TheMachineQueryRunsAndFreesItsList) {
  // Whatever the machine has (a build sandbox may have only loopback), the list is freed.
  for (int i = 0; i < 3; ++i) Platform::IsNetworkAlive();
}

}  // namespace NetworkPresenceTestFile
