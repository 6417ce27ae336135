#pragma once
// Blocking questions to the person at the machine. This build has no windows: a message box
// writes its caption and text to standard error and the debug log and answers its default button
// (the first one), so nothing waits for an answer that cannot come. A host installed with
// SetMessageBoxHost replaces that (tests install RecordingMessageBoxHost).
#include <cstdint>

namespace Platform {

enum class MessageBoxButtons : uint8_t { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };

// The answer codes the engine has always used for the buttons.
enum class MessageBoxAnswer : uint32_t { Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };

struct MessageBoxRequest {
  const char* text = "";     // never null once it reaches a host
  const char* caption = "";  // never null once it reaches a host
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  bool warning = false;  // a warning icon
  bool topmost = false;  // above every other window and brought to the front
};

class MessageBoxHost {
 public:
  virtual ~MessageBoxHost() = default;
  virtual MessageBoxAnswer Show(const MessageBoxRequest& request) = 0;
};

// The first button of the set, the one a box answers when it is simply confirmed.
MessageBoxAnswer DefaultAnswer(MessageBoxButtons buttons);

// Shows the box through the installed host (the console host when none is installed). Null text
// or caption shows as empty.
MessageBoxAnswer ShowMessageBox(const MessageBoxRequest& request);

// Installs a host (null: the console host again) and returns the previous one (null for the
// console host). Hosts are installed at start-up or by a test, before other threads ask.
MessageBoxHost* SetMessageBoxHost(MessageBoxHost* host);

}  // namespace Platform
