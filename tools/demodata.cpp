// demodata: builds the demo data folder the program runs on until a real data set exists.
//
//   demodata <folder>
//
// Writes into the folder (which must exist):
//   DataPC.forge   the root content package with its bootstrap element, the game bootstrap with
//                  the game configuration and fixes it carries, and one world with two components
//                  and a division of three entities holding one component each, every object
//                  written by its own stored form through the object serializer (the bootstrap
//                  and the world as entries of linked objects their loaders read), the archive's
//                  description naming the root package
//   vortagen.ini   the configuration: the default archive and the command line that loads the world
// Every file takes its name only once complete; a failed run leaves no new file behind.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/archives/ArchiveWriter.h"
#include "engine/archives/TaggedValueList.h"
#include "engine/core/game/GameBootstrap.h"
#include "engine/core/game/GameConfig.h"
#include "engine/data/ContentPackage.h"
#include "engine/data/config/IniFile.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/StartupInitialisers.h"
#include "engine/reflection/StringId.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/MemoryStream.h"
#include "engine/world/World.h"
#include "engine/world/WorldComponent.h"
#include "engine/world/WorldDivision.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/flow/WorldContentElement.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"
#include "tools/DemoIds.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The root content package through the object serializer: header, object (with its bootstrap
// element in place), prerequisites.
bool WriteRootPackage(Bytes* out) {
  auto* package = static_cast<ContentPackage*>(ObjectFactory::Create<ContentPackage>(DemoIds::kRootPackage, nullptr));
  if (!package) return false;
  SharedPtr owner;
  owner.FromObject(package);
  const char label[] = "Demo";
  if (!package->label.Resize(sizeof label - 1)) return false;
  std::memcpy(package->label.text, label, sizeof label - 1);
  // The element is this function's to destroy: a package owns only the elements it read.
  auto* element = static_cast<BootstrapContentElement*>(
      ObjectFactory::Create<BootstrapContentElement>(DemoIds::kBootstrapElement, nullptr));
  SharedPtr elementOwner;
  if (element) elementOwner.FromObject(element);
  if (!element || !package->AddElement(element)) return false;
  element->Bootstrap.FromId(DemoIds::kBootstrap);

  BinaryStream stream;
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  if (!memory) return false;
  stream.SetByteStream(memory, true);
  {
    Serializer serializer(&stream);
    ManagedObject* object = package;
    serializer.state.currentObject = object;
    serializer.SerializeHeader(nullptr);
    serializer.SerializeObject(&object, nullptr);
    serializer.WritePrerequisites();
  }
  out->assign(memory->GetStart(), memory->GetStart() + memory->GetOffset());
  package->RemoveElement(element);
  owner.Reset();
  elementOwner.Reset();
  HandleManager::Instance().Flush();
  return !out->empty();
}

// A registered object of the class, held by the returned handle (null when it cannot be made).
template <typename T>
T* Make(uint32_t id, SharedPtr& holder) {
  auto* object = static_cast<T*>(ObjectFactory::Create<T>(id, nullptr));
  if (object) holder.FromObject(object);
  return object;
}

// The game bootstrap as an entry of linked objects: the bootstrap, whose global objects are the
// game configuration and the game fixes (found by the engine under their fixed ids instead of
// being made from class defaults), and whose load table names the world.
bool BuildBootstrap(Bytes* out) {
  SharedPtr bootstrapHolder, configHolder, fixHolder;
  auto* bootstrap = Make<GameBootstrap>(DemoIds::kBootstrap, bootstrapHolder);
  auto* config = Make<GameConfig>(GameConfig::kObjectId, configHolder);
  auto* fix = Make<GameFix>(GameFix::kObjectId, fixHolder);
  bool ok = bootstrap && config && fix;
  if (ok) {
    for (uint32_t language : DemoIds::kLanguages) ok = ok && config->SupportedLanguages.PushBack(language);
    config->DefaultLanguage = DemoIds::kLanguages[0];
    ok = ok && bootstrap->GlobalObjects.PushBack(configHolder) && bootstrap->GlobalObjects.PushBack(fixHolder);
    LoadInfo* world = ok ? bootstrap->LoadInfos.PushBack(LoadInfo()) : nullptr;
    const char name[] = "DemoWorld";
    ok = world && world->FileName.Resize(sizeof name - 1);
    if (ok) {
      std::memcpy(world->FileName.text, name, sizeof name);
      world->ObjectID = DemoIds::kWorld;
    }
  }
  LinkedEntryWriter writer;
  ok = ok && writer.Add(bootstrap) && writer.Add(config) && writer.Add(fix);
  BigEngineArray<uint8_t> entry;
  ok = ok && writer.Build(entry);
  if (ok) out->assign(entry.begin(), entry.end());
  entry.Free();
  if (bootstrap) bootstrap->Finalize();
  bootstrapHolder.Reset();
  configHolder.Reset();
  fixHolder.Reset();
  HandleManager::Instance().Flush();
  return ok && !out->empty();
}

// One world with a component filter, its metadata and one division of entities (each with one
// component in place), built with the engine's classes and written by each object's own stored
// form through the entry writer: no portals or fake entities yet. The world's activation adds the
// division's entities.
bool BuildWorld(Bytes* out) {
  SharedPtr worldHolder, filterHolder, metaHolder, containerHolder, divisionHolder;
  SharedPtr entityHolders[DemoIds::kEntityCount];
  Entity* entities[DemoIds::kEntityCount] = {};
  World* world = Make<World>(DemoIds::kWorld, worldHolder);
  auto* filter = Make<WorldFilterComponent>(DemoIds::kFilterComponent, filterHolder);
  auto* meta = Make<WorldMetaData>(DemoIds::kMetaData, metaHolder);
  auto* container = Make<WorldDivisionContainer>(DemoIds::kDivisionContainer, containerHolder);
  // The plain division class is abstract: an area is the kind a reader can make.
  auto* division = Make<WorldArea>(DemoIds::kDivision, divisionHolder);
  bool ok = world && filter && meta && container && division;
  if (ok) {
    world->EngineData.MaxSoundDistance = 5;
    world->MinimumZ = -100.0f;
    // The world's post-load step gives each component its owner.
    ok = filter->FilteredClasses.PushBack(WorldMetaData::kClassId) && world->Components.PushBack(filterHolder) &&
         world->Components.PushBack(metaHolder);
    world->DivisionContainer = containerHolder;
    // One division, not looked up by colour.
    container->UseAreaColors = false;
    ok = ok && container->WorldDivisions.PushBack(divisionHolder);
  }
  for (uint32_t i = 0; ok && i < DemoIds::kEntityCount; ++i) {
    const uint32_t id = DemoIds::kFirstEntity + i;
    Entity* entity = entities[i] = Make<Entity>(id, entityHolders[i]);
    auto* component = static_cast<Component*>(ObjectFactory::Create<Component>(id + DemoIds::kComponentIdOffset, nullptr));
    // The entity owns the component once added; one it refused is the caller's to destroy.
    ok = entity && component && entity->AddComponent(component);
    if (!ok && component && !component->GetOwner()) Entity::DestroyComponent(component);
    if (ok) {
      entity->entityNumber = i;
      ok = division->DivisionEntities.PushBack(entityHolders[i]) != nullptr;
    }
  }
  LinkedEntryWriter writer;
  ok = ok && writer.Add(world) && writer.Add(filter) && writer.Add(meta) && writer.Add(container) && writer.Add(division);
  for (uint32_t i = 0; ok && i < DemoIds::kEntityCount; ++i) ok = writer.Add(entities[i]);
  BigEngineArray<uint8_t> entry;
  ok = ok && writer.Build(entry);
  if (ok) out->assign(entry.begin(), entry.end());
  entry.Free();
  if (world) world->Finalize();
  if (division) division->Finalize();
  for (SharedPtr& holder : entityHolders) holder.Reset();
  worldHolder.Reset();
  filterHolder.Reset();
  metaHolder.Reset();
  containerHolder.Reset();
  divisionHolder.Reset();
  HandleManager::Instance().Flush();
  return ok && !out->empty();
}

bool WriteArchive(const std::string& path, const Bytes& root, const Bytes& bootstrap, const Bytes& world) {
  ArchiveWriter writer;
  if (!writer.Open(path.c_str())) return false;
  if (!writer.AddEntry(DemoIds::kRootPackage, root.data(), static_cast<uint32_t>(root.size())) ||
      !writer.AddEntry(DemoIds::kBootstrap, bootstrap.data(), static_cast<uint32_t>(bootstrap.size())) ||
      !writer.AddEntry(DemoIds::kWorld, world.data(), static_cast<uint32_t>(world.size())))
    return false;
  // The description's root-object value names the package the content manager loads at start-up.
  TaggedValueWriter description;
  constexpr uint32_t kRootObjectSlot = 4;
  if (!description.WriteText(1, "Glissandor demo data") ||
      !description.WriteValue(DataSource::kMetadataKeys[kRootObjectSlot], DemoIds::kRootPackage) ||
      !writer.AddDescription(StringId("description"), description.GetData(), description.GetSize()))
    return false;
  return writer.Finish();
}

bool WriteConfiguration(const std::string& path) {
  IniFile ini(path);
  char commandLine[96];
  std::snprintf(commandLine, sizeof commandLine, "/world:0x%08X /quit:%u /nosound", DemoIds::kWorld,
                DemoIds::kRunSeconds);
  ini.AddHeaderComment(" Demo configuration written by demodata");
  return ini.SetValue("GAMEINFO", "Name", "Glissandor demo") && ini.SetValue("BIGFILE", "Default", DemoIds::kArchive) &&
         ini.SetValue("PC", "COMMANDLINE", commandLine) && ini.Save();
}

int Run(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs("usage: demodata <folder>\n", stderr);
    return 2;
  }
  std::error_code error;
  const fs::path folder = fs::absolute(argv[1], error);
  if (error || !fs::is_directory(folder, error)) {
    std::fprintf(stderr, "demodata: %s is not a folder\n", argv[1]);
    return 1;
  }
  const std::string archive = (folder / DemoIds::kArchive).string();
  const std::string ini = (folder / "vortagen.ini").string();

  ClassManager classes;
  ObjectManager objects;
  RunStartupInitialisers();
  classes.RegisterQueuedClasses();
  classes.Validate();

  Bytes root;
  if (!WriteRootPackage(&root)) {
    std::fprintf(stderr, "demodata: the root package cannot be serialized\n");
    return 1;
  }
  Bytes bootstrap;
  if (!BuildBootstrap(&bootstrap)) {
    std::fprintf(stderr, "demodata: the game bootstrap cannot be serialized\n");
    return 1;
  }
  Bytes world;
  if (!BuildWorld(&world)) {
    std::fprintf(stderr, "demodata: the world cannot be serialized\n");
    return 1;
  }
  if (!WriteArchive(archive, root, bootstrap, world)) {
    std::fprintf(stderr, "demodata: %s cannot be written\n", archive.c_str());
    return 1;
  }
  if (!WriteConfiguration(ini)) {
    std::fprintf(stderr, "demodata: %s cannot be written\n", ini.c_str());
    return 1;
  }
  std::printf("demodata: %s (root package 0x%08X, game bootstrap 0x%08X, world 0x%08X with %u entities), %s\n",
              archive.c_str(), DemoIds::kRootPackage, DemoIds::kBootstrap, DemoIds::kWorld, DemoIds::kEntityCount,
              ini.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
  Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
  // A tool leaves no files behind but the ones it was asked for: no memory-log file either.
  Tolm::g_Settings.memoryLogNameTemplate[0] = '\0';
  Tolm::StartUp();
  const int result = Run(argc, argv);
  Tolm::Shutdown();
  return result;
}
