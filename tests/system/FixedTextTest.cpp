#include "system/FixedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// File-local names stay unique when this file is compiled in a batch with others.
namespace FixedTextTestFile {

TEST(FixedTextTest, AssignTruncatesAndFormatTerminates) {
  FixedText256 text;
  const std::string longText(300, 'x');
  text.Assign(longText.c_str());
  EXPECT_EQ(std::strlen(text.text), 255u);
  text.Assign(text.text + 10);  // inside the buffer: unchanged
  EXPECT_EQ(std::strlen(text.text), 255u);
  text.Assign(nullptr);
  EXPECT_STREQ(text.text, "");
  text.Format("%s-%d", "id", 42);
  EXPECT_STREQ(text.text, "id-42");
  FixedText10 small;
  small.Assign("0123456789ABC");
  EXPECT_STREQ(small.text, "012345678");
}

}  // namespace FixedTextTestFile
