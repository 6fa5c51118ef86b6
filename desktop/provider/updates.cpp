#include "desktop/provider/updates.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "desktop/telemetry/shutdown.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::updates {
namespace {

namespace shutdown = orvex_telemetry::shutdown;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kTarget = "orvex_provider::updates";
constexpr auto kCleanupLimit = std::chrono::seconds(5);
constexpr auto kSoon = std::chrono::milliseconds(400);

// One install at a time: two would race on the same folders.
std::atomic<bool> installing{false};

struct InstallSlot {
  bool held = false;
  InstallSlot() : held(!installing.exchange(true)) {}
  ~InstallSlot() {
    if (held) installing.store(false);
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
};

Value reply(std::string_view state, std::string message, Object between = {}) {
  Object out;
  out.push_back("state", Value(std::string(state)));
  for (auto& [key, value] : between) out.push_back(key, std::move(value));
  out.push_back("message", Value(std::move(message)));
  return Value(std::move(out));
}

constexpr std::string_view kUnsupported =
    "This is a development build, not an installed app, so it does not update itself. Build a new one, or "
    "download a release by hand.";

// The arguments this process was started with, without the program name.
std::vector<std::string> own_arguments() {
  const std::string text = orvex_fs::read_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> out;
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!first) out.push_back(std::move(piece));
    first = false;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

std::uint64_t now_ms(const orvex_clock::Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const auto secs = static_cast<std::uint64_t>(seconds.count());
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  if (secs > (most - static_cast<std::uint64_t>(millis)) / 1000) return most;
  return secs * 1000 + static_cast<std::uint64_t>(millis);
}

std::optional<std::filesystem::path> AppHandle::program() const {
  if (auto own = orvex_process::own_executable()) return std::filesystem::path(*own);
  return std::nullopt;
}

orvex_engine::Task<Result<Value>> AppHandle::restart_after_install(std::shared_ptr<AppHandle> self, Cleanup cleanup,
                                                                   std::shared_ptr<HandOver> hand_over) {
  co_return co_await restart(std::move(self), kInstallReason, std::move(cleanup), std::move(hand_over));
}

build_identity::BuildIdentity identity(const AppHandle& app, std::string_view version) {
  const std::optional<UpdaterSettings> settings = app.updater_settings();
  std::optional<std::string_view> endpoint;
  if (settings && settings->first_endpoint) endpoint = *settings->first_endpoint;
  return build_identity::BuildIdentity::for_program(version, app.program(), endpoint);
}

Value identity_json(const AppHandle* app, std::string_view version) {
  if (app != nullptr) return identity(*app, version).to_json();
  return build_identity::BuildIdentity::current(version, std::nullopt).to_json();
}

std::optional<std::string> unsupported(const build_identity::BuildIdentity& identity) {
  if (identity.provenance == build_identity::Provenance::Development) return std::string(kUnsupported);
  return std::nullopt;
}

bool can_verify(const AppHandle& app) {
  const std::optional<UpdaterSettings> settings = app.updater_settings();
  return settings && settings->pubkey && !orvex_text::trim(*settings->pubkey).empty();
}

Value stamp_reply(Value reply, const build_identity::BuildIdentity& identity, std::uint64_t at_ms) {
  if (!reply.is_object()) reply = Value(Object{});
  Object& out = reply.as_object();
  out.set("currentVersion", Value(identity.version));
  out.set("current", identity.to_json());
  out.set("channel", identity.channel ? Value(*identity.channel) : Value());
  out.set("platform", Value(identity.platform));
  out.set("checkedAtMs", Value(at_ms));
  return reply;
}

Result<std::optional<std::string>> expected_version(const Value& args) {
  if (args.is_null()) return std::optional<std::string>();
  if (!args.is_object()) return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args, "expected { version }"));
  const Value* version = args.as_object().find("version");
  if (version == nullptr || version->is_null()) return std::optional<std::string>();
  if (!version->is_string()) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args, "version must be a string"));
  }
  return std::optional<std::string>(version->as_string());
}

std::optional<std::string> matches_expected(std::string_view offered, const std::optional<std::string>& expected) {
  if (!expected) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*expected);
  if (trimmed.empty() || trimmed == offered) return std::nullopt;
  return "The update on offer is now Orvex " + std::string(offered) + ", not the " + std::string(trimmed) +
         " you were shown. Nothing was installed; check for updates again.";
}

orvex_engine::Task<Result<Value>> check(std::shared_ptr<AppHandle> app, const orvex_clock::Clock& clock) {
  if (!app) co_return std::unexpected(ApiError(orvex_wm_types::error::code::internal, "the app is not running yet"));
  const std::string version = app->package_version();
  const build_identity::BuildIdentity id = identity(*app, version);
  Value out;
  if (auto message = unsupported(id)) {
    ORVEX_LOG_INFO(kTarget, "update check: {}", *message);
    out = reply("unsupported", std::move(*message));
  } else if (!can_verify(*app)) {
    ORVEX_LOG_WARN(kTarget, "update check refused: {} has no updater public key", app->config_file_name());
    out = reply("unverifiable",
                "This build cannot verify updates: it was packaged without an updater public key, so any download "
                "would be refused. Download a new version by hand instead.");
  } else if (auto updater = app->build_updater(); !updater) {
    ORVEX_LOG_WARN(kTarget, "updater unavailable: {}", updater.error());
    out = reply("unavailable", "The updater is not available in this build: " + updater.error());
  } else {
    auto found = co_await (*updater)->check();
    if (!found) {
      ORVEX_LOG_INFO(kTarget, "update check failed: {}", found.error());
      out = reply("failed", "Could not reach the update service. Check your connection and try again. (" +
                                found.error() + ")");
    } else if (!*found) {
      ORVEX_LOG_INFO(kTarget, "no update: already on {}", version);
      out = reply("current", "Orvex " + version + " is the latest version.");
    } else {
      const Update& update = **found;
      ORVEX_LOG_INFO(kTarget, "update available: {}", update.version);
      Object between;
      between.push_back("version", Value(update.version));
      between.push_back("notes", update.notes ? Value(*update.notes) : Value());
      between.push_back("url", Value(update.url));
      out = reply("available", "Orvex " + update.version + " is available.", std::move(between));
    }
  }
  co_return stamp_reply(std::move(out), id, now_ms(clock));
}

orvex_engine::Task<Result<Value>> install(std::shared_ptr<AppHandle> app, Value args, Cleanup cleanup) {
  namespace code = orvex_wm_types::error::code;
  auto expected = expected_version(args);
  if (!expected) co_return std::unexpected(std::move(expected.error()));
  if (!app) co_return std::unexpected(ApiError(code::internal, "the app is not running yet"));
  const std::string version = app->package_version();
  const build_identity::BuildIdentity id = identity(*app, version);
  if (auto message = unsupported(id)) co_return std::unexpected(ApiError(code::unsupported, std::move(*message)));
  if (!can_verify(*app)) {
    co_return std::unexpected(ApiError(
        "unverifiable",
        "this build has no updater public key, so an update could not be verified. Refusing rather than installing "
        "something unchecked."));
  }
  const InstallSlot slot;
  if (!slot.held) co_return std::unexpected(ApiError("busy", "an update is already being installed"));
  auto updater = app->build_updater();
  if (!updater) co_return std::unexpected(ApiError(code::internal, "the updater is unavailable: " + updater.error()));
  auto found = co_await (*updater)->check();
  if (!found) co_return std::unexpected(ApiError("unreachable", "could not reach the update service: " + found.error()));
  if (!*found) co_return std::unexpected(ApiError("not-found", "there is no newer version to install; check again first"));
  const Update update = **found;
  if (auto changed = matches_expected(update.version, *expected)) {
    co_return std::unexpected(ApiError(code::changed, std::move(*changed)));
  }
  ORVEX_LOG_WARN(kTarget, "installing Orvex {} over {}; the app will restart", update.version, version);
  auto installed = co_await (*updater)->download_and_install(
      update, [] { ORVEX_LOG_INFO(kTarget, "update downloaded; installing"); });
  if (!installed) {
    co_return std::unexpected(
        ApiError(code::internal, "the update could not be installed and nothing was changed: " + installed.error()));
  }
  AppHandle& handle = *app;
  co_return co_await handle.restart_after_install(std::move(app), std::move(cleanup), std::move(*installed));
}

orvex_engine::Task<Result<Value>> restart(std::shared_ptr<AppHandle> app, std::string_view reason, Cleanup cleanup,
                                          std::shared_ptr<HandOver> hand_over) {
  std::filesystem::path program;
  if (hand_over) {
    program = hand_over->program();
  } else if (auto own = app->program()) {
    program = *own;
  } else {
    co_return std::unexpected(ApiError(orvex_wm_types::error::code::internal,
                                       "could not find this program to restart it: /proc/self/exe cannot be read"));
  }
  // A hand-over waits for the new program to answer: the watchdog gives it the whole while.
  if (hand_over) {
    shutdown::arm_hard_exit(reason, std::chrono::seconds(45));
  } else {
    shutdown::arm(reason);
  }
  co_await shutdown::bounded(kCleanupLimit, "cleanup", cleanup());
  const std::vector<std::string> arguments = own_arguments();
  app->before_relaunch();
  if (auto child = shutdown::relaunch(program, arguments)) {
    ORVEX_LOG_WARN(kTarget, "restart: started {} as pid {}; this process (pid {}) exits now", program.string(), *child,
                   ::getpid());
    if (hand_over) co_await hand_over->settle(*child);
  } else {
    ORVEX_LOG_ERROR(kTarget, "restart: could not start {}: {}; exiting anyway", program.string(),
                    child.error().message());
  }
  app->exit(0);
  co_return Value(Object{{"restarting", Value(true)}});
}

void restart_soon(std::shared_ptr<AppHandle> app, std::string_view reason) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) return;
  orvex_engine::spawn(*engine, [](std::shared_ptr<AppHandle> app, std::string reason) -> orvex_engine::Task<void> {
    co_await orvex_engine::sleep_for(kSoon);
    auto restarted = co_await restart(std::move(app), reason, []() -> orvex_engine::Task<void> { co_return; });
    if (!restarted) ORVEX_LOG_ERROR(kTarget, "{}: {}", reason, restarted.error().message);
  }(std::move(app), std::string(reason)));
}

}  // namespace orvex_provider::updates
