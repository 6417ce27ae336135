#pragma once
// What grid streaming asks of the loading thread. The process uses the loading thread itself;
// tests install a scripted service so that requests, cancels and completions happen when they
// say.
#include <cstdint>

#include "engine/data/loading/LoadingThread.h"

class Handle;
class SharedPtr;

class GridLoadingService {
 public:
  virtual ~GridLoadingService() = default;
  virtual bool HasFreeRequests(uint32_t count) = 0;
  // False when the request was refused (the callback will never run).
  virtual bool RequestLoad(uint32_t objectId, uint32_t channel, uint32_t archiveId, uint32_t tag,
                           const SharedPtr& user, Loading::LoadCallback callback, uint32_t context) = 0;
  virtual bool LoadAndWait(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                           Loading::LoadCallback callback, uint32_t context) = 0;
  // Withdraws the queued load of the handle's object; false when none was queued.
  virtual bool Cancel(const Handle& target) = 0;
  // Keeps the handle's object alive for a few frames; the handle is reset.
  virtual void HoldForFrames(SharedPtr& handle) = 0;

  // The installed service (the loading thread's when none was installed).
  static GridLoadingService& Get();
  // Null restores the loading thread's.
  static void Install(GridLoadingService* service);
};
