#pragma once
// The engine's owned 16-bit string: one pointer to a zero-terminated buffer from the memory
// interface, or null for the empty string (no buffer is kept for "").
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
