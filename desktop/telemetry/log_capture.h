// Capture of a standard stream into the process log, with its echo to the original stream.
// `start()` uses it for descriptors 1 and 2; it takes any descriptor so that it can be exercised on
// pipes of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/telemetry/logging.h"

namespace orvex_telemetry::logging {

// Keeps texts without the level check of `Log::say`: start-up's own lines and the capture's warning.
struct LogAccess {
  static void keep(Log& log, std::string_view level, std::string_view target, std::string_view text);
};

// Starts a thread of that name running `body` and lets it run on its own; false when the thread
// could not be started (`body` is then dropped unrun).
using ThreadStarter = std::function<bool(const std::string& name, std::function<void()> body)>;
bool start_named_thread(const std::string& name, std::function<void()> body);

// The echo channel's size in lines.
inline constexpr std::size_t kEchoLines = 1024;

// Points descriptor `fd` at a pipe read by the thread "wm-log-<name>", which keeps each line with
// `Log::say(level, name, line)` and offers a copy to the thread "wm-echo-<name>", which writes it
// to the stream `fd` had before. Answers none when the stream was not captured (it then stays as
// it was); otherwise a further close-on-exec duplicate of the original stream for the caller to
// close (-1 when that duplicate could not be made). The threads end once every writer of the pipe
// is closed; `log` must outlive them.
std::optional<int> capture_stream(Log& log, int fd, std::string_view name, std::string_view level,
                                  const ThreadStarter& start_thread = start_named_thread);

// `start` with threads started by `start_thread`.
void start_with(const ThreadStarter& start_thread);

}  // namespace orvex_telemetry::logging
