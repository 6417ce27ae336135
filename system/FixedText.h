#pragma once
// Character buffers of a fixed size held inside other records.
#include <cstdarg>
#include <cstddef>

// Buffer of N characters: always terminated, texts truncated to N - 1 characters.
template <size_t N>
struct FixedText {
  static_assert(N > 0, "a fixed text needs room for its terminator");
  char text[N];

  void Clear() { text[0] = '\0'; }
  // A null text clears. Safe when the text lies in the buffer itself (nothing changes then).
  void Assign(const char* source) {
    if (!source) {
      Clear();
      return;
    }
    if (source >= text && source < text + N) return;
    size_t n = 0;
    while (n < N - 1 && source[n] != '\0') {
      text[n] = source[n];
      ++n;
    }
    text[n] = '\0';
  }
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Formats into the buffer, truncated and terminated; a null format gives the empty text.
void FormatFixedText(char* buffer, size_t size, const char* format, va_list args);

template <size_t N>
void FixedText<N>::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatFixedText(text, N, format, args);
  va_end(args);
}

using FixedText256 = FixedText<256>;
using FixedText10 = FixedText<10>;
