// Named spans with fields, the one span facility of the libraries.
//
//   auto span = orvex_span::Span::open(orvex_log::Level::info, "memory_llm::traced", "llm.call",
//                                      {"otel.name", "llm.streamed", "error.type"});
//   span.record("otel.name", "llm observer");
//   auto result = co_await span.enter(call());      // the current span while `call` runs
//   orvex_span::record_current("llm.finish", "Stop");  // from code that runs inside it
//
// A span has a level, a target, a name and a fixed, ordered list of fields declared when it
// opens; each field is set when it opens or recorded later, and a key that was not declared is
// ignored. Names, targets and keys are static texts (literals). A span is enabled only when the
// installed logger keeps records of its level from its target; a disabled span records nothing,
// and recording on it costs a test of a null pointer. While a task runs inside `enter`, the span is
// that task's current span (one task-local slot, carried on every resumption and into blocking
// calls), which `record_current` records on.
//
// A span closes when its owner lets it go (or on `close`): the sink installed for the process
// receives its name, level, target, fields and duration. Until a sink is installed, the default
// sink writes one log record at the span's level from its target: the name, each field that was
// set as key=value in declaration order (texts with spaces, quotes or '=' in double quotes), then
// duration=<compact duration>.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/log/log.h"

namespace orvex_span {

using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string_view key;
  std::optional<Value> value;  // none: never set
};

// A span as the sink receives it; the views live for the duration of the call.
struct Closed {
  std::string_view name;
  orvex_log::Level level;
  std::string_view target;
  std::span<const Field> fields;
  std::chrono::nanoseconds duration;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called once per closed span, on the thread that closed it. Must not throw.
  virtual void closed(const Closed& span) = 0;
};

// Installs the process's span sink, which must live until the process ends. The first sink
// installed stays: a later install answers false.
bool set_sink(Sink& sink);

// The text of a value as the default sink writes it.
std::string value_text(const Value& value);
// The record the default sink writes for a closed span: the name, each field that was set as
// key=value, then duration=<compact duration>.
std::string log_line(const Closed& span);
// The span's fields that hold a value, as "key=value" joined by spaces.
std::string fields_text(const Closed& span);

namespace detail {

struct Core {
  orvex_log::Level level;
  std::string_view target;
  std::string_view name;
  std::chrono::steady_clock::time_point started;
  mutable std::mutex mutex;
  mutable std::vector<Field> fields;
  mutable bool closed = false;

  void record(std::string_view key, Value value) const;
};

const orvex_engine::TaskLocal<Core>& current_slot();

template <class V>
Value to_value(V&& v) {
  using D = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<D, bool>) {
    return Value(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<D, Value>) {
    return Value(std::forward<V>(v));
  } else {
    return Value(std::string(std::string_view(v)));
  }
}

}  // namespace detail

class Span {
 public:
  Span() = default;  // disabled
  Span(Span&&) noexcept = default;
  Span& operator=(Span&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() { close(); }

  static Span open(orvex_log::Level level, std::string_view target, std::string_view name,
                   std::initializer_list<std::string_view> fields);

  bool enabled() const noexcept { return core_ != nullptr; }

  template <class V>
  void record(std::string_view key, V&& value) const {
    if (core_) core_->record(key, detail::to_value(std::forward<V>(value)));
  }

  // "otel.status_code" = "error" and "otel.status_description" = the description.
  void record_error(std::string_view description) const;

  // Hands the span to the sink now; later recording is ignored. Idempotent.
  void close() noexcept;

  // Runs `inner` with this span as the task's current span.
  template <class T>
  orvex_engine::Task<T> enter(orvex_engine::Task<T> inner) const {
    return orvex_engine::with_local(detail::current_slot(), std::shared_ptr<const detail::Core>(core_),
                                    std::move(inner));
  }

 private:
  std::shared_ptr<detail::Core> core_;
};

// Records on the task's current span; nothing when there is none (or it is disabled).
template <class V>
void record_current(std::string_view key, V&& value) {
  if (const detail::Core* core = detail::current_slot().get()) core->record(key, detail::to_value(std::forward<V>(value)));
}

}  // namespace orvex_span
