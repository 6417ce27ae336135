#pragma once
// Named path prefixes ("save:", "common_save:", "game:", "disk:") registered with the published
// device manager, and small file-name helpers.
#include <cstddef>

#include "runtime/tolm/files/DeviceManager.h"

namespace Tolm {

// Copies at most size - 1 characters of a NUL-terminated text and always terminates the
// destination (nothing is written when size is 0). Returns the characters copied.
size_t BoundedCopy(char* destination, const char* source, size_t size);

// The character after the last '\\' or '/'; the path itself when it has neither. A path that
// ends in a separator yields the empty text at its end.
const char* PathFileName(const char* path);

// An alias whose buffer holds the name, its NUL, then a copy of the path and its NUL. The
// alias expands to that copy, so it never depends on the caller's text staying alive.
class PathAlias : public Alias {
 public:
  PathAlias() = default;
  // Unregisters a registered alias.
  virtual ~PathAlias();

  // Stores the name (cut to 255 characters) and the path, unregisters the alias when it is
  // registered and registers it with the published manager (which refuses a second alias of
  // the same name). A path that does not fit whole behind the name is refused (Overflow) and
  // the alias stays unregistered: expanding to a cut folder would reach the wrong files.
  bool Set(const char* name, const char* path);

  bool IsRegistered() const { return m_manager != nullptr; }
};

}  // namespace Tolm
