#include "runtime/tolm/text/WildcardMatch.h"

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

bool WildcardMatch(const char* pattern, const char* name) {
  if (!pattern || !name) {
    SetLastError(BadParameter);
    return false;
  }
  // Only the latest '*' needs a backtrack point: moving an earlier star's end further can
  // only hand the later star a shorter rest, which it could already have matched.
  const char* star = nullptr;  // the latest '*' seen, or null
  const char* resume = name;   // where the text after that star is tried next
  const char* p = pattern;
  const char* n = name;
  while (*n) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;  // a trailing star takes the rest
      star = p;
      resume = n;
    } else if (*p && (*p == '?' || *p == *n)) {
      ++p;
      ++n;
    } else if (star) {
      // Let the star swallow one more character and try the rest again.
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return !*p;
}

}  // namespace Tolm
