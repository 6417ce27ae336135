#include "runtime/tolm/text/String.h"

#include <cstring>
#include <new>
#include <utility>

#include "runtime/tolm/text/Format.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/WideStringMap.h"

namespace Tolm {
namespace {

constexpr uint64_t kMaxCapacity = 0xFFFFFFFFu;

size_t PrintV(char* buffer, size_t size, const char* format, va_list args) {
  return FormatV(buffer, size, format, args);
}
size_t PrintV(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
  return FormatWV(buffer, size, format, args);
}

// The narrow and 16-bit strings share every operation; only the character type differs.
template <typename C>
struct Ops {
  static C* Chars(const StringBuffer* b) { return static_cast<C*>(b->characters); }

  static size_t Length(const C* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
  }

  // A zeroed buffer with count 1; null when the capacity does not fit its word or the heap refuses.
  static StringBuffer* NewBuffer(Allocator* heap, uint32_t length, uint64_t capacity) {
    if (capacity > kMaxCapacity || capacity < length) {
      SetLastError(Overflow);
      return nullptr;
    }
    const size_t bytes = sizeof(StringBuffer) + static_cast<size_t>(capacity) * sizeof(C);
    void* block = MemAlloc(bytes, heap);
    if (!block) return nullptr;
    StringBuffer* b = ::new (block) StringBuffer;
    b->count.store(1, std::memory_order_relaxed);
    b->length = length;
    b->capacity = static_cast<uint32_t>(capacity);
    b->characters = b + 1;
    std::memset(b->characters, 0, static_cast<size_t>(capacity) * sizeof(C));
    return b;
  }

  static void Release(StringBuffer*& buffer) {
    StringBuffer* b = buffer;
    buffer = nullptr;
    if (b && b->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b->~StringBuffer();
      MemFree(b);
    }
  }

  static bool IsShared(const StringBuffer* b) { return b->count.load(std::memory_order_acquire) >= 2; }

  // Swaps in a new buffer holding the first `keep` characters of the old one.
  static bool Replace(Allocator* heap, StringBuffer*& buffer, uint32_t keep, uint64_t capacity) {
    StringBuffer* fresh = NewBuffer(heap, keep, capacity);
    if (!fresh) return false;
    if (keep) std::memcpy(fresh->characters, buffer->characters, size_t(keep) * sizeof(C));
    Release(buffer);
    buffer = fresh;
    return true;
  }

  static bool MakeUnique(Allocator* heap, StringBuffer*& buffer, uint32_t extra) {
    if (!buffer) {
      if (extra == 0) return true;
      buffer = NewBuffer(heap, 0, uint64_t(1) + extra);
      return buffer != nullptr;
    }
    if (!IsShared(buffer) && extra == 0) return true;
    return Replace(heap, buffer, buffer->length, uint64_t(buffer->length) + 1 + extra);
  }

  // Writes a NUL behind the text, growing first when there is no slot for it.
  static C* Terminate(Allocator* heap, StringBuffer*& buffer) {
    if (!buffer) {
      buffer = NewBuffer(heap, 0, 2);
      if (!buffer) return nullptr;
    } else if (buffer->capacity <= buffer->length) {
      if (!MakeUnique(heap, buffer, 1)) return nullptr;
    }
    // A shared buffer is written only when its slot is not already clear.
    C* chars = Chars(buffer);
    if (chars[buffer->length] != 0) chars[buffer->length] = 0;
    return chars;
  }

  static const C* CStr(Allocator* heap, StringBuffer*& buffer) {
    static const C empty[1] = {};
    const C* text = Terminate(heap, buffer);
    return text ? text : empty;
  }

  static bool Reserve(Allocator* heap, StringBuffer*& buffer, uint32_t n) {
    if (!buffer) {
      buffer = NewBuffer(heap, 0, uint64_t(n) + 1);
      return buffer != nullptr;
    }
    if (n > buffer->capacity) return MakeUnique(heap, buffer, n - buffer->length);
    return true;
  }

  // The old buffer stays alive until the text is printed, so the arguments may point into it.
  static bool FormatList(Allocator* heap, StringBuffer*& buffer, const C* format, va_list args) {
    if (!format) {
      SetLastError(BadParameter);
      return false;
    }
    va_list measure;
    va_copy(measure, args);
    const size_t length = PrintV(nullptr, 0, format, measure);
    va_end(measure);
    if (length >= kMaxCapacity) {
      SetLastError(Overflow);
      return false;
    }
    uint64_t capacity = uint64_t(length) + 1;
    if (buffer && buffer->capacity > capacity) capacity = buffer->capacity;
    StringBuffer* fresh = NewBuffer(heap, 0, capacity);
    if (!fresh) return false;
    va_list print;
    va_copy(print, args);
    PrintV(Chars(fresh), fresh->capacity, format, print);
    va_end(print);
    fresh->length = static_cast<uint32_t>(length);
    Release(buffer);
    buffer = fresh;
    return true;
  }

  static bool Assign(Allocator* heap, StringBuffer*& buffer, const C* text, uint32_t n) {
    if (!text && n) {
      SetLastError(BadParameter);
      return false;
    }
    if (buffer && buffer->capacity >= n && !IsShared(buffer)) {
      if (n) std::memmove(buffer->characters, text, size_t(n) * sizeof(C));
      buffer->length = n;
      return true;
    }
    // Keep a shared buffer's capacity when it is large enough, else make room for n.
    const uint64_t capacity = (buffer && buffer->capacity >= n) ? buffer->capacity : uint64_t(n) + 1;
    StringBuffer* fresh = NewBuffer(heap, n, capacity);
    if (!fresh) return false;
    if (n) std::memcpy(fresh->characters, text, size_t(n) * sizeof(C));
    Release(buffer);
    buffer = fresh;
    return true;
  }

  static bool Append(Allocator* heap, StringBuffer*& buffer, const C* text, uint32_t n) {
    if (n == 0) return true;
    if (!text) {
      SetLastError(BadParameter);
      return false;
    }
    const uint32_t old = buffer ? buffer->length : 0;
    const uint64_t total = uint64_t(old) + n;
    if (total >= kMaxCapacity) {
      SetLastError(Overflow);
      return false;
    }
    if (buffer && !IsShared(buffer) && buffer->capacity >= total) {
      std::memmove(Chars(buffer) + old, text, size_t(n) * sizeof(C));
      buffer->length = static_cast<uint32_t>(total);
      return true;
    }
    // Growth by half the capacity keeps a run of small appends linear.
    uint64_t capacity = total + 1;
    if (buffer) {
      const uint64_t grown = uint64_t(buffer->capacity) + buffer->capacity / 2;
      if (grown > capacity) capacity = grown < kMaxCapacity ? grown : kMaxCapacity;
    }
    StringBuffer* fresh = NewBuffer(heap, static_cast<uint32_t>(total), capacity);
    if (!fresh) return false;
    if (old) std::memcpy(fresh->characters, buffer->characters, size_t(old) * sizeof(C));
    std::memcpy(Chars(fresh) + old, text, size_t(n) * sizeof(C));
    Release(buffer);
    buffer = fresh;
    return true;
  }

  static C* GetBuffer(Allocator* heap, StringBuffer*& buffer, uint32_t index) {
    if (!buffer || index >= buffer->capacity) {
      SetLastError(OutOfRange);
      return nullptr;
    }
    if (!MakeUnique(heap, buffer, 0)) return nullptr;
    return Chars(buffer) + index;
  }

  static bool Resize(Allocator* heap, StringBuffer*& buffer, uint32_t n, C fill) {
    if (n == 0) {
      Release(buffer);
      return true;
    }
    if (n >= kMaxCapacity) {
      SetLastError(Overflow);
      return false;
    }
    const uint32_t old = buffer ? buffer->length : 0;
    const uint32_t keep = old < n ? old : n;
    if (!buffer) {
      buffer = NewBuffer(heap, 0, uint64_t(n) + 1);
      if (!buffer) return false;
    } else if (IsShared(buffer) || buffer->capacity <= n) {
      const uint64_t capacity = buffer->capacity > n ? buffer->capacity : uint64_t(n) + 1;
      if (!Replace(heap, buffer, keep, capacity)) return false;
    }
    C* chars = Chars(buffer);
    for (uint32_t i = keep; i < n; ++i) chars[i] = fill;
    buffer->length = n;
    return true;
  }

  static void Share(StringBuffer*& buffer, StringBuffer* other) {
    if (other == buffer) return;
    if (other) other->count.fetch_add(1, std::memory_order_relaxed);
    Release(buffer);
    buffer = other;
  }

  static int32_t FindChar(const StringBuffer* buffer, C c, uint32_t start) {
    if (!buffer) return -1;
    const C* chars = Chars(buffer);
    for (uint32_t i = start; i < buffer->length && i <= 0x7FFFFFFFu; ++i)
      if (chars[i] == c) return static_cast<int32_t>(i);
    return -1;
  }

  // strncmp over the entry's length: the text must match every character up to the length, or
  // both end together.
  static bool MatchesOverLength(const StringBuffer* buffer, const C* text) {
    const uint32_t n = buffer ? buffer->length : 0;
    const C* chars = buffer ? Chars(buffer) : nullptr;
    for (uint32_t i = 0; i < n; ++i) {
      if (chars[i] != text[i]) return false;
      if (text[i] == 0) return true;
    }
    return true;
  }

  // The range [from, to) of the buffer clipped to its text, as (offset, count).
  static void Clip(const StringBuffer* buffer, uint32_t from, uint32_t to, uint32_t* offset, uint32_t* count) {
    const uint32_t length = buffer ? buffer->length : 0;
    if (to > length) to = length;
    *offset = from;
    *count = from < to ? to - from : 0;
  }

  static bool ClipPointer(const StringBuffer* buffer, const C* start, uint32_t count, uint32_t* offset,
                          uint32_t* taken) {
    if (!buffer || !start) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer->characters);
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    if (at < begin || at > begin + size_t(buffer->length) * sizeof(C)) return false;
    *offset = static_cast<uint32_t>((at - begin) / sizeof(C));
    const uint32_t left = buffer->length - *offset;
    *taken = count < left ? count : left;
    return true;
  }
};

using N = Ops<char>;
using W = Ops<char16_t>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// String

String::String() : m_heap(GetMainHeap()) {}
String::String(Allocator* heap) : m_heap(heap ? heap : GetMainHeap()) {}
String::String(const char* text) : m_heap(GetMainHeap()) {
  if (text) Assign(text);
}
String::String(char c) : m_heap(GetMainHeap()) {
  m_buffer = N::NewBuffer(m_heap, 1, 2);
  if (m_buffer) N::Chars(m_buffer)[0] = c;
}
String::String(const String& other) : m_heap(other.m_heap) { N::Share(m_buffer, other.m_buffer); }
String::String(String&& other) noexcept : m_heap(other.m_heap), m_buffer(std::exchange(other.m_buffer, nullptr)) {}
String& String::operator=(const String& other) {
  AssignFrom(other);
  return *this;
}
String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    N::Release(m_buffer);
    m_buffer = std::exchange(other.m_buffer, nullptr);
  }
  return *this;
}
String::~String() { N::Release(m_buffer); }

void String::Release() { N::Release(m_buffer); }
bool String::MakeUnique(uint32_t extra) { return N::MakeUnique(m_heap, m_buffer, extra); }
const char* String::CStr() { return N::CStr(m_heap, m_buffer); }
bool String::Reserve(uint32_t n) { return N::Reserve(m_heap, m_buffer, n); }
bool String::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = N::FormatList(m_heap, m_buffer, format, args);
  va_end(args);
  return ok;
}
bool String::FormatList(const char* format, va_list args) { return N::FormatList(m_heap, m_buffer, format, args); }
bool String::Assign(const char* text, uint32_t length) { return N::Assign(m_heap, m_buffer, text, length); }
bool String::Assign(const char* text) {
  if (!text) {
    N::Release(m_buffer);
    return true;
  }
  const size_t n = std::strlen(text);
  if (n >= kMaxCapacity) {
    SetLastError(Overflow);
    return false;
  }
  return N::Assign(m_heap, m_buffer, text, static_cast<uint32_t>(n));
}
char* String::GetBuffer(uint32_t index) { return N::GetBuffer(m_heap, m_buffer, index); }
String String::Substring(uint32_t from, uint32_t to) const {
  String result;
  uint32_t offset = 0, count = 0;
  N::Clip(m_buffer, from, to, &offset, &count);
  if (count) result.Assign(N::Chars(m_buffer) + offset, count);
  return result;
}
String String::Substring(const char* start, uint32_t count) const {
  String result;
  uint32_t offset = 0, taken = 0;
  if (!N::ClipPointer(m_buffer, start, count, &offset, &taken)) {
    SetLastError(BadParameter);
    return result;
  }
  if (taken) result.Assign(N::Chars(m_buffer) + offset, taken);
  return result;
}
int32_t String::FindChar(char c, uint32_t start) const { return N::FindChar(m_buffer, c, start); }
int32_t String::Find(const String* list, uint32_t count, const char* text) {
  if (!list || !text) return -1;
  for (uint32_t i = 0; i < count && i <= 0x7FFFFFFFu; ++i)
    if (N::MatchesOverLength(list[i].m_buffer, text)) return static_cast<int32_t>(i);
  return -1;
}
void String::AssignFrom(const String& other) { N::Share(m_buffer, other.m_buffer); }
void String::AssignShared(const String* record) {
  if (record)
    N::Share(m_buffer, record->m_buffer);
  else
    N::Release(m_buffer);
}
bool String::Append(const char* text, uint32_t length) { return N::Append(m_heap, m_buffer, text, length); }
uint32_t String::GetLength() const { return m_buffer ? m_buffer->length : 0; }
uint32_t String::GetCapacity() const { return m_buffer ? m_buffer->capacity : 0; }
uint32_t String::GetRefCount() const { return m_buffer ? m_buffer->count.load(std::memory_order_relaxed) : 0; }
const char* String::GetChars() const { return m_buffer ? N::Chars(m_buffer) : nullptr; }

// ---------------------------------------------------------------------------------------------
// WideString

WideString::WideString() : m_heap(GetMainHeap()) {}
WideString::WideString(Allocator* heap) : m_heap(heap ? heap : GetMainHeap()) {}
WideString::WideString(const char16_t* text) : m_heap(GetMainHeap()) {
  if (text) Assign(text);
}
WideString::WideString(char16_t c) : m_heap(GetMainHeap()) {
  m_buffer = W::NewBuffer(m_heap, 1, 2);
  if (m_buffer) W::Chars(m_buffer)[0] = c;
}
WideString::WideString(const WideString& other) : m_heap(other.m_heap) { W::Share(m_buffer, other.m_buffer); }
WideString::WideString(WideString&& other) noexcept
    : m_heap(other.m_heap), m_buffer(std::exchange(other.m_buffer, nullptr)) {}
WideString& WideString::operator=(const WideString& other) {
  AssignFrom(other);
  return *this;
}
WideString& WideString::operator=(WideString&& other) noexcept {
  if (this != &other) {
    W::Release(m_buffer);
    m_buffer = std::exchange(other.m_buffer, nullptr);
  }
  return *this;
}
WideString::~WideString() { W::Release(m_buffer); }

void WideString::Release() { W::Release(m_buffer); }
bool WideString::MakeUnique(uint32_t extra) { return W::MakeUnique(m_heap, m_buffer, extra); }
const char16_t* WideString::CStr() { return W::CStr(m_heap, m_buffer); }
bool WideString::Reserve(uint32_t n) { return W::Reserve(m_heap, m_buffer, n); }
bool WideString::Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = W::FormatList(m_heap, m_buffer, format, args);
  va_end(args);
  return ok;
}
bool WideString::FormatList(const char16_t* format, va_list args) {
  return W::FormatList(m_heap, m_buffer, format, args);
}
bool WideString::Assign(const char16_t* text, uint32_t length) { return W::Assign(m_heap, m_buffer, text, length); }
bool WideString::Assign(const char16_t* text) {
  if (!text) {
    W::Release(m_buffer);
    return true;
  }
  const size_t n = W::Length(text);
  if (n >= kMaxCapacity) {
    SetLastError(Overflow);
    return false;
  }
  return W::Assign(m_heap, m_buffer, text, static_cast<uint32_t>(n));
}
char16_t* WideString::GetBuffer(uint32_t index) { return W::GetBuffer(m_heap, m_buffer, index); }
char16_t* WideString::GetBuffer() {
  if (m_buffer && !W::MakeUnique(m_heap, m_buffer, 0)) return nullptr;
  return W::Terminate(m_heap, m_buffer);
}
WideString WideString::Substring(uint32_t from, uint32_t to) const {
  WideString result;
  uint32_t offset = 0, count = 0;
  W::Clip(m_buffer, from, to, &offset, &count);
  if (count) result.Assign(W::Chars(m_buffer) + offset, count);
  return result;
}
WideString WideString::Substring(const char16_t* start, uint32_t count) const {
  WideString result;
  uint32_t offset = 0, taken = 0;
  if (!W::ClipPointer(m_buffer, start, count, &offset, &taken)) {
    SetLastError(BadParameter);
    return result;
  }
  if (taken) result.Assign(W::Chars(m_buffer) + offset, taken);
  return result;
}
int32_t WideString::FindChar(char16_t c, uint32_t start) const { return W::FindChar(m_buffer, c, start); }
int32_t WideString::Find(const WideString* list, uint32_t count, const char16_t* text) {
  if (!list || !text) return -1;
  for (uint32_t i = 0; i < count && i <= 0x7FFFFFFFu; ++i)
    if (W::MatchesOverLength(list[i].m_buffer, text)) return static_cast<int32_t>(i);
  return -1;
}
void WideString::AssignFrom(const WideString& other) { W::Share(m_buffer, other.m_buffer); }
void WideString::AssignShared(const WideString* record) {
  if (record)
    W::Share(m_buffer, record->m_buffer);
  else
    W::Release(m_buffer);
}
bool WideString::Append(const char16_t* text, uint32_t length) { return W::Append(m_heap, m_buffer, text, length); }
bool WideString::Resize(uint32_t n, char16_t fill) { return W::Resize(m_heap, m_buffer, n, fill); }
int WideString::Compare(const char16_t* characters, uint32_t length, const char16_t* text) {
  static const char16_t empty[1] = {};
  if (!text) text = empty;
  if (!characters && length) {
    SetLastError(BadParameter);
    return 1;
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (characters[i] != text[i]) return characters[i] < text[i] ? -1 : 1;
  }
  return text[length] == 0 ? 0 : -1;
}
uint32_t WideString::GetLength() const { return m_buffer ? m_buffer->length : 0; }
uint32_t WideString::GetCapacity() const { return m_buffer ? m_buffer->capacity : 0; }
uint32_t WideString::GetRefCount() const {
  return m_buffer ? m_buffer->count.load(std::memory_order_relaxed) : 0;
}
const char16_t* WideString::GetChars() const { return m_buffer ? W::Chars(m_buffer) : nullptr; }

int CompareCounted(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
  const uint32_t n = aLength < bLength ? aLength : bLength;
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

// ---------------------------------------------------------------------------------------------
// StringArray

bool StringArray::Reserve(uint32_t size, bool exact) {
  if (size <= m_capacity) return true;
  uint64_t capacity = size;
  if (!exact) {
    const uint64_t grown = uint64_t(m_capacity) + m_capacity / 2;
    if (grown > capacity) capacity = grown < kMaxCapacity ? grown : kMaxCapacity;
  }
  auto* entries = static_cast<StringArrayEntry*>(MemAlloc(size_t(capacity) * sizeof(StringArrayEntry)));
  if (!entries) return false;
  for (uint32_t i = 0; i < m_count; ++i) {
    ::new (static_cast<void*>(entries + i)) StringArrayEntry{m_entries[i].key, std::move(m_entries[i].value)};
    m_entries[i].~StringArrayEntry();
  }
  MemFree(m_entries);
  m_entries = entries;
  m_capacity = static_cast<uint32_t>(capacity);
  return true;
}

bool StringArray::Add(uint32_t key, const String& value) {
  if (m_count == m_capacity) {
    if (m_count == kMaxCapacity) {
      SetLastError(Overflow);
      return false;
    }
    if (!Reserve(m_count + 1)) return false;
  }
  ::new (static_cast<void*>(m_entries + m_count)) StringArrayEntry{key, value};
  ++m_count;
  return true;
}

void StringArray::Release() {
  for (uint32_t i = m_count; i > 0; --i) m_entries[i - 1].~StringArrayEntry();
  MemFree(m_entries);
  m_entries = nullptr;
  m_count = 0;
  m_capacity = 0;
}

}  // namespace Tolm
