#include "desktop/app-host/media_surface_view.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/app-host/media_surface/bridge.h"
#include "desktop/app-host/media_surface/network_report.h"
#include "desktop/app-host/oauth.h"
#include "desktop/apps/media_surface_network.h"
#include "desktop/host/audit.h"
#include "desktop/native-views/rule_reports.h"
#include "desktop/native-views/trusted_view.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::media_surface::view_adapter {
namespace {

using orvex_native_views::Gesture;
using orvex_native_views::UserScript;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace code = orvex_wm_types::error::code;
namespace trusted_view = orvex_native_views::trusted_view;

// No surface script comes near this; the bound only keeps a stray file from being read whole.
constexpr std::uintmax_t kMaxScriptBytes = 64u << 20;

// The trusted-view shell, when the workbench has an application handle and the shell was handed over.
std::shared_ptr<trusted_view::Shell> shell_of(env::AppHostEnv& env) {
  orvex_host::host::Host& host = env.host();
  if (host.app() == nullptr) return nullptr;
  TrustedShellSlot* slot = orvex_host::host::state<TrustedShellSlot>(host);
  return slot != nullptr ? slot->shell() : nullptr;
}

std::string bad_script(std::string_view trimmed) {
  return "the media surface script " + orvex_json::quoted(trimmed) + " is not in the package";
}

// The surface script, read inside the package folder; links and ".." that lead out are refused.
Result<std::string> read_surface_script(const std::filesystem::path& folder, std::string_view script) {
  const std::string_view trimmed = orvex_text::trim(script);
  std::string_view relative = trimmed;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  std::expected<std::string, std::string> text =
      ec || relative.empty() ? std::unexpected(std::string("no file"))
                             : orvex_fs::read_inside(root, std::filesystem::path(relative), kMaxScriptBytes);
  if (!text || !orvex_json::valid_utf8(*text)) return std::unexpected(ApiError(code::not_found, bad_script(trimmed)));
  return std::move(*text);
}

std::string error_text(const ApiError& error) { return error.message; }

// Installs the click watch in the view within `kEvalLimit`: the native call waits for the main
// thread without a limit of its own, so it runs on the blocking pool and is only awaited here.
orvex_engine::Task<UserScript> add_watch(std::shared_ptr<trusted_view::Shell> shell, std::string label,
                                         const orvex_clock::Clock& clock) {
  auto [sender, receiver] = orvex_engine::one_shot<UserScript>();
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) co_return UserScript::Failed;
  auto install = [](std::shared_ptr<trusted_view::Shell> on, std::string name,
                    orvex_engine::OneShotSender<UserScript> reply) -> orvex_engine::Task<void> {
    orvex_native_views::NativeViews& views = on->views();
    auto add = [&views, &name] { return views.add_user_script(name, watch::kWorld, watch::script()); };
    UserScript outcome = co_await orvex_engine::blocking(std::move(add));
    reply.send(outcome);
  };
  orvex_engine::Task<void> task = install(std::move(shell), std::move(label), std::move(sender));
  (void)orvex_engine::spawn(*engine, std::move(task));
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kEvalLimit);
  std::expected<UserScript, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  co_return got ? *got : UserScript::Failed;
}

std::string_view installed_word(UserScript outcome) {
  switch (outcome) {
    case UserScript::AlreadyPresent:
      return "present";
    case UserScript::Added:
      return "added";
    case UserScript::Failed:
      break;
  }
  return "unavailable";
}

}  // namespace

void TrustedShellSlot::set(std::shared_ptr<trusted_view::Shell> shell) {
  const std::scoped_lock hold(mu_);
  if (!shell_) shell_ = std::move(shell);
}

std::shared_ptr<trusted_view::Shell> TrustedShellSlot::shell() const {
  const std::scoped_lock hold(mu_);
  return shell_;
}

std::string rule_list_name(std::string_view package_id, bool learning) {
  std::string name = std::string(kRuleListPrefix) + std::string(package_id);
  if (learning) name += kLearningSuffix;
  return name;
}

bool learning_mode() {
  const std::optional<std::string_view> value = orvex_fs::env_text(std::string(kAllowlistVariable).c_str());
  return value == "off";
}

// ---- ViewSurface ----

ViewSurface::ViewSurface(std::shared_ptr<env::AppHostEnv> env, std::string handle,
                         std::shared_ptr<const orvex_clock::Clock> clock)
    : env_(std::move(env)), handle_(std::move(handle)), clock_(std::move(clock)) {}

orvex_engine::Task<ViewSurface::Evaluated> ViewSurface::evaluate(std::string script, Gesture gesture) {
  std::shared_ptr<trusted_view::Shell> shell = shell_of(*env_);
  std::optional<std::string> found = shell ? trusted_view::find(*shell, handle_) : std::nullopt;
  if (!found) co_return std::unexpected(std::string("the media surface is gone"));
  orvex_native_views::EvalAnswer answer =
      co_await shell->views().evaluate(std::move(*found), std::move(script), std::nullopt, gesture);
  if (!answer) co_return std::unexpected(std::string("the media surface did not answer"));
  if (!*answer) co_return std::unexpected(error_text(answer->error()));
  co_return std::move(**answer);
}

orvex_engine::Task<ViewSurface::Evaluated> ViewSurface::eval(std::string script) {
  Evaluated answer = co_await evaluate(std::move(script), Gesture::Without);
  co_return answer;
}

orvex_engine::Task<ViewSurface::Evaluated> ViewSurface::eval_as_gesture(std::string script) {
  Evaluated answer = co_await evaluate(std::move(script), Gesture::With);
  co_return answer;
}

orvex_engine::Task<std::expected<void, std::string>> ViewSurface::allow_media() {
  std::shared_ptr<trusted_view::Shell> shell = shell_of(*env_);
  if (shell == nullptr) co_return std::unexpected(std::string("the media surface is gone"));
  std::optional<std::string> found = trusted_view::find(*shell, handle_);
  Result<void> allowed = co_await trusted_view::allow_media(*shell, *clock_, std::move(found));
  if (!allowed) co_return std::unexpected(error_text(allowed.error()));
  co_return std::expected<void, std::string>{};
}

void ViewSurface::close() {
  if (std::shared_ptr<trusted_view::Shell> shell = shell_of(*env_)) trusted_view::close(*shell, handle_);
}

// ---- RealHost ----

// What the first stage of `open` found, before the session awaits anything.
struct RealHost::Opening {
  std::string handle;
  bool has_handle = false;
  Result<std::string> script;
  bool learning = false;
  std::string rule_list;
};

RealHost::RealHost(std::shared_ptr<env::AppHostEnv> env, std::string package_id, std::string log_key,
                   MediaSurfaceSpec spec, std::filesystem::path folder, Seams seams)
    : env_(std::move(env)),
      package_id_(std::move(package_id)),
      log_key_(std::move(log_key)),
      spec_(std::move(spec)),
      folder_(std::move(folder)),
      clock_(seams.clock ? std::move(seams.clock) : std::make_shared<orvex_clock::SystemClock>()) {}

orvex_engine::Task<Result<std::shared_ptr<Surface>>> RealHost::open(std::string handle) {
  Opening opening{.handle = std::move(handle),
                  .has_handle = shell_of(*env_) != nullptr,
                  .script = read_surface_script(folder_, spec_.script),
                  .learning = learning_mode(),
                  .rule_list = {}};
  opening.rule_list = rule_list_name(package_id_, opening.learning);
  orvex_apps::media_surface_network::begin(package_id_, opening.learning, spec_.host_list());
  std::shared_ptr<orvex_apps::env::AppsEnv> apps_env = env_;
  orvex_native_views::rule_reports::set_listener(opening.rule_list,
                                                 network_report::listener(package_id_, log_key_, apps_env, clock_));
  return finish_open(std::move(opening));
}

orvex_engine::Task<Result<std::shared_ptr<Surface>>> RealHost::finish_open(Opening opening) {
  std::shared_ptr<RealHost> self = shared_from_this();
  if (!opening.script) co_return std::unexpected(std::move(opening.script.error()));
  if (!opening.has_handle) co_return std::unexpected(ApiError(code::unavailable, "no workbench to open a media surface in"));
  if (opening.learning) {
    ORVEX_LOG_WARN(kLogTarget,
                   "media surface: the network allowlist is off ({}=off); every host the surface reaches is listed "
                   "(app {})",
                   kAllowlistVariable, package_id_);
  }
  const std::string start = std::string(orvex_text::trim(spec_.start_url));
  std::expected<orvex_url::Url, std::string> start_url = orvex_url::parse(start);
  if (!start_url) co_return std::unexpected(ApiError(code::invalid_args, "media surface startUrl: " + start_url.error()));

  std::shared_ptr<trusted_view::Shell> shell = shell_of(*env_);
  if (shell == nullptr) co_return std::unexpected(ApiError(code::unavailable, "no workbench to open a media surface in"));
  trusted_view::Spec view_spec{.id = opening.handle,
                               .safari_agent = spec_.safari_agent(),
                               .hosts = spec_.host_list(),
                               .rule_list = opening.rule_list,
                               .learning = opening.learning};
  Result<std::string> opened = co_await trusted_view::open(*shell, *clock_, std::move(view_spec));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  shell->views().load_url(*opened, start_url->href());

  auto surface = std::make_shared<ViewSurface>(env_, opening.handle, clock_);
  auto fail = [&](ApiError error) -> Result<std::shared_ptr<Surface>> {
    surface->close();
    return std::unexpected(std::move(error));
  };

  // The start page: tested at once, then every 200 ms, for at most 20 s from the first test. A
  // page load that finishes in between brings the next test forward, so that the surface is ready
  // as soon as its page is rather than at the next step.
  const orvex_engine::Notify* loads = shell->views().page_loads();
  const orvex_clock::SteadyTime first = clock_->steady_now();
  for (;;) {
    std::optional<orvex_engine::Notify::Notified> loaded;
    if (loads != nullptr) loaded.emplace(loads->notified());
    Surface::Evaluated ready = co_await surface->eval(std::string(kStartReady));
    if (ready && ready->is_bool() && ready->as_bool()) break;
    const orvex_clock::SteadyTime now = clock_->steady_now();
    if (now - first > kStartLimit) co_return fail(ApiError(code::timeout, "the media surface's start page did not load"));
    if (!loaded) {
      co_await orvex_engine::sleep_until(*clock_, now + kStartPoll);
      continue;
    }
    orvex_engine::Race<bool> race(*clock_);
    race.add(orvex_engine::woken(std::move(*loaded)));
    (void)co_await race.next(now + kStartPoll);
  }

  const std::pair<std::string_view, std::string> steps[] = {{"bridge", std::string(bridge::script())},
                                                            {"script", std::move(*opening.script)}};
  for (const auto& [name, text] : steps) {
    std::string script = text;
    Surface::Evaluated ran = co_await surface->eval(std::move(script));
    if (!ran) {
      co_return fail(ApiError("surface_script", "the media surface " + std::string(name) + " failed: " + ran.error()));
    }
  }
  Surface::Evaluated bridged = co_await surface->eval(std::string(kBridgeReady));
  if (!bridged || !bridged->is_bool() || !bridged->as_bool()) {
    co_return fail(ApiError(code::unavailable, "the media surface bridge did not start"));
  }
  co_return std::shared_ptr<Surface>(std::move(surface));
}

orvex_engine::Task<bool> RealHost::watch(std::string window) {
  std::shared_ptr<RealHost> self = shared_from_this();
  const std::string label = orvex_wm_types::labels::content_label(window);
  std::shared_ptr<trusted_view::Shell> shell = shell_of(*env_);
  if (shell == nullptr || !shell->views().has(label)) {
    ORVEX_LOG_INFO(kLogTarget, "media surface: no content webview {} yet to watch for window {}", label, window);
    co_return false;
  }
  const UserScript installed = co_await add_watch(shell, label, *clock_);
  // Never as a gesture: that would hand the package's own page the person's activation (opening
  // windows, starting media) whenever the package asks for a watch.
  orvex_native_views::EvalAnswer page = co_await shell->views().evaluate(
      label, std::string(watch::script()), std::string(watch::kWorld), Gesture::Without);
  std::string_view page_word = "not reachable";
  if (page && *page && (*page)->is_bool()) page_word = (*page)->as_bool() ? "already watched" : "watched from now";
  ORVEX_LOG_INFO(kLogTarget, "media surface: watching window {} (webview {}): user script {}, page {}", window, label,
                 installed_word(installed), page_word);
  co_return installed != UserScript::Failed;
}

orvex_engine::Task<std::optional<watch::Presses>> RealHost::presses(std::string window, bool take) {
  std::shared_ptr<RealHost> self = shared_from_this();
  const std::string label = orvex_wm_types::labels::content_label(window);
  std::shared_ptr<trusted_view::Shell> shell = shell_of(*env_);
  if (shell == nullptr || !shell->views().has(label)) co_return std::nullopt;
  // The page calls a press a program posted through the X test extension trusted too: only a press
  // the input filter saw from the person in this window counts, and only such a press is taken.
  const bool acted = env_->person_acted(window, watch::kFresh);
  orvex_native_views::EvalAnswer answer =
      co_await shell->views().evaluate(label, watch::presses_script(take && acted), std::string(watch::kWorld),
                                       Gesture::Without);
  if (!answer || !*answer) co_return std::nullopt;
  std::optional<watch::Presses> record = watch::decode(std::move(**answer));
  if (!record) co_return std::nullopt;
  if (!acted && record->fresh()) {
    record->synthetic = std::max(record->synthetic, record->trusted);
    record->trusted = 0;
  }
  if (!acted && take && !record->watching) {
    // A take puts the click record into a page without one, as the take script would have.
    orvex_native_views::EvalAnswer watched = co_await shell->views().evaluate(
        label, watch::presses_script(true), std::string(watch::kWorld), Gesture::Without);
    (void)watched;
  }
  co_return record;
}

std::vector<std::string> RealHost::windows() { return env_->windows_of_app(package_id_); }

bool RealHost::window_open(std::string_view window) {
  const std::vector<std::string> ids = windows();
  return std::find(ids.begin(), ids.end(), window) != ids.end();
}

void RealHost::audit(std::string_view action, std::string_view outcome, std::string_view detail) {
  orvex_host::audit::Record record;
  record.kind = "mediaSurface";
  record.action = std::string(action);
  record.recorder = "core";
  record.source = package_id_;
  record.outcome = std::string(outcome);
  if (!detail.empty()) record.note = std::string(detail.substr(0, orvex_json::utf8_prefix_bytes(detail, kAuditNoteChars)));
  Result<orvex_host::audit::Record> appended = orvex_host::audit::append(env_->host(), std::move(record));
  if (!appended) ORVEX_LOG_WARN(kLogTarget, "media surface audit not written: {}", appended.error().message);
}

std::shared_ptr<media_surface::Host> real_host(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                               std::string log_key, MediaSurfaceSpec spec,
                                               std::filesystem::path folder) {
  return real_host(std::move(env), std::move(package_id), std::move(log_key), std::move(spec), std::move(folder),
                   Seams{.clock = nullptr});
}

std::shared_ptr<media_surface::Host> real_host(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                               std::string log_key, MediaSurfaceSpec spec,
                                               std::filesystem::path folder, Seams seams) {
  return std::make_shared<RealHost>(std::move(env), std::move(package_id), std::move(log_key), std::move(spec),
                                    std::move(folder), std::move(seams));
}

// ---- BrokerTokens ----

BrokerTokens::BrokerTokens(AppManifest manifest, std::shared_ptr<env::AppHostEnv> env)
    : manifest_(std::move(manifest)), env_(std::move(env)) {}

orvex_engine::Task<Result<std::string>> BrokerTokens::token(std::string name) {
  const std::optional<MediaSurfaceSpec>& surface = manifest_.permissions.media_surface;
  const bool listed = surface && std::find(surface->oauth.begin(), surface->oauth.end(), name) != surface->oauth.end();
  auto declared = manifest_.oauth.find(name);
  if (!listed || declared == manifest_.oauth.end()) {
    co_return std::unexpected(media_surface::not_approved(name));
  }
  orvex_wm_types::manifest::OAuthProvider provider = declared->second;
  Result<std::string> token = co_await oauth::access_token(env_, manifest_.id, std::move(name), std::move(provider));
  co_return token;
}

}  // namespace orvex_app_host::media_surface::view_adapter
