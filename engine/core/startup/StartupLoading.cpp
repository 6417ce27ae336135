#include "engine/core/startup/StartupLoading.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/StringId.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

namespace StartupLoading {

namespace {

Services g_services;

struct ArchiveState {
  uint32_t uses = 0;
  uint32_t id = Loading::kNoArchive;
  bool archiveMode = false;
} g_archive;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The entry's name begins the text, case ignored. An empty name names nothing.
bool NameBegins(const char* name, const char* text) {
  if (!name || !*name) return false;
  for (; *name; ++name, ++text)
    if (!*text || std::tolower(static_cast<unsigned char>(*name)) != std::tolower(static_cast<unsigned char>(*text)))
      return false;
  return true;
}

void RefreshDataSource() {
  if (DataSource* source = GetDataSource()) source->Tick();
}

// Loads the context's root from its texts; the root handle stays empty when nothing resolves.
void ApplyContext(uint32_t context, const char* rootText, const char* tempRootText, uint32_t fallback) {
  const Services& s = g_services;
  const uint32_t rootId = rootText[0] ? ResolveObjectIdFromText(rootText) : fallback;
  SharedPtr root;
  root.FromId(rootId);
  if (rootId != 0) {
    SharedPtr none;
    Loading::LoadAndWait(rootId, PlatformArchive::GetId(), Loading::kNoTag, none, nullptr, 0);
  }
  if (root.Get() && s.setMissionRoot) s.setMissionRoot(context, root);
  if (tempRootText[0]) {
    const uint32_t tempId = ResolveObjectIdFromText(tempRootText);
    ObjectManager* objects = ObjectManager::GetInstance();
    if (tempId != 0 && objects && objects->FindObject(tempId) && s.setMissionTemporaryRoot) {
      SharedPtr tempRoot;
      tempRoot.FromId(tempId);
      s.setMissionTemporaryRoot(context, tempRoot);
    }
  }
  RefreshDataSource();
}

}  // namespace

Services& GetServices() { return g_services; }

uint32_t ResolveObjectIdFromText(const char* text) {
  if (!text || !*text) return 0;
  if (std::strstr(text, "0x")) {
    uint32_t id = 0;
    for (const char* c = text + 2; *c; ++c) {
      const int digit = HexDigit(*c);
      id = id * 16u + static_cast<uint32_t>(digit < 0 ? 0 : digit);
    }
    return id;
  }
  for (uint32_t i = 0; g_services.namedObjects && i < g_services.namedObjectCount; ++i)
    if (NameBegins(g_services.namedObjects[i].name, text)) return g_services.namedObjects[i].objectId;
  return 0;
}

LoadingReport RunStartupLoading(const vortagen::CommandLineOptions& options) {
  Tolm::MemoryTagScope scope(kScopeName);
  const Services& s = g_services;
  LoadingReport report;
  auto missing = [&report](const vortagen::WorldRequest& entry, uint32_t id) {
    if (report.firstMissing[0]) return;
    if (entry.name[0])
      std::snprintf(report.firstMissing, sizeof report.firstMissing, "%s", entry.name);
    else
      std::snprintf(report.firstMissing, sizeof report.firstMissing, "0x%08X", id);
  };
  const uint32_t count = options.worldCount < vortagen::kMaxWorlds ? options.worldCount : vortagen::kMaxWorlds;
  for (uint32_t i = 0; i < count; ++i) {
    const vortagen::WorldRequest& entry = options.worlds[i];
    ++report.requested;
    uint32_t id = entry.objectId;
    if (id == 0) {
      if (s.findWorldByNameId) id = s.findWorldByNameId(StringId(entry.name));
      if (id == 0 && entry.name[0]) id = ResolveObjectIdFromText(entry.name);
    }
    if (id == 0) {
      missing(entry, id);
      continue;
    }
    SharedPtr world;
    world.FromId(id);
    if (s.loadWorld) s.loadWorld(id);
    if (world.Get())
      ++report.loaded;
    else
      missing(entry, id);
    if (s.setGameWorld) s.setGameWorld(world);
    if (s.publishWorldRequests) s.publishWorldRequests();
    if (s.processWorldRequests) s.processWorldRequests();
  }
  RefreshDataSource();
  return report;
}

void ApplyMissionOptions(const vortagen::CommandLineOptions& options) {
  const Services& s = g_services;
  const bool missions = (options.gameFlags & vortagen::kGameMissions) != 0;
  struct Context {
    uint32_t id;
    const char* root;
    const char* tempRoot;
    uint32_t fallback;
  };
  const Context contexts[] = {
      {kGameContext, options.gameMission, options.gameMissionTempRoot, s.defaultRootId},
      {kTestContext, options.testMission, options.testMissionTempRoot, 0},
  };
  for (const Context& c : contexts) {
    if (!missions) {
      if (s.setMissionRoot) s.setMissionRoot(c.id, SharedPtr());
      continue;
    }
    ApplyContext(c.id, c.root, c.tempRoot, c.fallback);
  }
  if (options.smokeTest && s.getMissionStatus && s.getMissionStatus(kTestContext) == 1 && s.setSmokeTest)
    s.setSmokeTest(kTestContext);
  if (PlatformArchive::IsArchiveMode() && PlatformArchive::GetUses() > 0) PlatformArchive::Close();
}

namespace PlatformArchive {
void Open() {
  g_archive.archiveMode = true;
  ++g_archive.uses;
}
void Close() {
  if (g_archive.uses == 0) return;
  if (--g_archive.uses == 0) g_archive.id = Loading::kNoArchive;
}
uint32_t GetUses() { return g_archive.uses; }
uint32_t GetId() { return g_archive.id; }
void SetId(uint32_t archiveId) { g_archive.id = archiveId; }
bool IsArchiveMode() { return g_archive.archiveMode; }
void Reset() { g_archive = ArchiveState{}; }
}  // namespace PlatformArchive

}  // namespace StartupLoading
