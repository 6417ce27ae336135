#include "platform/os/MessageBox.h"

#include <atomic>
#include <cstdio>

#include "runtime/tolm/logging/Debug.h"

namespace Platform {

namespace {

const char* ButtonNames(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::Ok: return "OK";
    case MessageBoxButtons::OkCancel: return "OK/Cancel";
    case MessageBoxButtons::YesNo: return "Yes/No";
    case MessageBoxButtons::YesNoCancel: return "Yes/No/Cancel";
    case MessageBoxButtons::RetryCancel: return "Retry/Cancel";
  }
  return "OK";
}

const char* AnswerName(MessageBoxAnswer answer) {
  switch (answer) {
    case MessageBoxAnswer::Ok: return "OK";
    case MessageBoxAnswer::Cancel: return "Cancel";
    case MessageBoxAnswer::Retry: return "Retry";
    case MessageBoxAnswer::Yes: return "Yes";
    case MessageBoxAnswer::No: return "No";
  }
  return "OK";
}

class ConsoleHost final : public MessageBoxHost {
 public:
  MessageBoxAnswer Show(const MessageBoxRequest& request) override {
    const MessageBoxAnswer answer = DefaultAnswer(request.buttons);
    // Written in pieces, not formatted into a buffer: the text is never cut.
    std::fprintf(stderr, "[%s] %s\n%s\n[%s] answered %s\n", request.warning ? "warning" : "message",
                 request.caption, request.text, ButtonNames(request.buttons), AnswerName(answer));
    std::fflush(stderr);
    Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, request.caption);
    Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, ": ");
    Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, request.text);
    Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, "\n");
    return answer;
  }
};

ConsoleHost g_console;
std::atomic<MessageBoxHost*> g_host{nullptr};

}  // namespace

MessageBoxAnswer DefaultAnswer(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::YesNo:
    case MessageBoxButtons::YesNoCancel: return MessageBoxAnswer::Yes;
    case MessageBoxButtons::RetryCancel: return MessageBoxAnswer::Retry;
    case MessageBoxButtons::Ok:
    case MessageBoxButtons::OkCancel: break;
  }
  return MessageBoxAnswer::Ok;
}

MessageBoxAnswer ShowMessageBox(const MessageBoxRequest& request) {
  MessageBoxRequest safe = request;
  if (!safe.text) safe.text = "";
  if (!safe.caption) safe.caption = "";
  MessageBoxHost* host = g_host.load(std::memory_order_acquire);
  return (host ? host : static_cast<MessageBoxHost*>(&g_console))->Show(safe);
}

MessageBoxHost* SetMessageBoxHost(MessageBoxHost* host) { return g_host.exchange(host, std::memory_order_acq_rel); }

}  // namespace Platform
