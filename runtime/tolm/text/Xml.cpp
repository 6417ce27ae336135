#include "runtime/tolm/text/Xml.h"

#include <cstring>
#include <utility>

#include "runtime/tolm/text/Format.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/WideStringMap.h"

namespace Tolm {

struct XmlDocument::ParseFail {
  uint32_t code = Ok;
  int32_t position = -1;
  const char* message = "";
};

namespace {

constexpr int32_t kInitialCapacity = 50;
constexpr char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
constexpr int32_t kDeclarationLength = static_cast<int32_t>(sizeof(kDeclaration) / sizeof(char16_t)) - 1;

inline bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The stop set of the tag tokenizer.
inline bool IsStop(char16_t c) {
  switch (c) {
    case u'<': case u'>': case u'=': case u'\\': case u'/': case u'?': case u'!':
      return true;
    default:
      return false;
  }
}

// ASCII name classes: 1 may start a name, 2 may follow.
struct NameTable {
  uint8_t cls[128];
  constexpr NameTable() : cls() {
    for (int c = 'a'; c <= 'z'; ++c) cls[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) cls[c] = 1;
    cls[int('_')] = 1;
    cls[int(':')] = 1;
    for (int c = '0'; c <= '9'; ++c) cls[c] = 2;
    cls[int('-')] = 2;
    cls[int('.')] = 2;
  }
};
constexpr NameTable kNames;

bool IsWideNameStart(char16_t c) {
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  if (c <= 0x2FF) return true;
  if (c >= 0x370 && c <= 0x37D) return true;
  if (c >= 0x37F && c <= 0x1FFF) return true;
  if (c == 0x200C || c == 0x200D) return true;
  if (c >= 0x2070 && c <= 0x218F) return true;
  if (c >= 0x2C00 && c <= 0x2FEF) return true;
  if (c >= 0x3001 && c <= 0xDFFF) return true;  // surrogate halves stand for the planes beyond
  if (c >= 0xF900 && c <= 0xFDCF) return true;
  return c >= 0xFDF0 && c <= 0xFFFD;
}

inline bool IsNameStart(char16_t c) { return c < 128 ? kNames.cls[c] == 1 : IsWideNameStart(c); }

inline bool IsNameChar(char16_t c) {
  if (c < 128) return kNames.cls[c] != 0;
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040 || IsWideNameStart(c);
}

// Characters of a NUL-terminated text, -1 when it does not fit the positions.
int64_t TextLength(const char16_t* text) {
  if (!text) return 0;
  int64_t n = 0;
  while (text[n]) {
    if (++n > int64_t(kXmlMaxLength)) return -1;
  }
  return n;
}

// Length of the XML name at the start of the text (0 when it is none) or of the whole text.
bool IsXmlName(const char16_t* name) {
  if (!name || !IsNameStart(name[0])) return false;
  for (const char16_t* p = name + 1; *p; ++p)
    if (!IsNameChar(*p)) return false;
  return true;
}

bool StartsWith(const char16_t* t, int32_t at, int32_t limit, const char16_t* pattern, int32_t n) {
  return limit - at >= n && std::memcmp(t + at, pattern, size_t(n) * sizeof(char16_t)) == 0;
}

// First position of the pattern in [from, limit), -1 when absent.
int32_t FindText(const char16_t* t, int32_t from, int32_t limit, const char16_t* pattern, int32_t n) {
  for (int32_t p = from; p + n <= limit; ++p)
    if (t[p] == pattern[0] && std::memcmp(t + p, pattern, size_t(n) * sizeof(char16_t)) == 0) return p;
  return -1;
}

// The '>' closing a declaration that started before `from`: quoted texts and a bracketed internal
// subset are stepped over. -1 when there is none.
int32_t DeclarationEnd(const char16_t* t, int32_t from, int32_t limit) {
  int32_t brackets = 0;
  for (int32_t p = from; p < limit; ++p) {
    const char16_t c = t[p];
    if (c == u'"' || c == u'\'') {
      while (++p < limit && t[p] != c) {
      }
      if (p >= limit) return -1;
    } else if (c == u'[') {
      ++brackets;
    } else if (c == u']') {
      if (brackets) --brackets;
    } else if (c == u'>' && brackets == 0) {
      return p;
    }
  }
  return -1;
}

// One token of a tag: blanks are skipped; a double-quoted token runs to the next double quote (the
// range excludes the quotes); a stop character is a token of its own; any other token runs to the
// next stop character or blank. Returns whether a token was found before the limit.
struct Token {
  int32_t start = 0;
  int32_t end = 0;
  int32_t next = 0;
  bool quoted = false;
};

bool NextToken(const char16_t* t, int32_t limit, Token* token) {
  int32_t p = token->next;
  while (p < limit && IsSpace(t[p])) ++p;
  if (p >= limit) {
    token->start = token->end = token->next = limit;
    token->quoted = false;
    return false;
  }
  if (t[p] == u'"') {
    int32_t q = p + 1;
    while (q < limit && t[q] != u'"') ++q;
    token->start = p + 1;
    token->end = q;
    token->next = q < limit ? q + 1 : limit;
    token->quoted = true;
    return true;
  }
  int32_t q = p + 1;
  if (!IsStop(t[p]))
    while (q < limit && !IsStop(t[q]) && !IsSpace(t[q])) ++q;
  token->start = p;
  token->end = q;
  token->next = q;
  token->quoted = false;
  return true;
}

// One item of a start tag after its name, from p: blanks are skipped; then the tag's end ('>' or
// "/>"), or an attribute: a name (up to a blank or a stop character), optionally '=' and a value,
// double- or single-quoted or bare (up to a blank, '>' or "/>"). Any other stop character is a
// stray item and is stepped over, as the tokenizer would.
enum class TagItem { Attribute, End, SelfClosingEnd, Stray, Unclosed };
struct TagAttribute {
  int32_t nameStart = 0, nameEnd = 0;
  int32_t valueStart = -1, valueEnd = -1;  // -1: no value
  bool quoted = false;
};

TagItem NextTagItem(const char16_t* t, int32_t limit, int32_t* at, TagAttribute* item) {
  int32_t p = *at;
  while (p < limit && IsSpace(t[p])) ++p;
  if (p >= limit) return TagItem::Unclosed;
  const char16_t c = t[p];
  if (c == u'>') {
    *at = p;
    return TagItem::End;
  }
  if (c == u'/' && p + 1 < limit && t[p + 1] == u'>') {
    *at = p + 1;
    return TagItem::SelfClosingEnd;
  }
  if (c == u'"' || c == u'\'') {
    int32_t q = p + 1;
    while (q < limit && t[q] != c) ++q;
    if (q >= limit) return TagItem::Unclosed;
    *at = q + 1;
    return TagItem::Stray;
  }
  if (IsStop(c)) {
    *at = p + 1;
    return TagItem::Stray;
  }
  item->nameStart = p;
  while (p < limit && !IsStop(t[p]) && !IsSpace(t[p])) ++p;
  item->nameEnd = p;
  item->valueStart = item->valueEnd = -1;
  item->quoted = false;
  int32_t q = p;
  while (q < limit && IsSpace(t[q])) ++q;
  if (q < limit && t[q] == u'=') {
    for (++q; q < limit && IsSpace(t[q]); ++q) {
    }
    if (q >= limit) return TagItem::Unclosed;
    const char16_t quote = t[q];
    if (quote == u'"' || quote == u'\'') {
      int32_t e = q + 1;
      while (e < limit && t[e] != quote) ++e;
      if (e >= limit) return TagItem::Unclosed;
      item->valueStart = q + 1;
      item->valueEnd = e;
      item->quoted = true;
      p = e + 1;
    } else {
      int32_t e = q;
      while (e < limit && !IsSpace(t[e]) && t[e] != u'>' && !(t[e] == u'/' && e + 1 < limit && t[e + 1] == u'>')) ++e;
      item->valueStart = q;
      item->valueEnd = e;
      p = e;
    }
  }
  *at = p;
  return TagItem::Attribute;
}

// The escaped form: '<', '&' and '>' always, the apostrophe and the double quote in attribute values.
bool Escape(WideString& out, const char16_t* text, bool attribute) {
  out.Release();
  if (!text) return true;
  int64_t length = 0;
  for (const char16_t* p = text; *p; ++p) {
    switch (*p) {
      case u'<': case u'>': length += 4; break;
      case u'&': length += 5; break;
      case u'\'': case u'"': length += attribute ? 6 : 1; break;
      default: length += 1; break;
    }
    if (length > int64_t(kXmlMaxLength)) {
      SetLastError(Overflow);
      return false;
    }
  }
  if (length == 0) return true;
  if (!out.Resize(static_cast<uint32_t>(length), 0)) return false;
  char16_t* w = out.GetBuffer(0);
  if (!w) return false;
  for (const char16_t* p = text; *p; ++p) {
    const char16_t* with = nullptr;
    switch (*p) {
      case u'<': with = u"&lt;"; break;
      case u'&': with = u"&amp;"; break;
      case u'>': with = u"&gt;"; break;
      case u'\'': with = attribute ? u"&apos;" : nullptr; break;
      case u'"': with = attribute ? u"&quot;" : nullptr; break;
      default: break;
    }
    if (!with) {
      *w++ = *p;
    } else {
      while (*with) *w++ = *with++;
    }
  }
  return true;
}

// The five entities after an ampersand, compared over their exact lengths; any other ampersand stays.
WideString Decode(Allocator* heap, const char16_t* t, int32_t start, int32_t end) {
  struct Entity {
    const char16_t* name;
    int32_t length;
    char16_t c;
  };
  static const Entity kEntities[] = {
      {u"lt;", 3, u'<'}, {u"amp;", 4, u'&'}, {u"gt;", 3, u'>'}, {u"apos;", 5, u'\''}, {u"quot;", 5, u'"'}};
  WideString out(heap);
  if (end <= start) return out;
  if (!out.Resize(static_cast<uint32_t>(end - start), 0)) return WideString(heap);
  char16_t* w = out.GetBuffer(0);
  if (!w) return WideString(heap);
  char16_t* const begin = w;
  for (int32_t p = start; p < end;) {
    const char16_t c = t[p++];
    if (c == u'&') {
      for (const Entity& e : kEntities) {
        if (end - p >= e.length &&
            std::memcmp(t + p, e.name, size_t(e.length) * sizeof(char16_t)) == 0) {
          *w++ = e.c;
          p += e.length;
          goto next;
        }
      }
    }
    *w++ = c;
  next:;
  }
  out.Resize(static_cast<uint32_t>(w - begin), 0);
  return out;
}

// The '<' characters of the text: fixed blocks with 16-bit counts, which the compiler vectorises.
int64_t CountOpens(const char16_t* t, uint32_t n) {
  constexpr uint32_t kBlock = 1024;
  int64_t total = 0;
  uint32_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    const char16_t* b = t + i;
    uint16_t block = 0;
    for (size_t j = 0; j < kBlock; ++j) block = uint16_t(block + (b[j] == u'<'));
    total += block;
  }
  for (; i < n; ++i) total += t[i] == u'<';
  return total;
}

// Whether p lies inside the count characters at base (null base: never).
bool PointsInto(const char16_t* p, const char16_t* base, uint32_t count) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), begin = reinterpret_cast<uintptr_t>(base);
  return base && at >= begin && at < begin + uintptr_t(count) * sizeof(char16_t);
}

void Kill(XmlNode& n) {
  n.tagStart = n.tagEnd = n.closeStart = n.closeEnd = n.following = -1;
  n.parent = -1;
  n.firstChild = n.nextSibling = 0;
}

void Shift(int32_t& word, int32_t from, int32_t delta) {
  if (word >= from) word += delta;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

XmlDocument::XmlDocument(Allocator* heap) : m_heap(heap ? heap : GetMainHeap()), m_text(m_heap) { ResetTable(); }

XmlDocument::XmlDocument(const char16_t* text, Allocator* heap) : XmlDocument(heap) { Load(text); }

XmlDocument::XmlDocument(const XmlDocument& other) : XmlDocument(other.m_heap) { CopyFrom(other); }

XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

XmlDocument::~XmlDocument() {
  if (m_bookmarks) Delete(m_bookmarks);
  if (m_nodes) MemFree(m_nodes);
}

bool XmlDocument::CopyFrom(const XmlDocument& other) {
  if (m_bookmarks) m_bookmarks->Clear();
  XmlNode* nodes = nullptr;
  if (other.m_count > 0) {
    const int32_t capacity = other.m_capacity > kInitialCapacity ? other.m_capacity : kInitialCapacity;
    nodes = static_cast<XmlNode*>(MemAlloc(size_t(capacity) * sizeof(XmlNode), m_heap));
    if (!nodes) return false;
    std::memcpy(nodes, other.m_nodes, size_t(other.m_count) * sizeof(XmlNode));
    if (m_nodes) MemFree(m_nodes);
    m_nodes = nodes;
    m_capacity = capacity;
  }
  m_count = other.m_count;
  m_text = other.m_text;
  m_cursor = other.m_cursor;
  m_error = other.m_error;
  return true;
}

bool XmlDocument::ResetTable(int32_t wanted) {
  if (wanted < kInitialCapacity) wanted = kInitialCapacity;
  if (m_capacity < wanted) {
    XmlNode* nodes = static_cast<XmlNode*>(MemAlloc(size_t(wanted) * sizeof(XmlNode), m_heap));
    if (!nodes && wanted > kInitialCapacity && m_capacity < kInitialCapacity) {
      wanted = kInitialCapacity;  // the table can still grow as it fills
      nodes = static_cast<XmlNode*>(MemAlloc(size_t(wanted) * sizeof(XmlNode), m_heap));
    }
    if (nodes) {
      if (m_nodes) MemFree(m_nodes);
      m_nodes = nodes;
      m_capacity = wanted;
    } else if (m_capacity < kInitialCapacity) {
      m_count = 0;
      return false;
    }
  }
  const int32_t length = static_cast<int32_t>(m_text.GetLength());
  m_nodes[0] = XmlNode{-1, -1, length, length, length, 0, 0, 0};
  m_count = 1;
  return true;
}

int32_t XmlDocument::NewNode() {
  if (m_count == m_capacity) {
    const int64_t grown = m_capacity < kInitialCapacity ? kInitialCapacity : int64_t(m_capacity) + m_capacity / 2;
    if (grown > 0x7FFFFFFF / int64_t(sizeof(XmlNode))) {
      SetLastError(Overflow);
      return 0;
    }
    void* nodes = m_nodes ? MemRealloc(m_nodes, size_t(grown) * sizeof(XmlNode), m_heap)
                          : MemAlloc(size_t(grown) * sizeof(XmlNode), m_heap);
    if (!nodes) return 0;
    m_nodes = static_cast<XmlNode*>(nodes);
    m_capacity = static_cast<int32_t>(grown);
  }
  if (m_count == 0) return 0;  // no root: the table could never be made
  const int32_t index = m_count++;
  m_nodes[index] = XmlNode{-1, -1, -1, -1, -1, 0, 0, 0};
  return index;
}

bool XmlDocument::IsLive(int32_t index) const {
  return index >= 0 && index < m_count && (index == 0 || m_nodes[index].tagStart >= 0);
}

bool XmlDocument::IsMarkupRecord(int32_t index) const {
  if (index <= 0 || !IsLive(index)) return false;
  const char16_t c = m_text.GetChars()[m_nodes[index].tagStart + 1];
  return c == u'?' || c == u'!';
}

const XmlNode* XmlDocument::GetNode(int32_t index) const { return IsLive(index) ? &m_nodes[index] : nullptr; }

bool XmlDocument::IsSelfClosing(int32_t element) const {
  return element > 0 && IsLive(element) && m_nodes[element].tagEnd == m_nodes[element].closeStart + 1;
}

void XmlDocument::Fail(uint32_t code, const char16_t* text, int32_t length, int32_t position, const char* message) {
  int32_t line = 1, lineStart = 0;
  if (position > length) position = length;
  for (int32_t i = 0; i < position; ++i) {
    const char16_t c = text[i];
    if (c == u'\n' || (c == u'\r' && !(i + 1 < length && text[i + 1] == u'\n'))) {
      ++line;
      lineStart = i + 1;
    }
  }
  m_error.code = code;
  m_error.position = position;
  m_error.line = line;
  m_error.column = position - lineStart + 1;
  m_error.message = message;
  SetLastError(code);
}

// ---------------------------------------------------------------------------------------------
// Reading

bool XmlDocument::FailLoad(uint32_t code, const char* message) {
  m_text.Release();
  ResetTable();
  m_cursor = XmlCursor();
  m_error = XmlError{code, -1, 0, 0, message};
  SetLastError(code);
  return false;
}

bool XmlDocument::Load(const char16_t* text) {
  if (!text) return FailLoad(BadParameter, "no text");
  const int64_t length = TextLength(text);
  if (length < 0) {
    return FailLoad(Overflow, "text too long");
  }
  return Load(text, static_cast<uint32_t>(length));
}

bool XmlDocument::Load(const char16_t* text, uint32_t length) {
  if (length > kXmlMaxLength || !text) {
    const uint32_t code = length > kXmlMaxLength ? Overflow : BadParameter;
    return FailLoad(code, code == Overflow ? "text too long" : "no text");
  }
  // The text may lie inside the current one; a unique buffer of the right size is reused.
  const char16_t* own = m_text.GetChars();
  const bool inside = PointsInto(text, own, m_text.GetCapacity());
  if (inside || m_text.GetRefCount() > 1 || m_text.GetCapacity() <= length) {
    WideString copy(m_heap);
    if (length && !copy.Assign(text, length)) {
      return FailLoad(OutOfMemory, "out of memory");
    }
    m_text = std::move(copy);
  } else {
    m_text.Assign(text, length);  // in place: cannot fail
  }
  return LoadCurrentText();
}

bool XmlDocument::LoadBytes(const void* data, size_t size) {
  if (size > kXmlMaxLength || (!data && size)) {
    const uint32_t code = size > kXmlMaxLength ? Overflow : BadParameter;
    return FailLoad(code, code == Overflow ? "text too long" : "no text");
  }
  // A unique buffer of the right size is reused; otherwise the old text is not worth copying.
  if (m_text.GetRefCount() > 1 || m_text.GetCapacity() <= size) m_text.Release();
  if (size) {
    if (!m_text.Resize(static_cast<uint32_t>(size), 0) || !m_text.GetBuffer(0)) {
      return FailLoad(OutOfMemory, "out of memory");
    }
    char16_t* w = m_text.GetBuffer(0);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) w[i] = bytes[i];
  } else {
    m_text.Release();
  }
  return LoadCurrentText();
}

bool XmlDocument::SaveBytes(String& out) const {
  const char16_t* chars = m_text.GetChars();
  const uint32_t length = m_text.GetLength();
  for (uint32_t i = 0; i < length; ++i) {
    if (chars[i] > 0xFF) {
      SetLastError(OutOfRange);
      return false;
    }
  }
  String bytes(out.GetHeap());
  if (length && !bytes.Reserve(length)) return false;
  char chunk[1024];
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < sizeof(chunk) ? length - done : uint32_t(sizeof(chunk));
    for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(chars[done + i]);
    if (!bytes.Append(chunk, n)) return false;
    done += n;
  }
  out = std::move(bytes);
  return true;
}

bool XmlDocument::LoadCurrentText() {
  m_cursor = XmlCursor();
  m_error = XmlError();
  if (m_bookmarks) m_bookmarks->Clear();
  // Every element starts at a '<': sizing the table by them once spares the copies of a growing
  // table (pages of the table that no element reaches are never touched).
  const char16_t* chars = m_text.GetChars();
  const int64_t opens = 1 + CountOpens(chars, m_text.GetLength());
  const int64_t limit = 0x7FFFFFFF / int64_t(sizeof(XmlNode));
  if (!ResetTable(int32_t(opens < limit ? opens : limit))) {
    m_text.Release();
    m_error = XmlError{OutOfMemory, -1, 0, 0, "out of memory"};
    SetLastError(OutOfMemory);
    return false;
  }
  const char16_t* text = m_text.GetChars();
  const int32_t length = static_cast<int32_t>(m_text.GetLength());
  ParseFail fail;
  const int32_t top = text ? Parse(text, 0, length, 0, false, &fail) : 0;
  if (!top) {
    if (!text) fail = ParseFail{Corrupted, 0, "no element"};
    Fail(fail.code, text, length, fail.position, fail.message);
    m_text.Release();
    ResetTable();
    return false;
  }
  m_nodes[0].firstChild = top;
  m_nodes[top].following = NextOpen(m_nodes[top].closeEnd + 1);
  return true;
}

int32_t XmlDocument::NextOpen(int32_t from) const {
  const char16_t* t = m_text.GetChars();
  const int32_t length = static_cast<int32_t>(m_text.GetLength());
  for (int32_t p = from; p < length; ++p)
    if (t[p] == u'<') return p;
  return length;
}

// One forward scan with an explicit stack of open elements. Positions are indices into `t`; the
// top element's parent is `parent`, its `following` word is left to the caller. A fragment may hold
// nothing but blanks and markup declarations around its one element.
int32_t XmlDocument::Parse(const char16_t* t, int32_t from, int32_t limit, int32_t parent, bool fragment,
                           ParseFail* fail) {
  int32_t stack[kXmlMaxDepth];
  int32_t lastChild[kXmlMaxDepth];
  int32_t nameStart[kXmlMaxDepth];
  int32_t nameLength[kXmlMaxDepth];
  int32_t depth = 0;
  int32_t pending = 0;  // closed element still waiting for the position of the next '<'
  int32_t pos = from;
  auto error = [fail](uint32_t code, int32_t at, const char* message) {
    *fail = ParseFail{code, at, message};
    return 0;
  };
  auto finish = [&](int32_t top, int32_t after) {
    if (fragment) {
      for (int32_t p = after; p < limit; ++p)
        if (!IsSpace(t[p])) return error(Corrupted, p, "text after the element");
    }
    return top;
  };

  for (;;) {
    int32_t lt = pos;
    if (depth > 0) {
      // Content is not looked at: an ampersand that starts no entity stays as it is.
      while (lt < limit && t[lt] != u'<') ++lt;
    } else {
      for (; lt < limit && t[lt] != u'<'; ++lt)
        if (fragment && !IsSpace(t[lt])) return error(Corrupted, lt, "text outside the element");
    }
    if (lt >= limit) {
      if (depth > 0) return error(Corrupted, m_nodes[stack[depth - 1]].tagStart, "element not closed");
      return error(Corrupted, limit, "no element");
    }
    if (pending) {
      m_nodes[pending].following = lt;
      pending = 0;
    }
    // The first token of the tag tells what it is; blanks may come before it.
    int32_t q = lt + 1;
    while (q < limit && IsSpace(t[q])) ++q;
    if (q >= limit) return error(Corrupted, lt, "tag not closed");
    const char16_t c = t[q];

    if (c == u'?') {
      const int32_t end = FindText(t, q + 1, limit, u"?>", 2);
      if (end < 0) return error(Corrupted, lt, "processing instruction not closed");
      pos = end + 2;
      continue;
    }
    if (c == u'!') {
      if (q == lt + 1 && StartsWith(t, lt, limit, u"<!--", 4)) {
        const int32_t end = FindText(t, lt + 4, limit, u"-->", 3);
        if (end < 0) return error(Corrupted, lt, "comment not closed");
        pos = end + 3;
      } else if (q == lt + 1 && StartsWith(t, lt, limit, u"<![CDATA[", 9)) {
        const int32_t end = FindText(t, lt + 9, limit, u"]]>", 3);
        if (end < 0) return error(Corrupted, lt, "CDATA section not closed");
        pos = end + 3;
      } else {
        const int32_t end = DeclarationEnd(t, q + 1, limit);
        if (end < 0) return error(Corrupted, lt, "declaration not closed");
        pos = end + 1;
      }
      continue;
    }

    if (c == u'/') {
      if (depth == 0) return error(Corrupted, lt, "end tag without start tag");
      const int32_t open = stack[depth - 1];
      int32_t p = q + 1;
      while (p < limit && IsSpace(t[p])) ++p;
      const int32_t name = p;
      while (p < limit && !IsStop(t[p]) && !IsSpace(t[p])) ++p;
      if (p >= limit) return error(Corrupted, lt, "end tag not closed");
      const int32_t n = nameLength[depth - 1];
      if (p - name != n ||
          std::memcmp(t + name, t + nameStart[depth - 1], size_t(n) * sizeof(char16_t)) != 0)
        return error(Corrupted, lt, "end tag does not match");
      while (p < limit && t[p] != u'>' && t[p] != u'<') ++p;
      if (p >= limit || t[p] != u'>') return error(Corrupted, lt, "end tag not closed");
      m_nodes[open].closeStart = lt;
      m_nodes[open].closeEnd = p;
      --depth;
      pos = p + 1;
      if (depth == 0) return finish(open, pos);
      pending = open;
      continue;
    }

    // A start tag: its name, then attributes (with or without a value, quoted or not) up to '>'.
    if (IsStop(c) || c == u'"') return error(Corrupted, q, "bad element name");
    int32_t p = q;
    while (p < limit && !IsStop(t[p]) && !IsSpace(t[p])) ++p;
    const int32_t nameEnd = p;
    bool selfClosing = false;
    int32_t gt = -1;
    for (TagAttribute item; gt < 0;) {
      switch (NextTagItem(t, limit, &p, &item)) {
        case TagItem::End:
          gt = p;
          break;
        case TagItem::SelfClosingEnd:
          selfClosing = true;
          gt = p;
          break;
        case TagItem::Unclosed:
          return error(Corrupted, lt, "start tag not closed");
        case TagItem::Attribute:
        case TagItem::Stray:
          break;
      }
    }

    if (depth >= kXmlMaxDepth) return error(InputError, lt, "elements nested too deeply");
    const int32_t index = NewNode();
    if (!index) return error(OutOfMemory, lt, "out of memory");
    XmlNode& node = m_nodes[index];
    node.tagStart = lt;
    node.tagEnd = gt;
    node.parent = depth ? stack[depth - 1] : parent;
    if (depth) {
      if (lastChild[depth - 1])
        m_nodes[lastChild[depth - 1]].nextSibling = index;
      else
        m_nodes[stack[depth - 1]].firstChild = index;
      lastChild[depth - 1] = index;
    }
    pos = gt + 1;
    if (selfClosing) {
      node.closeStart = gt - 1;
      node.closeEnd = gt;
      if (depth == 0) return finish(index, pos);
      pending = index;
      continue;
    }
    stack[depth] = index;
    lastChild[depth] = 0;
    nameStart[depth] = q;
    nameLength[depth] = nameEnd - q;
    ++depth;
  }
}

bool XmlDocument::NameRange(int32_t element, int32_t* start, int32_t* end) const {
  if (element <= 0 || !IsLive(element)) return false;
  const XmlNode& n = m_nodes[element];
  Token token;
  token.next = n.tagStart + 1;
  if (!NextToken(m_text.GetChars(), n.tagEnd + 1, &token)) return false;
  *start = token.start;
  *end = token.end;
  return true;
}

bool XmlDocument::NameMatches(int32_t element, const char16_t* name) const {
  if (!name || !*name) return true;
  int32_t start, end;
  if (!NameRange(element, &start, &end)) return false;
  return WideString::Compare(m_text.GetChars() + start, uint32_t(end - start), name) == 0;
}

WideString XmlDocument::GetName(int32_t element) const {
  int32_t start, end;
  if (!NameRange(element, &start, &end)) return WideString(m_heap);
  WideString name(m_heap);
  name.Assign(m_text.GetChars() + start, uint32_t(end - start));
  return name;
}

// Walks the start tag's items; only attribute names are compared, never values. valueStart is -1
// for an attribute without a value.
bool XmlDocument::FindAttribute(int32_t element, const char16_t* name, int32_t* valueStart, int32_t* valueEnd,
                                int32_t* nameEnd, bool* quoted) const {
  if (element <= 0 || !IsLive(element) || IsMarkupRecord(element) || !name || !*name) return false;
  const char16_t* t = m_text.GetChars();
  const int32_t limit = m_nodes[element].tagEnd + 1;
  int32_t p = m_nodes[element].tagStart + 1;
  while (p < limit && IsSpace(t[p])) ++p;
  while (p < limit && !IsStop(t[p]) && !IsSpace(t[p])) ++p;
  for (TagAttribute item;;) {
    const TagItem kind = NextTagItem(t, limit, &p, &item);
    if (kind == TagItem::Stray) continue;
    if (kind != TagItem::Attribute) return false;
    if (WideString::Compare(t + item.nameStart, uint32_t(item.nameEnd - item.nameStart), name) == 0) {
      *valueStart = item.valueStart;
      *valueEnd = item.valueEnd;
      if (nameEnd) *nameEnd = item.nameEnd;
      if (quoted) *quoted = item.quoted;
      return true;
    }
  }
}

WideString XmlDocument::GetAttribute(int32_t element, const char16_t* name) const {
  int32_t start, end;
  if (!FindAttribute(element, name, &start, &end) || start < 0) return WideString(m_heap);
  return Decode(m_heap, m_text.GetChars(), start, end);
}

WideString XmlDocument::GetText(int32_t element) const {
  if (element <= 0 || !IsLive(element) || IsSelfClosing(element) || m_nodes[element].firstChild)
    return WideString(m_heap);
  const XmlNode& n = m_nodes[element];
  return Decode(m_heap, m_text.GetChars(), n.tagEnd + 1, n.closeStart);
}

// ---------------------------------------------------------------------------------------------
// Cursor

bool XmlDocument::StepElement(int32_t& element, int32_t& child, const char16_t* name) const {
  int32_t candidate;
  if (element == 0)
    candidate = m_count ? m_nodes[0].firstChild : 0;
  else if (!IsLive(element))
    return false;
  else
    candidate = m_nodes[element].nextSibling;
  while (candidate && !NameMatches(candidate, name)) candidate = m_nodes[candidate].nextSibling;
  if (!candidate) return false;
  element = candidate;
  child = 0;
  return true;
}

bool XmlDocument::StepChild(int32_t element, int32_t& child, const char16_t* name) const {
  if (element <= 0 || !IsLive(element) || IsSelfClosing(element)) return false;
  int32_t candidate;
  if (child == 0)
    candidate = m_nodes[element].firstChild;
  else if (!IsLive(child) || m_nodes[child].parent != element)
    return false;
  else
    candidate = m_nodes[child].nextSibling;
  while (candidate && !NameMatches(candidate, name)) candidate = m_nodes[candidate].nextSibling;
  if (!candidate) return false;
  child = candidate;
  return true;
}

bool XmlDocument::FindElement(const char16_t* name) { return StepElement(m_cursor.element, m_cursor.child, name); }

bool XmlDocument::FindChild(const char16_t* name) { return StepChild(m_cursor.element, m_cursor.child, name); }

bool XmlDocument::IntoElement() {
  if (m_cursor.child == 0 && !FindChild(nullptr)) return false;
  if (m_cursor.child <= 0 || !IsLive(m_cursor.child)) return false;
  m_cursor.element = m_cursor.child;
  m_cursor.child = 0;
  ++m_cursor.depth;
  return true;
}

bool XmlDocument::RemoveCurrentElement() {
  int32_t previous;
  if (m_cursor.element <= 0 || !RemoveInternal(m_cursor.element, &previous)) return false;
  m_cursor.element = previous;
  m_cursor.child = 0;
  return true;
}

bool XmlDocument::RemoveCurrentChild() {
  int32_t previous;
  if (m_cursor.child <= 0 || !RemoveInternal(m_cursor.child, &previous)) return false;
  m_cursor.child = previous;
  return true;
}

bool XmlIterator::FindElement(const char16_t* name) {
  return document && document->StepElement(element, child, name);
}

bool XmlIterator::FindChild(const char16_t* name) { return document && document->StepChild(element, child, name); }

bool XmlIterator::IntoElement() {
  if (!document) return false;
  if (child == 0 && !FindChild(nullptr)) return false;
  if (child <= 0 || !document->IsLive(child)) return false;
  element = child;
  child = 0;
  return true;
}

bool XmlDocument::SetBookmark(const char16_t* name) {
  if (!name) {
    SetLastError(BadParameter);
    return false;
  }
  if (!m_bookmarks) {
    m_bookmarks = New<WideStringMap<XmlCursor>>(m_heap, m_heap);
    if (!m_bookmarks) return false;
  }
  return m_bookmarks->Set(name, m_cursor) != nullptr;
}

bool XmlDocument::GotoBookmark(const char16_t* name) {
  const XmlCursor* saved = m_bookmarks ? m_bookmarks->Find(name) : nullptr;
  if (!saved) {
    SetLastError(NotFound);
    return false;
  }
  m_cursor = *saved;
  return true;
}

int32_t XmlDocument::PreviousSibling(int32_t element) const {
  const int32_t parent = m_nodes[element].parent;
  int32_t previous = 0;
  for (int32_t c = m_nodes[parent].firstChild; c && c != element; c = m_nodes[c].nextSibling) previous = c;
  return previous;
}

int32_t XmlDocument::LastChild(int32_t element) const {
  int32_t last = 0;
  for (int32_t c = m_nodes[element].firstChild; c; c = m_nodes[c].nextSibling) last = c;
  return last;
}

// ---------------------------------------------------------------------------------------------
// Editing

// Makes the text unique with room for `length` characters, growing by half so that runs of
// insertions stay amortised linear. Edits after a successful call cannot fail.
bool XmlDocument::Reserve(int64_t length) {
  if (length > int64_t(kXmlMaxLength)) {
    SetLastError(Overflow);
    return false;
  }
  const int64_t current = m_text.GetLength();
  if (m_text.GetRefCount() <= 1 && int64_t(m_text.GetCapacity()) > length) return true;
  if (length == 0 && !m_text.GetSharedBuffer()) return true;
  int64_t extra = length > current ? length - current : 0;
  if (length > current) extra += length / 2;
  if (current + 1 + extra > int64_t(kXmlMaxLength) + 1) extra = int64_t(kXmlMaxLength) - current;
  return m_text.MakeUnique(static_cast<uint32_t>(extra));
}

// Replaces [start, end) of the text by the characters and moves every position at or after `end`
// of the records below `shiftBelow` by the change in length.
bool XmlDocument::Splice(int32_t start, int32_t end, const char16_t* chars, int32_t count, int32_t shiftBelow) {
  const int32_t length = static_cast<int32_t>(m_text.GetLength());
  const int64_t newLength = int64_t(length) - (end - start) + count;
  WideString copy(m_heap);
  const char16_t* own = m_text.GetChars();
  if (count && PointsInto(chars, own, m_text.GetCapacity())) {
    if (!copy.Assign(chars, uint32_t(count))) return false;
    chars = copy.GetChars();
  }
  if (!Reserve(newLength)) return false;
  const int32_t delta = static_cast<int32_t>(newLength - length);
  const int32_t tail = length - end;
  if (newLength == 0) {
    m_text.Release();
  } else if (delta > 0) {
    m_text.Resize(static_cast<uint32_t>(newLength), 0);
    char16_t* b = m_text.GetBuffer(0);
    std::memmove(b + end + delta, b + end, size_t(tail) * sizeof(char16_t));
    std::memcpy(b + start, chars, size_t(count) * sizeof(char16_t));
  } else {
    char16_t* b = m_text.GetBuffer(0);
    if (count) std::memcpy(b + start, chars, size_t(count) * sizeof(char16_t));
    std::memmove(b + start + count, b + end, size_t(tail) * sizeof(char16_t));
    m_text.Resize(static_cast<uint32_t>(newLength), 0);
  }
  if (delta != 0) {
    for (int32_t i = 0; i < shiftBelow && i < m_count; ++i) {
      XmlNode& n = m_nodes[i];
      if (i > 0 && n.tagStart < 0) continue;
      Shift(n.tagStart, end, delta);
      Shift(n.tagEnd, end, delta);
      Shift(n.closeStart, end, delta);
      Shift(n.closeEnd, end, delta);
      Shift(n.following, end, delta);
    }
  }
  return true;
}

// Marks dead every element that starts inside [start, end).
void XmlDocument::KillRange(int32_t start, int32_t end) {
  for (int32_t i = 1; i < m_count; ++i) {
    const int32_t at = m_nodes[i].tagStart;
    if (at >= start && at < end) Kill(m_nodes[i]);
  }
}

// "<name .../>" becomes "<name ...></name>\r\n"; records from `shiftBelow` on are not the text's yet.
bool XmlDocument::OpenSelfClosing(int32_t element, int32_t shiftBelow) {
  int32_t nameStart, nameEnd;
  if (!NameRange(element, &nameStart, &nameEnd)) return false;
  const int32_t nameLength = nameEnd - nameStart;
  WideString tail(m_heap);
  if (!tail.Append(u"></", 3) || !tail.Append(m_text.GetChars() + nameStart, uint32_t(nameLength)) ||
      !tail.Append(u">\r\n", 3))
    return false;
  XmlNode& n = m_nodes[element];
  const int32_t slash = n.closeStart;
  if (!Splice(slash, n.closeEnd + 1, tail.GetChars(), int32_t(tail.GetLength()), shiftBelow)) return false;
  XmlNode& m = m_nodes[element];
  m.tagEnd = slash;
  m.closeStart = slash + 1;
  m.closeEnd = slash + 3 + nameLength;
  return true;
}

// Inserts the text origin[offset, offset + length) under the parent after the child `after` (or as
// the first child) once it has been parsed as one element; returns that element or 0.
int32_t XmlDocument::InsertFragment(int32_t parent, int32_t after, const char16_t* origin, int32_t offset,
                                    int32_t length) {
  if (m_count == 0 || !IsLive(parent) || IsMarkupRecord(parent) ||
      (after && (after < 0 || !IsLive(after) || after == parent || m_nodes[after].parent != parent))) {
    SetLastError(BadParameter);
    return 0;
  }
  const int32_t mark = m_count;
  ParseFail fail;
  const char16_t* text = origin + offset;
  const int32_t top = Parse(text, 0, length, parent, true, &fail);
  if (!top) {
    m_count = mark;
    Fail(fail.code, origin, offset + length, offset + fail.position, fail.message);
    return 0;
  }
  if (IsSelfClosing(parent) && !OpenSelfClosing(parent, mark)) {
    m_count = mark;
    return 0;
  }
  const int32_t at = after ? m_nodes[after].following : m_nodes[parent].tagEnd + 1;
  if (!Splice(at, at, text, length, mark)) {
    m_count = mark;
    return 0;
  }
  for (int32_t i = mark; i < m_count; ++i) {
    XmlNode& n = m_nodes[i];
    n.tagStart += at;
    n.tagEnd += at;
    n.closeStart += at;
    n.closeEnd += at;
    n.following += at;
  }
  XmlNode& node = m_nodes[top];
  node.following = NextOpen(node.closeEnd + 1);
  if (after) {
    node.nextSibling = m_nodes[after].nextSibling;
    m_nodes[after].nextSibling = top;
    m_nodes[after].following = NextOpen(m_nodes[after].closeEnd + 1);
  } else {
    node.nextSibling = m_nodes[parent].firstChild;
    m_nodes[parent].firstChild = top;
  }
  m_error = XmlError();
  return top;
}

int32_t XmlDocument::AddElement(int32_t parent, int32_t after, const char16_t* name, const char16_t* text,
                                bool selfClosing) {
  if (!IsXmlName(name)) {
    SetLastError(BadParameter);
    return 0;
  }
  const int64_t nameLength = TextLength(name);
  WideString escaped(m_heap);
  if (nameLength < 0 || !Escape(escaped, text, false)) {
    if (nameLength < 0) SetLastError(Overflow);
    return 0;
  }
  const uint32_t n = uint32_t(nameLength);
  WideString fragment(m_heap);
  bool ok = fragment.Append(u"<", 1) && fragment.Append(name, n);
  if (!escaped.IsEmpty()) {
    ok = ok && fragment.Append(u">", 1) && fragment.Append(escaped.GetChars(), escaped.GetLength()) &&
         fragment.Append(u"</", 2) && fragment.Append(name, n) && fragment.Append(u">\r\n", 3);
  } else if (selfClosing) {
    ok = ok && fragment.Append(u"/>\r\n", 4);
  } else {
    // Start and end tag: a start tag alone would leave the element unclosed in the text.
    ok = ok && fragment.Append(u"></", 3) && fragment.Append(name, n) && fragment.Append(u">\r\n", 3);
  }
  if (!ok) return 0;
  if (fragment.GetLength() > kXmlMaxLength) {
    SetLastError(Overflow);
    return 0;
  }
  return InsertFragment(parent, after, fragment.GetChars(), 0, int32_t(fragment.GetLength()));
}

int32_t XmlDocument::InsertXml(int32_t parent, int32_t after, const char16_t* text) {
  const int64_t length = TextLength(text);
  if (!text || length < 0) {
    SetLastError(length < 0 ? Overflow : BadParameter);
    return 0;
  }
  // A leading processing instruction (an XML declaration) is not inserted.
  int32_t skip = 0;
  while (skip < length && IsSpace(text[skip])) ++skip;
  if (StartsWith(text, skip, int32_t(length), u"<?", 2)) {
    const int32_t end = FindText(text, skip + 2, int32_t(length), u"?>", 2);
    if (end < 0) {
      Fail(Corrupted, text, int32_t(length), skip, "processing instruction not closed");
      return 0;
    }
    skip = end + 2;
  }
  // The text may lie inside this document's own text, which the insertion rewrites.
  WideString copy(m_heap);
  const char16_t* own = m_text.GetChars();
  const char16_t* origin = text;
  if (PointsInto(text, own, m_text.GetCapacity())) {
    if (!copy.Assign(text, uint32_t(length))) return 0;
    origin = copy.GetChars();
  }
  return InsertFragment(parent, after, origin, skip, int32_t(length) - skip);
}

bool XmlDocument::AddDeclaration() {
  if (m_count == 0 && !ResetTable()) return false;
  // Under the current element's parent, right after the current element (at the start of the
  // document when there is none).
  int32_t parent = 0, after = 0;
  if (m_cursor.element != 0) {
    if (!IsLive(m_cursor.element)) {
      SetLastError(BadParameter);
      return false;
    }
    parent = m_nodes[m_cursor.element].parent;
    after = m_cursor.element;
  }
  const int32_t mark = m_count;
  const int32_t index = NewNode();
  if (!index) return false;
  const int32_t at = after ? m_nodes[after].following : m_nodes[parent].tagEnd + 1;
  if (!Splice(at, at, kDeclaration, kDeclarationLength, mark)) {
    m_count = mark;
    return false;
  }
  XmlNode& n = m_nodes[index];
  n.tagStart = at;
  n.tagEnd = at + kDeclarationLength - 3;  // the '>' before "\r\n"
  n.closeStart = n.tagEnd - 1;
  n.closeEnd = n.tagEnd;
  n.following = NextOpen(n.tagEnd + 1);
  n.parent = parent;
  if (after) {
    n.nextSibling = m_nodes[after].nextSibling;
    m_nodes[after].nextSibling = index;
    m_nodes[after].following = at;
  } else {
    n.nextSibling = m_nodes[parent].firstChild;
    m_nodes[parent].firstChild = index;
  }
  m_cursor.element = index;
  m_cursor.child = 0;
  return index == 1;
}

bool XmlDocument::SetAttribute(int32_t element, const char16_t* name, const char16_t* value) {
  if (element <= 0 || !IsLive(element) || IsMarkupRecord(element) || !IsXmlName(name)) {
    SetLastError(BadParameter);
    return false;
  }
  WideString escaped(m_heap);
  if (!Escape(escaped, value, true)) return false;
  int32_t start, end, nameEnd;
  bool quoted = false;
  if (FindAttribute(element, name, &start, &end, &nameEnd, &quoted)) {
    if (quoted) return Splice(start, end, escaped.GetChars(), int32_t(escaped.GetLength()), m_count);
    // A bare value, or none: the new value is written quoted.
    WideString value(m_heap);
    if ((start < 0 && !value.Append(u"=", 1)) || !value.Append(u"\"", 1) ||
        !value.Append(escaped.GetChars(), escaped.GetLength()) || !value.Append(u"\"", 1))
      return false;
    if (start < 0) start = end = nameEnd;
    return Splice(start, end, value.GetChars(), int32_t(value.GetLength()), m_count);
  }
  const int64_t nameLength = TextLength(name);
  if (nameLength < 0) {
    SetLastError(Overflow);
    return false;
  }
  WideString insert(m_heap);
  if (!insert.Append(u" ", 1) || !insert.Append(name, uint32_t(nameLength)) || !insert.Append(u"=\"", 2) ||
      !insert.Append(escaped.GetChars(), escaped.GetLength()) || !insert.Append(u"\"", 1))
    return false;
  if (insert.GetLength() > kXmlMaxLength) {
    SetLastError(Overflow);
    return false;
  }
  const XmlNode& n = m_nodes[element];
  const int32_t at = IsSelfClosing(element) ? n.closeStart : n.tagEnd;
  return Splice(at, at, insert.GetChars(), int32_t(insert.GetLength()), m_count);
}

bool XmlDocument::SetAttribute(int32_t element, const char16_t* name, int32_t value) {
  char16_t digits[16];
  I32ToText(value, digits, 16, 10);
  return SetAttribute(element, name, digits);
}

bool XmlDocument::SetText(int32_t element, const char16_t* text) {
  if (element <= 0 || !IsLive(element) || IsMarkupRecord(element)) {
    SetLastError(BadParameter);
    return false;
  }
  WideString escaped(m_heap);
  if (!Escape(escaped, text, false)) return false;
  if (IsSelfClosing(element) && !OpenSelfClosing(element, m_count)) return false;
  const XmlNode& n = m_nodes[element];
  const int32_t start = n.tagEnd + 1, end = n.closeStart;
  const int64_t newLength = int64_t(m_text.GetLength()) - (end - start) + escaped.GetLength();
  if (!Reserve(newLength)) return false;
  // The children go with the content they stood in.
  KillRange(start, end);
  m_nodes[element].firstChild = 0;
  return Splice(start, end, escaped.GetChars(), int32_t(escaped.GetLength()), m_count);
}

bool XmlDocument::RemoveInternal(int32_t element, int32_t* previous) {
  if (element <= 0 || !IsLive(element)) {
    SetLastError(BadParameter);
    return false;
  }
  const XmlNode n = m_nodes[element];
  const int64_t newLength = int64_t(m_text.GetLength()) - (n.following - n.tagStart);
  if (!Reserve(newLength)) return false;
  const int32_t before = PreviousSibling(element);
  if (before)
    m_nodes[before].nextSibling = n.nextSibling;
  else
    m_nodes[n.parent].firstChild = n.nextSibling;
  KillRange(n.tagStart, n.following);
  Splice(n.tagStart, n.following, nullptr, 0, m_count);
  *previous = before;
  return true;
}

int32_t XmlDocument::RemoveElement(int32_t element) {
  int32_t previous = 0;
  return RemoveInternal(element, &previous) ? previous : 0;
}

bool XmlDocument::AddElementAfter(const char16_t* name, const char16_t* text) {
  int32_t parent = 0, after = 0;
  if (m_cursor.element != 0) {
    if (!IsLive(m_cursor.element)) {
      SetLastError(BadParameter);
      return false;
    }
    parent = m_nodes[m_cursor.element].parent;
    after = m_cursor.element;
  }
  const int32_t index = AddElement(parent, after, name, text, !text || !*text);
  if (!index) return false;
  m_cursor.element = index;
  m_cursor.child = 0;
  return true;
}

bool XmlDocument::AppendChild(const char16_t* name, const char16_t* text) {
  const int32_t element = m_cursor.element;
  if (element <= 0 || !IsLive(element)) {
    SetLastError(BadParameter);
    return false;
  }
  const int32_t after = m_cursor.child ? m_cursor.child : LastChild(element);
  const int32_t index = AddElement(element, after, name, text, !text || !*text);
  if (!index) return false;
  m_cursor.child = index;
  return true;
}

bool XmlDocument::InsertChild(const char16_t* name, const char16_t* text) {
  const int32_t element = m_cursor.element;
  if (element <= 0 || !IsLive(element) || (m_cursor.child && !IsLive(m_cursor.child))) {
    SetLastError(BadParameter);
    return false;
  }
  const int32_t after = m_cursor.child ? PreviousSibling(m_cursor.child) : 0;
  const int32_t index = AddElement(element, after, name, text, !text || !*text);
  if (!index) return false;
  m_cursor.child = index;
  return true;
}

bool XmlDocument::AppendChildXml(const char16_t* text) {
  const int32_t element = m_cursor.element;
  if (element <= 0 || !IsLive(element)) {
    SetLastError(BadParameter);
    return false;
  }
  const int32_t after = m_cursor.child ? m_cursor.child : LastChild(element);
  const int32_t index = InsertXml(element, after, text);
  if (!index) return false;
  m_cursor.child = index;
  return true;
}

bool XmlDocument::InsertChildXml(const char16_t* text) {
  const int32_t element = m_cursor.element;
  if (element <= 0 || !IsLive(element) || (m_cursor.child && !IsLive(m_cursor.child))) {
    SetLastError(BadParameter);
    return false;
  }
  const int32_t after = m_cursor.child ? PreviousSibling(m_cursor.child) : 0;
  const int32_t index = InsertXml(element, after, text);
  if (!index) return false;
  m_cursor.child = index;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Diagnosis

WideString XmlDocument::Dump() const {
  WideString out(m_heap);
  const char16_t* t = m_text.GetChars();
  const int32_t length = int32_t(m_text.GetLength());
  for (int32_t i = 1; i < m_count; ++i) {
    const XmlNode& n = m_nodes[i];
    WideString name(m_heap);
    if (n.tagStart < 0 || n.following > length)
      name.Assign(u"UNSAFE");
    else
      name = GetName(i);
    const int32_t words[4] = {n.tagStart, n.tagEnd, n.closeStart, n.closeEnd};
    char16_t seen[5] = {};
    for (int k = 0; k < 4; ++k) seen[k] = words[k] >= 0 && words[k] < length ? t[words[k]] : u'!';
    const bool selfClosing = n.tagEnd == n.closeStart + 1;
    const bool valid = seen[0] == u'<' && seen[1] == u'>' && seen[2] == (selfClosing ? u'/' : u'<') && seen[3] == u'>';
    const char16_t* status = valid ? u"valid" : seen;
    const char16_t* format = u"Index %i %.32s\t%i %i %i %i %i [%s] p=%i n=%i c=%i\n";
    char16_t line[256];
    const size_t needed = FormatW(line, 256, format, i, name.CStr(), n.tagStart, n.tagEnd, n.closeStart,
                                  n.closeEnd, n.following, status, n.parent, n.nextSibling, n.firstChild);
    if (needed < 256) {
      out.Append(line, uint32_t(needed));
    } else {
      WideString longer(m_heap);
      longer.Format(format, i, name.CStr(), n.tagStart, n.tagEnd, n.closeStart, n.closeEnd, n.following, status,
                    n.parent, n.nextSibling, n.firstChild);
      out.Append(longer.GetChars(), longer.GetLength());
    }
  }
  return out;
}

}  // namespace Tolm
