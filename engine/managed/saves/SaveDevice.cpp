#include "engine/managed/saves/SaveDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/os/UserFolders.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FolderListing.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/Time.h"

namespace {

std::atomic<SaveDevice*> g_device{nullptr};

constexpr const char* kRoots[] = {"save", "common_save"};

}  // namespace

SaveDevice::SaveDevice(const std::string& baseFolder) {
  std::string folder = baseFolder;
  if (folder.empty()) {
    folder = Platform::EnsureUserDataFolder();
  } else if (!Tolm::CreateFolders(folder.c_str(), kFolderMode)) {
    folder.clear();
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  m_folder = folder;
  if (!m_folder.empty() && Tolm::GetFileSystem()) {
    const std::string target = m_folder + "/";
    m_saveAlias.Set("save:", target.c_str());
    m_commonAlias.Set("common_save:", target.c_str());
  }
  SaveDevice* expected = nullptr;
  g_device.compare_exchange_strong(expected, this);
  if (IsReady()) SweepDirectory("save", "saves");
}

SaveDevice::~SaveDevice() {
  SaveDevice* expected = this;
  g_device.compare_exchange_strong(expected, nullptr);
}

SaveDevice* SaveDevice::Get() { return g_device.load(); }

bool SaveDevice::IsSafeName(const char* name) {
  if (!name || !*name) return false;
  const size_t length = std::strlen(name);
  if (length > 255) return false;
  if (std::strcmp(name, ".") == 0 || std::strstr(name, "..")) return false;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < 0x20) return false;
  return true;
}

bool SaveDevice::IsKnownRoot(const char* root) {
  if (!root) return false;
  for (const char* known : kRoots)
    if (std::strcmp(root, known) == 0) return true;
  return false;
}

bool SaveDevice::ResolveFile(const char* root, const char* directory, const char* file, std::string* path) const {
  if (!IsReady() || !IsKnownRoot(root) || !IsSafeName(directory) || (file && !IsSafeName(file))) return false;
  std::string result = m_folder + "/" + directory;
  if (file) result += std::string("/") + file;
  if (path) *path = result;
  return true;
}

uint32_t SaveDevice::SweepDirectory(const char* root, const char* directory) const {
  std::string folder;
  if (!ResolveFile(root, directory, nullptr, &folder)) return 0;
  return Tolm::SweepTemporaryFiles(folder.c_str());
}

namespace SaveGameWriter {

namespace {

SaveLoadError FromLastError(SaveLoadError otherwise) {
  switch (Tolm::GetLastError()) {
    case Tolm::DeviceFull:
      return SaveLoadError_InsufficientSpace;
    case Tolm::AccessDenied:
      return SaveLoadError_AccessDenied;
    case Tolm::PathNotFound:
      return SaveLoadError_NoSaveExists;
    default:
      return otherwise;
  }
}

// A null file name stands for the directory itself.
bool Resolve(const char* root, const char* directory, const char* file, std::string* path) {
  const SaveDevice* device = SaveDevice::Get();
  return device && device->ResolveFile(root, directory, file, path);
}

}  // namespace

SaveLoadError WriteFile(const char* root, const char* directory, const char* file, const void* data, size_t size) {
  std::string folder, path;
  if (!file || !Resolve(root, directory, nullptr, &folder) || !Resolve(root, directory, file, &path))
    return SaveLoadError_AccessDenied;
  if ((!data && size) || size > SaveDevice::kMaxSaveFileSize) return SaveLoadError_WriteError;
  if (!Tolm::CreateFolders(folder.c_str(), SaveDevice::kFolderMode)) return FromLastError(SaveLoadError_WriteError);
  if (!Tolm::ReplaceFileAtomically(path.c_str(), data, size, SaveDevice::kFileMode)) {
    const SaveLoadError error = FromLastError(SaveLoadError_WriteError);
    // A missing folder here is a write failure, not a missing save.
    return error == SaveLoadError_NoSaveExists ? SaveLoadError_WriteError : error;
  }
  return SaveLoadError_None;
}

SaveLoadError ReadFile(const char* root, const char* directory, const char* file, void** data, size_t* size) {
  if (!data || !size) return SaveLoadError_ReadError;
  *data = nullptr;
  *size = 0;
  std::string path;
  if (!file || !Resolve(root, directory, file, &path)) return SaveLoadError_AccessDenied;
  char* bytes = nullptr;
  if (!Tolm::ReadWholeFile(path.c_str(), &bytes, size, SaveDevice::kMaxSaveFileSize)) {
    if (Tolm::GetLastError() == Tolm::Overflow) return SaveLoadError_SaveCorrupted;
    return FromLastError(SaveLoadError_ReadError);
  }
  *data = bytes;
  return SaveLoadError_None;
}

bool FileExists(const char* root, const char* directory, const char* file) {
  std::string path;
  return file && Resolve(root, directory, file, &path) && Tolm::RegularFileExists(path.c_str());
}

SaveLoadError DeleteFile(const char* root, const char* directory, const char* file) {
  std::string path;
  if (!file || !Resolve(root, directory, file, &path)) return SaveLoadError_AccessDenied;
  if (!Tolm::RemoveFile(path.c_str())) {
    const SaveLoadError error = FromLastError(SaveLoadError_DeleteFailed);
    return error == SaveLoadError_NoSaveExists ? SaveLoadError_DoesNotExist : error;
  }
  return SaveLoadError_None;
}

namespace {

EntryTextSources g_textSources;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithExtension(const char* name, const char* extension) {
  const size_t length = std::strlen(name), ext = std::strlen(extension);
  if (length < ext + 2 || name[length - ext - 1] != '.') return false;
  for (size_t i = 0; i < ext; ++i)
    if (Lower(name[length - ext + i]) != Lower(extension[i])) return false;
  return true;
}

struct Listing {
  const char* extension;
  std::vector<EntryInfo>* files;
};

bool AddIfMatching(void* context, const Tolm::FolderEntry& entry) {
  auto* listing = static_cast<Listing*>(context);
  if (listing->files->size() >= kMaxListedFiles) return false;
  // Leftovers of interrupted saves are not saves.
  if (!SaveDevice::IsSafeName(entry.name) || !EndsWithExtension(entry.name, listing->extension)) return true;
  listing->files->push_back({entry.name, entry.modifiedSeconds});
  return true;
}

std::u16string Widen(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return wide;
}

}  // namespace

std::vector<EntryInfo> ListFiles(const char* root, const char* directory, const char* extension) {
  std::vector<EntryInfo> files;
  std::string folder;
  if (!extension || !SaveDevice::IsSafeName(extension) || std::strchr(extension, '.') ||
      !Resolve(root, directory, nullptr, &folder))
    return files;
  Listing listing{extension, &files};
  if (!Tolm::ListFolder(folder.c_str(), &AddIfMatching, &listing)) return files;
  std::sort(files.begin(), files.end(), [](const EntryInfo& a, const EntryInfo& b) { return a.fileName < b.fileName; });
  return files;
}

void SetEntryTextSources(const EntryTextSources& sources) { g_textSources = sources; }

uint32_t WorldIdOfFileName(const char* fileName) {
  if (!fileName) return 0;
  const char* base = fileName;
  for (const char* c = fileName; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  uint32_t id = 0;
  for (int i = 0; i < 8 && base[i]; ++i) {
    const char c = Lower(base[i]);
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else break;
    id = (id << 4) | digit;
  }
  return id;
}

std::u16string MakeEntryText(const char* fileName, int64_t modifiedSeconds) {
  std::u16string world;
  if (const uint32_t id = WorldIdOfFileName(fileName); id != 0 && g_textSources.worldName)
    world = g_textSources.worldName(id);
  // The C library's "%x %X" in its default locale.
  char moment[64] = "";
  Tolm::LocalTime local;
  if (Tolm::Time::SecondsToLocalTime(modifiedSeconds, &local))
    std::snprintf(moment, sizeof(moment), "%02d/%02d/%02d %02d:%02d:%02d", local.month, local.day,
                  ((local.year % 100) + 100) % 100, local.hour, local.minute, local.second);
  std::u16string text = g_textSources.label ? g_textSources.label() : std::u16string();
  text += u' ';
  text += world;
  text += u' ';
  text += Widen(moment);
  return text;
}

}  // namespace SaveGameWriter
