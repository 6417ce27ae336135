#include "platform/os/MessageBox.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/RecordingMessageBoxHost.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MessageBoxTestFile {

using Platform::MessageBoxAnswer;
using Platform::MessageBoxButtons;

TEST(MessageBoxTest, ConsoleBoxWritesCaptionAndTextAndAnswersTheFirstButton) {
  struct Case {
    MessageBoxButtons buttons;
    MessageBoxAnswer answer;
  };
  const Case cases[] = {
      {MessageBoxButtons::Ok, MessageBoxAnswer::Ok},
      {MessageBoxButtons::OkCancel, MessageBoxAnswer::Ok},
      {MessageBoxButtons::YesNo, MessageBoxAnswer::Yes},
      {MessageBoxButtons::YesNoCancel, MessageBoxAnswer::Yes},
      {MessageBoxButtons::RetryCancel, MessageBoxAnswer::Retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    EXPECT_EQ(Platform::DefaultAnswer(c.buttons), c.answer);
    testing::internal::CaptureStderr();
    const MessageBoxAnswer answer = Platform::ShowMessageBox({"disk is full", "Saving", c.buttons, true, true});
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_NE(written.find("Saving"), std::string::npos) << written;
    EXPECT_NE(written.find("disk is full"), std::string::npos) << written;
  }
}

TEST(MessageBoxTest, LongTextIsWrittenWholeAndNullTextIsEmpty) {
  const std::string longText(5000, 'x');
  testing::internal::CaptureStderr();
  Platform::ShowMessageBox({longText.c_str(), "Long", MessageBoxButtons::Ok, false, false});
  EXPECT_NE(testing::internal::GetCapturedStderr().find(longText), std::string::npos);

  Platform::RecordingMessageBoxHost host;
  EXPECT_EQ(Platform::ShowMessageBox({nullptr, nullptr, MessageBoxButtons::YesNo, false, false}), MessageBoxAnswer::Yes);
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown[0].text, "");
  EXPECT_EQ(host.shown[0].caption, "");
}

TEST(MessageBoxTest, RecordingHostRecordsAnswersAsToldAndGivesTheOldHostBack) {
  {
    Platform::RecordingMessageBoxHost outer;
    {
      Platform::RecordingMessageBoxHost inner;
      inner.SetAnswer(MessageBoxAnswer::Cancel);
      EXPECT_EQ(Platform::ShowMessageBox({"t", "c", MessageBoxButtons::OkCancel, true, false}), MessageBoxAnswer::Cancel);
      ASSERT_EQ(inner.shown.size(), 1u);
      EXPECT_EQ(inner.shown[0].buttons, MessageBoxButtons::OkCancel);
      EXPECT_TRUE(inner.shown[0].warning);
      EXPECT_FALSE(inner.shown[0].topmost);
    }
    Platform::ShowMessageBox({"again", "c", MessageBoxButtons::Ok, false, false});
    ASSERT_EQ(outer.shown.size(), 1u);
    EXPECT_EQ(outer.shown[0].text, "again");
  }
  // Both gone: the console host answers again.
  EXPECT_EQ(Platform::SetMessageBoxHost(nullptr), nullptr);
}

}  // namespace MessageBoxTestFile
