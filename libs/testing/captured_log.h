// The logger of a test process: it keeps every line of every level so that tests can read what
// their code logged. The facade takes one logger per process, so every test of a binary shares
// this one; `take` hands over (and forgets) what was kept so far.
#pragma once

#include <functional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/log/log.h"

namespace orvex_testing {

struct CapturedLine {
  orvex_log::Level level;
  std::string target;
  std::string text;
};

class CapturedLog final : public orvex_log::Logger {
 public:
  bool enabled(orvex_log::Level, std::string_view) const override { return true; }
  void log(const orvex_log::Record& record) override {
    if (on_log) on_log();
    CapturedLine line{record.level(), std::string(record.target()), {}};
    record.append_message(line.text);
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  void flush() override {}

  // The lines kept since the last call, oldest first.
  std::vector<CapturedLine> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

  // Called on the logging thread before a line is kept (to check what the caller holds).
  std::function<void()> on_log;

 private:
  std::mutex mu_;
  std::vector<CapturedLine> lines_;
};

// Installs the capture as the process's logger at the most verbose level, once; a test binary
// whose other code installed a logger first fails here.
inline CapturedLog& captured_log() {
  static CapturedLog* log = [] {
    auto* made = new CapturedLog();
    if (!orvex_log::set_logger(*made)) throw std::logic_error("another logger was installed first");
    orvex_log::set_max_level(orvex_log::Level::trace);
    return made;
  }();
  return *log;
}

// The warnings and errors logged since the last take, each as "<target>: <text>".
inline std::vector<std::string> take_warnings() {
  std::vector<std::string> out;
  for (const CapturedLine& line : captured_log().take()) {
    if (line.level <= orvex_log::Level::warn) out.push_back(line.target + ": " + line.text);
  }
  return out;
}

}  // namespace orvex_testing
