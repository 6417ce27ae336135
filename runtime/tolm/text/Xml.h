#pragma once
// XML documents held as their own 16-bit text plus a flat table of element positions.
//
// The document is its text: every query tokenizes the stored text again, and every edit rewrites
// the text and shifts the stored positions. Reading is not validating: it checks that every tag
// closes within the text and every end tag names its element, and refuses nesting deeper than
// kXmlMaxDepth; a refusal carries a position, a line and a column. An ampersand that starts none
// of the five entities is text like any other; attribute values may be bare (up to a blank, '>' or
// "/>") and attributes may have no value (GetAttribute then gives an empty text). Element indices stay stable across
// edits: a removed element's record stays in the table, marked dead, and is refused by every call.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/text/String.h"

namespace Tolm {

class Allocator;
template <typename V>
class WideStringMap;

// Deepest nesting of elements the reader accepts.
constexpr int32_t kXmlMaxDepth = 256;
// Longest text a document holds (positions are signed 32-bit).
constexpr uint32_t kXmlMaxLength = 0x7FFFFFF0u;

// One element: positions are indices into the text. Index 0 is the document root, which has no tag.
struct XmlNode {
  int32_t tagStart;     // '<' of the start tag
  int32_t tagEnd;       // '>' of the start tag
  int32_t closeStart;   // '<' of the end tag; the '/' (tagEnd - 1) for a self-closing element
  int32_t closeEnd;     // '>' of the end tag; tagEnd for a self-closing element
  int32_t following;    // next '<' after the element (or the text end)
  int32_t parent;
  int32_t firstChild;   // 0 for none
  int32_t nextSibling;  // 0 for none
};
static_assert(sizeof(XmlNode) == 32, "eight 32-bit words");

struct XmlCursor {
  int32_t depth = 0;
  int32_t element = 0;  // 0: no current element
  int32_t child = 0;    // 0: no current child
};

// Why the last load or insertion failed. Line and column are 1-based and count 16-bit characters;
// "\r\n", "\n" and "\r" each end a line.
struct XmlError {
  uint32_t code = 0;      // a Tolm::Result; 0 after success
  int32_t position = -1;  // index into the text given
  int32_t line = 0;
  int32_t column = 0;
  const char* message = "";
};

class XmlDocument;

// Cursor steps on a cursor of its own.
struct XmlIterator {
  XmlDocument* document = nullptr;
  int32_t element = 0;
  int32_t child = 0;

  bool FindElement(const char16_t* name = nullptr);
  bool FindChild(const char16_t* name = nullptr);
  bool IntoElement();
};

class XmlDocument {
 public:
  // An empty document (the root only) on the heap given, or the main heap.
  explicit XmlDocument(Allocator* heap = nullptr);
  // Parses the text at once; see GetError when it is refused.
  explicit XmlDocument(const char16_t* text, Allocator* heap = nullptr);
  // Copies the text, the element table and the cursor (not the bookmarks) onto this heap.
  XmlDocument(const XmlDocument& other);
  XmlDocument& operator=(const XmlDocument& other);
  ~XmlDocument();

  // Replaces the document by the parse of the text and resets the cursor. On failure the document
  // is left empty, GetError tells where and the last error is set (Corrupted for malformed text,
  // InputError for nesting beyond kXmlMaxDepth, Overflow for a text beyond kXmlMaxLength,
  // BadParameter for a null text; the last two have no position: -1, line and column 0).
  bool Load(const char16_t* text);
  bool Load(const char16_t* text, uint32_t length);
  // The same over bytes read as ISO-8859-1 (one character per byte).
  bool LoadBytes(const void* data, size_t size);
  // The text as ISO-8859-1 bytes. A character beyond 0xFF cannot be written in that encoding:
  // false with the last error OutOfRange (out is then left unchanged).
  bool SaveBytes(String& out) const;

  const XmlError& GetError() const { return m_error; }
  const WideString& GetSourceText() const { return m_text; }
  Allocator* GetHeap() const { return m_heap; }

  // Queries; an unknown or removed element gives empty texts.
  WideString GetName(int32_t element) const;
  WideString GetAttribute(int32_t element, const char16_t* name) const;
  // The decoded content of an element without children that is not self-closing; empty otherwise.
  WideString GetText(int32_t element) const;

  // The cursor.
  bool FindElement(const char16_t* name = nullptr);
  bool FindChild(const char16_t* name = nullptr);
  bool IntoElement();
  bool RemoveCurrentElement();
  bool RemoveCurrentChild();
  const XmlCursor& GetCursor() const { return m_cursor; }
  int32_t GetCurrentElement() const { return m_cursor.element; }
  int32_t GetCurrentChild() const { return m_cursor.child; }
  XmlIterator Begin() { return XmlIterator{this, 0, 0}; }

  // Bookmarks save and restore the cursor by name.
  bool SetBookmark(const char16_t* name);
  bool GotoBookmark(const char16_t* name);

  // Editing. Names must be XML names; texts are escaped. Each returns the new element's index, or 0
  // (last error set) when refused.
  int32_t AddElement(int32_t parent, int32_t after, const char16_t* name, const char16_t* text, bool selfClosing);
  // Adds the declaration "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" under the current
  // element's parent, right after the current element (at the start of the document without one),
  // and makes it the current element. True when it is element 1, the first record of the table.
  bool AddDeclaration();
  // The text must hold one element (after an optional leading processing instruction), with nothing
  // but blanks around it.
  int32_t InsertXml(int32_t parent, int32_t after, const char16_t* text);
  bool SetAttribute(int32_t element, const char16_t* name, const char16_t* value);
  bool SetAttribute(int32_t element, const char16_t* name, int32_t value);
  bool SetText(int32_t element, const char16_t* text);
  // Returns the previous sibling (0 when the element was the first child or is refused).
  int32_t RemoveElement(int32_t element);

  // Cursor forms of the edits. A null or empty text adds a self-closing element.
  bool AddElementAfter(const char16_t* name, const char16_t* text = nullptr);
  bool AppendChild(const char16_t* name, const char16_t* text = nullptr);
  bool InsertChild(const char16_t* name, const char16_t* text = nullptr);
  bool AppendChildXml(const char16_t* text);
  bool InsertChildXml(const char16_t* text);

  // One line per element for diagnosis.
  WideString Dump() const;

  // The table, for inspection.
  int32_t GetNodeCount() const { return m_count; }
  const XmlNode* GetNode(int32_t index) const;  // null for an index outside the table or a removed element
  bool IsSelfClosing(int32_t element) const;

 private:
  friend struct XmlIterator;
  struct ParseFail;

  bool IsLive(int32_t index) const;
  bool IsMarkupRecord(int32_t index) const;  // the declaration added by AddDeclaration
  bool ResetTable(int32_t wanted = 50);
  int32_t NewNode();
  bool LoadCurrentText();
  // Leaves the document empty with the load error (code and message, no position) and fails.
  bool FailLoad(uint32_t code, const char* message);
  int32_t Parse(const char16_t* text, int32_t from, int32_t limit, int32_t parent, bool fragment, ParseFail* fail);
  bool Reserve(int64_t length);
  bool Splice(int32_t start, int32_t end, const char16_t* chars, int32_t count, int32_t shiftBelow);
  void KillRange(int32_t start, int32_t end);
  bool OpenSelfClosing(int32_t element, int32_t shiftBelow);
  int32_t InsertFragment(int32_t parent, int32_t after, const char16_t* origin, int32_t offset, int32_t length);
  bool RemoveInternal(int32_t element, int32_t* previous);
  int32_t PreviousSibling(int32_t element) const;
  int32_t LastChild(int32_t element) const;
  bool NameMatches(int32_t element, const char16_t* name) const;
  bool NameRange(int32_t element, int32_t* start, int32_t* end) const;
  bool FindAttribute(int32_t element, const char16_t* name, int32_t* valueStart, int32_t* valueEnd,
                     int32_t* nameEnd = nullptr, bool* quoted = nullptr) const;
  int32_t NextOpen(int32_t from) const;
  bool StepElement(int32_t& element, int32_t& child, const char16_t* name) const;
  bool StepChild(int32_t element, int32_t& child, const char16_t* name) const;
  void Fail(uint32_t code, const char16_t* text, int32_t length, int32_t position, const char* message);
  bool CopyFrom(const XmlDocument& other);

  Allocator* m_heap;
  WideString m_text;
  XmlNode* m_nodes = nullptr;
  int32_t m_capacity = 0;
  int32_t m_count = 0;
  WideStringMap<XmlCursor>* m_bookmarks = nullptr;  // made on first use
  XmlCursor m_cursor;
  XmlError m_error;
};

}  // namespace Tolm
