#pragma once
// Seam: the link-request step of the data-access loaders and the managed objects complete this
// record; it sits in the object layer, the lowest both share.
#include <atomic>
#include <cstdint>

// The process-wide link-request counters: requests still pending, and the running total.
struct PendingCounters {
  std::atomic<uint32_t> pending{0};
  std::atomic<uint32_t> total{0};
};
PendingCounters& GetPendingCounters();
// Moves the pending count into the total; returns the total as it was before, or 0 when nothing
// was pending. Each step is one atomic operation: a count added between them waits for the next
// call.
uint32_t FoldPendingCount(PendingCounters& counters);
inline uint32_t FoldPendingCount() { return FoldPendingCount(GetPendingCounters()); }
