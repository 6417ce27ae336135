#pragma once
// The engine's owned 16-bit string: one pointer to a zero-terminated buffer from the memory
// interface, or null for the empty string (no buffer is kept for "").
//
// Not an alias of Tolm::WideString, whose behaviour differs: that one keeps its heap and a shared,
// reference-counted buffer with a header (copies share it, a failed write leaves the text as it
// was, "" gets a buffer); this one is a single pointer whose copies own their buffers and whose
// failed Assign leaves it empty. Its text routines are the runtime's. A file that says
// `using namespace Tolm;` names this one `::WideString` and the runtime's `Tolm::WideString`.
#include <cstdint>

class WideString {
 public:
  WideString() = default;
  explicit WideString(const char16_t* text) { Assign(text); }
  WideString(const WideString& other) { Assign(other.m_text); }
  WideString(WideString&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
  WideString& operator=(const WideString& other);
  WideString& operator=(WideString&& other) noexcept;
  ~WideString();

  // Replaces the text with a copy of text (null or "" leave the string empty). The text may lie
  // inside this string's own buffer. False (string empty, last error set by the memory interface)
  // when the buffer cannot be had.
  bool Assign(const char16_t* text);
  void Clear();

  // The buffer; null for the empty string.
  const char16_t* GetText() const { return m_text; }
  bool IsEmpty() const { return m_text == nullptr; }
  uint32_t Length() const;

 private:
  char16_t* m_text = nullptr;
};
