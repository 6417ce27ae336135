// Tests make their own object registries, whose ids start over, while the handle manager lives for
// the whole process. A record a test leaves in the destruction queue keeps its id; the next test's
// registry hands that id to a new object, the record takes the object over, and the next drain
// destroys it (often a member of a fixture). Every test ends with the queue drained, so no record
// outlives the registry that named it.
#include <gtest/gtest.h>

#include "system/handles/HandleManager.h"

namespace HandleQueueDrainFile {

class DrainAfterEachTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    HandleManager& handles = HandleManager::Instance();
    if (handles.GetQueuedCount() != 0) handles.ProcessDestructionQueue();
  }
};

const bool g_drainInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterEachTest);
  return true;
}();

}  // namespace HandleQueueDrainFile
