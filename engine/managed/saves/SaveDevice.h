#pragma once
// The save storage device: where save files live and the file operations on them.
//
// Saves are plain files in "$XDG_DATA_HOME/glissandor" (folders 0700, files 0600), reached through
// the runtime's path alias "save:" ("common_save:" names the same folder: this platform has no
// shared profile). A request names a file by root, directory and file name; all three come from
// outside and are confined: the root must be one of the two aliases' names ("save",
// "common_save"), the directory and file name single components without '/', '\\', "..", ':' or
// NUL. Writes replace the file atomically; a crash leaves the old file or the new one, and the
// temporary files such a crash leaves are swept when the device starts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/managed/saves/SaveLoadError.h"
#include "runtime/tolm/files/PathAlias.h"

class SaveDevice {
 public:
  // Larger files are refused when read, before anything is allocated for them.
  static constexpr size_t kMaxSaveFileSize = 64u << 20;
  static constexpr uint32_t kFolderMode = 0700, kFileMode = 0600;

  // baseFolder empty: the user's data folder of the platform layer. Publishes the device and
  // mounts the aliases when the runtime's file system is published.
  explicit SaveDevice(const std::string& baseFolder = "");
  virtual ~SaveDevice();
  SaveDevice(const SaveDevice&) = delete;
  SaveDevice& operator=(const SaveDevice&) = delete;

  // The published device; null while there is none.
  static SaveDevice* Get();

  bool IsReady() const { return !m_folder.empty(); }
  const std::string& GetFolder() const { return m_folder; }

  // The native path of a file, false when a part is refused or the root is not one of ours.
  bool ResolveFile(const char* root, const char* directory, const char* file, std::string* path) const;
  // Removes leftover temporary files of interrupted saves in the directory; the number removed.
  uint32_t SweepDirectory(const char* root, const char* directory) const;

  // A single path component that can name nothing outside its folder.
  static bool IsSafeName(const char* name);
  static bool IsKnownRoot(const char* root);

 private:
  std::string m_folder;  // without a trailing '/'
  Tolm::PathAlias m_saveAlias;
  Tolm::PathAlias m_commonAlias;
};

// The file operations of a save, on the published device. Errors: SaveLoadError_AccessDenied for
// a refused name or a device without folder, SaveLoadError_NoSaveExists for a missing file,
// SaveLoadError_InsufficientSpace for a full disk or quota (the old file untouched),
// SaveLoadError_SaveCorrupted for a file over the size limit, otherwise the write or read error.
namespace SaveGameWriter {
SaveLoadError WriteFile(const char* root, const char* directory, const char* file, const void* data, size_t size);
// The file into a new block of the memory interface (freed with Tolm::MemFree).
SaveLoadError ReadFile(const char* root, const char* directory, const char* file, void** data, size_t* size);
bool FileExists(const char* root, const char* directory, const char* file);
SaveLoadError DeleteFile(const char* root, const char* directory, const char* file);

// One stored file as a list shows it.
struct EntryInfo {
  std::string fileName;        // as found, without the folder
  int64_t modifiedSeconds = 0;  // seconds since 1970-01-01 UTC
};
// The most files one listing reports: a folder filled from outside cannot make it grow without end.
constexpr uint32_t kMaxListedFiles = 4096;
// The regular files of the folder whose names end in "." and the extension (compared without
// regard to case), sorted by name. A refused name, a missing folder or a bad extension give an
// empty list.
std::vector<EntryInfo> ListFiles(const char* root, const char* directory, const char* extension);

// Where the entry text of a listed file takes its words from. Both are seams: worldName stands for
// the engine's WorldList (the display name of the world with that object id, empty when there is
// none), label for the game's string tables (the word every entry starts with). Unset: empty.
struct EntryTextSources {
  std::u16string (*worldName)(uint32_t worldObjectId) = nullptr;
  std::u16string (*label)() = nullptr;
};
void SetEntryTextSources(const EntryTextSources& sources);
// Label, the name of the world whose id the file name's first eight hexadecimal digits give, and
// the local date and time "MM/DD/YY HH:MM:SS", separated by spaces.
std::u16string MakeEntryText(const char* fileName, int64_t modifiedSeconds);
// The world id a file name starts with: up to eight hexadecimal digits of the name after its
// last '/' or '\\' (0 when none).
uint32_t WorldIdOfFileName(const char* fileName);
}  // namespace SaveGameWriter
