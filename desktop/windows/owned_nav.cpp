#include "desktop/windows/owned_nav.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "desktop/consent/paths.h"
#include "desktop/host/loopback.h"
#include "desktop/settings/store.h"
#include "desktop/native-views/api.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_windows::owned_nav {

VerdictCell VERDICTS;

namespace {

using urls::shown;
using orvex_clock::Clock;
using orvex_clock::SteadyTime;

// The registry's clock, or the system's when the host keeps no registry.
std::shared_ptr<const Clock> clock_of(Host& host) {
  auto* registry = orvex_host::host::state<std::shared_ptr<windows::WindowRegistry>>(host);
  if (registry != nullptr && *registry) return (*registry)->clock_handle();
  static const std::shared_ptr<const Clock> system = std::make_shared<orvex_clock::SystemClock>();
  return system;
}

bool fresh_at(SteadyTime at, SteadyTime now) noexcept { return now - at < kVerdictLife; }

orvex_engine::Task<Verdict> resolving(std::shared_ptr<urls::Resolver> resolver, std::shared_ptr<const Clock> clock,
                                      std::string name, std::uint16_t port) {
  orvex_engine::Task<std::vector<urls::IpAddress>> looking = addresses_within(std::move(resolver), clock, name, port);
  const std::vector<urls::IpAddress> addresses = co_await std::move(looking);
  const std::expected<void, ApiError> checked = urls::check_resolved(name, addresses);
  Verdict verdict;
  if (!checked) verdict = checked.error();
  with_verdicts([&](Verdicts& verdicts) { verdicts.keep(name, verdict, clock->steady_now()); });
  co_return verdict;
}

orvex_engine::Task<std::expected<std::string, ApiError>> checking(orvex_engine::Task<Verdict> judging,
                                                                  std::string url) {
  const Verdict verdict = co_await std::move(judging);
  if (verdict) co_return std::unexpected(*verdict);
  co_return url;
}

orvex_engine::Task<std::expected<std::string, ApiError>> answered(std::expected<std::string, ApiError> answer) {
  co_return answer;
}

void could_not_resume(std::string_view url, std::string_view window_id, std::string_view why) {
  ORVEX_LOG_WARN(kLogTarget, "browser: could not resume {} in {}: {}", shown(url), window_id, why);
}

class PolicyHooks final : public orvex_host::hooks::WindowHooks {
 public:
  explicit PolicyHooks(std::weak_ptr<Host> host) : host_(std::move(host)) {}

  void navigated(std::string_view, std::string_view) override {}
  bool allows_navigation(std::string_view window_id, std::string_view url, bool in_popup) override {
    const std::shared_ptr<Host> held = host_.lock();
    if (!held) return true;
    return decide(*held, window_id, url, in_popup);
  }

 private:
  std::weak_ptr<Host> host_;
};

}  // namespace

// ---- ownership ----

namespace {

// The addresses of the name, or none on any failure of the lookup.
orvex_engine::Task<std::vector<urls::IpAddress>> lookup(std::shared_ptr<urls::Resolver> resolver, std::string name,
                                                        std::uint16_t port) {
  // Everything the call reads is its own: a lookup that outlives its wait is freed when it returns.
  auto call = [resolver = std::move(resolver), name = std::move(name), port]() -> std::vector<urls::IpAddress> {
    auto found = resolver->resolve(name, port);
    if (!found) return {};
    return std::move(*found);
  };
  try {
    co_return co_await orvex_engine::blocking(std::move(call));
  } catch (...) {
    co_return std::vector<urls::IpAddress>{};
  }
}

}  // namespace

orvex_engine::Task<std::vector<urls::IpAddress>> addresses_within(std::shared_ptr<urls::Resolver> resolver,
                                                                  std::shared_ptr<const Clock> clock, std::string name,
                                                                  std::uint16_t port) {
  // The bound is set before the lookup starts, so that time passing while it runs counts.
  const SteadyTime deadline = clock->steady_now() + kResolveLimit;
  orvex_engine::Race<std::vector<urls::IpAddress>> race(*clock);
  orvex_engine::Task<std::vector<urls::IpAddress>> child = lookup(std::move(resolver), std::move(name), port);
  race.add(std::move(child));
  auto first = co_await race.next(deadline);
  if (!first) co_return std::vector<urls::IpAddress>{};
  co_return std::move(first->value);
}

bool owned_by_agent(Host& host, std::string_view window_id) {
  const std::optional<std::string> owner = opening::owner_of(host, window_id);
  return owner && orvex_desktop_model::owned_window::owning_agent(*owner).has_value();
}

bool policed(Host& host, std::string_view window_id) {
  if (owned_by_agent(host, window_id)) return true;
  auto state = api::win_state(host);
  return state && state->policed.contains(windows::tabs::top_level_id_in(*state, window_id));
}

void police(Host& host, std::string_view window_id) {
  auto state = api::win_state(host);
  if (state) state->policed.insert(windows::tabs::top_level_id_in(*state, window_id));
}

// ---- files ----

namespace {

ApiError file_refused(std::string_view url, std::string_view why) {
  std::string message(shown(url));
  message.append(" is ").append(why).append(", which an agent's browser window never opens");
  return ApiError(urls::kNavigationRefused, std::move(message));
}

}  // namespace

bool is_file_url(std::string_view url) {
  const std::string_view text = orvex_text::trim(url);
  return text.size() >= 5 && orvex_text::ascii_iequal(text.substr(0, 5), "file:");
}

std::vector<std::string> workspace_folders(const orvex_settings::settings::Settings& settings) {
  std::vector<std::string> folders;
  if (!settings.active_workspace) return folders;
  for (const auto& workspace : settings.workspaces) {
    if (workspace.id != *settings.active_workspace) continue;
    for (const auto& source : workspace.sources) {
      if (!source.path.empty()) folders.push_back(source.path);
    }
  }
  return folders;
}

namespace {

// The file a "file" URL names, resolved as the file checks resolve paths; else the refusal.
std::expected<std::filesystem::path, ApiError> file_of(std::string_view url) {
  namespace sets = orvex_policy::sets;
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(orvex_text::trim(url));
  if (!parsed || parsed->scheme() != "file") return std::unexpected(urls::scheme_refused(parsed ? parsed->scheme() : "file"));
  if (parsed->host() && !parsed->host()->empty() && *parsed->host() != "localhost") {
    return std::unexpected(file_refused(url, "a file on another machine"));
  }
  const std::string path = orvex_url::percent_decode(parsed->path());
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return std::unexpected(file_refused(url, "not a path on this machine"));
  }
  std::expected<std::filesystem::path, std::string> resolved = sets::canonicalize_for_check(path);
  if (!resolved) return std::unexpected(file_refused(url, "a path that cannot be resolved"));
  return std::move(*resolved);
}

}  // namespace

std::expected<void, ApiError> check_file_in(std::string_view url, const std::vector<std::string>& folders) {
  namespace sets = orvex_policy::sets;
  const std::expected<std::filesystem::path, ApiError> resolved = file_of(url);
  if (!resolved) return std::unexpected(resolved.error());
  if (const std::optional<sets::Guarded> guarded = sets::guarded_holding(*resolved)) {
    return std::unexpected(file_refused(url, guarded->kind == sets::Guarded::Kind::Own
                                                 ? "one of Orvex's own files"
                                                 : "among the person's private keys and credentials"));
  }
  for (const std::string& folder : folders) {
    const std::expected<std::filesystem::path, std::string> root = sets::canonicalize_for_check(folder);
    if (root && sets::is_within(*resolved, *root)) return {};
  }
  return std::unexpected(file_refused(url, "outside the workspace's folders"));
}

std::optional<ApiError> own_file_refused(std::string_view url) {
  if (!is_file_url(url)) return std::nullopt;
  const std::expected<std::filesystem::path, ApiError> resolved = file_of(url);
  if (!resolved) return std::nullopt;
  std::optional<std::string> refused = orvex_policy::sets::own_place_refused(orvex_text::trim(url), *resolved);
  if (!refused) return std::nullopt;
  return ApiError(orvex_wm_types::error::code::forbidden, std::move(*refused));
}

std::expected<void, ApiError> check_file(Host& host, std::string_view url) {
  return check_file_in(url, workspace_folders(*host.settings().get()));
}

// ---- verdicts ----

std::optional<Verdict> Verdicts::fresh(std::string_view host, SteadyTime now) const {
  const auto it = entries_.find(host);
  if (it == entries_.end() || !fresh_at(it->second.at, now)) return std::nullopt;
  return it->second.verdict;
}

void Verdicts::keep(std::string host, Verdict verdict, SteadyTime now) {
  std::erase_if(entries_, [now](const auto& entry) { return !fresh_at(entry.second.at, now); });
  entries_.insert_or_assign(std::move(host), Entry{std::move(verdict), now});
}

// ---- judging ----

Judgement judge(std::string_view url, const urls::OwnPorts& own_ports, const Verdicts& verdicts, SteadyTime now) {
  const std::string scheme = orvex_text::ascii_lower(url.substr(0, url.find(':')));
  if (scheme == "data" || scheme == "blob" || scheme == "about") return Allow{};
  std::expected<std::string, ApiError> seat = urls::seat_url(url, own_ports);
  if (!seat) return Refuse{std::move(seat.error())};
  std::optional<urls::NameToResolve> name = urls::name_to_resolve(url);
  if (!name) return Allow{};
  std::optional<Verdict> known = verdicts.fresh(name->host, now);
  if (!known) return Hold{std::move(*name)};
  if (*known) return Refuse{std::move(**known)};
  return Allow{};
}

Judgement judge_now(Host& host, std::string_view url) {
  if (is_file_url(url)) {
    std::expected<void, ApiError> file = check_file(host, url);
    if (file) return Allow{};
    return Refuse{std::move(file.error())};
  }
  const urls::OwnPorts ports = orvex_host::loopback::own_ports();
  const std::shared_ptr<const Clock> clock = clock_of(host);
  return with_verdicts([&](const Verdicts& verdicts) { return judge(url, ports, verdicts, clock->steady_now()); });
}

bool decide(Host& host, std::string_view window_id, std::string_view url, bool in_popup) {
  if (!policed(host, window_id)) return true;
  Judgement judgement = judge_now(host, url);

  if (std::holds_alternative<Allow>(judgement)) return true;
  if (Refuse* refusal = std::get_if<Refuse>(&judgement)) {
    refused(host, window_id, url, refusal->error);
    return false;
  }
  urls::NameToResolve& name = std::get<Hold>(judgement).name;
  ORVEX_LOG_INFO(kLogTarget, "browser: holding {} in agent window {} until {} is checked", shown(url), window_id,
                 name.host);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::shared_ptr<Host> held_host = host.arc();
  if (engine == nullptr || !held_host) {
    // Nothing can decide it later: the navigation stays cancelled.
    ORVEX_LOG_WARN(kLogTarget, "browser: no runtime to check {} for agent window {}", name.host, window_id);
    return false;
  }
  HeldNavigation held{std::move(held_host), std::string(window_id), std::string(url), std::move(name.host), name.port,
                      in_popup};
  orvex_engine::Task<void> task = hold(std::move(held));
  // Detached: the held navigation ends by itself.
  orvex_engine::JoinHandle<void> started = orvex_engine::spawn(*engine, std::move(task));
  return false;
}

bool allow(Host& host, std::string_view window_id, std::string_view url) { return decide(host, window_id, url, false); }

bool allow_in_popup(Host& host, std::string_view window_id, std::string_view url) {
  return decide(host, window_id, url, true);
}

// ---- resolving ----

std::shared_ptr<urls::Resolver> resolver_of(Host& host) {
  if (auto* registered = orvex_host::host::state<std::shared_ptr<urls::Resolver>>(host);
      registered != nullptr && *registered) {
    return *registered;
  }
  return std::make_shared<urls::SystemResolver>();
}

orvex_engine::Task<Verdict> resolve_and_judge(Host& host, std::string host_name, std::uint16_t port) {
  return resolving(resolver_of(host), clock_of(host), std::move(host_name), port);
}

orvex_engine::Task<void> hold(HeldNavigation held) {
  orvex_engine::Task<Verdict> judging = resolve_and_judge(*held.host, held.host_name, held.port);
  const Verdict verdict = co_await std::move(judging);
  if (verdict) {
    refused(*held.host, held.window_id, held.url, *verdict);
    co_return;
  }
  // A pop-up's next attempt passes from the recorded verdict.
  if (held.in_popup) co_return;
  orvex_engine::Task<void> again = reissue(std::move(held.host), std::move(held.window_id), std::move(held.url));
  co_await std::move(again);
}

// ---- issuing again ----

std::string reissue_script(std::string_view url) {
  std::string script = "const u = ";
  orvex_json::write_string(script, url);
  script +=
      "; let n = 0; for (const f of document.querySelectorAll('iframe, frame')) { if (f.src === u) { f.src = u; n++; } "
      "} return n;";
  return script;
}

orvex_engine::Task<void> reissue(std::shared_ptr<Host> host, std::string window_id, std::string url) {
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(*host);
  if (!views) {
    could_not_resume(url, window_id, "the native views are not ready");
    co_return;
  }
  const std::string label = windows::content_label(window_id);
  if (!views->has(label)) {
    could_not_resume(url, window_id, "window " + window_id + " has no content web view");
    co_return;
  }
  // A frame's navigation is resumed in the frame; an evaluation that fails falls back to the page.
  orvex_engine::Task<orvex_native_views::EvalAnswer> evaluation =
      views->evaluate(label, reissue_script(url), std::nullopt, orvex_native_views::Gesture::Without);
  const orvex_native_views::EvalAnswer answer = co_await std::move(evaluation);
  if (answer && answer->has_value() && (*answer)->is_number()) {
    const std::optional<std::uint64_t> touched = (*answer)->to_u64();
    if (touched && *touched >= 1) co_return;
  }
  views->load_url(label, std::move(url));
}

// ---- refusing ----

void refused(Host& host, std::string_view window_id, std::string_view url, const ApiError& error) {
  ORVEX_LOG_WARN(kLogTarget, "browser: refused {} in agent window {}: {}: {}", shown(url), window_id, error.code,
                 error.message);
  orvex_json::Object details;
  details.push_back("windowId", orvex_json::Value(window_id));
  details.push_back("url", orvex_json::Value(shown(url)));
  details.push_back("code", orvex_json::Value(error.code));
  const std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  leaves->trace(host, "windows", "navigation_refused", orvex_json::Value(std::move(details)));
}

// ---- seat commands ----

orvex_engine::Task<std::expected<std::string, ApiError>> check_url(Host& host, std::string url, bool kept_counts) {
  if (is_file_url(url)) {
    std::expected<void, ApiError> file = check_file(host, url);
    if (!file) return answered(std::unexpected(std::move(file.error())));
    return answered(orvex_url::parse(orvex_text::trim(url))->href());
  }
  std::expected<std::string, ApiError> seat = urls::seat_url(url, orvex_host::loopback::own_ports());
  if (!seat) return answered(std::move(seat));
  std::optional<urls::NameToResolve> name = urls::name_to_resolve(*seat);
  if (!name) return answered(std::move(seat));
  if (kept_counts) {
    const std::shared_ptr<const Clock> clock = clock_of(host);
    std::optional<Verdict> kept =
        with_verdicts([&](const Verdicts& verdicts) { return verdicts.fresh(name->host, clock->steady_now()); });
    if (kept && *kept) return answered(std::unexpected(std::move(**kept)));
    if (kept) return answered(std::move(seat));
  }
  orvex_engine::Task<Verdict> judging = resolve_and_judge(host, std::move(name->host), name->port);
  return checking(std::move(judging), std::move(*seat));
}

// ---- hooks ----

std::shared_ptr<orvex_host::hooks::WindowHooks> hooks(Host& host) {
  return std::make_shared<PolicyHooks>(std::weak_ptr<Host>(host.arc()));
}

}  // namespace orvex_windows::owned_nav
