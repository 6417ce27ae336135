#include "engine/core/startup/CommandLineOptions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "engine/core/startup/Language.h"
#include "engine/data/config/IniFile.h"
#include "engine/managed/services/CommandLineParser.h"
#include "platform/os/MessageBox.h"
#include "runtime/tolm/logging/Debug.h"

namespace vortagen {

const char* const kSoundFeatureNames[ProcessSettings::kSoundFeatureCount] = {
    "ambience",        "music",       "sfx",          "dialog",         "ambiencepads", "ambiencerandomfxs",
    "ambient3dsounds", "audioevents", "soundinstances", "volumeevents", "propagation",  "reverb"};

namespace {

CommandLineOptions* g_commandLineOptionsInstance = nullptr;
ProcessSettings g_settings;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool CommandLineOptionsIsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <size_t N>
void CopyText(char (&field)[N], const std::string& value) {
  const size_t length = value.size() < N - 1 ? value.size() : N - 1;
  std::memcpy(field, value.data(), length);
  field[length] = '\0';
}

bool IsTrue(const std::string& value) {
  std::string lowered(value);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered == "on" || lowered == "true" || lowered == "1";
}

// A whole value is a number when the converter took every character and met at least one digit.
template <typename T, typename Converter>
bool ReadWhole(const std::string& text, Converter convert, T& out) {
  const char* end = convert(text.c_str(), out);
  if (!end || *end != '\0') return false;
  for (const char* p = text.c_str(); p != end; ++p)
    if (IsDigit(*p)) return true;
  return false;
}

}  // namespace

// ---- converters ----

const char* ParseDecimalInt(const char* text, int32_t& out) {
  out = 0;
  while (*text == ' ') ++text;
  const bool negative = *text == '-';
  if (negative) ++text;
  int64_t value = 0;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    if (value > limit) return nullptr;
  }
  out = static_cast<int32_t>(negative ? -value : value);
  return text;
}

const char* ParseDecimalUInt(const char* text, uint32_t& out) {
  out = 0;
  uint64_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    if (value > 0xFFFFFFFFull) return nullptr;
  }
  out = static_cast<uint32_t>(value);
  return text;
}

const char* ParseDecimalByte(const char* text, uint8_t& out) {
  uint32_t value = 0;
  const char* end = ParseDecimalUInt(text, value);
  out = 0;
  if (!end || value > 255) return nullptr;
  out = static_cast<uint8_t>(value);
  return end;
}

const char* ParseDecimalFloat(const char* text, float& out) {
  out = 0.0f;
  while (*text == ' ') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  float whole = 0.0f;
  float fraction = 0.0f;
  int32_t fractionDigits = 0;
  bool digits = false;
  for (; IsDigit(*text); ++text, digits = true) whole = whole * 10.0f + static_cast<float>(*text - '0');
  if (*text == '.') {
    for (++text; IsDigit(*text); ++text, digits = true) {
      fraction = fraction * 10.0f + static_cast<float>(*text - '0');
      if (fractionDigits < 1000) ++fractionDigits;
    }
  }
  if (!digits) return text;
  int32_t exponent = 0;
  if (*text == 'e' || *text == 'E') {
    const char* at = text + 1;
    bool negativeExponent = false;
    if (*at == '+' || *at == '-') negativeExponent = *at++ == '-';
    if (IsDigit(*at)) {
      for (; IsDigit(*at); ++at)
        if (exponent < 1000) exponent = exponent * 10 + (*at - '0');
      if (negativeExponent) exponent = -exponent;
      text = at;
    }
  }
  if (fractionDigits > 127 || exponent < -126 || exponent > 127) return text;
  for (int32_t i = 0; i < fractionDigits; ++i) fraction *= 0.1f;
  float value = whole + fraction;
  for (int32_t i = 0; i < exponent; ++i) value *= 10.0f;
  for (int32_t i = 0; i > exponent; --i) value *= 0.1f;
  if (!std::isfinite(value)) return nullptr;
  out = negative ? -value : value;
  return text;
}

const char* ParseHex(const char* text, uint32_t& out) {
  out = 0;
  while (*text == ' ') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint64_t value = 0;
  for (; CommandLineOptionsIsHexDigit(*text); ++text) {
    const char c = *text;
    const uint32_t digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + digit;
    if (value > 0xFFFFFFFFull) return nullptr;
  }
  out = static_cast<uint32_t>(value);
  return text;
}

// ---- the text to parse ----

std::string GetStartupCommandLine(int argc, const char* const* argv, const char* iniFile, std::string* problem) {
  std::string line;
  for (int i = 1; i < argc && argv; ++i) {
    if (!argv[i] || !*argv[i]) continue;
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  if (!line.empty() || !iniFile) return line;
  IniFile ini(iniFile);
  if (!ini.Parse() && problem && ini.GetLastResult().status == IniStatus::BadFirstChar) *problem = ini.GetLastError();
  return ini.GetValue("PC", "COMMANDLINE", "");
}

// ---- process-wide settings ----

ProcessSettings& GetProcessSettings() { return g_settings; }
void ResetProcessSettings() { g_settings = ProcessSettings(); }

// ---- the options ----

CommandLineOptions::CommandLineOptions() { g_commandLineOptionsInstance = this; }

CommandLineOptions::~CommandLineOptions() {
  if (g_commandLineOptionsInstance == this) g_commandLineOptionsInstance = nullptr;
}

CommandLineOptions* CommandLineOptions::GetInstance() { return g_commandLineOptionsInstance; }
void CommandLineOptions::ClearInstance() { g_commandLineOptionsInstance = nullptr; }

void CommandLineOptions::Warn(const CommandLineOption& option, const char* what) {
  std::string line = "/" + option.GetName() + ": " + what + "; ignored";
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Command line: %s\n", line.c_str());
  m_warnings.push_back(std::move(line));
}

void CommandLineOptions::ParseCommandLine(const char* text) {
  if (!text || !*text) return;
  using Option = CommandLineOption;
  ProcessSettings& settings = g_settings;
  CommandLineOptions& o = *this;

  // The first value, or a warning when there is none.
  auto value = [this](Option& opt, const char*& out) {
    if (opt.GetValues().empty() || opt.GetValues()[0].empty()) {
      Warn(opt, "needs a value");
      return false;
    }
    out = opt.GetValues()[0].c_str();
    return true;
  };
  auto number = [this](Option& opt, size_t index, auto convert, auto& out) {
    if (index >= opt.GetValues().size() || opt.GetValues()[index].empty()) {
      Warn(opt, "needs a value");
      return false;
    }
    if (!ReadWhole(opt.GetValues()[index], convert, out)) {
      Warn(opt, ("'" + opt.GetValues()[index] + "' is not a number in range").c_str());
      return false;
    }
    return true;
  };
  auto integer = [&](Option& opt, int32_t& out) { return number(opt, 0, ParseDecimalInt, out); };
  auto unsignedInt = [&](Option& opt, uint32_t& out) { return number(opt, 0, ParseDecimalUInt, out); };
  auto decimal = [&](Option& opt, float& out) { return number(opt, 0, ParseDecimalFloat, out); };
  auto boolean = [this](Option& opt, bool& out) {
    if (opt.GetValues().empty() || opt.GetValues()[0].empty()) {
      Warn(opt, "needs on or off");
      return false;
    }
    out = IsTrue(opt.GetValues()[0]);  // any word but on, true and 1 is off
    return true;
  };
  auto setBit = [](auto& field, uint32_t bit, bool on) {
    using T = std::remove_reference_t<decltype(field)>;
    field = static_cast<T>(on ? (field | bit) : (field & ~bit));
  };
  // Optional period: none gives -1, n > 0 gives n, anything else leaves the field.
  auto frequency = [&](Option& opt, int32_t& field) {
    if (opt.GetValues().empty()) {
      field = -1;
      return;
    }
    int32_t n = 0;
    if (integer(opt, n) && n > 0) field = n;
  };

  ::CommandLineOptions table;
  auto add = [&table](const char* name, CommandLineHandler handler) {
    CommandLineParser::AddOption(name, table, std::move(handler));
  };
  auto none = [](Option&) {};

  add("nobink", [&](Option&) { o.presentationFlags |= kPresentationNoVideos; });
  add("nocrowds", [&](Option&) { o.noCrowds = 1; });
  add("nosound", [&](Option& opt) {
    if (opt.GetValues().empty()) {
      settings.soundEngine = false;
      o.soundDisabled = 1;
      return;
    }
    // The listed features stay on; every other one goes off.
    for (uint32_t i = 0; i < ProcessSettings::kSoundFeatureCount; ++i)
      settings.soundFeatures[i] = opt.HasValue(kSoundFeatureNames[i]);
  });
  add("soundengine", [&](Option& opt) {
    bool on;
    if (!boolean(opt, on)) return;
    settings.soundEngine = on;
    o.soundDisabled = on ? 0 : 1;
  });
  add("quiet", [&](Option&) {
    settings.errorMode = 2;
    settings.quiet = true;
    o.quiet = 1;
  });
  add("autoprofile", [&](Option& opt) {
    int32_t ms;
    if (!integer(opt, ms)) return;
    if (ms > 0) {
      o.autoProfile = 1;
      o.autoProfileThresholdMs = ms;
    }
  });
  add("autoprofileworst", [&](Option&) { o.autoProfileWorst = 1; });
  add("maxthread", [&](Option& opt) {
    int32_t n;
    if (!integer(opt, n)) return;
    o.taskThreadLimit = n < 1 ? 1 : (n > 8 ? 8 : n);
  });
  add("dataservice", [&](Option& opt) {
    const char* name;
    if (!value(opt, name)) return;
    CopyText(o.dataServer, name);
    CopyText(settings.dataServer, o.dataServer);
  });
  add("localbigfile", [&](Option&) { o.localBigFile = 1; });
  add("sync", [&](Option& opt) {
    o.sync = 1;
    o.noSync = 0;
    if (!opt.GetValues().empty()) CopyText(o.syncChangelist, opt.GetValues()[0]);
  });
  add("syncsound", [&](Option& opt) {
    o.syncSound = 1;
    o.noSync = 0;
    uint32_t count = 0;
    if (opt.HasValue("all")) {
      o.syncSoundPlatforms[count++] = 0;
      o.syncSoundPlatforms[count++] = 2;
      o.syncSoundPlatforms[count++] = 1;
    } else {
      if (opt.HasValue("x360")) o.syncSoundPlatforms[count++] = 0;
      if (opt.HasValue("ps3")) o.syncSoundPlatforms[count++] = 2;
      if (opt.HasValue("pc")) o.syncSoundPlatforms[count++] = 1;
    }
    o.syncSoundPlatformCount = count;
    if (!opt.GetValues().empty()) CopyText(o.syncSoundChangelist, opt.GetValues()[0]);
  });
  add("revert", [&](Option&) { o.revert = 1; });
  add("world", [&](Option& opt) {
    bool any = false;
    for (const std::string& name : opt.GetValues()) any = any || !name.empty();
    if (!any) {
      Warn(opt, "needs a world name");
      return;
    }
    o.worldCount = 0;
    for (const std::string& name : opt.GetValues()) {
      if (name.empty()) continue;
      o.noWorld = 0;
      if (o.worldCount >= kMaxWorlds) continue;  // extra names are dropped
      WorldRequest& world = o.worlds[o.worldCount];
      CopyText(world.name, name);
      world.area[0] = '\0';
      world.active = o.worldCount == 0 ? 1 : 0;
      ++o.worldCount;
    }
  });
  add("worldarea", [&](Option& opt) {
    const char* area;
    if (!value(opt, area)) return;
    if (o.worldCount == 0) {
      Warn(opt, "comes before any /world");
      return;
    }
    CopyText(o.worlds[o.worldCount - 1].area, area);
  });
  add("neardist", [&](Option& opt) {
    float d;
    if (decimal(opt, d) && d > 0.0f) o.nearClip = d;
  });
  add("fardist", [&](Option& opt) {
    float d;
    if (decimal(opt, d) && d > 0.0f) o.farClip = d;
  });
  add("mass_planter_dist", [&](Option& opt) {
    float d;
    if (decimal(opt, d) && d > 2000.0f) o.massPlanterDistance = d;
  });
  add("mass_planter_enabled", [&](Option& opt) {
    bool on;
    if (!boolean(opt, on)) return;
    o.massPlanterEnabled = on ? 1 : 0;
    settings.massPlanter = on;
  });
  add("fixedfov", [&](Option& opt) {
    float degrees;
    if (decimal(opt, degrees) && degrees > 0.0f) o.fixedFov = degrees * 0.017453292f;
  });
  add("postfx", [&](Option& opt) {
    bool on;
    if (boolean(opt, on)) o.noPostEffects = on ? 0 : 1;
  });
  add("resolution", [&](Option& opt) {
    if (opt.GetValues().size() < 2) {
      Warn(opt, "needs a width and a height");
      return;
    }
    uint32_t width, height;
    if (!number(opt, 0, ParseDecimalUInt, width) || !number(opt, 1, ParseDecimalUInt, height)) return;
    o.resolutionWidth = width;
    o.resolutionHeight = height;
    o.resolutionGiven = 1;
  });
  add("fullscreen", [&](Option& opt) {
    bool on;
    if (!boolean(opt, on)) return;
    o.fullscreen = on ? 1 : 0;
    o.fullscreenGiven = 1;
  });
  add("shadows", [&](Option& opt) {
    bool on;
    if (!boolean(opt, on)) return;
    o.noShadows = on ? 0 : 1;
    o.shadowsGiven = 1;
  });
  add("lightmode", [&](Option& opt) {
    if (opt.HasValue("full")) o.lightMode = 0;
    else if (opt.HasValue("normal")) o.lightMode = 2;
    else if (opt.HasValue("default")) o.lightMode = 1;
    else Warn(opt, "needs full, normal or default");
  });
  add("msaa", [&](Option& opt) {
    if (opt.HasValue("none")) o.msaa = 0;
    else if (opt.HasValue("2x")) o.msaa = 1;
    else if (opt.HasValue("4x")) o.msaa = 2;
    else Warn(opt, "needs none, 2x or 4x");
  });
  add("skipmips", [&](Option& opt) {
    uint8_t n;
    if (number(opt, 0, ParseDecimalByte, n)) settings.skipMips = n;
  });
  add("useptcoptim", [&](Option& opt) {
    if (opt.HasValue("edge")) settings.ptcOptimiserMode = 2;
    else if (opt.HasValue("on")) settings.ptcOptimiserMode = 1;
    else if (opt.HasValue("off")) settings.ptcOptimiserMode = 0;
    else Warn(opt, "needs off, on or edge");
  });
  add("computeao", [&](Option& opt) {
    settings.computeAO = !opt.GetValues().empty() && IsTrue(opt.GetValues()[0]);
  });
  add("deleteao", [&](Option&) { settings.deleteAO = true; });
  add("skipao", [&](Option&) { settings.skipAO = true; });
  add("language", [&](Option& opt) {
    o.languageMask = 0;
    bool first = true;
    for (const std::string& word : opt.GetValues()) {
      const uint32_t language = LanguageFromWord(word.c_str());
      if (language == 0) {
        if (!settings.quiet) {
          const std::string text = "Invalid or ambiguous language specified in the /language switch: " + word;
          Platform::MessageBoxRequest request;
          request.text = text.c_str();
          request.caption = "Invalid Language";
          request.warning = true;
          request.topmost = true;
          Platform::ShowMessageBox(request);
        }
        continue;
      }
      o.languageMask |= 1u << language;
      if (first) {
        SetCurrentLanguage(language);
        o.language = language;
        first = false;
      }
    }
  });
  add("soundsystemdebug", [&](Option&) { settings.soundSystemDebug = true; });
  add("nosoundchangelistprotection", [&](Option&) { settings.soundChangelistProtection = false; });
  add("vuskspy", [&](Option&) { settings.audioSpy = true; });
  add("consoleout", [&](Option&) { o.consoleOut = 1; });
  add("novortagenoutput", [&](Option&) { o.engineParams.flags &= static_cast<uint8_t>(~EngineInitParams::kFlagFileLog); });
  add("quit", [&](Option& opt) {
    if (opt.GetValues().empty()) {
      o.quit = 1;
      o.quitAfterSeconds = 0;
      return;
    }
    int32_t seconds;
    if (integer(opt, seconds) && seconds > 0) {
      o.quit = 1;
      o.quitAfterSeconds = seconds;
    }
  });
  add("startmorva", [&](Option&) { o.startEditor = 1; });
  add("loadondemand", none);
  add("HDDLOCATION", [&](Option& opt) {
    const char* where;
    if (value(opt, where)) settings.hddData = std::strcmp(where, "PS3HDD") == 0;
  });
  add("teleportwalkthrough", none);
  add("walkthrough", [&](Option&) {
    settings.worldRootFlag = true;
    settings.walkthrough = true;
    settings.walkthroughPaused = false;
    o.presentationFlags |= kPresentationNoVideos;
  });
  add("walkthroughloading", [&](Option&) { o.presentationFlags |= kPresentationNoVideos; });
  add("walkthroughsmoketest", [&](Option&) {
    CopyText(o.testMission, "TestCase_Mirethal");
    o.smokeTest = 1;
    o.presentationFlags |= kPresentationNoVideos;
  });
  add("startpos", none);
  add("loadingrange", [&](Option& opt) {
    float range;
    if (decimal(opt, range) && std::fabs(range) > 0.0f) settings.loadingRangeFactor = std::fabs(range);
  });
  add("nochangeworld", [&](Option&) { settings.worldRootFlag = true; });
  add("missions", [&](Option& opt) {
    bool on;
    if (boolean(opt, on)) setBit(o.gameFlags, kGameMissions, on);
  });
  auto textField = [&](char (&field)[256]) {
    return [&, fieldPtr = &field](Option& opt) {
      const char* v;
      if (value(opt, v)) CopyText(*fieldPtr, v);
    };
  };
  add("mission", textField(o.gameMission));
  add("missiontemproot", textField(o.gameMissionTempRoot));
  add("testmission", textField(o.testMission));
  add("testmissiontemproot", textField(o.testMissionTempRoot));
  add("console", [&](Option& opt) {
    bool on;
    if (boolean(opt, on)) o.consoleHidden = on ? 0 : 1;
  });
  add("logtime", [&](Option&) { o.engineParams.flags |= EngineInitParams::kFlagLogTime; });
  add("sanitycheck", [&](Option&) { o.sanityCheck = 1; });
  add("profilerout", [&](Option& opt) {
    int32_t percent;
    if (!integer(opt, percent)) return;
    o.profilerOut = 1;
    o.profilerThreshold = percent;
  });
  add("heartbeat", [&](Option& opt) {
    if (opt.GetValues().empty()) {
      o.heartbeatSeconds = 10;
      return;
    }
    int32_t seconds;
    if (integer(opt, seconds)) o.heartbeatSeconds = seconds;
  });
  add("ps3screenshot", [&](Option&) { o.ps3Screenshot = 1; });
  add("replaydebug", [&](Option&) { settings.replayDebug = true; });
  add("replayencode", [&](Option& opt) {
    const char* file;
    if (!value(opt, file)) return;
    uint32_t width = o.encodeWidth, height = o.encodeHeight;
    if (opt.GetValues().size() >= 3) {
      int32_t w, h;
      if (!number(opt, 1, ParseDecimalInt, w) || !number(opt, 2, ParseDecimalInt, h)) return;
      if (w <= 0 || h <= 0) {
        Warn(opt, "needs a width and a height above 0");
        return;
      }
      width = static_cast<uint32_t>(w);
      height = static_cast<uint32_t>(h);
    }
    settings.playbackMode = 2;
    CopyText(settings.replayEncoderFile, file);
    o.fullscreen = 0;
    settings.encoderMode = true;
    o.encodeWidth = width;
    o.encodeHeight = height;
    if (opt.HasValue("16x9")) o.encodeAspect = 2;
    else if (opt.HasValue("4x3")) o.encodeAspect = 1;
    else if (opt.HasValue("full")) o.encodeAspect = 0;
    else if (opt.HasValue("16x9in4x3")) o.encodeAspect = 3;
    if (opt.HasValue("tvc")) settings.tvc = true;
    o.replayEncode = 1;
    o.noWorld = 0;
  });
  add("memlog", [&](Option& opt) { frequency(opt, o.memLogFrequency); });
  add("memtypestats", [&](Option&) { o.memTypeStats = 1; });
  add("memworldstats", [&](Option&) { o.memWorldStats = 1; });
  add("memtag", [&](Option&) { o.engineParams.flags |= EngineInitParams::kFlagMemTag; });
  add("memdebug", [&](Option&) { o.engineParams.flags |= EngineInitParams::kFlagMemDebug; });
  add("memdebugfreequeuesize", [&](Option& opt) {
    uint32_t megabytes;
    if (!unsignedInt(opt, megabytes)) return;
    if (megabytes > 0xFFFFFFFFu / 1048576u) {
      Warn(opt, "is too large");
      return;
    }
    o.engineParams.debugFreeQueueSize = EngineInitParams::FreeQueueSizeFromMiB(megabytes);
  });
  add("memdebugfreequeuemaxalloc", [&](Option& opt) {
    uint32_t kilobytes;
    if (!unsignedInt(opt, kilobytes)) return;
    if (kilobytes > 0xFFFFFFFFu / 1024u) {
      Warn(opt, "is too large");
      return;
    }
    o.engineParams.debugFreeQueueMaxAlloc = EngineInitParams::FreeQueueMaxAllocFromKiB(kilobytes);
  });
  add("memall", [&](Option&) {
    o.memLogFrequency = -1;
    o.memTypeStats = 1;
    o.memWorldStats = 1;
    o.engineParams.flags |=
        EngineInitParams::kFlagMemDebug | EngineInitParams::kFlagMemStats | EngineInitParams::kFlagMemTag;
  });
  add("meminfodump", [&](Option&) { o.memInfoDump = 1; });
  add("memtolmtracker", [&](Option&) { o.engineParams.flags |= EngineInitParams::kFlagMemTracker; });
  add("memtolmstats", [&](Option&) { o.engineParams.flags |= EngineInitParams::kFlagMemStats; });
  add("memvalidate", [&](Option& opt) { frequency(opt, o.memValidateFrequency); });
  add("customphysmemalloc", [&](Option& opt) {
    bool on;
    if (boolean(opt, on)) o.customPhysicalAllocator = on ? 1 : 0;
  });
  add("fixedmemstats", [&](Option&) { o.fixedMemStats = 1; });
  add("gpuprofiler", [&](Option&) { settings.gpuProfiler = true; });
  add("smallFakeEntitiesActivationRange", [&](Option&) { settings.largeFakeEntityRange = false; });
  add("ps3hdddatafile", textField(o.hddDataFile));
  add("worldareas", [&](Option& opt) {
    const char* first;
    if (!value(opt, first)) return;
    // Every id of every value is appended (the parser splits at commas, blanks separate too); the
    // table holds 32 in all.
    for (const std::string& listed : opt.GetValues()) {
    const char* p = listed.c_str();
    while (*p) {
      while (IsBlank(*p) || *p == ',') ++p;
      if (!*p) break;
      uint32_t id;
      const char* end = ParseHex(p, id);
      if (!end || end == p || (*end && !IsBlank(*end) && *end != ',') || !CommandLineOptionsIsHexDigit(end[-1])) {
        Warn(opt, "needs hexadecimal object ids");
        return;
      }
      if (o.worldAreaCount >= kMaxWorldAreas) {
        Warn(opt, "holds more than 32 ids in all");
        return;
      }
      o.worldAreaIds[o.worldAreaCount++] = id;
      p = end;
    }
    }
  });
  add("bink", [&](Option& opt) {
    bool on;
    if (boolean(opt, on)) setBit(o.presentationFlags, kPresentationNoVideos, !on);
  });
  add("turbodebug", [&](Option& opt) {
    bool on;
    if (boolean(opt, on)) setBit(o.gameFlags, kGameTurboDebug, on);
  });
  add("DynamicMip0MemoryBudget", [&](Option& opt) {
    uint32_t bytes;
    if (unsignedInt(opt, bytes)) settings.dynamicMip0Budget = bytes;
  });
  add("help", none);
  add("h", none);
  add("?", none);

  CommandLineParser::Parse(table, text);
  CommandLineParser::Clear(table);
}

}  // namespace vortagen
