/*
 * Holds one process-wide message sink, with a standard-error fallback while none is set. The
 * pointer is not owned, so a sink must outlive every use of it.
 */
#include "base/front_end.h"

#include <atomic>
#include <cstdio>

#include "text/control_bytes.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

class StderrMessageSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override {
    std::string line = EscapeControls(std::string(text), "\n\t") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  bool AskYesNo(const std::string& text) override {
    ShowMessage(text);
    return false;
  }
};

StderrMessageSink default_sink;
std::atomic<MessageSink*> current_sink{nullptr};

}  // namespace

MessageSink& ProcessMessageSink() {
  // Loaded once, so the null test and the dereference see the same pointer.
  MessageSink* sink = current_sink.load();
  return sink ? *sink : default_sink;
}

void SetProcessMessageSink(MessageSink* sink) { current_sink.store(sink); }

}  // namespace vantrel
