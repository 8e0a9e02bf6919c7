#pragma once
// A clipboard that keeps the last text it was given, installed in place of
// the system's for a test.
#include <optional>
#include <string>

#include "app/editor/clipboard.h"

namespace kelvra::test {

class RecordingClipboard final : public ClipboardBackend {
 public:
  bool set_text(const std::string& utf8) override {
    text = utf8;
    return true;
  }
  std::optional<std::string> get_text() override { return text; }
  std::optional<std::string> text;
};

}  // namespace kelvra::test
