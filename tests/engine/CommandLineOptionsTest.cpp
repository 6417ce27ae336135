#include "engine/core/startup/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "engine/core/startup/Language.h"
#include "platform/os/RecordingMessageBoxHost.h"
#include "tests/common/TempFolder.h"

using namespace vortagen;

namespace {

// Each test starts from the process defaults and leaves them so.
class CommandLineOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLanguage = GetCurrentLanguage();
    Restore();
  }
  void TearDown() override {
    Restore();
    SetCurrentLanguage(savedLanguage);  // the language the process had, for the tests that follow
  }
  uint32_t savedLanguage = 0;
  static void Restore() {
    ResetProcessSettings();
    SetCurrentLanguage(1);
  }
  Platform::RecordingMessageBoxHost boxes;
};

using Check = std::function<void(const CommandLineOptions&, const ProcessSettings&)>;

struct Case {
  const char* line;
  size_t warnings;
  Check check;
};

void RunCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.line);
    ResetProcessSettings();
    SetCurrentLanguage(1);
    CommandLineOptions options;
    options.ParseCommandLine(c.line);
    EXPECT_EQ(options.GetWarnings().size(), c.warnings);
    c.check(options, GetProcessSettings());
  }
}

}  // namespace

TEST_F(CommandLineOptionsTest, DefaultsAndPublishedInstance) {
  {
    CommandLineOptions options;
    EXPECT_EQ(CommandLineOptions::GetInstance(), &options);
    EXPECT_EQ(options.engineParams.debugFreeQueueSize, 2097152u);
    EXPECT_EQ(options.engineParams.flags, 1u);
    EXPECT_EQ(options.fullscreen, 1);
    EXPECT_EQ(options.presentationFlags, 0x1C);
    EXPECT_EQ(options.noWorld, 1);
    EXPECT_EQ(options.taskThreadLimit, -1);
    EXPECT_EQ(options.encodeWidth, 600u);
    EXPECT_EQ(options.encodeHeight, 340u);
    for (const char* blank : {static_cast<const char*>(""), "   ", static_cast<const char*>(nullptr)})
      options.ParseCommandLine(blank);
    EXPECT_EQ(options.noWorld, 1);
    EXPECT_TRUE(options.GetWarnings().empty());
  }
  EXPECT_EQ(CommandLineOptions::GetInstance(), nullptr);
  EXPECT_STREQ(GetProcessSettings().dataServer, "localhost");
}

TEST_F(CommandLineOptionsTest, WorldsAndAreas) {
  const Case cases[] = {
      {"/WORLD:Resort /worldarea:Peak", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         ASSERT_EQ(o.worldCount, 1u);
         EXPECT_STREQ(o.worlds[0].name, "Resort");
         EXPECT_STREQ(o.worlds[0].area, "Peak");
         EXPECT_EQ(o.worlds[0].active, 1);
         EXPECT_EQ(o.noWorld, 0);
       }},
      {"/world:Resort /worldarea:Peak /world:Other", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         ASSERT_EQ(o.worldCount, 1u);
         EXPECT_STREQ(o.worlds[0].name, "Other");
         EXPECT_STREQ(o.worlds[0].area, "");
       }},
      {"/world:a,b,c", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         ASSERT_EQ(o.worldCount, 3u);
         EXPECT_STREQ(o.worlds[2].name, "c");
         EXPECT_EQ(o.worlds[0].active, 1);
         EXPECT_EQ(o.worlds[1].active, 0);
         EXPECT_EQ(o.worlds[2].active, 0);
       }},
      {"/world:a,b,c,d,e,f,g,h,i,j,k,l", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.worldCount, 10u);
         EXPECT_STREQ(o.worlds[9].name, "j");
       }},
      // Mended: no world name, or an area before any world, changes nothing.
      {"/world /world: /worldarea:Peak /worldarea", 4,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.worldCount, 0u);
         EXPECT_EQ(o.noWorld, 1);
       }},
  };
  RunCases(cases, std::size(cases));
}

TEST_F(CommandLineOptionsTest, Language) {
  const Case cases[] = {
      {"/language:fre,ger", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(GetCurrentLanguage(), 2u);  // French
         EXPECT_EQ(o.language, 2u);
         EXPECT_EQ(o.languageMask, (1u << 2) | (1u << 5));
       }},
      {"/language:FRENCH", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.language, 2u); }},
      {"/language:Fre", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.language, 2u); }},
      // An unknown word is passed over; the next known one is the first.
      {"/quiet /language:fr,francais,ita", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.language, 8u);  // Italian
         EXPECT_EQ(o.languageMask, 1u << 8);
       }},
  };
  RunCases(cases, std::size(cases));
  EXPECT_TRUE(boxes.shown.empty());  // /quiet came first

  ResetProcessSettings();
  CommandLineOptions options;
  options.ParseCommandLine("/language:fr,spa");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Invalid or ambiguous language specified in the /language switch: fr");
  EXPECT_EQ(boxes.shown[0].caption, "Invalid Language");
  EXPECT_TRUE(boxes.shown[0].warning);
  EXPECT_TRUE(boxes.shown[0].topmost);
  EXPECT_EQ(options.language, 3u);  // Spanish
}

TEST_F(CommandLineOptionsTest, NumbersRangesAndBooleans) {
  const Case cases[] = {
      {"/maxthread:0", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.taskThreadLimit, 1); }},
      {"/maxthread:12", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.taskThreadLimit, 8); }},
      {"/maxthread:4", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.taskThreadLimit, 4); }},
      // Mended: a value that is not a number, or none, is refused (the limit stays off).
      {"/maxthread:x", 1, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.taskThreadLimit, -1); }},
      {"/maxthread", 1, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.taskThreadLimit, -1); }},
      {"/maxthread:99999999999", 1,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.taskThreadLimit, -1); }},
      {"/fullscreen:yes", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.fullscreen, 0);
         EXPECT_EQ(o.fullscreenGiven, 1);
       }},
      {"/fullscreen:ON /shadows:true /postfx:1", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.fullscreen, 1);
         EXPECT_EQ(o.noShadows, 0);
         EXPECT_EQ(o.shadowsGiven, 1);
         EXPECT_EQ(o.noPostEffects, 0);
       }},
      {"/fullscreen", 1,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.fullscreenGiven, 0); }},
      {"/memdebugfreequeuesize:8", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.engineParams.debugFreeQueueSize, 8388608u); }},
      {"/memdebugfreequeuesize:4096 /memdebugfreequeuemaxalloc:4194304", 2,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.engineParams.debugFreeQueueSize, 2097152u);
         EXPECT_EQ(o.engineParams.debugFreeQueueMaxAlloc, 102400u);
       }},
      {"/fixedfov:90", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_FLOAT_EQ(o.fixedFov, 1.5707963f); }},
      {"/fixedfov:-5", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.fixedFov, -1.0f); }},
      {"/neardist:0.5 /fardist:0 /mass_planter_dist:2000", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.nearClip, 0.5f);
         EXPECT_EQ(o.farClip, -1.0f);
         EXPECT_EQ(o.massPlanterDistance, 0.0f);
       }},
      {"/autoprofile:0 /profilerout:50 /heartbeat", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.autoProfile, 0);
         EXPECT_EQ(o.autoProfileThresholdMs, 200);
         EXPECT_EQ(o.profilerOut, 1);
         EXPECT_EQ(o.profilerThreshold, 50);
         EXPECT_EQ(o.heartbeatSeconds, 10);
       }},
      {"/resolution:1280,720", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.resolutionWidth, 1280u);
         EXPECT_EQ(o.resolutionHeight, 720u);
         EXPECT_EQ(o.resolutionGiven, 1);
       }},
      {"/resolution:1280 /resolution:-1,720", 2,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.resolutionGiven, 0); }},
      // Mended: a byte past 255 is refused instead of wrapping.
      {"/skipmips:3 /skipmips:300", 1,
       [](const CommandLineOptions&, const ProcessSettings& s) { EXPECT_EQ(s.skipMips, 3); }},
      {"/loadingrange:-2.5 /DynamicMip0MemoryBudget:26214400", 0,
       [](const CommandLineOptions&, const ProcessSettings& s) {
         EXPECT_EQ(s.loadingRangeFactor, 2.5f);
         EXPECT_EQ(s.dynamicMip0Budget, 26214400u);
       }},
      {"/lightmode:full /msaa:4x /useptcoptim:edge", 0,
       [](const CommandLineOptions& o, const ProcessSettings& s) {
         EXPECT_EQ(o.lightMode, 0u);
         EXPECT_EQ(o.msaa, 2u);
         EXPECT_EQ(s.ptcOptimiserMode, 2u);
       }},
      {"/lightmode:bright /msaa:8x", 2,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.lightMode, 2u);
         EXPECT_EQ(o.msaa, 1u);
       }},
  };
  RunCases(cases, std::size(cases));
}

TEST_F(CommandLineOptionsTest, SoundQuitMemoryAndReplay) {
  const Case cases[] = {
      {"/nosound", 0,
       [](const CommandLineOptions& o, const ProcessSettings& s) {
         EXPECT_FALSE(s.soundEngine);
         EXPECT_EQ(o.soundDisabled, 1);
         for (bool feature : s.soundFeatures) EXPECT_TRUE(feature);
       }},
      {"/nosound:reverb", 0,
       [](const CommandLineOptions& o, const ProcessSettings& s) {
         EXPECT_TRUE(s.soundEngine);
         EXPECT_EQ(o.soundDisabled, 0);
         for (uint32_t i = 0; i < ProcessSettings::kSoundFeatureCount; ++i)
           EXPECT_EQ(s.soundFeatures[i], std::strcmp(kSoundFeatureNames[i], "reverb") == 0) << kSoundFeatureNames[i];
       }},
      {"/quit", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.quit, 1);
         EXPECT_EQ(o.quitAfterSeconds, 0);
       }},
      {"/quit:0", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.quit, 0); }},
      {"/quit:5", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.quit, 1);
         EXPECT_EQ(o.quitAfterSeconds, 5);
       }},
      {"/quit:soon", 1, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.quit, 0); }},
      {"/memlog", 0, [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.memLogFrequency, -1); }},
      {"/memlog:500 /memvalidate:-3", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.memLogFrequency, 500);
         EXPECT_EQ(o.memValidateFrequency, 0);
       }},
      {"/memall", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.memLogFrequency, -1);
         EXPECT_EQ(o.memTypeStats, 1);
         EXPECT_EQ(o.memWorldStats, 1);
         EXPECT_EQ(o.engineParams.flags, 1u | 4u | 16u | 32u);
       }},
      {"/replayencode:clip,1280,720,16x9", 0,
       [](const CommandLineOptions& o, const ProcessSettings& s) {
         EXPECT_EQ(o.encodeWidth, 1280u);
         EXPECT_EQ(o.encodeHeight, 720u);
         EXPECT_EQ(o.encodeAspect, 2u);
         EXPECT_EQ(o.replayEncode, 1);
         EXPECT_EQ(o.noWorld, 0);
         EXPECT_EQ(o.fullscreen, 0);
         EXPECT_STREQ(s.replayEncoderFile, "clip");
         EXPECT_EQ(s.playbackMode, 2u);
         EXPECT_TRUE(s.encoderMode);
       }},
      {"/replayencode /replayencode:clip,wide,720", 2,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.replayEncode, 0);
         EXPECT_EQ(o.noWorld, 1);
       }},
      {"/syncsound:123,all /sync", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.syncSoundPlatformCount, 3u);
         EXPECT_EQ(o.syncSoundPlatforms[1], 2u);
         EXPECT_STREQ(o.syncSoundChangelist, "123");
         EXPECT_EQ(o.sync, 1);
         EXPECT_EQ(o.noSync, 0);
       }},
      {"/novortagenoutput /logtime /bink:off /turbodebug:on /missions:off /console:on", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) {
         EXPECT_EQ(o.engineParams.flags, 2u);
         EXPECT_EQ(o.presentationFlags, 0x9C);
         EXPECT_EQ(o.gameFlags, 2);
         EXPECT_EQ(o.consoleHidden, 0);
       }},
      {"/walkthroughsmoketest /HDDLOCATION:PS3HDD /dataservice:server7", 0,
       [](const CommandLineOptions& o, const ProcessSettings& s) {
         EXPECT_STREQ(o.testMission, "TestCase_Mirethal");
         EXPECT_EQ(o.smokeTest, 1);
         EXPECT_TRUE(s.hddData);
         EXPECT_STREQ(o.dataServer, "server7");
         EXPECT_STREQ(s.dataServer, "server7");
       }},
      {"/mission /dataservice /HDDLOCATION /ps3hdddatafile", 4,
       [](const CommandLineOptions& o, const ProcessSettings& s) {
         EXPECT_STREQ(o.gameMission, "");
         EXPECT_STREQ(s.dataServer, "localhost");
       }},
      {"/unknown:1,2 /h /? /help:me /teleportwalkthrough:x", 0,
       [](const CommandLineOptions& o, const ProcessSettings&) { EXPECT_EQ(o.noWorld, 1); }},
  };
  RunCases(cases, std::size(cases));
}

TEST_F(CommandLineOptionsTest, WorldAreaIdsAccumulateUpToThirtyTwo) {
  CommandLineOptions options;
  options.ParseCommandLine("/worldareas:0x99999999,0x88888888 /worldareas:ABC");
  ASSERT_EQ(options.worldAreaCount, 3);
  EXPECT_EQ(options.worldAreaIds[0], 0x99999999u);
  EXPECT_EQ(options.worldAreaIds[1], 0x88888888u);
  EXPECT_EQ(options.worldAreaIds[2], 0xABCu);
  EXPECT_TRUE(options.GetWarnings().empty());

  std::string many;
  for (int i = 0; i < 40; ++i) many += " /worldareas:" + std::to_string(i + 1);
  options.ParseCommandLine(many.c_str());
  EXPECT_EQ(options.worldAreaCount, 32);
  EXPECT_EQ(options.worldAreaIds[31], 0x29u);  // the 29th of the second line, read as hexadecimal
  EXPECT_EQ(options.GetWarnings().size(), 11u);

  CommandLineOptions bad;
  bad.ParseCommandLine("/worldareas:0x /worldareas:zz /worldareas:0x1FFFFFFFF");
  EXPECT_EQ(bad.worldAreaCount, 0);
  EXPECT_EQ(bad.GetWarnings().size(), 3u);
}

TEST_F(CommandLineOptionsTest, Converters) {
  struct FloatCase {
    const char* text;
    float value;
    size_t consumed;  // SIZE_MAX: refused (null)
  };
  const FloatCase floats[] = {
      {"1.5e2", 150.0f, 5}, {"-.5", -0.5f, 3},    {"abc", 0.0f, 0},     {"  +2", 2.0f, 4},
      {"3e", 3.0f, 1},      {"1e200", 0.0f, 5},   {"1e38", 1e38f, 4},   {"1e39", 0.0f, SIZE_MAX},
  };
  for (const FloatCase& c : floats) {
    float out = -7.0f;
    const char* end = ParseDecimalFloat(c.text, out);
    if (c.consumed == SIZE_MAX) {
      EXPECT_EQ(end, nullptr) << c.text;
    } else {
      ASSERT_NE(end, nullptr) << c.text;
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
    EXPECT_FLOAT_EQ(out, c.value) << c.text;
  }

  int32_t i = 0;
  EXPECT_NE(ParseDecimalInt("-2147483648", i), nullptr);
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_EQ(ParseDecimalInt("2147483648", i), nullptr);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(*ParseDecimalInt("  42x", i), 'x');
  EXPECT_EQ(i, 42);
  uint32_t u = 0;
  EXPECT_NE(ParseDecimalUInt("4294967295", u), nullptr);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(ParseDecimalUInt("4294967296", u), nullptr);
  EXPECT_EQ(*ParseDecimalUInt(" 1", u), ' ');  // no blank skipping
  uint8_t b = 0;
  EXPECT_NE(ParseDecimalByte("255", b), nullptr);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(ParseDecimalByte("300", b), nullptr);
  EXPECT_NE(ParseHex(" 0XdeadBEEF", u), nullptr);
  EXPECT_EQ(u, 0xDEADBEEFu);
}

// Random command lines never crash and always leave the options in range.
TEST_F(CommandLineOptionsTest, SeededRandomCommandLines) {
  const char* pieces[] = {"/",     ":",         ",",       " ",       "\t",     "world",  "worldareas", "quit",
                          "0x",    "-",         "9999999999", "language", "fre",  "replayencode", "1e39",
                          "maxthread", "nosound", "resolution", "\xff", "worldarea", "memlog", "a"};
  std::mt19937 random(27);
  for (int round = 0; round < 2000; ++round) {
    std::string line;
    const int count = static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) line += pieces[random() % std::size(pieces)];
    ResetProcessSettings();
    CommandLineOptions options;
    options.ParseCommandLine(line.c_str());
    ASSERT_LE(options.worldCount, kMaxWorlds) << line;
    ASSERT_LE(options.worldAreaCount, kMaxWorldAreas) << line;
    ASSERT_LE(options.syncSoundPlatformCount, 3u) << line;
  }
}

TEST(StartupCommandLineTest, ArgumentsElseTheIniFilesCommandLine) {
  TempFolder folder("gls-cmdline");
  const std::string ini = folder.File("vortagen.ini");
  std::ofstream(ini) << "[GAMEINFO]\nName=x\n[pc]\ncommandline=/world:Resort /quit\n";
  const char* withArgs[] = {"glissandor", "/nosound", "", "/world:A"};
  std::string problem;
  EXPECT_EQ(GetStartupCommandLine(4, withArgs, ini.c_str(), &problem), "/nosound /world:A");  // ini ignored
  const char* none[] = {"glissandor"};
  EXPECT_EQ(GetStartupCommandLine(1, none, ini.c_str(), &problem), "/world:Resort /quit");
  EXPECT_EQ(GetStartupCommandLine(1, none, folder.File("missing.ini").c_str(), &problem), "");
  EXPECT_TRUE(problem.empty());

  // A damaged file: what came before the bad line counts, and the fault is named.
  std::ofstream(ini) << "[PC]\nCOMMANDLINE=/quit\n\tbroken\n";
  EXPECT_EQ(GetStartupCommandLine(1, none, ini.c_str(), &problem), "/quit");
  EXPECT_NE(problem.find("vortagen.ini:3:1:"), std::string::npos) << problem;
}
