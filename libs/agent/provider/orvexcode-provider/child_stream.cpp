#include "libs/agent/provider/orvexcode-provider/child_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stop_token>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvexcode_provider::child_stream {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

orvex_engine::Engine& current_engine() {
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) std::abort();  // a run is read by engine tasks only
  return *engine;
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Sends all of `bytes` without SIGPIPE when the child has gone: false then.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the input on the blocking pool, then closes the child's standard input.
orvex_engine::Task<void> write_input(int fd, std::string input) {
  co_await orvex_engine::blocking([fd, &input] {
    (void)send_all(fd, input);
    ::close(fd);
    return 0;
  });
}

}  // namespace

// A pipe end read on a strand of the engine. `stopped` is set on that strand and read there by
// every read before it starts, so a stop never misses a read that is about to begin.
struct ChildStream::Reader {
  Reader(Strand strand, int fd) : descriptor(std::move(strand), fd) {}
  asio::posix::stream_descriptor descriptor;
  bool stopped = false;
  std::array<char, kReadBuffer> buffer{};

  // Ends the read in progress and every later one; from any thread.
  static void stop(const std::shared_ptr<Reader>& reader) {
    asio::post(reader->descriptor.get_executor(), [reader] {
      reader->stopped = true;
      reader->descriptor.cancel();
    });
  }

  // The next piece: (error, bytes read); `operation_aborted` once stopped.
  auto read_some() {
    auto token = orvex_engine::use_task(descriptor);
    return asio::async_initiate<decltype(token), void(boost::system::error_code, std::size_t)>(
        [this](auto handler) {
          if (stopped) {
            asio::post(descriptor.get_executor(), [handler = std::move(handler)]() mutable {
              std::move(handler)(boost::system::error_code(asio::error::operation_aborted), std::size_t{0});
            });
            return;
          }
          descriptor.async_read_some(asio::buffer(buffer), std::move(handler));
        },
        token);
  }
};

namespace {
struct StopReader {
  std::shared_ptr<ChildStream::Reader> reader;
  void operator()() const noexcept { ChildStream::Reader::stop(reader); }
};
}  // namespace

struct ChildStream::Watch {
  std::stop_callback<StopReader> callback;
};

namespace {

// Logs standard error line by line until its end or the run's drop.
orvex_engine::Task<void> log_errors(std::shared_ptr<ChildStream::Reader> reader, std::string_view target) {
  std::string pending;
  const auto flush_line = [&](std::string_view line) {
    ORVEX_LOG_DEBUG(target, "Program stderr line={}",
                    orvex_text::prefix_on_char_boundary(line, kErrorLinePreview));
  };
  for (;;) {
    auto [ec, n] = co_await reader->read_some();
    if (ec) break;
    pending.append(reader->buffer.data(), n);
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
      flush_line(std::string_view(pending).substr(start, feed - start));
    }
    pending.erase(0, start);
    // A line without end is logged in pieces rather than kept whole.
    if (pending.size() > kErrorLinePreview * 4) {
      flush_line(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) flush_line(pending);
}

}  // namespace

std::string ReadFailure::to_string() const {
  switch (kind) {
    case Kind::cancelled:
      return "cancelled";
    case Kind::too_long:
      return "line too long";
    case Kind::io:
      break;
  }
  return error.message();
}

std::expected<std::unique_ptr<ChildStream>, std::error_code> ChildStream::start(Options options) {
  orvex_engine::Engine& engine = current_engine();
  std::vector<int> to_close;
  const auto close_all = [&] {
    for (int fd : to_close) ::close(fd);
    to_close.clear();
  };
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(last_error());
  to_close = {out[0], out[1]};
  int err[2] = {-1, -1};
  if (options.error_log_target) {
    if (::pipe2(err, O_CLOEXEC) != 0) {
      const auto failure = last_error();
      close_all();
      return std::unexpected(failure);
    }
    to_close.insert(to_close.end(), {err[0], err[1]});
  }
  // A socket rather than a pipe: a write to a child that is gone fails instead of raising SIGPIPE.
  int in[2] = {-1, -1};
  if (options.input || options.keep_input) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
      const auto failure = last_error();
      close_all();
      return std::unexpected(failure);
    }
    to_close.insert(to_close.end(), {in[0], in[1]});
  }
  orvex_process::Spawn& spawn = options.spawn;
  spawn.stdin_fd = in[1];
  spawn.stdout_fd = out[1];
  spawn.stderr_fd = err[1];
  spawn.own_process_group = true;
  const auto pid = orvex_process::spawn(spawn);
  if (!pid) {
    close_all();
    return std::unexpected(pid.error());
  }
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (in[1] >= 0) ::close(in[1]);
  asio::io_context& io = orvex_engine::io_of(engine);
  auto output = std::make_shared<Reader>(asio::make_strand(io), out[0]);
  std::shared_ptr<Reader> errors;
  if (options.error_log_target) {
    errors = std::make_shared<Reader>(asio::make_strand(io), err[0]);
    orvex_engine::spawn(engine, log_errors(errors, *options.error_log_target));
  }
  if (options.input) orvex_engine::spawn(engine, write_input(in[0], std::move(*options.input)));
  std::unique_ptr<ChildStream> stream(new ChildStream(*pid, std::move(output), std::move(errors), options.max_line));
  if (!options.input && options.keep_input) stream->input_fd_ = in[0];
  return stream;
}

ChildStream::ChildStream(pid_t pid, std::shared_ptr<Reader> output, std::shared_ptr<Reader> errors,
                         std::optional<std::size_t> max_line)
    : pid_(pid), output_(std::move(output)), errors_(std::move(errors)), max_line_(max_line) {}

ChildStream::~ChildStream() {
  if (input_fd_ >= 0) ::close(input_fd_);
  watch_.reset();
  stop();
  if (output_) Reader::stop(output_);
  if (errors_) Reader::stop(errors_);
}

void ChildStream::stop() noexcept {
  if (pid_ <= 0) return;
  // The group lives on while its leader is unreaped; after SIGKILL the leader's exit is at hand.
  ::kill(-pid_, SIGKILL);
  (void)orvex_process::wait_for(pid_);
  pid_ = -1;
}

void ChildStream::kill() noexcept {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

orvex_engine::Task<std::expected<std::optional<std::string_view>, ReadFailure>> ChildStream::next_line(
    const orvex_engine::CancelToken* cancel) {
  using Result = std::expected<std::optional<std::string_view>, ReadFailure>;
  if (taken_ > 0) {
    pending_.erase(0, taken_);
    taken_ = 0;
    scanned_ = 0;
  }
  if (cancel != nullptr && !watch_) {
    watch_.reset(new Watch{cancel->on_cancel(StopReader{output_})});
  }
  for (;;) {
    const std::size_t feed = pending_.find('\n', scanned_);
    if (feed != std::string::npos || (at_end_ && !pending_.empty())) {
      std::size_t length = feed == std::string::npos ? pending_.size() : feed;
      taken_ = feed == std::string::npos ? pending_.size() : feed + 1;
      if (feed != std::string::npos && length > 0 && pending_[length - 1] == '\r') --length;
      if (max_line_ && length > *max_line_) co_return Result(std::unexpect, ReadFailure{ReadFailure::Kind::too_long});
      co_return Result(std::string_view(pending_.data(), length));
    }
    scanned_ = pending_.size();
    if (max_line_ && pending_.size() > *max_line_ + 1) {
      co_return Result(std::unexpect, ReadFailure{ReadFailure::Kind::too_long});
    }
    if (at_end_) co_return Result(std::nullopt);
    if (cancel != nullptr && cancel->cancelled()) co_return Result(std::unexpect, ReadFailure{ReadFailure::Kind::cancelled});
    auto [ec, n] = co_await output_->read_some();
    if (ec == asio::error::eof) {
      at_end_ = true;
    } else if (ec == asio::error::operation_aborted && cancel != nullptr && cancel->cancelled()) {
      co_return Result(std::unexpect, ReadFailure{ReadFailure::Kind::cancelled});
    } else if (ec) {
      co_return Result(std::unexpect, ReadFailure{ReadFailure::Kind::io, std::error_code(ec.value(), std::system_category())});
    } else {
      pending_.append(output_->buffer.data(), n);
    }
  }
}

orvex_engine::Task<std::expected<int, std::error_code>> ChildStream::wait() {
  watch_.reset();
  Reader::stop(output_);
  const auto pid_fd = orvex_process::open_pid_fd(pid_);
  if (!pid_fd) co_return std::unexpected(pid_fd.error());
  asio::posix::stream_descriptor exited(asio::make_strand(orvex_engine::io_of(current_engine())), *pid_fd);
  auto [ec] = co_await exited.async_wait(asio::posix::stream_descriptor::wait_read, orvex_engine::use_task(exited));
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::system_category()));
  const auto status = orvex_process::wait_for(pid_);
  if (status || status.error() == std::errc::no_child_process) pid_ = -1;
  co_return status;
}

}  // namespace orvexcode_provider::child_stream
