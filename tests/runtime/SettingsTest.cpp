#include <gtest/gtest.h>

#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SettingsTestFile {

TEST(LastError, OutOfRangeCodesBecomeUnknown) {
  Tolm::SetLastError(40);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Unknown);
  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Ok);
}

TEST(LastError, NameOfCode28IsTheCurrentLastError) {
  Tolm::SetLastError(Tolm::TimeOut);
  EXPECT_STREQ(Tolm::GetResultName(28), "TimeOut");
  EXPECT_STREQ(Tolm::GetResultName(99), "Unknown");
  EXPECT_STREQ(Tolm::GetResultName(0), "Ok");
  EXPECT_STREQ(Tolm::GetResultName(26), "SharingViolation");
  Tolm::ClearLastError();
}

}  // namespace SettingsTestFile
