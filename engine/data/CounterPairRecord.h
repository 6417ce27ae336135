#pragma once
// Seam: the data-access class that owns the global counter pair completes this record.
#include <cstdint>

// A word the owner keeps, then a pair of counters: a count that restarts at 0 and a number that
// restarts at 1 (0 is kept for "none").
struct CounterPairRecord {
  uint32_t kept = 0;
  uint32_t count = 0;
  uint32_t nextNumber = 0;
};
// Restarts the global record's counter pair (count 0, next number 1) and returns its address;
// the kept word is left alone.
CounterPairRecord* ResetCounterPair();
