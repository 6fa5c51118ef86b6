#include "desktop/native-views/trusted_view.h"

#include <memory>
#include <mutex>
#include <utility>

#include "libs/platform/engine/oneshot.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views::trusted_view {
namespace {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace code = orvex_wm_types::error::code;

constexpr const char* kLogTarget = "orvex_native_views::trusted_view";

using Slot = orvex_engine::FirstAnswer<bool>;

}  // namespace

std::string label(std::string_view id) { return std::string(kLabelPrefix) + std::string(id); }

bool host_allowed(std::string_view host, const std::vector<std::string>& hosts) {
  std::string lowered(host);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view h(lowered);
  for (const std::string& entry : hosts) {
    if (h == entry) return true;
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

bool may_navigate(const orvex_url::Url& url, const std::vector<std::string>& hosts) {
  const std::string& scheme = url.scheme();
  if (scheme.empty()) return false;
  if (scheme == "about") return url.href() == "about:blank" || url.href() == "about:srcdoc";
  if (scheme == "https") return url.host().has_value() && !url.host()->empty() && host_allowed(*url.host(), hosts);
  return false;
}

NavigationCheck navigation_check(const Spec& spec) {
  return [hosts = spec.hosts, rule_list = spec.rule_list](std::string_view url) {
    std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
    if (parsed && may_navigate(*parsed, hosts)) return true;
    rule_reports::report(rule_list, url, true, {});
    return false;
  };
}

std::optional<std::string> find(Shell& shell, std::string_view id) {
  std::string name = label(id);
  if (!shell.views().has(name)) return std::nullopt;
  return name;
}

void close(Shell& shell, std::string_view id) {
  if (std::optional<std::string> found = find(shell, id)) shell.views().close(*found);
}

orvex_engine::Task<Result<void>> suspend_media(Shell& shell, const orvex_clock::Clock& clock, std::string label,
                                               bool suspended) {
  auto [sender, receiver] = orvex_engine::one_shot<bool>();
  std::function<void(bool)> done = [slot = std::make_shared<Slot>(std::move(sender))](bool ok) { slot->send(ok); };
  if (!shell.suspend_media(std::move(label), suspended, std::move(done))) {
    co_return std::unexpected(ApiError(code::unavailable, "the media surface would not hand over its view"));
  }
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kMediaLimit);
  std::expected<bool, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  if (got && *got) co_return Result<void>{};
  co_return std::unexpected(
      ApiError(code::unavailable, "this WebKit cannot hold a media surface silent until it is activated"));
}

orvex_engine::Task<Result<void>> allow_media(Shell& shell, const orvex_clock::Clock& clock,
                                             std::optional<std::string> found) {
  if (!found) co_return std::unexpected(ApiError(code::unavailable, "the media surface is gone"));
  Result<void> allowed = co_await suspend_media(shell, clock, std::move(*found), false);
  co_return allowed;
}

orvex_engine::Task<Result<std::string>> open(Shell& shell, const orvex_clock::Clock& clock, Spec spec) {
  const std::string name = label(spec.id);
  // A surface already open keeps its fence: replacing it would leave the live view's checks and
  // media hold apart from what later calls change.
  if (shell.views().has(name)) {
    co_return std::unexpected(ApiError(code::unavailable, "media surface: a web view labelled " + name +
                                                              " exists already"));
  }
  shell.fence(name, navigation_check(spec), spec.safari_agent);
  ViewSpec view;
  view.label = name;
  view.url = "about:blank";
  view.frame = Rect{-2, -2, 1, 1};
  view.ipc = false;
  view.own_window = true;
  // Adding waits for the main thread without a limit: on a blocking thread, not on the engine's.
  NativeViews& views = shell.views();
  auto add = [&views, view = std::move(view)] { return views.add_child(view); };
  if (std::expected<void, std::string> added = co_await orvex_engine::blocking(std::move(add)); !added) {
    co_return std::unexpected(ApiError(code::unavailable, "media surface: " + added.error()));
  }
  std::string held = name;
  Result<void> silent = co_await suspend_media(shell, clock, std::move(held), true);
  if (!silent) {
    shell.views().close(name);
    co_return std::unexpected(std::move(silent.error()));
  }
  std::string watched = name;
  const bool listening = co_await rule_reports::listen(shell, clock, std::move(watched));
  if (!listening) ORVEX_LOG_WARN(kLogTarget, "media surface {}: its rule actions will not be reported", spec.id);
  std::string rules = spec.learning ? content_rules::learning_rules_json() : content_rules::rules_json(spec.hosts);
  std::string fenced_label = name;
  Result<void> fenced =
      co_await content_rules::attach(shell, clock, std::move(fenced_label), std::move(rules), std::move(spec.rule_list));
  if (!fenced) {
    shell.views().close(name);
    co_return std::unexpected(std::move(fenced.error()));
  }
  co_return name;
}

}  // namespace orvex_native_views::trusted_view
