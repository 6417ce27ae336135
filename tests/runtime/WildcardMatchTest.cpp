#include <gtest/gtest.h>

#include <string>

#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/WildcardMatch.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace WildcardMatchTestFile {

TEST(WildcardMatch, TableOfCases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      // Plain characters: whole name, case-sensitive.
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"ABC", "abc", false},
      {"file.txt", "file.TXT", false},
      // '?' is exactly one character.
      {"?", "", false},
      {"?", "x", true},
      {"?", "xy", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"???", "abc", true},
      {"?*", "", false},
      // '*' is any run, also none, anywhere in the pattern.
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      {"a*", "a", true},
      {"*a", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b", "ab", true},
      {"a*b", "axxxb", true},
      {"a*b", "axxxbx", false},
      {"*.txt", "notes.txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"*.*", "noextension", false},
      {"*.*", "a.b.c", true},
      {"TLR?.*", "TLR0.FORGE", true},
      {"TLR?.*", "TLR10.FORGE", false},
      // Backtracking: the first place a star could end is not always the right one.
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"a*bc*d", "abcbcxd", true},
      {"a*bc*d", "abcbcx", false},
      {"*a*b*c*", "xaybzc", true},
      {"*a*b*c*", "xcybza", false},
      {"*?", "a", true},
      {"*??", "a", false},
      {"a**?b", "axb", true},
      {"a**?b", "ab", false},
      // Wildcard characters in the name are ordinary there.
      {"a?c", "a*c", true},
      {"a*c", "a?c", true},
      {"abc", "a*c", false},
      // Bytes above 0x7F compare as themselves.
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"caf??", "caf\xC3\xA9", true},
      {"caf?", "caf\xC3\xA9", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tolm::WildcardMatch(c.pattern, c.name), c.match)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

TEST(WildcardMatch, NullArgumentsMatchNothing) {
  Tolm::ClearLastError();
  EXPECT_FALSE(Tolm::WildcardMatch(nullptr, "a"));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  Tolm::ClearLastError();
  EXPECT_FALSE(Tolm::WildcardMatch("*", nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

// Many stars against a long name that almost matches: a recursive matcher tries every way
// of splitting the name among the stars and does not come back from this one.
TEST(WildcardMatch, ManyStarsStayPolynomial) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a*";
  pattern += 'b';
  const std::string name(4000, 'a');
  EXPECT_FALSE(Tolm::WildcardMatch(pattern.c_str(), name.c_str()));
  EXPECT_TRUE(Tolm::WildcardMatch(pattern.c_str(), (name + "b").c_str()));
  EXPECT_TRUE(Tolm::WildcardMatch("*a*a*a*a*b", (name + "b").c_str()));
}

}  // namespace WildcardMatchTestFile
