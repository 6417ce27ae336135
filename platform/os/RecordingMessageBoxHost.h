#pragma once
// A message-box host for tests: records every box it is shown and answers with a set answer (the
// box's default button until one is set). Installs itself for its lifetime.
#include <string>
#include <vector>

#include "platform/os/MessageBox.h"

namespace Platform {

class RecordingMessageBoxHost final : public MessageBoxHost {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons;
    bool warning;
    bool topmost;
  };

  RecordingMessageBoxHost() : m_previous(SetMessageBoxHost(this)) {}
  ~RecordingMessageBoxHost() override { SetMessageBoxHost(m_previous); }
  RecordingMessageBoxHost(const RecordingMessageBoxHost&) = delete;
  RecordingMessageBoxHost& operator=(const RecordingMessageBoxHost&) = delete;

  MessageBoxAnswer Show(const MessageBoxRequest& request) override {
    shown.push_back(Shown{request.text, request.caption, request.buttons, request.warning, request.topmost});
    return m_answerSet ? m_answer : DefaultAnswer(request.buttons);
  }
  void SetAnswer(MessageBoxAnswer answer) { m_answer = answer, m_answerSet = true; }

  std::vector<Shown> shown;

 private:
  MessageBoxHost* m_previous;
  MessageBoxAnswer m_answer = MessageBoxAnswer::Ok;
  bool m_answerSet = false;
};

}  // namespace Platform
