#include "runtime/tolm/logging/Debug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace DebugTestFile {

struct Received {
  int tag;
  uint32_t channel;
  std::string text;
};

std::vector<Received> g_received;

void Collect(void* context, uint32_t channel, const char* text) {
  g_received.push_back({static_cast<int>(reinterpret_cast<intptr_t>(context)), channel, text});
}

Tolm::Debug::OutputRecord Collector(int tag) {
  return Tolm::Debug::MakeOutput(&Collect, reinterpret_cast<void*>(intptr_t(tag)));
}

struct AssertCall {
  std::string expression, message, file;
  uint32_t line;
};
std::vector<AssertCall> g_asserts;

uint32_t RecordAssertion(const char* expression, const char* message, const char* file, uint32_t line) {
  g_asserts.push_back({expression, message, file, line});
  return 0;
}

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tolm::Debug::ResetOutputsForTesting();
    g_received.clear();
    g_asserts.clear();
    m_settings = Tolm::g_Settings;
    m_handler = Tolm::GetAssertionHandler();
  }
  void TearDown() override {
    Tolm::Debug::ResetOutputsForTesting();
    Tolm::g_Settings.debugTextToDebugger = m_settings.debugTextToDebugger;
    Tolm::g_Settings.assertionsEnabled = m_settings.assertionsEnabled;
    Tolm::SetAssertionHandler(m_handler);
  }

 private:
  Tolm::Settings m_settings;
  Tolm::AssertionHandler m_handler = nullptr;
};

TEST_F(DebugTest, OutputsReceiveEveryTextInEntryOrderWithItsChannel) {
  EXPECT_EQ(Tolm::Debug::GetOutputCount(), 1u);  // the default output in entry 0
  Tolm::g_Settings.debugTextToDebugger = Tolm::kSwitchOff;
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(1)));
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(2)));
  EXPECT_EQ(Tolm::Debug::GetOutputCount(), 3u);

  Tolm::Debug::Print(0x80000000u, "one");
  Tolm::Debug::Printf(0x40000000u, "%d-%s", 2, "two");
  Tolm::Debug::Trace("three %v2f", std::vector<float>{1, 2}.data());
  Tolm::Debug::Print(5, nullptr);
  ASSERT_EQ(g_received.size(), 6u);
  const Received want[] = {{1, 0x80000000u, "one"}, {2, 0x80000000u, "one"}, {1, 0x40000000u, "2-two"},
                           {2, 0x40000000u, "2-two"}, {1, 1, "three 1.0 2.0"}, {2, 1, "three 1.0 2.0"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(g_received[i].tag, want[i].tag) << i;
    EXPECT_EQ(g_received[i].channel, want[i].channel) << i;
    EXPECT_EQ(g_received[i].text, want[i].text) << i;
  }
}

TEST_F(DebugTest, TheTableHoldsSixteenEntriesWithTheDefaultOutput) {
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(i))) << i;
  EXPECT_EQ(Tolm::Debug::GetOutputCount(), 16u);
  Tolm::ClearLastError();
  EXPECT_FALSE(Tolm::Debug::AddOutput(Collector(16)));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);

  Tolm::Debug::Print(0x80000000u, "x");
  ASSERT_EQ(g_received.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(g_received[size_t(i)].tag, i + 1);
}

void InvokeSecondWord(const Tolm::Debug::OutputRecord* entry, uint32_t channel, const char* text) {
  g_received.push_back({static_cast<int>(entry->second), channel, text});
}

TEST_F(DebugTest, AnEntryIsInUseWhenItsFunctionOrSecondWordIsSet) {
  Tolm::Debug::OutputRecord bySecondWord;
  bySecondWord.second = 77;
  bySecondWord.invoker = &InvokeSecondWord;
  ASSERT_TRUE(Tolm::Debug::AddOutput(bySecondWord));
  Tolm::Debug::Print(0x01000000u, "s");
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].tag, 77);

  // Records that could never be called, or would never count as in use, are refused.
  Tolm::Debug::OutputRecord noInvoker = Collector(1);
  noInvoker.invoker = nullptr;
  Tolm::Debug::OutputRecord empty;
  empty.invoker = &InvokeSecondWord;
  for (const auto& record : {noInvoker, empty}) {
    Tolm::ClearLastError();
    EXPECT_FALSE(Tolm::Debug::AddOutput(record));
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  }
  EXPECT_EQ(Tolm::Debug::GetOutputCount(), 2u);
}

TEST_F(DebugTest, PrintfCutsItsTextTo1023Characters) {
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(1)));
  const std::string text(2000, 'a');
  Tolm::Debug::Printf(0x01000000u, "%s", text.c_str());
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].text, std::string(1023, 'a'));
}

TEST_F(DebugTest, DefaultOutputWritesOnlyForTheLow24Bits) {
  struct Case {
    uint32_t channel;
    uint32_t toDebugger;
    bool written;
  };
  const Case cases[] = {
      {1, Tolm::kSwitchOn, true},          {0x00800000u, Tolm::kSwitchOn, true},
      {0x01000000u, Tolm::kSwitchOn, false}, {0xFF000000u, Tolm::kSwitchOn, false},
      {0, Tolm::kSwitchOn, false},         {1, Tolm::kSwitchOff, false},
  };
  for (const Case& c : cases) {
    Tolm::g_Settings.debugTextToDebugger = c.toDebugger;
    testing::internal::CaptureStderr();
    Tolm::Debug::Print(c.channel, "debugger text\n");
    Tolm::Debug::WriteToDebugger(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written ? "debugger text\n" : "")
        << std::hex << c.channel << " " << c.toDebugger;
  }
}

std::string Hex(uintptr_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

TEST_F(DebugTest, HexDumpPrintsAlignedLinesOfSixteenBytes) {
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(1)));
  alignas(16) unsigned char data[32] = {};
  data[14] = 'A';
  data[15] = 0x01;
  data[16] = 0xA0;
  Tolm::Debug::HexDump(0x02000000u, data + 14, 3);
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].channel, 0x02000000u);

  // Addresses keep at least eight digits and show every digit of a 64-bit address; the columns behind
  // them move right by the extra digits, the same in every line of the dump.
  const uintptr_t line0 = reinterpret_cast<uintptr_t>(data);
  const int digits = std::max<int>(8, int(std::snprintf(nullptr, 0, "%llX", (unsigned long long)(line0 + 16))));
  const std::string first = Hex(line0, digits) + ":" + std::string(44, ' ') + "41 01" + std::string(16, ' ') +
                            "A." + "\n";
  const std::string second =
      Hex(line0 + 16, digits) + ": A0" + std::string(48, ' ') + "\xA0" + std::string(15, ' ') + "\n";
  EXPECT_EQ(g_received[0].text, first);
  EXPECT_EQ(g_received[1].text, second);
  EXPECT_EQ(first.size(), size_t(77 + digits - 8));

  g_received.clear();
  Tolm::Debug::HexDump(1, nullptr, 3);
  Tolm::Debug::HexDump(1, data, 0);
  EXPECT_TRUE(g_received.empty());
}

TEST_F(DebugTest, HexDumpShowsOnlyPrintableCharacters) {
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(1)));
  alignas(16) const unsigned char data[16] = {0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 144, 145,
                                              146,  147,  0x9F, 0xA0, 0xC8, 0xFF, 0x00, 0x0A};
  Tolm::Debug::HexDump(1, data, sizeof data);
  ASSERT_EQ(g_received.size(), 1u);
  const std::string& line = g_received[0].text;
  const size_t shift = line.size() - 77;
  EXPECT_EQ(line.substr(10 + shift, 48), "1F 20 41 7E 7F 80 90 91  92 93 9F A0 C8 FF 00 0A");
  EXPECT_EQ(line.substr(60 + shift, 16), ". A~...\x91\x92..\xA0\xC8\xFF..");
}

TEST_F(DebugTest, FailedAssertionsCallTheHandlerOnlyWhileEnabled) {
  Tolm::SetAssertionHandler(&RecordAssertion);
  int evaluated = 0;
  auto check = [&](int value) {
    ++evaluated;
    return value == 2;
  };
  Tolm::g_Settings.assertionsEnabled = 1;
  TOLM_ASSERT(check(2));
  EXPECT_TRUE(g_asserts.empty());
  const uint32_t line = __LINE__ + 1;
  TOLM_ASSERT_MSG(check(3), "three is not two");
  ASSERT_EQ(g_asserts.size(), 1u);
  EXPECT_EQ(g_asserts[0].expression, "check(3)");
  EXPECT_EQ(g_asserts[0].message, "three is not two");
  EXPECT_EQ(g_asserts[0].file, __FILE__);
  EXPECT_EQ(g_asserts[0].line, line);
  TOLM_ASSERT(check(4));
  ASSERT_EQ(g_asserts.size(), 2u);
  EXPECT_EQ(g_asserts[1].message, "");
  EXPECT_EQ(evaluated, 3);

  // Disabled: the condition is not even evaluated.
  Tolm::g_Settings.assertionsEnabled = 0;
  TOLM_ASSERT(check(5));
  EXPECT_EQ(evaluated, 3);
  EXPECT_EQ(g_asserts.size(), 2u);

  // No handler: nothing happens.
  Tolm::g_Settings.assertionsEnabled = 1;
  Tolm::SetAssertionHandler(nullptr);
  TOLM_ASSERT(check(6));
  EXPECT_EQ(g_asserts.size(), 2u);
}

TEST_F(DebugTest, DefaultHandlerReportsOnChannel16) {
  Tolm::Debug::InstallDefaultAssertionHandler();
  EXPECT_EQ(Tolm::GetAssertionHandler(), &Tolm::ReportAssertion);
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(1)));
  Tolm::g_Settings.debugTextToDebugger = Tolm::kSwitchOff;
  EXPECT_EQ(Tolm::AssertionFailed("x > 0", "negative", "src/a.cpp", 12), 0u);
  EXPECT_EQ(Tolm::ReportAssertion(nullptr, nullptr, nullptr, 3), 0u);
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].channel, Tolm::Debug::kChannelAssert);
  EXPECT_EQ(g_received[0].text, "\n\nsrc/a.cpp(12) : ASSERT FAILURE: x > 0(negative)\n");
  EXPECT_EQ(g_received[1].text, "\n\n(3) : ASSERT FAILURE: ()\n");
}

TEST_F(DebugTest, EarlyHandlerWritesTheCutReportToStandardOutputAndTheDebugger) {
  ASSERT_TRUE(Tolm::Debug::AddOutput(Collector(1)));
  const std::string message(300, 'm');
  const std::string full = "\n\nf.cpp(7) : ASSERT FAILURE: e(" + message + ")\n";
  for (uint32_t toDebugger : {Tolm::kSwitchOn, Tolm::kSwitchOff}) {
    Tolm::g_Settings.debugTextToDebugger = toDebugger;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Tolm::ReportAssertionEarly("e", message.c_str(), "f.cpp", 7), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), full.substr(0, 255));
    EXPECT_EQ(err, toDebugger == Tolm::kSwitchOn ? full.substr(0, 255) : "");
  }
  EXPECT_TRUE(g_received.empty()) << "the early report does not use the output table";
}

}  // namespace DebugTestFile
