// A terminal session's output: a reader thread drains the terminal into a buffer, and the pump
// hands the buffer on as text at most every 8 ms, never cutting a UTF-8 character in two, and
// follows whether the program in the terminal has bracketed paste switched on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "desktop/terminal/input.h"
#include "libs/platform/clock/clock.h"

namespace orvex_terminal::pty {

// The terminal's output side as the reader thread sees it. `read` blocks until output comes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads into `into`: the number of bytes read (0 at the end of the output), or the error number.
  virtual std::expected<std::size_t, int> read(std::span<char> into) = 0;
};

// A reader on a descriptor of a terminal's master side, which it owns and closes on release.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) noexcept : fd_(fd) {}
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  std::expected<std::size_t, int> read(std::span<char> into) override;

 private:
  int fd_;
};

// Largest single read from the terminal.
inline constexpr std::size_t kReadChunk = 8192;
// Least time between two deliveries of one session, and the wait for the rest of a split character.
inline constexpr std::chrono::milliseconds kDeliverEvery{8};
// Waiting output from which the pause between deliveries is skipped.
inline constexpr std::size_t kSkipPauseFrom = 262'144;

// Output read and not yet delivered, shared by the reader thread and the pump.
struct OutputBuffer : detail::Waitable {
  std::string bytes;    // guarded by mu
  bool closed = false;  // guarded by mu; the reader has finished
};

// How many bytes at the front of `bytes` may be delivered while more output may follow: all but
// an unfinished UTF-8 character at the very end (a lead byte whose continuation bytes have not all
// come, at most 3 bytes). Bytes that can neither start nor continue a character are taken.
std::size_t deliverable(std::string_view bytes);

// Reads the terminal on a thread named `name` until its output ends and delivers the output to
// `deliver` on the calling thread, in order, one text piece at a time (invalid UTF-8 as U+FFFD);
// updates `bracketed` from each piece. Returns after the last delivery, or at once when the reader
// thread cannot be started. `clock` (the system's when none) paces the deliveries.
void pump_output(std::unique_ptr<Reader> reader, std::string_view name, std::atomic<bool>& bracketed,
                 const std::function<void(std::string text)>& deliver,
                 std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

// The bytes to type for a pasted text: line ends become carriage returns (a CR LF pair one CR),
// framed by the bracketed-paste marks when `bracketed`.
std::string paste_bytes(std::string_view text, bool bracketed);

}  // namespace orvex_terminal::pty
