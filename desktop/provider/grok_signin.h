// The desktop's sign-in to the Grok command-line program, which serves the providers "grok-cli"
// and "xai" on the person's Grok subscription. The program keeps its own sign-in in
// ".grok/auth.json" in the home folder; this state holds a running `grok login` and the last
// known sign-in, one instance for the process (`state`), with fresh ones for tests.
//
// Every run of the program (`grok --version` when looking for it, `grok logout`) happens on the
// engine's blocking pool under a time limit, and the `grok login` child is killed and reaped
// there whenever the state lets go of it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/provider/sign_in_poll.h"
#include "libs/agent/provider/orvexcode-provider/grok_cli.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::grok_auth {

// The xAI sign-in page that `grok login` opens.
inline constexpr std::string_view kSignInUrl = "https://accounts.x.ai/sign-in";
// How long `grok logout` may run before it is killed.
inline constexpr std::chrono::seconds kLogoutLimit{30};
inline constexpr std::string_view kNotFound = "the Grok CLI was not found. Install it, then press Sign in.";

using Poll = sign_in::Poll;

// The sign-in as "providers.signInStatus" reports it.
struct Status {
  bool signed_in = false;
  std::optional<std::string> mode;   // "Grok subscription" when signed in
  std::optional<std::string> email;  // always none
  std::optional<std::string> pending_url;

  // "signedIn", "mode", "email", "pendingUrl", in this order.
  orvex_json::Value to_json() const;
  friend bool operator==(const Status&, const Status&) = default;
};

// The running `grok login --oauth` child: killed and reaped when dropped (drop it where blocking
// is allowed).
class Pending {
 public:
  explicit Pending(pid_t pid) noexcept : pid_(pid) {}
  Pending(Pending&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  // Kills and reaps the child held before.
  Pending& operator=(Pending&& other) noexcept;
  ~Pending();

  pid_t pid() const noexcept { return pid_; }
  // Without waiting: the wait status once the child has ended (it is then reaped), none while it
  // runs.
  std::expected<std::optional<int>, std::error_code> try_wait();

 private:
  pid_t pid_;
};

class GrokAuth {
 public:
  struct Options {
    // Where the program and the home folder are; the process environment by default.
    orvexcode_provider::grok_cli::ProgramLookup lookup = orvexcode_provider::grok_cli::ProgramLookup::from_environment();
    std::chrono::milliseconds logout_limit = kLogoutLimit;
  };

  // The signed-in flag starts as whether the sign-in file exists now.
  explicit GrokAuth(Options options);
  GrokAuth(const GrokAuth&) = delete;
  GrokAuth& operator=(const GrokAuth&) = delete;
  // Kills and reaps a login still running.
  ~GrokAuth() = default;

  // The home folder joined with ".grok/auth.json"; none without a home folder.
  std::optional<std::filesystem::path> auth_file() const;
  // The program to run (`grok_cli::find_program`). Blocks while `grok --version` runs.
  std::optional<std::string> grok_bin() const;

  // The sign-in page address; starts `grok login --oauth` unless one runs already. Errors:
  // `kNotFound`, "could not start grok login: " and the system's text.
  orvex_engine::Task<std::expected<std::string, std::string>> start_login();
  // Where the running login stands; one that finished (or whose sign-in file appeared) sets the
  // signed-in flag.
  orvex_engine::Task<Poll> poll_login();
  // The sign-in file's presence now (written into the flag) and the running login's page.
  orvex_engine::Task<Status> status();
  // Stops a running login and runs `grok logout`: whether it exited with status 0. Error: "could
  // not run grok logout: " and the system's text (the flag then stays).
  orvex_engine::Task<std::expected<bool, std::string>> sign_out();

  // The last known sign-in state; never waits.
  bool signed_in() const noexcept { return signed_in_.load(std::memory_order_acquire); }

 private:
  // Takes the child out of the slot; the caller drops it where blocking is allowed.
  std::optional<Pending> take_pending();
  bool auth_file_exists() const;

  Options options_;
  mutable std::mutex mu_;  // held only to look at or swap the slot, never across a wait
  std::optional<Pending> pending_;
  std::atomic<bool> signed_in_{false};
};

// The process-wide state, made on first use from the process environment.
GrokAuth& state();

// `auth_file` and `grok_bin` of the process-wide state.
std::optional<std::filesystem::path> auth_file();
std::optional<std::string> grok_bin();

}  // namespace orvex_provider::grok_auth
