#include "libs/platform/span/span.h"

#include <atomic>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/quote.h"

namespace orvex_span {

namespace {

class LogSink final : public Sink {
 public:
  void closed(const Closed& span) override { ORVEX_LOG(span.level, span.target, "{}", log_line(span)); }
};

LogSink default_sink;
std::atomic<Sink*> installed{nullptr};

Sink& sink() {
  Sink* s = installed.load(std::memory_order_acquire);
  return s != nullptr ? *s : default_sink;
}

}  // namespace

bool set_sink(Sink& s) {
  Sink* expected = nullptr;
  return installed.compare_exchange_strong(expected, &s, std::memory_order_acq_rel);
}

std::string value_text(const Value& value) {
  struct Visit {
    std::string operator()(const std::string& text) const {
      if (!text.empty() && text.find_first_of(" \t\r\n\"=\\") == std::string::npos) return text;
      return orvex_json::quoted(text);
    }
    std::string operator()(std::int64_t n) const { return fmt::to_string(n); }
    std::string operator()(std::uint64_t n) const { return fmt::to_string(n); }
    std::string operator()(double d) const { return fmt::to_string(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
  };
  return std::visit(Visit{}, value);
}

std::string fields_text(const Closed& span) {
  std::string text;
  for (const Field& field : span.fields) {
    if (!field.value) continue;
    if (!text.empty()) text += ' ';
    text += field.key;
    text += '=';
    text += value_text(*field.value);
  }
  return text;
}

std::string log_line(const Closed& span) {
  std::string line(span.name);
  if (std::string fields = fields_text(span); !fields.empty()) {
    line += ' ';
    line += fields;
  }
  line += " duration=";
  line += orvex_clock::compact_duration(span.duration);
  return line;
}

namespace detail {

void Core::record(std::string_view key, Value value) const {
  std::lock_guard lock(mutex);
  if (closed) return;
  for (Field& field : fields) {
    if (field.key == key) {
      field.value = std::move(value);
      return;
    }
  }
}

const orvex_engine::TaskLocal<Core>& current_slot() {
  static const orvex_engine::TaskLocal<Core> slot;
  return slot;
}

}  // namespace detail

Span Span::open(orvex_log::Level level, std::string_view target, std::string_view name,
                std::initializer_list<std::string_view> fields) {
  Span span;
  if (!orvex_log::detail::on(level) || !orvex_log::logger().enabled(level, target)) return span;
  auto core = std::make_shared<detail::Core>();
  core->level = level;
  core->target = target;
  core->name = name;
  core->fields.reserve(fields.size());
  for (std::string_view key : fields) core->fields.push_back(Field{key, std::nullopt});
  core->started = std::chrono::steady_clock::now();
  span.core_ = std::move(core);
  return span;
}

void Span::record_error(std::string_view description) const {
  record("otel.status_code", std::string_view("error"));
  record("otel.status_description", description);
}

void Span::close() noexcept {
  if (!core_) return;
  std::shared_ptr<detail::Core> core = std::move(core_);
  std::vector<Field> fields;
  {
    std::lock_guard lock(core->mutex);
    if (core->closed) return;
    core->closed = true;
    fields = std::move(core->fields);
  }
  const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                             core->started);
  sink().closed(Closed{core->name, core->level, core->target, fields, duration});
}

}  // namespace orvex_span
