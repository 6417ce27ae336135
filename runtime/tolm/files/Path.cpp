#include "runtime/tolm/files/Path.h"

#include <cstring>

#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/TextHelpers.h"

namespace Tolm {

size_t CopyBounded(char* dst, const char* src, size_t count, size_t size) {
  if (!dst || size == 0) return 0;
  if (!src) src = "";
  const size_t limit = count < size - 1 ? count : size - 1;
  size_t n = 0;
  while (n < limit && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return n;
}

int32_t PathDeviceNameLength(const char* text) {
  if (!text) return -1;
  const char* colon = std::strchr(text, ':');
  return colon ? static_cast<int32_t>(colon - text) : -1;
}

int32_t PathLastSeparator(const char* text) {
  if (!text) return -1;
  int32_t last = -1;
  for (int32_t i = 0; text[i]; ++i)
    if (IsPathSeparator(text[i])) last = i;
  return last;
}

bool NextPathComponent(const char** cursor, const char** start, uint32_t* length) {
  const char* p = *cursor;
  if (!p) return false;
  while (IsPathSeparator(*p)) ++p;
  if (!*p) {
    *cursor = p;
    return false;
  }
  const char* begin = p;
  while (*p && !IsPathSeparator(*p)) ++p;
  *start = begin;
  *length = static_cast<uint32_t>(p - begin);
  *cursor = p;
  return true;
}

namespace {

bool IsDot(const char* c, uint32_t n) { return n == 1 && c[0] == '.'; }
bool IsDotDot(const char* c, uint32_t n) { return n == 2 && c[0] == '.' && c[1] == '.'; }

// The text after the device name (the whole text without one).
const char* AfterDevice(const char* text) {
  const int32_t n = PathDeviceNameLength(text);
  return n < 0 ? text : text + n + 1;
}

// Drops the last component (and the '/' before it) of a text built by joining with '/'.
void DropLastComponent(String& s, uint32_t floor) {
  uint32_t n = s.GetLength();
  const char* c = s.GetChars();
  while (n > floor && c[n - 1] != '/') --n;
  if (n > floor) --n;  // the joining '/'
  s.Assign(c, n);
}

// The case rule of the device a path resolves to: its cached device while the resolution is
// current, else a fresh look-up. Names compare without case when no device is found.
bool CaseSensitiveFor(const Path& path) {
  FileSystem* fs = GetFileSystem();
  if (!fs) return false;
  Device* device = nullptr;
  if (path.IsResolved() && path.GetCounter() == fs->GetChangeCounter()) {
    device = path.GetDevice();
  } else {
    const uint32_t saved = GetLastError();
    uint32_t prefix = 0;
    device = fs->FindDeviceForText(path.GetText(), OpenMode::All, &prefix);
    SetLastError(saved);
  }
  return device && device->IsCaseSensitive();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Path

Path::Path() = default;

Path::Path(const char* text) { SetFromText(text); }

Path::Path(const String& text) { SetFromText(text); }

Path::Path(const Path& other) : PathBase(other), m_text(other.m_text), m_native(other.m_native) {}

Path& Path::operator=(const Path& other) {
  if (this != &other) {
    PathBase::operator=(other);
    m_text = other.m_text;
    m_native = other.m_native;
  }
  return *this;
}

Path::~Path() = default;

Path* Path::Clone() const { return New<Path>(nullptr, *this); }

void Path::Destroy() { Tolm::Delete(this); }

uint32_t Path::CopyText(char* buffer, uint32_t size) const {
  return static_cast<uint32_t>(CopyBounded(buffer, GetText(), m_text.GetLength(), size));
}

namespace {
// Texts are terminated when they are stored, so readers (copies on other threads among them)
// only read the shared buffer; CStr, which writes the terminator, is the fallback.
const char* Terminated(String& s) {
  const uint32_t n = s.GetLength();
  if (n == 0) return "";
  if (s.GetCapacity() > n && s.GetChars()[n] == 0) return s.GetChars();
  return s.CStr();
}
}  // namespace

const char* Path::GetNativeText() const { return Terminated(m_native); }

const char* Path::GetText() const { return Terminated(m_text); }

void Path::SetText(const char* text) { SetFromText(text); }

void Path::SetNativeText(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n && IsPathSeparator(text[n - 1])) --n;
  m_native.Assign(text, static_cast<uint32_t>(n));
  if (n) m_native.CStr();
}

void Path::Store(const char* text, uint32_t length) {
  MarkUnresolved();
  m_relative = 0;
  if (length) {
    const bool hasColon = std::memchr(text, ':', length) != nullptr;
    m_relative = (text[0] == '.' || (!hasColon && !IsPathSeparator(text[0]))) ? 1 : 0;
    if (IsPathSeparator(text[length - 1])) --length;
  }
  m_text.Assign(text, length);
  // Terminated once here, so readers of a shared text never have to grow it.
  if (length) m_text.CStr();
}

void Path::SetFromText(const char* text) {
  if (!text) text = "";
  const size_t n = std::strlen(text);
  if (n >= 0x7FFFFFFFu) {
    SetLastError(Overflow);
    return;
  }
  Store(text, static_cast<uint32_t>(n));
}

void Path::SetFromText(const String& text) {
  const uint32_t n = text.GetLength();
  const char* c = text.GetChars();
  if (n == 0 || IsPathSeparator(c[n - 1])) {
    Store(c, n);
    return;
  }
  // Nothing to cut: share the caller's buffer.
  MarkUnresolved();
  m_relative = (c[0] == '.' || (!std::memchr(c, ':', n) && !IsPathSeparator(c[0]))) ? 1 : 0;
  m_text = text;
  m_text.CStr();
}

String Path::GetDeviceName() const {
  const int32_t n = PathDeviceNameLength(GetText());
  return n <= 0 ? String() : m_text.Substring(0u, static_cast<uint32_t>(n));
}

String Path::GetWithoutDevice() const {
  const int32_t n = PathDeviceNameLength(GetText());
  if (n < 0) return m_text;
  return m_text.Substring(static_cast<uint32_t>(n) + 1, m_text.GetLength());
}

String Path::GetDirectory() const {
  const int32_t s = PathLastSeparator(GetText());
  if (s < 0) return m_text;
  return m_text.Substring(0u, static_cast<uint32_t>(s));
}

String Path::GetFileName() const {
  const char* text = GetText();
  int32_t s = PathLastSeparator(text);
  if (s < 0) {
    const char* colon = std::strrchr(text, ':');
    if (!colon) return String();
    s = static_cast<int32_t>(colon - text);
  }
  return m_text.Substring(static_cast<uint32_t>(s) + 1, m_text.GetLength());
}

String Path::GetExtension() const {
  String name = GetFileName();
  const uint32_t n = name.GetLength();
  const char* c = name.GetChars();
  for (uint32_t i = n; i > 0; --i)
    if (c[i - 1] == '.') return name.Substring(i, n);
  return String();
}

Path Path::MakeRelative(const Path& base, const Path& target) {
  const char* b = base.GetText();
  const char* t = target.GetText();
  const int32_t bn = PathDeviceNameLength(b);
  const int32_t tn = PathDeviceNameLength(t);
  const uint32_t bLen = bn < 0 ? 0 : static_cast<uint32_t>(bn);
  const uint32_t tLen = tn < 0 ? 0 : static_cast<uint32_t>(tn);
  if (bLen != tLen || StringCompareNoCaseN(b, t, bLen) != 0) return Path();

  const bool caseSensitive = CaseSensitiveFor(base);

  // Skip the leading components both share.
  const char* bc = AfterDevice(b);
  const char* tc = AfterDevice(t);
  const char *bs = nullptr, *ts = nullptr;
  uint32_t bl = 0, tl = 0;
  bool bHas = NextPathComponent(&bc, &bs, &bl);
  bool tHas = NextPathComponent(&tc, &ts, &tl);
  while (bHas && tHas && bl == tl &&
         (caseSensitive ? StringCompareN(bs, ts, bl) : StringCompareNoCaseN(bs, ts, bl)) == 0) {
    bHas = NextPathComponent(&bc, &bs, &bl);
    tHas = NextPathComponent(&tc, &ts, &tl);
  }

  String text;
  bool first = true;
  while (bHas) {
    text.Append(first ? ".." : "/..", first ? 2 : 3);
    first = false;
    bHas = NextPathComponent(&bc, &bs, &bl);
  }
  while (tHas) {
    if (!first) text.Append("/", 1);
    text.Append(ts, tl);
    first = false;
    tHas = NextPathComponent(&tc, &ts, &tl);
  }
  if (first) text.Append(".", 1);

  Path result;
  result.Store(text.GetChars(), text.GetLength());
  result.m_relative = 1;
  return result;
}

Path Path::Resolve(const Path& relative, const Path& base) {
  const char* b = base.GetText();
  const int32_t bn = PathDeviceNameLength(b);

  // A base without a device keeps its leading separator, so an absolute base stays absolute.
  String text;
  if (bn >= 0)
    text.Append(b, static_cast<uint32_t>(bn) + 1);
  else if (IsPathSeparator(b[0]))
    text.Append("/", 1);
  const uint32_t floor = text.GetLength();

  const char* s = nullptr;
  uint32_t n = 0;
  const char* cursor = AfterDevice(b);
  while (NextPathComponent(&cursor, &s, &n)) {
    if (text.GetLength() > floor) text.Append("/", 1);
    text.Append(s, n);
  }
  cursor = AfterDevice(relative.GetText());
  while (NextPathComponent(&cursor, &s, &n)) {
    if (IsDot(s, n)) continue;
    if (IsDotDot(s, n)) {
      if (text.GetLength() > floor) DropLastComponent(text, floor);
      continue;
    }
    if (text.GetLength() > floor) text.Append("/", 1);
    text.Append(s, n);
  }

  Path result;
  result.Store(text.GetChars(), text.GetLength());
  return result;
}

bool ConfinePath(const char* root, const char* text, char* out, size_t size) {
  if (!root || !text || !out || size == 0) {
    SetLastError(BadParameter);
    return false;
  }
  if (IsPathSeparator(text[0]) || std::strchr(text, ':')) {
    SetLastError(AccessDenied);
    return false;
  }
  const size_t rootLength = std::strlen(root);
  size_t used = 0;
  auto put = [&](const char* s, size_t n) {
    if (used + n >= size) return false;
    std::memcpy(out + used, s, n);
    used += n;
    return true;
  };
  bool ok = put(root, rootLength);
  const bool needJoin = rootLength && root[rootLength - 1] != ':' && !IsPathSeparator(root[rootLength - 1]);
  const size_t floor = used;

  const char* cursor = text;
  const char* s = nullptr;
  uint32_t n = 0;
  while (ok && NextPathComponent(&cursor, &s, &n)) {
    if (IsDot(s, n)) continue;
    if (IsDotDot(s, n)) {
      if (used == floor) {
        SetLastError(AccessDenied);
        out[0] = 0;
        return false;
      }
      while (used > floor && out[used - 1] != '/') --used;
      if (used > floor) --used;  // the joining '/'
      continue;
    }
    if (used > floor || needJoin) ok = put("/", 1);
    if (ok) ok = put(s, n);
  }
  if (!ok) {
    SetLastError(Overflow);
    out[0] = 0;
    return false;
  }
  out[used] = 0;
  return true;
}

bool Path::SetConfined(const char* root, const char* text) {
  // Built in a string as long as both texts together (plus a joining '/').
  if (!root || !text) {
    SetLastError(BadParameter);
    return false;
  }
  const size_t size = std::strlen(root) + std::strlen(text) + 2;
  if (size >= 0x7FFFFFFFu) {
    SetLastError(Overflow);
    return false;
  }
  String buffer;
  char* out = buffer.Reserve(static_cast<uint32_t>(size)) ? buffer.GetBuffer(0) : nullptr;
  if (!out) return false;
  if (!ConfinePath(root, text, out, size)) return false;
  SetFromText(out);
  return true;
}

}  // namespace Tolm
