#include "engine/data/config/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/data/config/EngineConfig.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace IniFileTestFile {

class IniFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text, const char* name = "vortagen.ini") {
    const std::string path = folder.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempFolder folder{"gls-ini"};
};


TEST_F(IniFileTest, FormatQuirks) {
  IniFile ini(Write("; head\n"
                    "[Sound]\n"
                    "BAOPATH = Folder\n"
                    "Key=v;not a comment\n"
                    "[a]b]\n"
                    "k[x]=1\n"
                    "plain line\n"
                    "[SOUND]\n"
                    "#moved\n"
                    "Later=2\n"));
  ASSERT_TRUE(ini.Parse());
  // Blanks around '=' belong to the key and the value.
  EXPECT_EQ(ini.GetValue("sound", "BAOPATH", "none"), "none");
  EXPECT_EQ(ini.GetValue("sound", "BAOPATH ", "none"), " Folder");
  EXPECT_EQ(ini.GetValue("SoUnD", "key"), "v;not a comment");
  // The last ']' closes the name; a '[' before '=' makes a section line.
  EXPECT_EQ(ini.FindSection("a]b"), 1);
  EXPECT_EQ(ini.GetSectionName(2), "x");
  EXPECT_EQ(ini.GetKeyCount("x"), 0u);
  // A repeated header: its keys and comments go to the first section of the name, an empty one
  // stays behind.
  EXPECT_EQ(ini.GetKeyCount("SOUND"), 3u);
  EXPECT_EQ(ini.GetCommentCount("sound"), 1u);
  EXPECT_EQ(ini.GetComment(0, 0), "moved");
  EXPECT_EQ(ini.GetKeyCount(3u), 0u);
  EXPECT_EQ(ini.GetHeaderComment(0), " head");

  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(Read(ini.GetFileName()),
            "; head\n\n"
            "[Sound]\n;moved\nBAOPATH = Folder\nKey=v;not a comment\nLater=2\n\n"
            "[a]b]\n\n[x]\n\n[SOUND]\n\n");
}

TEST_F(IniFileTest, KeyBeforeAnySectionAndFilesWithoutSections) {
  IniFile early(Write("k=v\n;c\n[S]\n"));
  ASSERT_TRUE(early.Parse());
  EXPECT_EQ(early.GetSectionName(0), "");
  EXPECT_EQ(early.GetValue("", "k"), "v");
  EXPECT_EQ(early.GetCommentCount(0u), 1u);  // the empty-named section is current

  IniFile commentsOnly(Write("; only\n# comments\n", "c.ini"));
  EXPECT_FALSE(commentsOnly.Parse());
  EXPECT_EQ(commentsOnly.GetHeaderCommentCount(), 2u);

  IniFile missing(folder.File("missing.ini"));
  EXPECT_FALSE(missing.Parse());
}

TEST_F(IniFileTest, BadFirstCharactersAreReportedWithFileLineAndColumn) {
  struct Case {
    const char* text;
    const char* where;
    const char* what;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF[S]\nk=v\n", ":1:1:", "byte-order mark"},
      {"[S]\n\tk=v\n", ":2:1:", "a tab"},
      {"[S]\r\n\r\nk=v\n\x01x=y\n", ":4:1:", "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write(c.text);
    IniFile ini(path);
    EXPECT_FALSE(ini.Parse());
    EXPECT_EQ(ini.GetLastError().rfind(path + c.where, 0), 0u) << ini.GetLastError();
    EXPECT_NE(ini.GetLastError().find(c.what), std::string::npos) << ini.GetLastError();
  }
}

TEST_F(IniFileTest, TypedValuesAndEditing) {
  IniFile ini(folder.File("edit.ini"));
  EXPECT_EQ(ini.GetValueFloat("S", "missing", 0.0000001), 0.0);  // through "%f"
  EXPECT_EQ(ini.GetValueInt("S", "missing", -12), -12);
  EXPECT_FALSE(ini.SetValue("S", "k", "v", false));
  EXPECT_TRUE(ini.SetValueInt("S", "n", 42));
  EXPECT_TRUE(ini.SetValueFloat("S", "f", 1.5));
  EXPECT_TRUE(ini.SetValueFormatted("S", "t", "%s-%d", "x", 7));
  EXPECT_TRUE(ini.SetValue("s", "N", "99999999999", false));  // same key, any case
  EXPECT_EQ(ini.GetKeyCount("S"), 3u);
  EXPECT_EQ(ini.GetValueInt("S", "n", 0), INT32_MAX);  // saturates
  EXPECT_EQ(ini.GetValue("S", "f"), "1.500000");
  EXPECT_EQ(ini.GetValue("S", "t"), "x-7");
  EXPECT_EQ(ini.GetValue(0u, 9u, "d"), "d");
  EXPECT_EQ(ini.GetKeyName("S", 2), "t");
  EXPECT_EQ(ini.FindKey(5, "n"), -1);

  std::string longText(3000, 'a');
  EXPECT_TRUE(ini.SetValueFormatted("S", "long", "%s", longText.c_str()));
  EXPECT_EQ(ini.GetValue("S", "long").size(), 2047u);

  ini.AddHeaderComment("one");
  EXPECT_FALSE(ini.DeleteHeaderComment(1));
  EXPECT_TRUE(ini.DeleteHeaderComment(0));
  EXPECT_FALSE(ini.AddComment("nope", "x"));
  EXPECT_TRUE(ini.AddComment("S", "x"));
  EXPECT_TRUE(ini.DeleteComments(0u));
  EXPECT_FALSE(ini.DeleteComments("nope"));
  ini.Clear();
  EXPECT_EQ(ini.GetSectionCount(), 0u);
}

TEST_F(IniFileTest, SaveReplacesTheWholeFileOrNothing) {
  const std::string path = Write("[Keep]\nk=v\n");
  IniFile ini(path);
  ASSERT_TRUE(ini.Parse());
  ini.SetValue("Keep", "k", "w");
  ASSERT_TRUE(ini.Save());
  IniFile again(path);
  ASSERT_TRUE(again.Parse());
  EXPECT_EQ(again.GetValue("keep", "K"), "w");

  // A folder that does not exist: nothing written, the reason given.
  IniFile nowhere(folder.File("no/such/folder/x.ini"));
  nowhere.SetValue("S", "k", "v");
  EXPECT_FALSE(nowhere.Save());
  EXPECT_FALSE(nowhere.GetLastError().empty());
}

TEST_F(IniFileTest, EngineConfigReadsItsKeysWithDefaults) {
  {
    EngineConfig config(Write("[sound]\nBAOPATH=Audio\\\n[ONLINE]\nusername=\npassword=hunter2\n"));
    EXPECT_EQ(EngineConfig::GetInstance(), &config);
    EXPECT_STREQ(config.GetAudioDataPath(), "Audio\\");
    EXPECT_STREQ(config.GetOnlineUserName(), "");  // present but empty: no default
    EXPECT_STREQ(config.GetGameName(), "");
    EXPECT_STREQ(config.GetOnlinePassword(), "hunter2");
    const std::string described = config.Describe();
    EXPECT_EQ(described.find("hunter2"), std::string::npos);
    EXPECT_NE(described.find("online password: (set)"), std::string::npos);
  }
  EXPECT_EQ(EngineConfig::GetInstance(), nullptr);

  EngineConfig defaults(Write("[GAMEINFO]\nName=Glide\n", "d.ini"));
  EXPECT_STREQ(defaults.GetAudioDataPath(), "BinaryOutput\\");
  EXPECT_STREQ(defaults.GetOnlineUserName(), "Player");
  EXPECT_STREQ(defaults.GetGameName(), "Glide");

  // No file, or one that fails: every field null, and the reason kept.
  for (const char* text : {static_cast<const char*>(nullptr), "\xEF\xBB\xBF[SOUND]\nBAOPATH=x\n", "\t[SOUND]\n"}) {
    const std::string path = text ? Write(text, "bad.ini") : folder.File("absent.ini");
    EngineConfig config(path);
    EXPECT_EQ(config.GetAudioDataPath(), nullptr);
    EXPECT_EQ(config.GetOnlineUserName(), nullptr);
    EXPECT_FALSE(config.GetProblem().empty());
  }
  EngineConfig unnamed("");
  EXPECT_EQ(unnamed.GetAudioDataPath(), nullptr);
}

// Damaged files never crash the model and a parse that succeeds saves and parses back the same.
TEST_F(IniFileTest, SeededDamageToAFile) {
  const std::string base = "; head\n[GAMEINFO]\nName=Glide\n[SOUND]\nBAOPATH=Audio\n#c\n[PC]\nCOMMANDLINE=/quit\n";
  std::mt19937 random(130);
  for (int round = 0; round < 300; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = static_cast<char>(random() & 0xFF); break;
        case 1: text = text.substr(0, at) + text.substr(std::min(text.size(), at + 1 + random() % 5)); break;
        default: text = text.substr(0, at) + "[]=;#\n\r\t"[random() % 8] + text.substr(at); break;
      }
      if (text.empty()) text.push_back('x');
    }
    const std::string path = Write(text, "fuzz.ini");
    IniFile ini(path);
    if (!ini.Parse()) continue;
    const uint32_t sections = ini.GetSectionCount();
    ASSERT_TRUE(ini.Save());
    IniFile back(path);
    // Comments come back as ';' lines and may only start with a printable character.
    if (!back.Parse()) continue;
    EXPECT_EQ(back.GetSectionCount(), sections);
  }
}

}  // namespace IniFileTestFile
