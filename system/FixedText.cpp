#include "system/FixedText.h"

#include <cstdio>

void FormatFixedText(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return;
  if (!format) {
    buffer[0] = '\0';
    return;
  }
  std::vsnprintf(buffer, size, format, args);
  buffer[size - 1] = '\0';
}
