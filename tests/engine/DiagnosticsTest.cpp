#include "engine/managed/Diagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <random>
#include <thread>

#include "engine/reflection/ClassDescriptor.h"
#include "runtime/tolm/base/Hash.h"

namespace {

TEST(DiagnosticsTest, TempStringRingWrapsAfterSixteenBuffers) {
  const char* first = FormatTempString("%d", 1);
  for (int i = 2; i <= 16; ++i) EXPECT_NE(FormatTempString("%d", i), first);
  const char* seventeenth = FormatTempString("%s-%u", "again", 17u);
  EXPECT_EQ(seventeenth, first);
  EXPECT_STREQ(seventeenth, "again-17");
}

TEST(DiagnosticsTest, TempStringsArePerThread) {
  const char* mine = FormatTempString("main");
  const char* theirs = nullptr;
  std::thread([&] { theirs = FormatTempString("worker"); }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ(mine, "main");
}

TEST(DiagnosticsTest, TempStringFormatting) {
  struct Case {
    std::string got;
    const char* expected;
  };
  // Volatile: the compiler must not see the null the test passes on purpose.
  const char* volatile nullText = nullptr;
  const char* null = nullText;
  std::string longDirective(1, '%');  // appended: GCC 12 misreads "%" + text as overlapping
  longDirective.append(70, '0');
  longDirective += "1d|%s";
  const Case cases[] = {
      {FormatTempString("[%s]", null), "[(null)]"},
      {FormatTempString("%s|%5s|%-4s|", "a", "b", "c"), "a|    b|c   |"},
      {FormatTempString("%*d|%.*s", 4, 42, 2, "abcdef"), "  42|ab"},
      {FormatTempString("%x %X %08x %lld", 255u, 255u, 0xABu, -5ll), "ff FF 000000ab -5"},
      {FormatTempString("100%% %c", 'z'), "100% z"},
      {FormatTempString("%s and %s", null, "text"), "(null) and text"},
      // An over-long directive prints nothing yet still takes its argument.
      {FormatTempString(longDirective.c_str(), 5, "next"), "|next"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(DiagnosticsTest, TempStringCutsAtTheBufferSize) {
  const std::string longText(5000, 'q');
  const char* out = FormatTempString("ab%sZ", longText.c_str());
  EXPECT_EQ(std::strlen(out), Diagnostics::kTempStringSize - 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[2], 'q');
}

TEST(DiagnosticsTest, HexTextAndParse) {
  char text[Diagnostics::kHexTextSize];
  Diagnostics::HexText(11259375, text);
  EXPECT_STREQ(text, "0x00ABCDEF");
  Diagnostics::HexText(0xFFFFFFFF, text);
  EXPECT_STREQ(text, "0xFFFFFFFF");
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {{"0xZZ10", 16}, {"0x00ABCDEF", 11259375}, {"0xff", 255}, {"0x", 0},
                        {"0", 0},       {"", 0},                  {nullptr, 0},   {"##1A", 26}};
  for (const Case& c : cases) EXPECT_EQ(Diagnostics::ParseHex(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(DiagnosticsTest, ObjectDescriptions) {
  ClassDescriptor mesh{};
  mesh.name = "Mesh";
  EXPECT_STREQ(Diagnostics::DescribeObject(nullptr, &mesh, 0, 4660), "Mesh_0x00001234");
  EXPECT_STREQ(Diagnostics::DescribeObject(nullptr, nullptr, 0xAB, 1), "Class 0x000000AB, 0x00000001");
  EXPECT_STREQ(Diagnostics::DescribeObject("Board", &mesh, 0, 1), "Board");
  EXPECT_STREQ(Diagnostics::GetDescription(), "Board");
  const std::string longName(300, 'n');
  EXPECT_EQ(std::strlen(Diagnostics::DescribeObject(longName.c_str(), nullptr, 0, 0)), 255u);
  // Too little room left for the id: the name alone.
  const std::string nearlyFull(250, 'm');
  mesh.name = nearlyFull.c_str();
  EXPECT_EQ(std::string(Diagnostics::DescribeObject(nullptr, &mesh, 0, 1)), nearlyFull + "_");

  char out[64];
  mesh.name = "Mesh";
  Diagnostics::DescribeNamedObject(nullptr, &mesh, 0, 0x10, out, sizeof(out));
  EXPECT_STREQ(out, "Unnamed (Mesh, 0x10)");
  Diagnostics::DescribeNamedObject("rail", nullptr, 0x99, 0x10, out, sizeof(out));
  EXPECT_STREQ(out, "rail (0x99, 0x10)");
}

TEST(DiagnosticsTest, CharacterAndIdentifierHelpers) {
  EXPECT_TRUE(Diagnostics::IsIdentifierChar('_'));
  EXPECT_TRUE(Diagnostics::IsIdentifierChar('Z'));
  EXPECT_FALSE(Diagnostics::IsIdentifierChar('-'));
  EXPECT_TRUE(Diagnostics::IsAllDigits(""));
  EXPECT_TRUE(Diagnostics::IsAllDigits("0129"));
  EXPECT_FALSE(Diagnostics::IsAllDigits("12a"));
  EXPECT_STREQ(Diagnostics::SkipBlanks(" \t x"), "x");

  char id[6];
  Diagnostics::CopyIdentifier(id, sizeof(id), "ab_9-rest");
  EXPECT_STREQ(id, "ab_9");
  Diagnostics::CopyIdentifier(id, sizeof(id), "abcdefgh");
  EXPECT_STREQ(id, "abcde");

  char out[8];
  Diagnostics::RemoveSuffix("board.tmp", ".tmp", out, sizeof(out));
  EXPECT_STREQ(out, "board");
  Diagnostics::RemoveSuffix("board.txt", ".tmp", out, sizeof(out));
  EXPECT_STREQ(out, "board.t");  // whole text, cut to the destination
  Diagnostics::RemoveSuffix("mp", ".tmp", out, sizeof(out));
  EXPECT_STREQ(out, "mp");
}

TEST(DiagnosticsTest, Paths) {
  struct Case {
    const char* path;
    const char* stem;
  };
  const Case cases[] = {{"data/sound.bank", "data/sound"}, {"data.old/sound", "data.old/sound"},
                        {"a\\b.c.d", "a\\b.c"},            {"noext", "noext"},
                        {".hidden", ""},                   {"", ""}};
  for (const Case& c : cases) {
    char stem[256];
    Diagnostics::PathWithoutExtension(c.path, stem);
    EXPECT_STREQ(stem, c.stem) << c.path;
  }
  const char* path = "dir.x/file.y.z";
  const char *dot = nullptr, *separator = nullptr;
  Diagnostics::SplitPath(path, &dot, &separator);
  EXPECT_EQ(separator, path + 5);
  EXPECT_EQ(dot, path + 12);
}

TEST(DiagnosticsTest, DirectoryRecordsSplitAtTheLastSlash) {
  struct Case {
    std::string path;
    const char* directory;
    std::string file;
  };
  const Case cases[] = {{"data/levels/peak.lvl", "data/levels", "peak.lvl"},
                        {"peak.lvl", "", "peak.lvl"},
                        {"data/", "data", ""},
                        {"", "", ""},
                        {"d/" + std::string(200, 'f'), "d", std::string(127, 'f')}};
  for (const Case& c : cases) {
    Diagnostics::DirectoryRecord record{};
    std::memcpy(record.path, c.path.c_str(), c.path.size() + 1);
    std::memset(record.fileName, 'x', sizeof(record.fileName));
    Diagnostics::SplitDirectoryRecord(record);
    EXPECT_STREQ(record.path, c.directory) << c.path;
    EXPECT_EQ(record.fileName, c.file) << c.path;
  }
}

TEST(DiagnosticsTest, StringPoolBlocks) {
  Diagnostics::StringPool pool;
  const std::string small(99, 's');  // 100 bytes with the terminator
  const char* a = pool.Append(small.c_str());
  const char* b = pool.Append(small.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b, a + 100);  // same block
  ASSERT_EQ(pool.GetBlocks().Count(), 1u);
  EXPECT_EQ(pool.GetBlocks()[0].capacity, 4096u);

  const std::string big(4999, 'b');  // 5000 bytes with the terminator
  const char* c = pool.Append(big.c_str());
  ASSERT_EQ(pool.GetBlocks().Count(), 2u);
  EXPECT_EQ(pool.GetBlocks()[1].capacity, 9096u);
  EXPECT_EQ(std::string(c), big);

  // A text that fits no block's room gets a new default block; a later small one fills the first.
  const std::string fill(3895, 'f');  // 3896 bytes: the first block has exactly 3896 left
  const char* d = pool.Append(fill.c_str());
  EXPECT_EQ(d, a + 200);
  const std::string next(3999, 'n');
  pool.Append(next.c_str());
  EXPECT_EQ(pool.GetBlocks()[1].used, 9096u - 4096u + 4000u);  // room left in the big block
  EXPECT_EQ(pool.GetBlocks().Count(), 2u);
  EXPECT_EQ(pool.Append(nullptr), nullptr);
  EXPECT_STREQ(a, small.c_str());
}

TEST(DiagnosticsTest, BuildInformation) {
  const char* text = Diagnostics::GetBuildInformation();
  const uint32_t length = Diagnostics::GetBuildInformationLength();
  ASSERT_EQ(std::strlen(text), length);
  EXPECT_EQ(text[length - 1], '\n');
  EXPECT_EQ(std::strncmp(text, "ChangeList:", 11), 0);
  char value[64];
  for (const char* key : {"ChangeList", "Version", "Machine", "User", "Branch", "Time", "SDK", "Exec"})
    EXPECT_TRUE(Diagnostics::GetBuildInformationField(key, value, sizeof(value))) << key;
  // Keys match whole: "Time" is not found inside another key, and a missing key fails.
  EXPECT_FALSE(Diagnostics::GetBuildInformationField("ime", value, sizeof(value)));
  EXPECT_FALSE(Diagnostics::GetBuildInformationField("Nothing", value, sizeof(value)));
  EXPECT_STREQ(value, "");
  char two[3];
  ASSERT_TRUE(Diagnostics::GetBuildInformationField("SDK", two, sizeof(two)));
  EXPECT_EQ(std::strlen(two), 2u);
  EXPECT_EQ(Diagnostics::GetBuildStamp(), Tolm::Crc32(text, length));
}

TEST(DiagnosticsTest, TimeAndDateTexts) {
  Tolm::LocalTime t;
  t.hour = 7, t.minute = 5, t.second = 9, t.day = 3, t.month = 12, t.year = 2026;
  char out[16];
  Diagnostics::TimeText(t, out, sizeof(out));
  EXPECT_STREQ(out, "07:05:09");
  Diagnostics::DateText(t, out, sizeof(out));
  EXPECT_STREQ(out, "12/03/26");
  char shortOut[8] = "xxxxxxx";
  Diagnostics::DateText(t, shortOut, sizeof(shortOut));
  EXPECT_STREQ(shortOut, "");
  uint64_t stored = 0;
  EXPECT_EQ(Diagnostics::GetSecondsSince1970(&stored), stored);
  EXPECT_GT(stored, 1600000000u);
}

// Texts from files reach these helpers: random bytes (seeded, bounded) must never read or write
// outside the buffers, and every output stays terminated within its size.
TEST(DiagnosticsTest, TextHelpersSurviveRandomText) {
  std::mt19937 random(2112);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 300, ' ');
    for (char& c : text) c = static_cast<char>(1 + random() % 255);
    const char* t = text.c_str();
    (void)Diagnostics::ParseHex(t);
    (void)Diagnostics::IsAllDigits(t);
    EXPECT_LE(Diagnostics::SkipBlanks(t), t + text.size());
    char stem[256];
    Diagnostics::PathWithoutExtension(t, stem);
    EXPECT_LE(std::strlen(stem), 255u);
    const size_t size = 1 + random() % 16;
    char small[16];
    Diagnostics::CopyIdentifier(small, size, t);
    EXPECT_LT(std::strlen(small), size);
    Diagnostics::RemoveSuffix(t, t + text.size() / 2, small, size);
    EXPECT_LT(std::strlen(small), size);
    EXPECT_LE(std::strlen(Diagnostics::DescribeObject(t, nullptr, 0, 0)), 255u);
    EXPECT_LE(std::strlen(FormatTempString("%s%s", t, t)), Diagnostics::kTempStringSize - 1);
  }
}

}  // namespace
