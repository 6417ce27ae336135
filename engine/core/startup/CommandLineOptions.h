#pragma once
// Every start option of the program: the options record filled from the command line (or, when
// that is empty, from [PC] COMMANDLINE of vortagen.ini), and the process-wide settings that some
// switches write for subsystems above the core, which read them when they start.
//
// A switch is "/name" or "/name:value[,value...]", names in any case, handled left to right, so a
// later switch overrides an earlier one. Unknown switches are skipped silently. A switch whose
// value is missing or malformed changes nothing and leaves a warning; numbers never overflow.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Engine.h"

class CommandLineOption;

namespace vortagen {

struct WorldRequest {
  char name[256];
  char area[256];  // a division of that world; empty = all
  uint8_t active;  // the first /world world becomes the active game world
  uint32_t objectId;  // names the world instead of its name when not 0; no switch sets it
};

// presentationFlags bit 7; gameFlags bits 0 and 1.
constexpr uint8_t kPresentationNoVideos = 0x80;
constexpr uint8_t kGameMissions = 0x01;
constexpr uint8_t kGameTurboDebug = 0x02;

constexpr uint32_t kMaxWorlds = 10;
constexpr uint32_t kMaxWorldAreas = 32;

class CommandLineOptions {
 public:
  // Defaults, and publishes this object as the process-wide instance.
  CommandLineOptions();
  ~CommandLineOptions();
  CommandLineOptions(const CommandLineOptions&) = delete;
  CommandLineOptions& operator=(const CommandLineOptions&) = delete;

  // The published instance, or null.
  static CommandLineOptions* GetInstance();
  // The process entry clears it when it ends.
  static void ClearInstance();

  // Runs the switches of the text in order. An empty or null text does nothing.
  void ParseCommandLine(const char* text);
  // What the parse refused, one line per switch ("/maxthread: 'x' is not a number; ignored").
  const std::vector<std::string>& GetWarnings() const { return m_warnings; }

  // Handed to the engine's initialisation: the memory debugger's free-queue sizes, the
  // allocator choice, the log mode and the debug flags (log to file, log time, memory debug,
  // memory logger, memory statistics, memory tags).
  EngineInitParams engineParams;

  uint8_t soundDisabled = 0;
  uint8_t noCrowds = 0;
  uint8_t quiet = 0;
  char dataServer[256] = {};
  float nearClip = -1.0f;
  float farClip = -1.0f;
  float massPlanterDistance = 0.0f;
  uint8_t massPlanterEnabled = 1;
  float fixedFov = -1.0f;  // radians
  uint8_t shadowsGiven = 0;
  uint8_t noShadows = 0;
  uint8_t noPostEffects = 0;
  uint8_t fullscreenGiven = 0;
  uint8_t fullscreen = 1;
  uint8_t resolutionGiven = 0;
  uint32_t resolutionWidth = 0;
  uint32_t resolutionHeight = 0;
  uint32_t lightMode = 2;  // 0 full, 1 default, 2 normal
  uint32_t msaa = 1;       // 0 none, 1 two samples, 2 four samples
  char syncChangelist[256] = {};
  char syncSoundChangelist[256] = {};
  uint8_t sync = 0;
  uint8_t syncSound = 0;
  uint32_t syncSoundPlatformCount = 0;
  uint32_t syncSoundPlatforms[3] = {};  // 0 x360, 1 pc, 2 ps3
  uint8_t revert = 0;
  uint8_t noSync = 1;
  int32_t memLogFrequency = 0;  // 0 off, -1 once after the world loads, n > 0 every n ms
  int32_t memValidateFrequency = 0;
  uint8_t consoleOut = 0;
  uint32_t worldCount = 0;
  WorldRequest worlds[kMaxWorlds] = {};
  uint32_t languageMask = 0;
  uint32_t language = 1;
  uint8_t quit = 0;
  int32_t quitAfterSeconds = 0;  // 0 = at once
  uint8_t startEditor = 0;
  uint8_t localBigFile = 0;
  char gameMission[256] = {};
  char gameMissionTempRoot[256] = {};
  char testMission[256] = {};
  char testMissionTempRoot[256] = {};
  uint8_t smokeTest = 0;
  uint8_t consoleHidden = 1;
  uint8_t memTypeStats = 0;
  uint8_t memWorldStats = 0;
  uint8_t fixedMemStats = 0;
  uint8_t sanityCheck = 0;
  uint8_t profilerOut = 0;
  int32_t profilerThreshold = 100;
  uint8_t autoProfile = 0;
  int32_t autoProfileThresholdMs = 200;
  uint8_t autoProfileWorst = 0;
  int32_t taskThreadLimit = -1;
  uint8_t memInfoDump = 0;
  uint8_t customPhysicalAllocator = 1;
  int32_t heartbeatSeconds = 0;
  uint8_t ps3Screenshot = 0;
  char hddDataFile[256] = {};
  uint8_t presentationFlags = 0x1C;
  uint8_t gameFlags = kGameMissions;
  uint8_t noWorld = 1;  // the engine start's primary mode flag
  uint8_t replayEncode = 0;
  uint32_t encodeHeight = 340;
  uint32_t encodeWidth = 600;
  uint32_t encodeAspect = 0;  // 0 full, 1 4x3, 2 16x9, 3 16x9 inside 4x3
  uint32_t worldAreaIds[kMaxWorldAreas] = {};
  uint8_t worldAreaCount = 0;

 private:
  void Warn(const CommandLineOption& option, const char* what);

  std::vector<std::string> m_warnings;
};

// Settings that switches write for subsystems above the core (sound, graphics, replays, world
// streaming, tools). Each subsystem reads its own when it starts.
struct ProcessSettings {
  static constexpr uint32_t kSoundFeatureCount = 12;

  bool soundEngine = true;
  bool soundFeatures[kSoundFeatureCount] = {true, true, true, true, true, true,
                                            true, true, true, true, true, true};
  bool soundChangelistProtection = true;
  bool soundSystemDebug = false;
  bool quiet = false;  // no message boxes
  uint32_t errorMode = 0;  // 2 after /quiet: no fault dialog boxes (recorded; nothing shows them here)
  char dataServer[256] = "localhost";
  bool massPlanter = true;
  uint8_t skipMips = 0;
  uint32_t dynamicMip0Budget = 0xFFFFFFFFu;  // bytes; all ones = unlimited
  float loadingRangeFactor = 0.0f;           // 0 = not set
  bool largeFakeEntityRange = true;
  bool walkthrough = false;
  bool walkthroughPaused = false;
  bool worldRootFlag = false;
  bool hddData = false;
  bool replayDebug = false;
  char replayEncoderFile[255] = {};
  bool encoderMode = false;
  bool tvc = false;
  uint32_t playbackMode = 1;
  bool gpuProfiler = false;
  // Stored for tools only.
  uint32_t ptcOptimiserMode = 0;
  bool computeAO = false;
  bool deleteAO = false;
  bool skipAO = false;
  bool audioSpy = true;
};

// The sound feature words of /nosound, in the order of ProcessSettings::soundFeatures.
extern const char* const kSoundFeatureNames[ProcessSettings::kSoundFeatureCount];

ProcessSettings& GetProcessSettings();
// Back to the defaults (start of a run, tests).
void ResetProcessSettings();

// The command line the options are parsed from: the arguments joined by blanks, or, when there are
// none, [PC] COMMANDLINE of the ini file (empty when the file, section or key is missing). A file
// that does not parse leaves its reason in problem and gives what it read before the fault.
std::string GetStartupCommandLine(int argc, const char* const* argv, const char* iniFile, std::string* problem);

// Text-to-number converters. Each writes the output and returns where the scan stopped, or null
// (output 0) when the number does not fit its type. Text without digits gives 0 and returns the
// text where the digits would have started.
// Spaces, an optional '-', decimal digits.
const char* ParseDecimalInt(const char* text, int32_t& out);
// Decimal digits from the first character.
const char* ParseDecimalUInt(const char* text, uint32_t& out);
// Decimal digits from the first character, 0 to 255.
const char* ParseDecimalByte(const char* text, uint8_t& out);
// Spaces, optional sign, digits, optional '.' and fraction digits, optional exponent; single
// precision. Fraction digits or an exponent outside -126..127 give 0. A result too large for a
// float is null.
const char* ParseDecimalFloat(const char* text, float& out);
// Spaces, an optional "0x"/"0X", hexadecimal digits (32 bits).
const char* ParseHex(const char* text, uint32_t& out);

}  // namespace vortagen
