#include "engine/world/streaming/GridLoadingService.h"

#include <atomic>

#include "engine/core/FrameClock.h"
#include "system/handles/Handle.h"

namespace {

class LoadingThreadService final : public GridLoadingService {
 public:
  bool HasFreeRequests(uint32_t count) override { return Loading::HasFreeRequests(count); }
  bool RequestLoad(uint32_t objectId, uint32_t channel, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                   Loading::LoadCallback callback, uint32_t context) override {
    return Loading::RequestLoad(objectId, channel, archiveId, tag, user, callback, context);
  }
  bool LoadAndWait(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                   Loading::LoadCallback callback, uint32_t context) override {
    return Loading::LoadAndWait(objectId, archiveId, tag, user, callback, context);
  }
  bool Cancel(const Handle& target) override { return Loading::Cancel(target); }
  void HoldForFrames(SharedPtr& handle) override { Loading::HoldForFrames(handle, FrameClock::GetFrameCounter()); }
};

LoadingThreadService g_loadingThread;
std::atomic<GridLoadingService*> g_installed{nullptr};

}  // namespace

GridLoadingService& GridLoadingService::Get() {
  GridLoadingService* service = g_installed.load(std::memory_order_acquire);
  return service ? *service : g_loadingThread;
}

void GridLoadingService::Install(GridLoadingService* service) { g_installed.store(service, std::memory_order_release); }
