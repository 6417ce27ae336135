#include "engine/data/CounterPairRecord.h"

namespace {

CounterPairRecord g_counterPair;

}  // namespace

CounterPairRecord* ResetCounterPair() {
  g_counterPair.count = 0;
  g_counterPair.nextNumber = 1;
  return &g_counterPair;
}
