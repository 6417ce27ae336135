#include "runtime/tolm/files/FolderListing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

bool ListFolder(const char* folder, FolderVisitor visitor, void* context) {
  if (!folder || !*folder || !visitor) {
    SetLastError(BadParameter);
    return false;
  }
  DIR* dir = ::opendir(folder);
  if (!dir) {
    const int error = errno;
    SetLastError(error == ENOENT || error == ENOTDIR ? PathNotFound
                 : error == EACCES || error == EPERM ? AccessDenied
                                                     : LowLevelError);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    struct stat info;
    // Not followed: a link to somewhere else is not a file of this folder.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    FolderEntry file;
    file.name = entry->d_name;
    file.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    file.size = static_cast<uint64_t>(info.st_size);
    if (!visitor(context, file)) break;
  }
  ::closedir(dir);
  return true;
}

}  // namespace Tolm
