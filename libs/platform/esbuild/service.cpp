#include "libs/platform/esbuild/service.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/process/spawn.h"
#include "libs/platform/thread/thread.h"

namespace orvex_esbuild {

namespace {

constexpr std::string_view kStopped = "the esbuild service stopped";
// A packet larger than this is taken for a broken stream.
constexpr std::uint32_t kMostPacketBytes = std::uint32_t{1} << 30;
constexpr long kHandshakeSeconds = 10;

// The variables the child is given from this process's environment; nothing else of it reaches
// the child (the command port's token and the providers' keys stay here). esbuild reads no
// variable of its own, and transforms only what it is sent.
constexpr std::string_view kPassed[] = {"HOME", "LANG", "PATH", "TMPDIR"};

std::vector<std::pair<std::string, std::string>> child_environment() {
  return orvex_process::environment_where([](std::string_view name) {
    return name.starts_with("LC_") || std::ranges::find(kPassed, name) != std::end(kPassed);
  });
}

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Reads into `buffer` until it holds a whole packet; answers its payload and leaves what follows.
// Nothing once the stream has ended or broke.
std::optional<std::string> next_packet(int fd, std::string& buffer) {
  char chunk[64 * 1024];
  for (;;) {
    if (buffer.size() >= 4) {
      std::uint32_t size = 0;
      for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[i])) << (8 * i);
      if (size > kMostPacketBytes) return std::nullopt;
      if (buffer.size() - 4 >= size) {
        std::string payload = buffer.substr(4, size);
        buffer.erase(0, std::size_t{4} + size);
        return payload;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<Service>, std::string> Service::start(const std::filesystem::path& program,
                                                                    std::string version) {
  // Sockets rather than pipes: a write to a child that is gone fails instead of raising SIGPIPE.
  int in[2];
  int out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return std::unexpected(errno_text(errno));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
    const int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(errno_text(error));
  }
  const auto pid = orvex_process::spawn(orvex_process::Spawn{
      .program = program.string(),
      .args = {"--service=" + version},
      .stdin_fd = in[1],
      .stdout_fd = out[1],
      .env = child_environment(),
      .env_only = true,
  });
  ::close(in[1]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[0]);
    ::close(out[0]);
    return std::unexpected("cannot start " + program.string() + ": " + pid.error().message());
  }
  std::unique_ptr<Service> service(new Service(*pid, in[0], out[0]));
  if (auto shook = service->handshake(version); !shook) {
    return std::unexpected(program.string() + ": " + shook.error());
  }
  service->reader_ = orvex_thread::start("orvex-esbuild", [raw = service.get()] { raw->read_loop(); });
  return service;
}

std::expected<void, std::string> Service::handshake(const std::string& version) {
  // A program that is not esbuild may say nothing at all: it gets a while, not for ever.
  const timeval wait{.tv_sec = kHandshakeSeconds, .tv_usec = 0};
  const timeval forever{};
  ::setsockopt(from_child_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const auto first = next_packet(from_child_, buffered_);
  ::setsockopt(from_child_, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  if (!first) {
    stopped_ = true;
    return std::unexpected("the service did not say its version (is it esbuild " + version + "?)");
  }
  if (*first != version) {
    stopped_ = true;
    return std::unexpected("the service is version \"" + *first + "\", not " + version);
  }
  return {};
}

Service::~Service() {
  // The child holds no state worth keeping: it is stopped at once rather than asked to.
  ::shutdown(to_child_, SHUT_RDWR);
  ::kill(pid_, SIGKILL);
  if (reader_.joinable()) reader_.join();
  (void)orvex_process::wait_for(pid_);
  ::close(to_child_);
  ::close(from_child_);
}

bool Service::running() const {
  const std::scoped_lock hold(lock_);
  return !stopped_;
}

bool Service::write(const std::string& bytes) {
  const std::scoped_lock hold(write_lock_);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(to_child_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::expected<packet::Value, std::string> Service::request(packet::Value value) {
  std::future<Answer> answer;
  std::uint32_t id = 0;
  {
    const std::scoped_lock hold(lock_);
    if (stopped_) return std::unexpected(std::string(kStopped));
    id = next_id_;
    next_id_ = (next_id_ + 1) & 0x7fffffffU;
    answer = waiting_[id].get_future();
  }
  if (!write(packet::encode(packet::Packet{.id = id, .is_request = true, .value = std::move(value)}))) {
    // A child that cannot be written to is of no more use: ended, its reader fails whoever
    // waits, this caller included.
    ::kill(pid_, SIGKILL);
  }
  return answer.get();
}

void Service::read_loop() {
  for (;;) {
    const auto payload = next_packet(from_child_, buffered_);
    if (!payload) break;
    auto decoded = packet::decode(*payload);
    if (!decoded) break;
    if (decoded->is_request) {
      // The child's pings and anything else it asks are answered with an empty object.
      if (!write(packet::encode(packet::Packet{.id = decoded->id, .is_request = false, .value = packet::Object{}})))
        break;
      continue;
    }
    std::promise<Answer> waiter;
    {
      const std::scoped_lock hold(lock_);
      const auto found = waiting_.find(decoded->id);
      if (found == waiting_.end()) continue;
      waiter = std::move(found->second);
      waiting_.erase(found);
    }
    waiter.set_value(std::move(decoded->value));
  }
  stopped();
}

void Service::stopped() {
  // The child may still live when what it wrote made no sense; it is not reaped before the
  // destructor, so its process id is still its own.
  ::kill(pid_, SIGKILL);
  std::unordered_map<std::uint32_t, std::promise<Answer>> failed;
  {
    const std::scoped_lock hold(lock_);
    stopped_ = true;
    failed.swap(waiting_);
  }
  for (auto& [id, waiter] : failed) waiter.set_value(std::unexpected(std::string(kStopped)));
}

}  // namespace orvex_esbuild
