#include "runtime/tolm/files/PathAlias.h"

#include <cstring>

#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

size_t BoundedCopy(char* destination, const char* source, size_t size) {
  return CopyBounded(destination, source, size, size);
}

const char* PathFileName(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

PathAlias::~PathAlias() {
  if (m_manager) m_manager->UnregisterAlias(this);
  m_text[0] = 0;
}

bool PathAlias::Set(const char* name, const char* path) {
  if (!name || !path) {
    SetLastError(BadParameter);
    return false;
  }
  // Out of the manager's list before the buffer changes: look-ups read the name from it.
  if (m_manager) m_manager->UnregisterAlias(this);

  BoundedCopy(m_text, name, kTextSize);
  m_name = m_text;
  const size_t nameLength = std::strlen(m_text);
  char* copy = m_text + nameLength + 1;
  const size_t room = kTextSize - (nameLength + 1);
  const size_t pathLength = std::strlen(path);
  if (room) BoundedCopy(copy, path, room);
  m_target = room ? copy : m_text + nameLength;
  if (pathLength >= room) {
    SetLastError(Overflow);
    return false;
  }

  FileSystem* fs = GetFileSystem();
  if (!fs) {
    SetLastError(NotInitialized);
    return false;
  }
  return fs->RegisterAlias(this);
}

}  // namespace Tolm
