// One run of a command-line model program, as the command-line adapters read it: the child leads
// a process group of its own, its standard output is read line by line on the engine without
// holding a thread, an optional input text goes to its standard input from the blocking pool,
// and its standard error is either the null device or read to the debug log so that it never
// stalls the program. Dropping the run kills the group and reaps the child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/process/spawn.h"

namespace orvexcode_provider::child_stream {

// How long a line of standard error may be in the debug log; the rest is cut off.
inline constexpr std::size_t kErrorLinePreview = 500;

struct Options {
  // The program, its arguments, environment and working folder; its streams are set here.
  orvex_process::Spawn spawn;
  // Written whole to the child's standard input, which is then closed; none: the null device.
  std::optional<std::string> input{};
  // Instead of `input`: the child's standard input stays open, and its writing end (a socket, so
  // that a write to a child that is gone fails rather than raising SIGPIPE) goes to the caller
  // through `take_input`.
  bool keep_input = false;
  // The log target under which each line of standard error is logged at debug level (cut at
  // `kErrorLinePreview` characters); none: standard error is the null device.
  std::optional<std::string_view> error_log_target{};
  // A longer line of standard output is a read failure; none: no limit.
  std::optional<std::size_t> max_line{};
};

// Why `next_line` gave no line.
struct ReadFailure {
  enum class Kind : std::uint8_t { cancelled, io, too_long };
  Kind kind;
  std::error_code error{};  // for `io`
  // "line longer than N bytes", or the error's text.
  std::string to_string() const;
};

class ChildStream {
 public:
  // Starts the child. Must run on an engine worker (the reads are that engine's).
  static std::expected<std::unique_ptr<ChildStream>, std::error_code> start(Options options);

  ~ChildStream();
  ChildStream(const ChildStream&) = delete;
  ChildStream& operator=(const ChildStream&) = delete;

  // The next line of standard output without its line feed (and one carriage return before it);
  // a last line without a line feed counts too. None at the end of the output. The text is valid
  // until the next call. With `cancel`, a cancellation ends a read in progress at once (and one
  // that is due before it starts) with `cancelled`.
  orvex_engine::Task<std::expected<std::optional<std::string_view>, ReadFailure>> next_line(
      const orvex_engine::CancelToken* cancel = nullptr);

  // Stops reading standard output, waits without holding a thread for the child to end and reaps
  // it: its wait status.
  orvex_engine::Task<std::expected<int, std::error_code>> wait();

  // Kills the child's process group and reaps the child; nothing when it was reaped already.
  void stop() noexcept;
  // Kills the child's process group, leaving the reaping to `wait`.
  void kill() noexcept;

  // The writing end of the child's standard input with `keep_input`, once (-1 after, or
  // without); the caller closes it.
  int take_input() noexcept { return std::exchange(input_fd_, -1); }

  // The child's process id (its group's too); -1 once reaped.
  pid_t pid() const noexcept { return pid_; }

  struct Reader;  // a pipe end read on the engine

 private:
  ChildStream(pid_t pid, std::shared_ptr<Reader> output, std::shared_ptr<Reader> errors,
              std::optional<std::size_t> max_line);

  pid_t pid_;
  std::shared_ptr<Reader> output_;
  std::shared_ptr<Reader> errors_;  // null without an error log
  std::optional<std::size_t> max_line_;
  int input_fd_ = -1;
  std::string pending_;      // output read but not yet handed out
  std::size_t taken_ = 0;    // the front of `pending_` handed out by the last call
  std::size_t scanned_ = 0;  // the part of `pending_` known to hold no line feed
  bool at_end_ = false;
  struct Watch;
  std::unique_ptr<Watch> watch_;  // the cancellation registration: dropped before the readers
};

}  // namespace orvexcode_provider::child_stream
