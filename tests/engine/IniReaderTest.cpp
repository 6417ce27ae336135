#include "engine/data/config/IniReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace IniReaderTestFile {

// Keeps what the parser hands over as one line of text per call.
class RecordingSink : public IniSink {
 public:
  void OnHeadComment(std::string_view text) override { Add("head#", text); }
  void OnSection(std::string_view name) override { Add("[", name); }
  void OnSectionComment(std::string_view text) override { Add("sect#", text); }
  void OnKey(std::string_view key, std::string_view value) override {
    Add("key", std::string(key) + "|" + std::string(value));
  }
  std::vector<std::string> calls;

 private:
  void Add(const char* what, std::string_view text) { calls.push_back(std::string(what) + ":" + std::string(text)); }
};

struct Parsed {
  IniResult result;
  std::vector<std::string> calls;
  std::string printed;
};

Parsed Parse(const std::string& text) {
  std::istringstream in(text);
  RecordingSink sink;
  Parsed p;
  testing::internal::CaptureStdout();
  p.result = IniReader::Read(in, sink);
  p.printed = testing::internal::GetCapturedStdout();
  p.calls = sink.calls;
  return p;
}

using Calls = std::vector<std::string>;


TEST(IniReaderTest, SearchesForSpecialCharacters) {
  struct Case {
    const char* line;
    int64_t special;
    int64_t lastClose;
  };
  const Case cases[] = {
      {"", -1, -1},           {"plain text", -1, -1},   {"a=b", 1, -1},    {"#x", 0, -1},
      {"ab;c=d", 2, -1},      {"[a]b]", 0, 4},          {"x]y[z", 3, 1},   {"  [s]", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IniReader::FindSpecialChar(c.line), c.special);
    EXPECT_EQ(IniReader::FindLastCloseBracket(c.line), c.lastClose);
  }
}

TEST(IniReaderTest, ReadsLinesByTheirFirstSpecialCharacter) {
  struct Case {
    const char* name;
    std::string text;
    Calls calls;
  };
  const Case cases[] = {
      {"comments before and after a section",
       "; head\n# also head\n[General]\n;note\nkey=value\n",
       {"head#: head", "head#: also head", "[:General", "sect#:note", "key:key|value"}},
      {"section with a note on the same line", "[Video] ; the note\n", {"[:Video"}},
      {"last closing bracket counts", "[a]b]\n", {"[:a]b"}},
      {"two equals signs", "k=v=w\n", {"key:k|v=w"}},
      {"spaces are kept", "  key = value  \n", {"key:  key | value  "}},
      {"later specials belong to the value", "url=http://h/#x;[y]\n", {"key:url|http://h/#x;[y]"}},
      {"comment keeps everything after it", "#a=b[c]\n", {"head#:a=b[c]"}},
      {"text before a section or comment is dropped", "junk[S]\njunk;c\n", {"[:S", "sect#:c"}},
      {"no special character", "just words\n", {}},
      {"unclosed or reversed bracket", "[open\nx]y[z\n", {}},
      {"empty section name and empty key", "[]\n=\n", {"[:", "key:|"}},
      {"empty lines and a lone carriage return", "\n\r\n\na=1\n", {"key:a|1"}},
      {"last line without a line feed", "a=1\nb=2", {"key:a|1", "key:b|2"}},
      {"a carriage return inside a line stays", "a=1\r2\n", {"key:a|1\r2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.text);
    EXPECT_TRUE(p.result.Succeeded());
    EXPECT_EQ(p.calls, c.calls);
    EXPECT_EQ(p.printed, "");
  }
}

TEST(IniReaderTest, CrLfFileReadsLikeLfFile) {
  const std::string lf = "; top\n[A]\nx = 1\n\n#c\n[B]\ny=2\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  Parsed a = Parse(lf);
  Parsed b = Parse(crlf);
  EXPECT_TRUE(b.result.Succeeded());
  EXPECT_EQ(a.calls, b.calls);
  EXPECT_EQ(b.calls, (Calls{"head#: top", "[:A", "key:x | 1", "sect#:c", "[:B", "key:y|2"}));
}

TEST(IniReaderTest, UnprintableFirstCharacterStopsTheReadAndIsReported) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t line;
    int32_t code;
    Calls calls;  // what was read before the line stays with the sink
  };
  const Case cases[] = {
      {"leading tab", "a=1\n\tb=2\nc=3\n", 2, 9, {"key:a|1"}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", 1, -17, {}},
      {"byte 128 and more", "[S]\n\xC3\xA9t\xC3\xA9=1\n", 2, -61, {"[:S"}},
      {"control character", "\x01" "a=1\n", 1, 1, {}},
      {"delete", "\x7F" "a=1\n", 1, 127, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.result.status, IniStatus::BadFirstChar);
    EXPECT_EQ(p.result.line, c.line);
    EXPECT_EQ(p.result.charCode, c.code);
    EXPECT_EQ(p.printed, "Failing on char " + std::to_string(c.code) + "\n");
    EXPECT_EQ(p.calls, c.calls);
  }
}

TEST(IniReaderTest, ReadsFilesAndReportsOneThatDoesNotOpen) {
  RecordingSink sink;
  EXPECT_EQ(IniReader::ReadFile("/nonexistent/dir/settings.ini", sink).status, IniStatus::OpenFailed);
  EXPECT_EQ(IniReader::ReadFile(nullptr, sink).status, IniStatus::OpenFailed);
  EXPECT_TRUE(sink.calls.empty());

  const TempFolder folder("ini-reader");
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("settings.ini");
  {
    std::ofstream out(path, std::ios::binary);
    out << "[Audio]\r\nvolume=80\r\n";
  }
  const IniResult result = IniReader::ReadFile(path.c_str(), sink);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(sink.calls, (Calls{"[:Audio", "key:volume|80"}));
}

// Thousands of mutated texts, seeded so a failure repeats: the reader must never read outside
// its line, and whatever it hands over is a piece of one line.
TEST(IniReaderTest, MutatedTextsNeverBreakTheReader) {
  const std::string base =
      "; settings\n[Video]\r\nwidth=1280\nheight = 720 ; note\n[a]b]\n#c\nname=x=y\n\n[Audio]\nvolume=80";
  const char interesting[] = {'\n', '\r', '[', ']', '=', ';', '#', '\t', '\0', ' ', '\xEF', '\x7F'};
  std::mt19937 rng(20240611u);
  for (int iteration = 0; iteration < 4000; ++iteration) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:  // insert an interesting byte
          text.insert(at, 1, interesting[rng() % sizeof(interesting)]);
          break;
        case 1:  // replace with any byte
          if (at < text.size()) text[at] = static_cast<char>(rng() & 0xFF);
          break;
        case 2:  // delete a run
          if (at < text.size()) text.erase(at, 1 + rng() % 6);
          break;
        default:  // truncate
          text.resize(at);
          break;
      }
    }
    Parsed p = Parse(text);
    for (const std::string& call : p.calls) ASSERT_EQ(call.find('\n'), std::string::npos) << text;
    if (p.result.status == IniStatus::BadFirstChar) {
      ASSERT_GE(p.result.line, 1u);
      ASSERT_EQ(p.printed, "Failing on char " + std::to_string(p.result.charCode) + "\n");
    } else {
      ASSERT_EQ(p.result.status, IniStatus::Ok);
      ASSERT_EQ(p.printed, "");
    }
  }
}

}  // namespace IniReaderTestFile
