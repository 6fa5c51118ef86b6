#include "desktop/provider/grok_signin.h"

#include <signal.h>
#include <sys/wait.h>

#include <utility>

#include "libs/platform/engine/engine.h"
#include "libs/platform/process/spawn.h"

namespace orvex_provider::grok_auth {

namespace {

// Lets go of a child on the blocking pool, where killing and reaping it may wait.
orvex_engine::Task<void> drop(std::optional<Pending> child) {
  if (!child) co_return;
  co_await orvex_engine::blocking([child = std::move(child)]() mutable { child.reset(); });
}

bool exited_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

orvex_json::Value Status::to_json() const {
  return sign_in::status_object(signed_in, mode, email, pending_url);
}

Pending::~Pending() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  (void)orvex_process::wait_for(pid_);
}

Pending& Pending::operator=(Pending&& other) noexcept {
  if (this != &other) {
    Pending dropped(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

std::expected<std::optional<int>, std::error_code> Pending::try_wait() {
  auto waited = orvex_process::wait_for(pid_, std::chrono::milliseconds(0));
  if (waited && *waited) pid_ = -1;  // reaped
  return waited;
}

GrokAuth::GrokAuth(Options options) : options_(std::move(options)) {
  signed_in_.store(auth_file_exists(), std::memory_order_release);
}

std::optional<std::filesystem::path> GrokAuth::auth_file() const {
  if (!options_.lookup.home) return std::nullopt;
  return *options_.lookup.home / ".grok/auth.json";
}

bool GrokAuth::auth_file_exists() const {
  const auto file = auth_file();
  std::error_code ec;
  return file && std::filesystem::exists(*file, ec);
}

std::optional<std::string> GrokAuth::grok_bin() const { return orvexcode_provider::grok_cli::find_program(options_.lookup); }

std::optional<Pending> GrokAuth::take_pending() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, std::nullopt);
}

orvex_engine::Task<std::expected<std::string, std::string>> GrokAuth::start_login() {
  {
    std::lock_guard lock(mu_);
    if (pending_) co_return std::string(kSignInUrl);
  }
  // Looking for the program runs it; both that and the start go to the blocking pool.
  auto started = co_await orvex_engine::blocking([this]() -> std::expected<pid_t, std::string> {
    const std::optional<std::string> program = grok_bin();
    if (!program) return std::unexpected(std::string(kNotFound));
    auto pid = orvex_process::spawn(orvex_process::Spawn{
        .program = *program, .search_path = true, .search_in = options_.lookup.path, .args = {"login", "--oauth"}});
    if (!pid) return std::unexpected("could not start grok login: " + pid.error().message());
    return *pid;
  });
  if (!started) co_return std::unexpected(std::move(started.error()));
  std::optional<Pending> earlier;
  {
    std::lock_guard lock(mu_);
    earlier = std::exchange(pending_, std::optional<Pending>(std::in_place, *started));
  }
  co_await drop(std::move(earlier));
  co_return std::string(kSignInUrl);
}

orvex_engine::Task<Poll> GrokAuth::poll_login() {
  std::optional<Pending> ended;
  Poll poll = Poll::waiting();
  {
    std::lock_guard lock(mu_);
    if (!pending_) co_return Poll::idle();
    auto waited = pending_->try_wait();
    if (!waited) {
      poll = Poll::failed("could not wait for grok login: " + waited.error().message());
    } else if (!*waited) {
      if (!auth_file_exists()) co_return Poll::waiting();
      signed_in_.store(true, std::memory_order_release);
      poll = Poll::signed_in();
    } else if (exited_cleanly(**waited)) {
      signed_in_.store(true, std::memory_order_release);
      poll = Poll::signed_in();
    } else {
      poll = Poll::failed("grok login exited " + orvex_process::status_text(**waited));
    }
    ended = std::exchange(pending_, std::nullopt);
  }
  co_await drop(std::move(ended));
  co_return poll;
}

orvex_engine::Task<Status> GrokAuth::status() {
  Status status;
  status.signed_in = auth_file_exists();
  signed_in_.store(status.signed_in, std::memory_order_release);
  if (status.signed_in) status.mode = "Grok subscription";
  {
    std::lock_guard lock(mu_);
    if (pending_) status.pending_url = std::string(kSignInUrl);
  }
  co_return status;
}

orvex_engine::Task<std::expected<bool, std::string>> GrokAuth::sign_out() {
  co_await drop(take_pending());
  auto ran = co_await orvex_engine::blocking([this]() -> std::optional<std::expected<orvex_process::Collected, std::error_code>> {
    const std::optional<std::string> program = grok_bin();
    if (!program) return std::nullopt;
    // A run past the limit is killed, with what it started, and reaped.
    return orvex_process::run_collecting(
        orvex_process::Spawn{.program = *program, .search_path = true, .search_in = options_.lookup.path, .args = {"logout"}},
        options_.logout_limit);
  });
  if (ran && !*ran) co_return std::unexpected("could not run grok logout: " + ran->error().message());
  signed_in_.store(false, std::memory_order_release);
  if (!ran) co_return false;
  co_return (*ran)->status && exited_cleanly(*(*ran)->status);
}

GrokAuth& state() {
  static GrokAuth* const made = new GrokAuth(GrokAuth::Options{});
  return *made;
}

std::optional<std::filesystem::path> auth_file() { return state().auth_file(); }

std::optional<std::string> grok_bin() { return state().grok_bin(); }

}  // namespace orvex_provider::grok_auth
