#include "runtime/tolm/text/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FormatTestFile {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::string F(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  const size_t length = Tolm::FormatV(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(length, std::strlen(buffer)) << format;
  return buffer;
}

std::u16string W(const char16_t* format, ...) {
  char16_t buffer[2048];
  va_list args;
  va_start(args, format);
  const size_t length = Tolm::FormatWV(buffer, 2048, format, args);
  va_end(args);
  EXPECT_EQ(length, std::char_traits<char16_t>::length(buffer)) << Narrow(format);
  return buffer;
}

struct Row {
  const char* format;
  const char* want;
  std::string narrow;
  std::string wide;  // the same row through the 16-bit engine; empty marker when not run
  bool hasWide;
};

// A row runs through both engines; text arguments ('s', 'c') differ between them, so those rows are
// narrow only.
#define ROW(want, format, ...) Row{format, want, F(format __VA_OPT__(, ) __VA_ARGS__), Narrow(W(u"" format __VA_OPT__(, ) __VA_ARGS__)), true}
#define NROW(want, format, ...) Row{format, want, F(format __VA_OPT__(, ) __VA_ARGS__), std::string(), false}

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(row.narrow, row.want) << "format \"" << row.format << "\"";
    if (row.hasWide) {
      EXPECT_EQ(row.wide, row.want) << "wide format \"" << row.format << "\"";
    }
  }
}

TEST(FormatTest, IntegerConversions) {
  CheckRows({
      ROW("42", "%d", 42),
      ROW("-42", "%d", -42),
      ROW("7", "%i", 7),
      ROW("-2147483648", "%d", INT_MIN),
      ROW("+0", "%+d", 0),
      ROW(" 5", "% d", 5),
      ROW("-5", "%+d", -5),
      ROW("+5", "%+ d", 5),
      ROW("   42", "%5d", 42),
      ROW("42   |", "%-5d|", 42),
      ROW("42   |", "%-05d|", 42),
      ROW("-0042", "%05d", -42),
      ROW("+0042", "%+05d", 42),
      ROW("007", "%.3d", 7),
      ROW("-007", "%.3d", -7),
      ROW("", "%.0d", 0),
      ROW("", "%.d", 0),
      ROW("+", "%+.0d", 0),
      ROW("    |", "%4.0d|", 0),
      ROW("00000007", "%08.3d", 7),  // the zeros of the width fill in even with a precision
      ROW("1234567", "%'d", 1234567),
      ROW("65537", "%hd", 65537),
      ROW("4000000000", "%lu", 4000000000u),
      ROW("-9223372036854775808", "%lld", LLONG_MIN),
      ROW("9223372036854775807", "%lli", LLONG_MAX),
      ROW("18446744073709551615", "%llu", ULLONG_MAX),
      ROW("4294967295", "%u", UINT_MAX),
      ROW("-3", "%D", -3),
      ROW("3000000000", "%U", 3000000000u),
      ROW("10", "%O", 8),
      ROW("10", "%o", 8),
      ROW("010", "%#o", 8),
      ROW("0", "%#o", 0),
      ROW("0", "%#.0o", 0),
      ROW("010", "%#.3o", 8),
      ROW("1777777777777777777777", "%llo", ULLONG_MAX),
      ROW("ff", "%x", 255),
      ROW("FF", "%X", 255),
      ROW("0xff", "%#x", 255),
      ROW("0XFF", "%#X", 255),
      ROW("0", "%#x", 0),
      ROW("0x0000ff", "%#08x", 255),
      ROW("    0xff", "%#8x", 255),
      ROW("0xff    |", "%-#8x|", 255),
      ROW("deadbeefcafebabe", "%llx", 0xdeadbeefcafebabeull),
      ROW("   7", "%*d", 4, 7),
      ROW("7   |", "%*d|", -4, 7),
      ROW("007", "%.*d", 3, 7),
      ROW("0", "%.*d", -1, 0),
      ROW(" 007", "%*.*d", 4, 3, 7),
  });
}

TEST(FormatTest, PointerConversionPrintsTheFullAddress) {
  CheckRows({
      ROW("00001234", "%p", reinterpret_cast<void*>(uintptr_t(4660))),
      ROW("00000000", "%p", nullptr),
      ROW("123456789ABC", "%p", reinterpret_cast<void*>(uintptr_t(0x123456789ABCull))),
      ROW("FFFFFFFFFFFFFFFF", "%p", reinterpret_cast<void*>(UINTPTR_MAX)),
      ROW("  00001234", "%10p", reinterpret_cast<void*>(uintptr_t(4660))),
      ROW("00001234  |", "%-10p|", reinterpret_cast<void*>(uintptr_t(4660))),
      ROW("0000001234", "%010p", reinterpret_cast<void*>(uintptr_t(4660))),
      ROW("00001234", "%#.2p", reinterpret_cast<void*>(uintptr_t(4660))),
  });
}

TEST(FormatTest, TextCharacterAndPercentConversions) {
  const char raw[3] = {'x', 'y', 'z'};  // not terminated: the precision must stop the scan
  CheckRows({
      NROW("abc", "%s", "abc"),
      NROW("ab", "%.2s", "abc"),
      NROW("xyz", "%.3s", raw),
      NROW("  abc", "%5s", "abc"),
      NROW("abc  |", "%-5s|", "abc"),
      NROW("  abc", "%05s", "abc"),
      NROW("", "%s", static_cast<const char*>(nullptr)),
      NROW("   |", "%3s|", static_cast<const char*>(nullptr)),
      NROW("A", "%c", 'A'),
      NROW("  A", "%3c", 'A'),
      NROW("  A", "%03c", 'A'),
      NROW("A  |", "%-3c|", 'A'),
      ROW("%", "%%"),
      ROW("  %", "%3%"),
      ROW("  %", "%03%"),
      ROW("%  |", "%-3%|"),
      ROW("100%", "%d%%", 100),
  });
}

TEST(FormatTest, UnknownConversionsPrintTheirLetterAndTakeNoArgument) {
  CheckRows({
      ROW("e 42", "%e %d", 42),
      ROW("e|42", "%08.3e|%d", 42),
      ROW("z7", "%z%d", 7),
      ROW("abc", "abc%"),
      ROW("abc", "abc%5"),
      ROW("abc", "abc%ll"),
      ROW("abc", "abc%-08.3"),
  });
}

TEST(FormatTest, FloatingPointConversionsCutTheirDigits) {
  const std::string big = "1" + std::string(63, '0') + ".0";
  CheckRows({
      ROW("2.5", "%f", 2.5),
      ROW("3.0", "%f", 3.0),
      ROW("0.12", "%.2f", 0.125),
      ROW("1.0", "%.2f", 0.999),
      ROW("10.0", "%.1f", 9.99),
      ROW("-2.2", "%.1f", -2.25),
      ROW("2", "%.0f", 2.7),
      ROW("123456.789", "%f", 123456.789),
      ROW("0.0", "%.3f", 1e-5),
      ROW("0.0", "%f", -0.0),
      ROW("-0.0", "%.2f", -0.0001),
      ROW("  1.0", "%5.2f", 1.0),
      ROW("0.0", "%+f", 0.0),
      ROW("+1.5", "%+f", 1.5),
      ROW(" 1.5", "% f", 1.5),
      ROW("-1.5", "%+f", -1.5),
      ROW("0000-2.2", "%08.1f", -2.25),
      ROW("0000+2.2", "%+08.1f", 2.25),
      ROW("-2.2    |", "%-8.1f|", -2.25),
      ROW("-2.2    |", "%-08.1f|", -2.25),
      ROW("0.1", "%g", 0.1),
      ROW("0.12345679", "%g", 0.123456789),
      ROW("0.123456", "%f", 0.123456789),
      ROW("2.5", "%G", 2.5),
      ROW("2.5", "%F", 2.5),
      ROW("3.1", "%.*f", 1, 3.14159),
      ROW("3.14159", "%.*f", -1, 3.14159),
      ROW("0.5", "%.63f", 0.5),
      ROW("", "%.64f", 0.5),
      ROW("", "%f", 1e64),
      ROW("", "%f", 1e300),
      ROW("", "%f", HUGE_VAL),
      ROW("", "%f", -HUGE_VAL),
      ROW("", "%f", std::nan("")),
      ROW("   |", "%3f|", std::nan("")),
      ROW(big.c_str(), "%f", 1e63),
  });
}

TEST(FormatTest, VectorQuaternionAndMatrixConversions) {
  const float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float mixed[2] = {1.25f, -2.0f};
  const double dv[3] = {1.5, 2.0, 0.125};
  const Tolm::FormatQuaternion identity = {0.0f, 0.0f, 0.0f, 1.0f};
  Tolm::FormatMatrix44 m;
  double dm[16];
  for (int i = 0; i < 16; ++i) m.m[i] = float(i + 1), dm[i] = i + 1;
  const float* none = nullptr;
  CheckRows({
      ROW("1.0 2.0", "%v2f", v),
      ROW("1.0 2.0 3.0", "%v3f", v),
      ROW("1.0 2.0 3.0 4.0", "%v4f", v),
      ROW("  1.2  -2.0", "%5.1v2f", mixed),
      ROW("1.5 2.0 0.125", "%v3d", dv),
      ROW("0.0 0.0 0.0 1.0", "%qf", &identity),
      ROW("1.0 3.0 2.0 4.0", "%m22f", &m),
      ROW("1 4 7 2 5 8 3 6 9", "%.0m33f", &m),
      ROW("1 4 7 10 2 5 8 11 3 6 9 12", "%.0m34f", m.m),
      ROW("1 5 9 13 2 6 10 14 3 7 11 15 4 8 12 16", "%.0m44f", &m),
      ROW("1 5 9 13 2 6 10 14 3 7 11 15 4 8 12 16", "%.0m44d", dm),
      ROW("|", "%v3f|", none),
      // A form outside the table prints nothing and leaves the argument for the next conversion.
      ROW("5f|7", "%v5f|%d", 7),
      ROW("3f|7", "%m23f|%d", 7),
      ROW("x7", "%vx%d", 7),
      ROW("x7", "%qx%d", 7),
      ROW("", "%v3"),
      ROW("1.0 2.0|7", "%v2f|%d", v, 7),
  });
  // The text of one conversion is cut at 255 characters.
  const std::string wide = F("%70m44f|", &m);
  EXPECT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide.back(), '|');
  EXPECT_EQ(wide.substr(0, 70), std::string(67, ' ') + "1.0");
}

TEST(FormatTest, WideTextAndCharacterTakeSixteenBitArguments) {
  const char16_t text[] = u"h\u00e9llo \u263a";
  EXPECT_EQ(W(u"[%s]", text), u"[h\u00e9llo \u263a]");
  EXPECT_EQ(W(u"[%9s]", text), u"[  h\u00e9llo \u263a]");
  EXPECT_EQ(W(u"[%.2s]", text), u"[h\u00e9]");
  EXPECT_EQ(W(u"[%c%c]", 0x263a, u'A'), u"[\u263aA]");
  EXPECT_EQ(W(u"[%s]", static_cast<const char16_t*>(nullptr)), u"[]");
  EXPECT_EQ(W(u"\u00e9%d\u263a", 5), u"\u00e95\u263a");
}

// Every prefix of the complete output, for every buffer size: the return is always the full length, the
// stored text is the prefix with a NUL, and nothing at or past the given size is touched.
template <typename C>
void CheckTruncation(const char* name, const std::function<size_t(C*, size_t)>& format) {
  std::vector<C> full(4096);
  const size_t length = format(full.data(), full.size());
  ASSERT_LT(length, full.size()) << name;
  for (size_t size = 0; size <= length + 2; ++size) {
    std::vector<C> buffer(length + 8, C(0x7f));
    EXPECT_EQ(format(buffer.data(), size), length) << name << " size " << size;
    if (size > 0) {
      const size_t kept = std::min(length, size - 1);
      for (size_t i = 0; i < kept; ++i) ASSERT_EQ(buffer[i], full[i]) << name << " size " << size;
      ASSERT_EQ(buffer[kept], C(0)) << name << " size " << size;
    }
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], C(0x7f)) << name << " size " << size;
  }
  EXPECT_EQ(format(nullptr, 16), length) << name << ": a null buffer only counts";
}

TEST(FormatTest, NoConversionWritesPastTheBufferSize) {
  const float v[4] = {1.5f, -2.25f, 3.0f, 4.0f};
  const Tolm::FormatMatrix44 m = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  static const int anchor = 0;
  const void* const pointer = &anchor;
  using N = std::function<size_t(char*, size_t)>;
  const std::pair<const char*, N> cases[] = {
      {"text", [](char* b, size_t s) { return Tolm::Format(b, s, "plain text only"); }},
      {"integers", [](char* b, size_t s) { return Tolm::Format(b, s, "%-6d|%+05d|%#10x|%.5o", 42, 7, 255, 8); }},
      {"pointer", [&](char* b, size_t s) { return Tolm::Format(b, s, "%p %12p", pointer, nullptr); }},
      {"float", [](char* b, size_t s) { return Tolm::Format(b, s, "%08.1f %g %+f", -2.25, 0.1, 123456.5); }},
      {"text args", [](char* b, size_t s) { return Tolm::Format(b, s, "%12s|%-4c|%%|%.3s", "abc", 'q', "abcdef"); }},
      {"vector", [&](char* b, size_t s) { return Tolm::Format(b, s, "<%8.2v4f>", v); }},
      {"matrix", [&](char* b, size_t s) { return Tolm::Format(b, s, "%m44f", &m); }},
      {"unknown", [](char* b, size_t s) { return Tolm::Format(b, s, "%e%k%d", 3); }},
  };
  for (const auto& [name, format] : cases) CheckTruncation<char>(name, format);

  using WF = std::function<size_t(char16_t*, size_t)>;
  CheckTruncation<char16_t>("wide", WF([&](char16_t* b, size_t s) {
                              return Tolm::FormatW(b, s, u"%5d %s %v3f %p", -12, u"w\u263a", v, pointer);
                            }));
}

TEST(FormatTest, HugeWidthsAreCountedNotWritten) {
  char buffer[8];
  EXPECT_EQ(Tolm::Format(buffer, sizeof buffer, "%2000000000d", 1), 2000000000u);
  EXPECT_STREQ(buffer, "       ");
  // Width digits beyond the int range clamp instead of overflowing.
  EXPECT_EQ(Tolm::Format(buffer, sizeof buffer, "%99999999999999999999d", 1), size_t(INT_MAX));
  EXPECT_EQ(Tolm::Format(buffer, sizeof buffer, "%*d", INT_MIN, 1), size_t(INT_MAX));
  EXPECT_STREQ(buffer, "1      ");
  EXPECT_EQ(Tolm::Format(buffer, sizeof buffer, "%.1000000d", 5), 1000000u);
  EXPECT_STREQ(buffer, "0000000");
}

TEST(FormatTest, NullFormatGivesAnEmptyTextAndBadParameter) {
  Tolm::ClearLastError();
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Tolm::Format(buffer, sizeof buffer, nullptr), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

// A string type runs the engine once to measure and once to print with the same argument list.
size_t MeasureThenPrint(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t measured = Tolm::FormatV(nullptr, 0, format, args);
  const size_t printed = Tolm::FormatV(buffer, size, format, args);
  va_end(args);
  EXPECT_EQ(measured, printed);
  return printed;
}

TEST(FormatTest, FormatVLeavesTheCallersArgumentListReusable) {
  const float v[3] = {1, 2, 3};
  char buffer[128];
  MeasureThenPrint(buffer, sizeof buffer, "%d %*d %.*f %v3f %s %lld", 1, 3, 2, 1, 2.25, v, "end", -5ll);
  EXPECT_STREQ(buffer, "1   2 2.2 1.0 2.0 3.0 end -5");
}

TEST(FormatTest, NumberToTextInEveryBase) {
  struct Case {
    std::string got;
    std::string want;
  };
  char b[80];
  auto t = [&](size_t n) {
    EXPECT_EQ(n, std::strlen(b));
    return std::string(b);
  };
  const Case cases[] = {
      {t(Tolm::U32ToText(255, b, sizeof b, 16)), "ff"},
      {t(Tolm::U32ToText(255, b, sizeof b, 2)), "11111111"},
      {t(Tolm::U32ToText(0, b, sizeof b, 10)), "0"},
      {t(Tolm::U32ToText(35, b, sizeof b, 36)), "z"},
      {t(Tolm::U32ToText(UINT_MAX, b, sizeof b, 8)), "37777777777"},
      {t(Tolm::U8ToText(200, b, sizeof b, 10)), "200"},
      {t(Tolm::I32ToText(-42, b, sizeof b, 10)), "-42"},
      {t(Tolm::I32ToText(INT_MIN, b, sizeof b, 16)), "-80000000"},
      {t(Tolm::I64ToText(LLONG_MIN, b, sizeof b, 10)), "-9223372036854775808"},
      {t(Tolm::U64ToText(ULLONG_MAX, b, sizeof b, 36)), "3w5e11264sgsf"},
      // Every digit of a 64-bit value fits, even in base 2.
      {t(Tolm::U64ToText(ULLONG_MAX, b, sizeof b, 2)), std::string(64, '1')},
      {t(Tolm::I64ToText(LLONG_MIN, b, sizeof b, 2)), "-1" + std::string(63, '0')},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  char16_t w[80];
  EXPECT_EQ(Tolm::I64ToText(-255, w, 80, 16), 3u);
  EXPECT_EQ(std::u16string(w), u"-ff");
  EXPECT_EQ(Tolm::U64ToText(ULLONG_MAX, w, 80, 2), 64u);
  EXPECT_EQ(Tolm::U8ToText(7, w, 80, 10), 1u);
  EXPECT_EQ(std::u16string(w), u"7");
}

TEST(FormatTest, NumberToTextCutsAtTheSizeAndRejectsBadBases) {
  char b[8] = "xxxxxxx";
  EXPECT_EQ(Tolm::I32ToText(-12345, b, 4, 10), 3u);
  EXPECT_STREQ(b, "-12");
  EXPECT_EQ(b[4], 'x');
  EXPECT_EQ(Tolm::U32ToText(12345, b, 1, 10), 0u);
  EXPECT_STREQ(b, "");
  std::memcpy(b, "xxxxxxx", 8);
  EXPECT_EQ(Tolm::U32ToText(12345, b, 0, 10), 0u);
  EXPECT_EQ(b[0], 'x');
  EXPECT_EQ(Tolm::U32ToText(123, b, 4, 10), 3u);
  EXPECT_STREQ(b, "123");

  for (uint32_t base : {0u, 1u, 37u}) {
    Tolm::ClearLastError();
    std::memcpy(b, "xxxxxxx", 8);
    EXPECT_EQ(Tolm::U32ToText(5, b, sizeof b, base), 0u);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  }
  char16_t w[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Tolm::U32ToText(12345, w, 3, 10), 2u);
  EXPECT_EQ(std::u16string(w), u"12");
}

TEST(FormatTest, DoubleToText) {
  struct Case {
    double value;
    uint32_t digits;
    const char* want;
  };
  const Case cases[] = {
      {2.5, 6, "2.5"},      {3.0, 6, "3.0"},     {0.125, 2, "0.12"}, {0.999, 2, "1.0"},
      {9.99, 1, "10.0"},    {-2.25, 1, "-2.2"},  {2.7, 0, "2"},      {0.0, 0, "0"},
      {-0.0, 3, "0.0"},     {0.4, 0, "0"},       {99.96, 1, "99.9"}, {0.5, 63, "0.5"},
      {1e-7, 6, "0.0"},     {1.0e20, 1, "100000000000000000000.0"},
      {0.5, 64, ""},        {1e64, 2, ""},       {HUGE_VAL, 2, ""},  {-HUGE_VAL, 2, ""},
      {std::nan(""), 2, ""},
  };
  for (const Case& c : cases) {
    char narrow[160];
    char16_t wide[160];
    EXPECT_EQ(Tolm::DoubleToText(c.value, narrow, sizeof narrow, c.digits), std::strlen(c.want));
    EXPECT_STREQ(narrow, c.want) << c.value << " with " << c.digits;
    Tolm::DoubleToText(c.value, wide, 160, c.digits);
    EXPECT_EQ(Narrow(wide), c.want) << c.value << " with " << c.digits;
  }
  // Every character, the sign included, counts against size - 1.
  char b[8] = "xxxxxxx";
  EXPECT_EQ(Tolm::DoubleToText(-12.5, b, 4, 1), 3u);
  EXPECT_STREQ(b, "-12");
  EXPECT_EQ(Tolm::DoubleToText(-12.5, b, 1, 1), 0u);
  EXPECT_STREQ(b, "");
  std::memcpy(b, "xxxxxxx", 8);
  EXPECT_EQ(Tolm::DoubleToText(-12.5, b, 0, 1), 0u);
  EXPECT_EQ(b[0], 'x');
}

TEST(FormatTest, TextToNumber) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
    uint32_t error;
  };
  const Case cases[] = {
      {"42", true, 42, Tolm::Ok},
      {"  \t-17x", true, -17, Tolm::Ok},
      {"+5", true, 5, Tolm::Ok},
      {"0", true, 0, Tolm::Ok},
      {"0x1F", true, 31, Tolm::Ok},
      {"  0XfFz", true, 255, Tolm::Ok},
      {"0xFFFFFFFF", true, -1, Tolm::Ok},
      {"2147483647", true, INT32_MAX, Tolm::Ok},
      {"-2147483648", true, INT32_MIN, Tolm::Ok},
      {"2147483648", false, 0, Tolm::Overflow},
      {"-2147483649", false, 0, Tolm::Overflow},
      {"0x100000000", false, 0, Tolm::Overflow},
      {"abc", false, 0, Tolm::BadParameter},
      {"", false, 0, Tolm::BadParameter},
      {"-", false, 0, Tolm::BadParameter},
      {"0x", false, 0, Tolm::BadParameter},
  };
  for (const Case& c : cases) {
    Tolm::ClearLastError();
    int32_t value = 12345;
    EXPECT_EQ(Tolm::TextToNumber(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.text;
  }
  int32_t value = 0;
  EXPECT_FALSE(Tolm::TextToNumber(nullptr, &value));
  EXPECT_FALSE(Tolm::TextToNumber("1", nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

}  // namespace FormatTestFile
