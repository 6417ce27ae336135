#pragma once
// The runtime's reference-counted strings, narrow (String) and 16-bit (WideString), and arrays of
// keyed strings.
//
// A string holds the heap its buffers come from and a pointer to a shared buffer. Copies share the
// buffer by reference count; every write makes the buffer unique first. The text is terminated only
// on demand (CStr), so the characters of a buffer are not a C text by themselves. Failures (no heap,
// exhaustion, a size that does not fit the 32-bit length words) leave the string unchanged, return
// false or null and set the last error.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Tolm {

class Allocator;

// Header of a shared buffer (one raw block on the string's heap); the characters follow right
// behind it. A buffer made for n characters has capacity n + 1 and starts zeroed.
struct StringBuffer {
  std::atomic<uint32_t> count;
  uint32_t length;    // characters
  uint32_t capacity;  // character slots, the terminator's included
  void* characters;   // always the bytes right behind this header
};

class String {
 public:
  String();  // the main heap, no buffer
  explicit String(Allocator* heap);
  String(const char* text);  // a copy; null gives an empty string without a buffer
  explicit String(char c);
  String(const String& other);  // shares the buffer
  String(String&& other) noexcept;
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  ~String();

  // Drops this string's reference; the last one frees the buffer to its owner.
  void Release();
  // Gives the string a buffer of its own when it shares one or when extra room is asked for; the
  // new buffer keeps the text and has capacity length + 1 + extra.
  bool MakeUnique(uint32_t extra = 0);
  // The NUL-terminated text; "" when no buffer can be had.
  const char* CStr();
  // Room for n characters.
  bool Reserve(uint32_t n);
  // Prints with the runtime's printf engine. The arguments may point into this string's own text.
  bool Format(const char* format, ...);
  bool FormatList(const char* format, va_list args);
  // Replaces the text with n characters (which may lie inside this string).
  bool Assign(const char* text, uint32_t length);
  bool Assign(const char* text);
  // Writable address of character index (index below the capacity) in a unique buffer.
  char* GetBuffer(uint32_t index);
  // Characters [from, to) clipped to the text, as a new string on the main heap.
  String Substring(uint32_t from, uint32_t to) const;
  // Up to count characters from a position inside this string's text.
  String Substring(const char* start, uint32_t count) const;
  // Index of the first c at or after start; -1 when absent.
  int32_t FindChar(char c, uint32_t start = 0) const;
  // The first entry of the list whose characters match the text over that entry's length; -1 when
  // none does.
  static int32_t Find(const String* list, uint32_t count, const char* text);
  void AssignFrom(const String& other);
  void AssignShared(const String* record);  // null releases
  // Appends n characters (which may lie inside this string).
  bool Append(const char* text, uint32_t length);

  uint32_t GetLength() const;
  uint32_t GetCapacity() const;
  uint32_t GetRefCount() const;  // 0 without a buffer
  bool IsEmpty() const { return GetLength() == 0; }
  const char* GetChars() const;  // not terminated; null without a buffer
  Allocator* GetHeap() const { return m_heap; }
  const StringBuffer* GetSharedBuffer() const { return m_buffer; }

 private:
  Allocator* m_heap;
  StringBuffer* m_buffer = nullptr;
};

class WideString {
 public:
  WideString();
  explicit WideString(Allocator* heap);
  WideString(const char16_t* text);
  explicit WideString(char16_t c);
  WideString(const WideString& other);
  WideString(WideString&& other) noexcept;
  WideString& operator=(const WideString& other);
  WideString& operator=(WideString&& other) noexcept;
  ~WideString();

  void Release();
  bool MakeUnique(uint32_t extra = 0);
  const char16_t* CStr();
  bool Reserve(uint32_t n);
  bool Format(const char16_t* format, ...);
  bool FormatList(const char16_t* format, va_list args);
  bool Assign(const char16_t* text, uint32_t length);
  bool Assign(const char16_t* text);
  char16_t* GetBuffer(uint32_t index);
  // The NUL-terminated text in a unique buffer, made empty when there is none; null on failure.
  char16_t* GetBuffer();
  WideString Substring(uint32_t from, uint32_t to) const;
  WideString Substring(const char16_t* start, uint32_t count) const;
  int32_t FindChar(char16_t c, uint32_t start = 0) const;
  static int32_t Find(const WideString* list, uint32_t count, const char16_t* text);
  void AssignFrom(const WideString& other);
  void AssignShared(const WideString* record);
  bool Append(const char16_t* text, uint32_t length);
  // n characters in a unique buffer: the first min(n, length) kept, the rest set to fill. 0 releases.
  bool Resize(uint32_t n, char16_t fill);
  // 0 when the counted text equals the NUL-terminated one (case-sensitive), else -1 or 1.
  static int Compare(const char16_t* characters, uint32_t length, const char16_t* text);

  uint32_t GetLength() const;
  uint32_t GetCapacity() const;
  uint32_t GetRefCount() const;
  bool IsEmpty() const { return GetLength() == 0; }
  const char16_t* GetChars() const;
  Allocator* GetHeap() const { return m_heap; }
  const StringBuffer* GetSharedBuffer() const { return m_buffer; }

 private:
  Allocator* m_heap;
  StringBuffer* m_buffer = nullptr;
};

// Array element: a key word and a string reference.
struct StringArrayEntry {
  uint32_t key;
  String value;
};

// Grows to max(1.5 times its capacity, the size asked for) unless an exact size is asked for.
// Storage comes from the main heap.
class StringArray {
 public:
  StringArray() = default;
  ~StringArray() { Release(); }
  StringArray(const StringArray&) = delete;
  StringArray& operator=(const StringArray&) = delete;

  bool Reserve(uint32_t size, bool exact = false);
  // Appends a copy (one more reference to the value's buffer).
  bool Add(uint32_t key, const String& value);
  // Releases every element and the storage.
  void Release();

  uint32_t GetCount() const { return m_count; }
  uint32_t GetCapacity() const { return m_capacity; }
  StringArrayEntry* Get(uint32_t index) { return index < m_count ? &m_entries[index] : nullptr; }
  const StringArrayEntry* Get(uint32_t index) const { return index < m_count ? &m_entries[index] : nullptr; }

 private:
  StringArrayEntry* m_entries = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

}  // namespace Tolm
