// Test binaries above the runtime run with the runtime started once for the whole process, as the
// engine runs: memory, page map, file system and threads are there before any test.
#include <gtest/gtest.h>

#include "runtime/tolm/system/System.h"

namespace {

class RuntimeEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { Tolm::StartUp(); }
  void TearDown() override { Tolm::Shutdown(); }
};

const ::testing::Environment* const g_runtime =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace
