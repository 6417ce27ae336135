#include "engine/managed/services/CommandLineParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Records every handler call as "name=v1|v2".
struct Recorder {
  std::vector<std::string> calls;
  CommandLineHandler Handler() {
    return [this](CommandLineOption& option) {
      std::string call = option.GetName() + "=";
      for (size_t i = 0; i < option.GetValues().size(); ++i) call += (i ? "|" : "") + option.GetValues()[i];
      calls.push_back(call);
    };
  }
};

class CommandLineParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"nosound", "a", "b", "x", "Level"}) CommandLineParser::AddOption(name, options, recorder.Handler());
  }
  void TearDown() override { CommandLineParser::Clear(options); }
  std::vector<std::string> Run(const char* text) {
    recorder.calls.clear();
    CommandLineParser::Parse(options, text);
    return recorder.calls;
  }
  CommandLineOptions options;
  Recorder recorder;
};

TEST_F(CommandLineParserTest, SplitsNamesAndValues) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"", {}},
      {"   ///  ", {}},
      {"/NoSound", {"nosound="}},
      {"nosound", {"nosound="}},
      {"a:1,2 /b", {"a=1|2", "b="}},
      {"a:1, 2", {"a=1|2"}},
      {"a:1,,2", {"a=1||2"}},
      {"a:", {"a="}},
      {"a:1 2 b", {"a=1", "b="}},  // the value list ends at the space; "2" is unknown
      {"x : 1", {"x=1"}},
      {"a / ", {"a="}},
      {"a/b", {}},  // a '/' inside a name belongs to it
      {"a:1/b:2", {"a=1", "b=2"}},     // '/' ends a value and separates arguments
      {"LEVEL:Mountain", {"Level=Mountain"}},  // the registered name is reported
      {"unknown:7 a", {"a="}},
      {"a-b a", {"a="}},  // '-' belongs to the name
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.text), c.calls) << c.text;
}

TEST_F(CommandLineParserTest, RegistrationKeepsTheFirstHandlerAndMatchesCaseInsensitively) {
  bool second = false;
  CommandLineParser::AddOption("NOSOUND", options, [&](CommandLineOption&) { second = true; });
  EXPECT_EQ(Run("nosound"), std::vector<std::string>{"nosound="});
  EXPECT_FALSE(second);
  EXPECT_TRUE(CommandLineParser::HasOption(options, "NoSound"));
  EXPECT_EQ(CommandLineParser::MakeKey(""), 0u);
  EXPECT_EQ(CommandLineParser::MakeKey("NoSound"), CommandLineParser::MakeKey("nosound"));

  std::unique_ptr<CommandLineOption> copy = CommandLineParser::GetOption(options, "a");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->NameEquals("A"));
  EXPECT_EQ(CommandLineParser::GetOption(options, "missing"), nullptr);
  CommandLineParser::RemoveOption(options, "A");
  EXPECT_FALSE(CommandLineParser::HasOption(options, "a"));
  CommandLineParser::Clear(options);
  EXPECT_TRUE(options.empty());
}

TEST_F(CommandLineParserTest, ValuesReachTheHandlerAndNeverTheRegisteredRecord) {
  std::vector<bool> seen;
  CommandLineParser::AddOption("fast", options, [&](CommandLineOption& option) {
    seen.push_back(option.HasValue("YES"));
  });
  CommandLineParser::Parse(options, "fast:yes fast:no fast");
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(CommandLineParser::GetOption(options, "fast")->GetValues().empty());
}

TEST_F(CommandLineParserTest, LongNamesAndValuesAreCut) {
  const std::string longValue(400, 'v');
  Run(("a:" + longValue).c_str());
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], "a=" + std::string(CommandLineParser::kMaxTextLength, 'v'));
  // A name longer than the limit is cut, so its cut form matches.
  const std::string longName = std::string(CommandLineParser::kMaxTextLength, 'n');
  CommandLineParser::AddOption(longName.c_str(), options, recorder.Handler());
  EXPECT_EQ(Run((longName + "extra").c_str()).size(), 1u);
}

// Non-printable bytes, tabs and line breaks must be stepped over, never looped on.
TEST_F(CommandLineParserTest, NonPrintableCharactersAreSeparators) {
  EXPECT_EQ(Run("\tnosound\n\x01" "a:1\x7f" "b"), (std::vector<std::string>{"nosound=", "a=1", "b="}));
  EXPECT_EQ(Run("\x80\x81\x1b"), std::vector<std::string>{});
}

TEST_F(CommandLineParserTest, RandomTextsAlwaysFinish) {
  std::mt19937 random(23);
  const char alphabet[] = {'a', 'b', 'x', ':', ',', ' ', '/', '\t', '\n', '\x01', '\x7f', '\x80', '\x91', '\xff', 'N'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 64, ' ');
    for (char& c : text) c = alphabet[random() % sizeof(alphabet)];
    // Each argument consumes at least one byte, so the calls are bounded by the text length.
    EXPECT_LE(Run(text.c_str()).size(), text.size()) << round;
  }
}

}  // namespace
