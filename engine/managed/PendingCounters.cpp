#include "engine/managed/PendingCounters.h"

PendingCounters& GetPendingCounters() {
  static PendingCounters counters;
  return counters;
}

uint32_t FoldPendingCount(PendingCounters& counters) {
  const uint32_t taken = counters.pending.exchange(0);
  if (taken == 0) return 0;
  return counters.total.fetch_add(taken);
}
