#include "system/WideString.h"

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/TextHelpers.h"

namespace {

size_t TextLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

WideString::~WideString() { Clear(); }

WideString& WideString::operator=(const WideString& other) {
  if (this != &other) Assign(other.m_text);
  return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept {
  if (this != &other) {
    Clear();
    m_text = other.m_text;
    other.m_text = nullptr;
  }
  return *this;
}

void WideString::Clear() { Tolm::FreeAndClear(m_text); }

bool WideString::Assign(const char16_t* text) {
  size_t n = text ? TextLength(text) : 0;
  if (n == 0) {
    Clear();
    return true;
  }
  if (n >= SIZE_MAX / sizeof(char16_t)) {
    Tolm::SetLastError(Tolm::Overflow);
    Clear();
    return false;
  }
  // The new buffer is filled before the old one goes: text may point into it.
  auto* buffer = static_cast<char16_t*>(Tolm::MemAllocAligned((n + 1) * sizeof(char16_t), alignof(char16_t)));
  if (buffer) Tolm::StringCopyBounded(buffer, n + 1, text, n);
  Clear();
  m_text = buffer;
  return buffer != nullptr;
}

uint32_t WideString::Length() const { return m_text ? static_cast<uint32_t>(TextLength(m_text)) : 0; }
