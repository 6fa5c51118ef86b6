#include "desktop/browser/cdp/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_browser::cdp {

namespace {

constexpr std::string_view kTarget = "orvex_browser::cdp";
constexpr std::string_view kGone = "the browser closed its DevTools pipe";

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// A command's text: {"id", "method", "params", "sessionId"?} and its NUL.
std::string command_text(std::uint64_t id, std::string_view method, const orvex_json::Value& params,
                         std::string_view session) {
  std::string text = "{\"id\":";
  text.append(std::to_string(id)).append(",\"method\":");
  orvex_json::write_string(text, method);
  text.append(",\"params\":");
  if (params.is_null()) {
    text.append("{}");
  } else {
    orvex_json::write_value(text, params);
  }
  if (!session.empty()) {
    text.append(",\"sessionId\":");
    orvex_json::write_string(text, session);
  }
  text.append("}");
  text.push_back('\0');
  return text;
}

// The browser's error message of an answer: "<message>" or "<message>: <data>".
std::string error_text(const orvex_json::Value& error) {
  std::string text;
  if (const std::string* message = error.string_at("message")) text = *message;
  if (const std::string* data = error.string_at("data")) text.append(text.empty() ? "" : ": ").append(*data);
  return text.empty() ? orvex_json::to_string(error) : text;
}

}  // namespace

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

Connection::Connection(Token, pid_t pid, int socket, int wake, EventHandler handler, std::filesystem::path profile)
    : pid_(pid), socket_(socket), wake_(wake), handler_(std::move(handler)), profile_(std::move(profile)) {
  thread_ = orvex_thread::start("orvex-cdp", [this] { run(); });
}

Connection::~Connection() {
  stopping_.store(true, std::memory_order_release);
  wake();
  if (thread_.joinable()) thread_.join();
  ::close(socket_);
  ::close(wake_);
}

std::expected<std::shared_ptr<Connection>, std::string> Connection::start(orvex_process::Spawn spawn,
                                                                         EventHandler handler,
                                                                         std::filesystem::path profile) {
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) return std::unexpected(system_text(errno));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(system_text(error));
  }
  spawn.extra_fds = {ends[1], ends[1]};
  spawn.own_process_group = true;
  const std::expected<pid_t, std::error_code> pid = orvex_process::spawn(spawn);
  ::close(ends[1]);
  if (!pid) {
    ::close(ends[0]);
    ::close(wake);
    return std::unexpected(pid.error().message());
  }
  return std::make_shared<Connection>(Token{}, *pid, ends[0], wake, std::move(handler), std::move(profile));
}

orvex_engine::Task<Reply> Connection::call(std::string method, orvex_json::Value params, std::string session,
                                           std::chrono::milliseconds limit) {
  auto [sender, receiver] = orvex_engine::one_shot<Reply>();
  const std::uint64_t id = next_id();
  {
    const std::lock_guard lock(mu_);
    if (!alive()) co_return Reply{std::unexpected(std::string(kGone))};
    pending_.emplace(id, std::move(sender));
  }
  if (!send_text(command_text(id, method, params, session))) {
    const std::lock_guard lock(mu_);
    pending_.erase(id);
    co_return Reply{std::unexpected(std::string(kGone))};
  }
  const orvex_clock::Clock& clock = system_clock();
  std::expected<Reply, orvex_engine::OneShotEnd> got =
      co_await receiver.wait(clock, orvex_clock::deadline_after(clock, limit));
  if (got) co_return std::move(*got);
  {
    const std::lock_guard lock(mu_);
    pending_.erase(id);
  }
  if (got.error() == orvex_engine::OneShotEnd::closed) co_return Reply{std::unexpected(std::string(kGone))};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  co_return Reply{std::unexpected(method + " timed out after " + std::to_string(seconds) + " s")};
}

bool Connection::post(std::string_view method, const orvex_json::Value& params, std::string_view session) {
  return send_text(command_text(next_id(), method, params, session));
}

bool Connection::send_text(std::string text) {
  {
    const std::lock_guard lock(mu_);
    if (!alive()) return false;
    if (!unsent_.empty()) {
      // Earlier messages still wait: this one goes after them, in order.
      unsent_.append(text);
      return true;
    }
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::send(socket_, text.data() + written, text.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        // The browser's end is closed; the thread sees the same and ends the connection.
        return false;
      }
    }
    if (written == text.size()) return true;
    unsent_.assign(text, written);
  }
  wake();
  return true;
}

void Connection::wake() const noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

std::optional<int> Connection::exit_status() const {
  const std::lock_guard lock(mu_);
  return status_;
}

void Connection::run() {
  std::string buffer;
  std::vector<char> chunk(std::size_t{1} << 16);
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) break;
    bool writing = false;
    {
      const std::lock_guard lock(mu_);
      writing = !unsent_.empty();
    }
    std::array<pollfd, 2> watched{{{.fd = socket_, .events = static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), .revents = 0},
                                   {.fd = wake_, .events = POLLIN, .revents = 0}}};
    const int ready = ::poll(watched.data(), watched.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ORVEX_LOG_ERROR(kTarget, "the DevTools pipe cannot be watched: {}", system_text(errno));
      break;
    }
    if (watched[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    }
    if (writing && (watched[0].revents & POLLOUT) != 0) {
      const std::lock_guard lock(mu_);
      const ssize_t n = ::send(socket_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        unsent_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        break;
      }
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(socket_, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the browser closed its end: it has ended, or is ending
      std::size_t start = buffer.size();
      buffer.append(chunk.data(), static_cast<std::size_t>(n));
      std::size_t from = 0;
      for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = from = end + 1) {
        dispatch(std::string_view(buffer).substr(from, end - from));
      }
      buffer.erase(0, from);
    }
  }
  // Told to stop, the browser goes at once (`close` has given it its time already). A pipe that
  // ended by itself means the browser has ended or is about to: a moment for it to do so.
  finish(stopping_.load(std::memory_order_acquire) ? std::chrono::milliseconds(0) : std::chrono::milliseconds(3000));
}

void Connection::dispatch(std::string_view text) {
  ++seq_;
  std::expected<orvex_json::Value, orvex_json::Error> message = orvex_json::read(text);
  if (!message || !message->is_object()) {
    ORVEX_LOG_WARN(kTarget, "the browser sent a message that is not a JSON object ({} bytes)", text.size());
    return;
  }
  orvex_json::Object& fields = message->as_object();
  if (const orvex_json::Value* id = fields.find("id")) {
    const std::optional<std::uint64_t> number = id->to_u64();
    std::optional<orvex_engine::OneShotSender<Reply>> sender;
    {
      const std::lock_guard lock(mu_);
      if (number) {
        if (auto it = pending_.find(*number); it != pending_.end()) {
          sender.emplace(std::move(it->second));
          pending_.erase(it);
        }
      }
    }
    if (!sender) return;  // an answer nobody waits for (a posted command, or one that timed out)
    Reply reply{.result = orvex_json::Value(orvex_json::Object{}), .seq = seq_};
    if (const orvex_json::Value* error = fields.find("error")) {
      reply.result = std::unexpected(error_text(*error));
    } else if (orvex_json::Value* result = fields.find("result")) {
      reply.result = std::move(*result);
    }
    sender->send(std::move(reply));
    return;
  }
  const std::string* method = message->string_at("method");
  if (method == nullptr || !handler_) return;
  Event event{.method = *method, .params = {}, .session = {}, .seq = seq_};
  if (orvex_json::Value* params = fields.find("params")) event.params = std::move(*params);
  if (const std::string* session = message->string_at("sessionId")) event.session = *session;
  handler_(*this, event);
}

void Connection::finish(std::chrono::milliseconds grace) {
  std::map<std::uint64_t, orvex_engine::OneShotSender<Reply>> abandoned;
  {
    const std::lock_guard lock(mu_);
    alive_.store(false, std::memory_order_release);
    abandoned.swap(pending_);
    unsent_.clear();
  }
  // Every waiting command hears that the browser is gone.
  abandoned.clear();

  // The browser is waited for without being reaped, so that its process group id cannot be taken
  // by another process before the group is killed: whatever it started and left behind goes too.
  const std::expected<int, std::error_code> pid_fd = orvex_process::open_pid_fd(pid_);
  if (pid_fd && grace.count() > 0) {
    pollfd watched{.fd = *pid_fd, .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
      if (ready >= 0 || errno != EINTR) break;
    }
  }
  if (pid_fd) ::close(*pid_fd);
  ::kill(-pid_, SIGKILL);
  const std::expected<int, std::error_code> status = orvex_process::wait_for(pid_);
  // Nothing of the browser runs any more: its profile (cookies, cache, history) goes.
  if (!profile_.empty()) {
    if (const std::error_code removed = orvex_fs::remove_tree(profile_)) {
      ORVEX_LOG_WARN(kTarget, "the browser's profile {} could not be removed: {}", profile_.string(), removed.message());
    }
  }
  const std::lock_guard lock(mu_);
  if (status) status_ = *status;
}

orvex_engine::Task<void> Connection::close(std::chrono::milliseconds grace) {
  if (alive()) {
    // The browser closes its windows and ends; its answer is not awaited, the end is.
    post("Browser.close", orvex_json::Value(orvex_json::Object{}));
    const std::expected<int, std::error_code> pid_fd = orvex_process::open_pid_fd(pid_);
    if (pid_fd) {
      const int fd = *pid_fd;
      co_await orvex_engine::blocking([fd, grace] {
        pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
        ::poll(&watched, 1, static_cast<int>(grace.count()));
      });
      ::close(fd);
    }
  }
  stopping_.store(true, std::memory_order_release);
  wake();
  // The thread kills what is left and reaps the browser; waiting for it blocks, so not here.
  co_await orvex_engine::blocking([this] {
    if (thread_.joinable()) thread_.join();
  });
}

}  // namespace orvex_browser::cdp
