#pragma once
// The span sink of a test process: it keeps every closed span so that tests can read what their
// code traced. The facility takes one sink per process; `recorded_spans()` installs this one (and
// the captured log, which enables the spans) once, and `take` hands over what was kept so far.
// Header only; tests link orvex_span themselves.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/span/span.h"
#include "libs/testing/captured_log.h"

namespace orvex_testing {

struct RecordedSpan {
  std::string name;
  orvex_log::Level level;
  std::string target;
  std::vector<std::pair<std::string, std::optional<orvex_span::Value>>> fields;  // declared order

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : fields) out.push_back(key);
    return out;
  }
  // The field's value as the default sink writes it; none when the field was never set or is
  // not declared.
  std::optional<std::string> text(std::string_view key) const {
    for (const auto& [k, value] : fields) {
      if (k == key && value) return orvex_span::value_text(*value);
    }
    return std::nullopt;
  }
};

class RecordingSpans final : public orvex_span::Sink {
 public:
  void closed(const orvex_span::Closed& span) override {
    RecordedSpan kept{std::string(span.name), span.level, std::string(span.target), {}};
    for (const auto& field : span.fields) kept.fields.emplace_back(std::string(field.key), field.value);
    std::lock_guard lock(mu_);
    spans_.push_back(std::move(kept));
  }
  std::vector<RecordedSpan> take() {
    std::lock_guard lock(mu_);
    return std::exchange(spans_, {});
  }

 private:
  std::mutex mu_;
  std::vector<RecordedSpan> spans_;
};

inline RecordingSpans& recorded_spans() {
  static RecordingSpans* sink = [] {
    captured_log();
    auto* made = new RecordingSpans();
    if (!orvex_span::set_sink(*made)) throw std::logic_error("another span sink was installed first");
    return made;
  }();
  return *sink;
}

}  // namespace orvex_testing
