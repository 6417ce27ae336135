#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/Time.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TimeTestFile {

using Tolm::Stopwatch;
namespace Time = Tolm::Time;

TEST(TimeTest, CounterToMicrosecondsUsesWholeCountsPerMillisecond) {
  struct Case {
    uint64_t counter;
    uint64_t frequency;
    uint64_t expected;
  };
  const Case cases[] = {
      {3579545, 3579545, 1000152},        // 3,579 counts per ms: the division error shows
      {3579545, 0, 0},                    // no counter
      {12345, 999, 0},                    // less than one count per ms: no usable counter either
      {10000000, 10000000, 1000000},
      {7, 1000, 7000},
      {36000000000000ull, 10000000, 3600000000000ull},  // 100 hours stays exact in 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Time::CounterToMicroseconds(c.counter, c.frequency), c.expected)
        << c.counter << " at " << c.frequency;
  }
}

TEST(TimeTest, CounterRunsAtTenMegahertzAndNeverGoesBack) {
  EXPECT_EQ(Time::ReadFrequency(), 10000000u);
  const uint64_t a = Time::ReadCounter();
  const uint64_t us = Time::GetMicroseconds();
  const uint64_t b = Time::ReadCounter();
  EXPECT_LE(a, b);
  EXPECT_GE(us, a / 10);
  EXPECT_LE(us, b / 10);
}

TEST(TimeTest, LocalTimeRecordFromBrokenDownTime) {
  // 2008-03-09 14:05:07.250, a Sunday; timegm fills in the weekday.
  struct tm broken = {};
  broken.tm_year = 2008 - 1900;
  broken.tm_mon = 2;
  broken.tm_mday = 9;
  broken.tm_hour = 14;
  broken.tm_min = 5;
  broken.tm_sec = 7;
  timegm(&broken);
  ASSERT_EQ(broken.tm_wday, 0);

  Tolm::LocalTime record;
  record.reserved = 0;
  Time::MakeLocalTime(broken, 250, &record);
  const int32_t got[9] = {record.second, record.minute,  record.hour,         record.day,     record.month,
                          record.year,   record.weekday, record.milliseconds, record.reserved};
  const int32_t want[9] = {7, 5, 14, 9, 3, 2008, 0, 250, -1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << "value " << i;
  static_assert(sizeof(Tolm::LocalTime) == 9 * sizeof(int32_t));
}

TEST(TimeTest, GetLocalTimeFillsAPlausibleRecordAndRejectsNull) {
  Tolm::LocalTime record;
  ASSERT_TRUE(Time::GetLocalTime(&record));
  EXPECT_GE(record.year, 2020);
  EXPECT_GE(record.month, 1);
  EXPECT_LE(record.month, 12);
  EXPECT_GE(record.day, 1);
  EXPECT_LE(record.day, 31);
  EXPECT_GE(record.weekday, 0);
  EXPECT_LE(record.weekday, 6);
  EXPECT_GE(record.milliseconds, 0);
  EXPECT_LE(record.milliseconds, 999);
  EXPECT_EQ(record.reserved, -1);

  Tolm::ClearLastError();
  EXPECT_FALSE(Time::GetLocalTime(nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  Tolm::ClearLastError();
}

TEST(TimeTest, SecondsMatchTheCRunTimeClock) {
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t seconds = Time::GetSeconds();
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_LE(before, seconds);
  EXPECT_LE(seconds, after);
}

TEST(TimeTest, TicksSinceIsModuloTwoToThe32) {
  const uint32_t now = Time::GetTicks();
  EXPECT_GE(Time::TicksSince(now - 10u), 10u);
  // A start more than 2^31 ms back (wrapping below 0 when the clock is young) still counts forward.
  EXPECT_GE(Time::TicksSince(now - 0x90000000u), 0x90000000u);
}

bool FailingTimes(uint64_t*, uint64_t*) { return false; }

bool FixedTimes(uint64_t* kernel, uint64_t* user) {
  *kernel = 123456789;                          // 12,345.6789 ms
  *user = (uint64_t{1} << 32) * 10000u + 70000;  // 2^32 + 7 ms: only the low 32 bits remain
  return true;
}

TEST(TimeTest, ProcessTimesConvertHundredNanosecondUnitsToMilliseconds) {
  uint32_t kernel = 0, user = 0;
  ASSERT_TRUE(Time::GetProcessTimesFrom(&FixedTimes, &kernel, &user));
  EXPECT_EQ(kernel, 12345u);
  EXPECT_EQ(user, 7u);

  kernel = user = 99;
  EXPECT_FALSE(Time::GetProcessTimesFrom(&FailingTimes, &kernel, &user));
  EXPECT_EQ(kernel, 0u);
  EXPECT_EQ(user, 0u);

  EXPECT_FALSE(Time::GetProcessTimesFrom(&FixedTimes, nullptr, &user));
  EXPECT_FALSE(Time::GetProcessTimesFrom(&FixedTimes, &kernel, nullptr));
  Tolm::ClearLastError();

  EXPECT_TRUE(Time::GetProcessTimes(&kernel, &user));
}

// Counter readings served in order; the last one repeats.
std::vector<uint64_t> g_readings;
size_t g_readCount = 0;

uint64_t FakeCounter() {
  const size_t i = g_readCount < g_readings.size() ? g_readCount : g_readings.size() - 1;
  ++g_readCount;
  return g_readings[i];
}

void SetCounter(std::vector<uint64_t> readings) {
  g_readings = std::move(readings);
  g_readCount = 0;
}

// At 1 MHz one count is one microsecond, so counts and microseconds compare directly.
constexpr uint64_t kMHz = 1000000;

TEST(TimeTest, StopwatchAccumulatesLaps) {
  SetCounter({100});
  Stopwatch idle(false, &FakeCounter);
  EXPECT_EQ(g_readCount, 0u);
  EXPECT_EQ(idle.GetElapsedCount(&FakeCounter), 0u);
  EXPECT_EQ(idle.GetTotalMicroseconds(&FakeCounter, kMHz), 0u);

  Stopwatch watch(true, &FakeCounter);  // starts at 100
  SetCounter({350});
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 250u);
  EXPECT_EQ(watch.GetLapMicroseconds(&FakeCounter, kMHz), 250u);

  SetCounter({400});
  watch.Stop(&FakeCounter);
  SetCounter({5000});  // stopped: later readings do not count
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 300u);
  EXPECT_EQ(watch.GetLapMicroseconds(&FakeCounter, kMHz), 300u);
  EXPECT_EQ(watch.GetTotalMicroseconds(&FakeCounter, kMHz), 300u);  // the last lap is counted once

  SetCounter({1000});
  watch.Start(&FakeCounter);
  SetCounter({1100});
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 400u);
  EXPECT_EQ(watch.GetLapMicroseconds(&FakeCounter, kMHz), 100u);
  EXPECT_EQ(watch.GetTotalMicroseconds(&FakeCounter, kMHz), 400u);
  EXPECT_EQ(watch.GetTotalMicroseconds(&FakeCounter, 10000000), 40u);

  SetCounter({1200});
  watch.Stop(&FakeCounter);
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 500u);

  // Stopping a stopped stopwatch adds its last lap once more.
  SetCounter({9999});
  watch.Stop(&FakeCounter);
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 700u);
}

TEST(TimeTest, StopwatchStopRereadsAZeroCounterOnce) {
  SetCounter({100});
  Stopwatch watch(true, &FakeCounter);
  SetCounter({0, 600, 900});
  watch.Stop(&FakeCounter);
  EXPECT_EQ(g_readCount, 2u);
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 500u);

  watch.Start(&FakeCounter);  // at 900
  SetCounter({1000, 0});
  watch.Stop(&FakeCounter);
  EXPECT_EQ(g_readCount, 1u);
  EXPECT_EQ(watch.GetElapsedCount(&FakeCounter), 600u);
}

TEST(TimeTest, StopwatchOnTheRealCounter) {
  Stopwatch watch(true);
  const uint64_t first = watch.GetElapsedCount();
  watch.Stop();
  const uint64_t total = watch.GetElapsedCount();
  EXPECT_LE(first, total);
  EXPECT_EQ(watch.GetElapsedCount(), total);
  EXPECT_EQ(watch.GetTotalMicroseconds(), Time::CounterToMicroseconds(total, Time::ReadFrequency()));
}

}  // namespace TimeTestFile
