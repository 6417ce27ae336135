#pragma once
// The start-up loading step: between the game's creation and the first frame, loads the worlds
// named by /world (each made the game world in turn, so the last that resolves stays), sets the
// roots of the mission manager's game and test contexts from /mission, /missiontemproot,
// /testmission and /testmissiontemproot, and gives back the start-up's use of the platform archive.
//
// The world root, the mission manager and the game bootstrap's named objects sit above the core or
// come later: they fill the Services they own at start-up. A missing service makes its part a
// no-op (a world is then never found by name, a root never set).
#include <cstdint>

class SharedPtr;

namespace vortagen {
class CommandLineOptions;
}

namespace StartupLoading {

constexpr uint32_t kGameContext = 0;
constexpr uint32_t kTestContext = 1;
constexpr const char* kScopeName = "::Loading";

struct NamedObject {
  const char* name;
  uint32_t objectId;
};

struct Services {
  // The world root: the object id of the first world reachable from this thread whose name id is
  // the given one (0: none); the world requests the step posts, publishes and processes.
  uint32_t (*findWorldByNameId)(uint32_t nameId) = nullptr;
  void (*loadWorld)(uint32_t objectId) = nullptr;
  void (*setGameWorld)(const SharedPtr& world) = nullptr;
  void (*publishWorldRequests)() = nullptr;
  void (*processWorldRequests)() = nullptr;
  // The game bootstrap: its table of named objects and the default root of the game context.
  const NamedObject* namedObjects = nullptr;
  uint32_t namedObjectCount = 0;
  uint32_t defaultRootId = 0;
  // The mission manager's contexts (kGameContext, kTestContext).
  void (*setMissionRoot)(uint32_t context, const SharedPtr& root) = nullptr;
  void (*setMissionTemporaryRoot)(uint32_t context, const SharedPtr& root) = nullptr;
  uint32_t (*getMissionStatus)(uint32_t context) = nullptr;
  void (*setSmokeTest)(uint32_t context) = nullptr;
};
// The services in use; each layer fills its own fields.
Services& GetServices();

// An object id from a command-line text: when the text holds "0x" anywhere, the text after its
// first two characters read as hexadecimal (any other character adds a zero digit); otherwise the
// first named object whose name begins the text, without regard to case; 0 when nothing matches.
uint32_t ResolveObjectIdFromText(const char* text);

// What the world part did with the /world entries.
struct LoadingReport {
  uint32_t requested = 0;  // entries looked at
  uint32_t loaded = 0;     // entries whose world is present once its load returned
  // The first entry that named no world, or whose world did not load ("" when none).
  char firstMissing[256] = {};
  bool AllLoaded() const { return loaded == requested; }
};

// The world part (scope "::Loading"), then the data source's refresh. An entry that names no world
// is passed by, as is one whose world does not load; the report tells the caller of both.
LoadingReport RunStartupLoading(const vortagen::CommandLineOptions& options);
// The mission part, then the release of the start-up's use of the platform archive.
void ApplyMissionOptions(const vortagen::CommandLineOptions& options);

// The platform archive as the start-up holds it: a counted use, opened by the process entry.
namespace PlatformArchive {
void Open();
// Gives one use back; the last closes the archive (its id goes back to none).
void Close();
uint32_t GetUses();
uint32_t GetId();
void SetId(uint32_t archiveId);
bool IsArchiveMode();
// Forgets every use and the archive mode (tests, and the process's end).
void Reset();
}  // namespace PlatformArchive

}  // namespace StartupLoading
