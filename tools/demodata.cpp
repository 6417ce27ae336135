// demodata: builds the demo data folder the program runs on until a real data set exists.
//
//   demodata <folder>
//
// Writes into the folder (which must exist):
//   DataPC.forge   the root content package (written by the object serializer) and one world with
//                  two components (in the stored form the world's loader reads), the archive's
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
#include "engine/data/ContentPackage.h"
#include "engine/data/config/IniFile.h"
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
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"
#include "tools/DemoIds.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The root content package through the object serializer: header, object, prerequisites.
bool WriteRootPackage(Bytes* out) {
  auto* package = static_cast<ContentPackage*>(ObjectFactory::Create<ContentPackage>(DemoIds::kRootPackage, nullptr));
  if (!package) return false;
  SharedPtr owner;
  owner.FromObject(package);
  const char label[] = "Demo";
  if (!package->label.Resize(sizeof label - 1)) return false;
  std::memcpy(package->label.text, label, sizeof label - 1);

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
  owner.Reset();
  HandleManager::Instance().Flush();
  return !out->empty();
}

// The stored form of an entry of cross-referencing objects: a list of (id, size) and one record
// per object (record header, then the object's class id, its id and its fields as its reader
// takes them). The world has no writer of its own yet; this is the one place that writes it.
class StoredEntry {
 public:
  class Record {
   public:
    Record(uint32_t classId, uint32_t id) : m_id(id) { U32(classId).U32(id); }
    Record& U8(uint8_t v) { return Raw(&v, 1); }
    Record& U32(uint32_t v) { return Raw(&v, 4); }
    Record& F32(float v) { return Raw(&v, 4); }
    uint32_t Id() const { return m_id; }
    const Bytes& Data() const { return m_data; }

   private:
    Record& Raw(const void* p, size_t n) {
      m_data.insert(m_data.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
      return *this;
    }
    uint32_t m_id;
    Bytes m_data;
  };

  void Add(Record record) { m_records.push_back(std::move(record)); }

  Bytes Build() const {
    Bytes out;
    auto put = [&out](const void* p, size_t n) {
      out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const auto count = static_cast<uint16_t>(m_records.size());
    put(&count, 2);
    std::vector<Bytes> framed;
    for (const Record& r : m_records) {
      // Record header: a first word, the data size, no bytes to skip, no description.
      Bytes f;
      const uint32_t header[3] = {0, static_cast<uint32_t>(r.Data().size()), 0};
      f.insert(f.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 12);
      f.push_back(0);
      f.insert(f.end(), r.Data().begin(), r.Data().end());
      const uint32_t entry[2] = {r.Id(), static_cast<uint32_t>(f.size())};
      put(entry, 8);
      framed.push_back(std::move(f));
    }
    for (const Bytes& f : framed) put(f.data(), f.size());
    return out;
  }

 private:
  std::vector<Record> m_records;
};

// One world with a component filter and its metadata: no divisions, portals or fake entities yet.
Bytes BuildWorld() {
  StoredEntry entry;
  StoredEntry::Record world(World::kClassId, DemoIds::kWorld);
  world.U32(0).U32(0).U32(0).U32(0);  // division container, propagation map, fake entities, default portal
  world.U32(0);                       // portals
  world.U32(0).U32(0);                // dynamic loader; graphic data (the world's own)
  world.U8(5).F32(-500.0f);           // engine data: maximum sound distance, death height
  world.U32(0);                       // region layout manager
  world.U32(2).U32(DemoIds::kFilterComponent).U32(DemoIds::kMetaData);  // components
  world.F32(-100.0f);                 // minimum height
  entry.Add(std::move(world));
  StoredEntry::Record filter(WorldFilterComponent::kClassId, DemoIds::kFilterComponent);
  filter.U32(0).U32(1).U32(WorldMetaData::kClassId);  // owner (the world's post-load step), excluded classes
  entry.Add(std::move(filter));
  StoredEntry::Record meta(WorldMetaData::kClassId, DemoIds::kMetaData);
  meta.U32(0);
  entry.Add(std::move(meta));
  return entry.Build();
}

bool WriteArchive(const std::string& path, const Bytes& root, const Bytes& world) {
  ArchiveWriter writer;
  if (!writer.Open(path.c_str())) return false;
  if (!writer.AddEntry(DemoIds::kRootPackage, root.data(), static_cast<uint32_t>(root.size())) ||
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
  if (!WriteArchive(archive, root, BuildWorld())) {
    std::fprintf(stderr, "demodata: %s cannot be written\n", archive.c_str());
    return 1;
  }
  if (!WriteConfiguration(ini)) {
    std::fprintf(stderr, "demodata: %s cannot be written\n", ini.c_str());
    return 1;
  }
  std::printf("demodata: %s (root package 0x%08X, world 0x%08X), %s\n", archive.c_str(), DemoIds::kRootPackage,
              DemoIds::kWorld, ini.c_str());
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
