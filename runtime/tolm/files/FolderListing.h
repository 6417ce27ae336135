#pragma once
// The entries of one folder, for callers that show what is stored there (save slots, replays).
// Only regular files are reported, never what a symbolic link points at: a listing cannot be led
// outside its folder.
#include <cstdint>

namespace Tolm {

struct FolderEntry {
  const char* name = nullptr;     // the entry's name, without the folder; valid during the call
  int64_t modifiedSeconds = 0;    // last modification, seconds since 1970-01-01 UTC
  uint64_t size = 0;              // bytes
};

// Called once per regular file, in no particular order; returning false ends the listing.
using FolderVisitor = bool (*)(void* context, const FolderEntry& entry);

// Lists the regular files of the folder. False (last error BadParameter, PathNotFound,
// AccessDenied or LowLevelError) when the folder cannot be opened; true once every entry was
// visited or the visitor stopped.
bool ListFolder(const char* folder, FolderVisitor visitor, void* context);

}  // namespace Tolm
