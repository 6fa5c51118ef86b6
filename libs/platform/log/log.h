// The logging facade every component's log calls go through.
//
//   ORVEX_LOG_INFO("orvex_telemetry::perf", "sampled {} processes", n);
//   ORVEX_LOG_WARN("orvex_settings::settings", "settings file is empty");
//
// The first argument is the target: the path of the writing module. The format string is checked
// when the call is compiled. One logger serves the whole process: it is installed once at start-up
// with `set_logger` and sets the maximum level with `set_max_level`. Until then the maximum level
// is `off`, so a call made before start-up, like every call more verbose than the maximum level,
// costs one relaxed atomic load: its arguments are neither evaluated nor formatted.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace orvex_log {

// In increasing verbosity. A call is made when its level is at most the maximum level; `off`
// admits nothing.
enum class Level : std::uint8_t { off = 0, error = 1, warn, info, debug, trace };

// One log call, handed to the logger. It refers to the caller's target, format string and
// arguments and lives only for the duration of `Logger::log`.
class Record {
 public:
  // A message with arguments, formatted only when the logger asks for the text.
  Record(Level level, std::string_view target, fmt::string_view format, fmt::format_args args)
      : level_(level), target_(target), format_(format), args_(args), plain_(false) {}
  // A message without arguments: its text as it stands.
  Record(Level level, std::string_view target, std::string_view text)
      : level_(level), target_(target), format_(text), plain_(true) {}

  Level level() const { return level_; }
  std::string_view target() const { return target_; }

  // Appends the message text to `out` (the text as it stands when there are no arguments).
  template <class Buffer>
  void append_message(Buffer& out) const {
    if (plain_) {
      out.append(format_.data(), format_.data() + format_.size());
    } else {
      fmt::vformat_to(std::back_inserter(out), format_, args_);
    }
  }

 private:
  Level level_;
  std::string_view target_;
  fmt::string_view format_;
  fmt::format_args args_{};
  bool plain_;
};

// The receiver of every log call of the process.
class Logger {
 public:
  virtual ~Logger() = default;
  // Whether a call of that level from that target would be kept.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Keeps (or drops) one record. Must not throw.
  virtual void log(const Record& record) = 0;
  // Forces what was kept to its final place.
  virtual void flush() = 0;
};

namespace detail {
extern std::atomic<std::uint8_t> max_level;
}  // namespace detail

// Installs the process's logger, which must live until the process ends. The first logger
// installed stays: a later install answers false and is dropped.
bool set_logger(Logger& logger);

// The installed logger; before `set_logger`, one that keeps nothing.
Logger& logger();

void set_max_level(Level level);

inline Level max_level() { return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed)); }

namespace detail {

// Whether a call of that level is made: `off` never is.
inline bool on(Level level) {
  return static_cast<unsigned>(level) - 1u < max_level.load(std::memory_order_relaxed);
}

// Kept out of line so that the inlined check at every call site stays small.
void dispatch(const Record& record);

// No arguments: a text without braces is passed as it stands; one with escaped braces ("{{")
// is formatted so that it reads as the call wrote it.
inline void emit(Level level, std::string_view target, fmt::format_string<> format) {
  const fmt::string_view f = format;
  const std::string_view text(f.data(), f.size());
  if (text.find_first_of("{}") == std::string_view::npos) {
    dispatch(Record(level, target, text));
  } else {
    dispatch(Record(level, target, f, fmt::format_args()));
  }
}

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
                        Args&&... args) {
  dispatch(Record(level, target, format, fmt::make_format_args(args...)));
}

}  // namespace detail
}  // namespace orvex_log

// One call at a given level. The arguments are evaluated only when the level is on.
#define ORVEX_LOG(level, target, ...)                                      \
  do {                                                                     \
    if (::orvex_log::detail::on(level)) [[unlikely]] {                     \
      ::orvex_log::detail::emit((level), (target), __VA_ARGS__);           \
    }                                                                      \
  } while (false)

#define ORVEX_LOG_ERROR(target, ...) ORVEX_LOG(::orvex_log::Level::error, target, __VA_ARGS__)
#define ORVEX_LOG_WARN(target, ...) ORVEX_LOG(::orvex_log::Level::warn, target, __VA_ARGS__)
#define ORVEX_LOG_INFO(target, ...) ORVEX_LOG(::orvex_log::Level::info, target, __VA_ARGS__)
#define ORVEX_LOG_DEBUG(target, ...) ORVEX_LOG(::orvex_log::Level::debug, target, __VA_ARGS__)
#define ORVEX_LOG_TRACE(target, ...) ORVEX_LOG(::orvex_log::Level::trace, target, __VA_ARGS__)
