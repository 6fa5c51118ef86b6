#include "desktop/native-views/page_health.h"

#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/native-views/bridge.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views {

namespace page_health {
namespace {

constexpr std::string_view kLogTarget = "orvex_native_views::page_health";

}  // namespace

struct PageHealthTable::Inner {
  mutable std::mutex mu;
  std::map<std::string, PageHealth, std::less<>> pages;  // guarded by mu
  Reload reload;

  PageHealth record(std::string_view label, State state, orvex_clock::SteadyTime now) {
    std::lock_guard lock(mu);
    auto it = pages.find(label);
    PageHealth next;
    if (it != pages.end()) next = it->second;
    next.state = state;
    next.since = now;
    if (state == State::terminated) {
      const bool in_a_row = next.last_end && now - *next.last_end < kEndWindow;
      const std::uint32_t before = in_a_row ? next.ends : 0;
      next.ends = before == std::numeric_limits<std::uint32_t>::max() ? before : before + 1;
      next.last_end = now;
    }
    if (it == pages.end()) {
      pages.emplace(std::string(label), next);
    } else {
      it->second = next;
    }
    return next;
  }

  // The delayed step of an ending: reloads only when the page is still ended.
  void reload_if_ended(const std::string& label) {
    {
      std::lock_guard lock(mu);
      auto it = pages.find(label);
      if (it == pages.end() || it->second.state != State::terminated) return;
    }
    if (auto done = reload(label); !done) {
      ORVEX_LOG_ERROR(kLogTarget, "page {}: reload after its process ended failed: {}", label, done.error());
    }
  }
};

namespace {

orvex_engine::Task<void> reload_after(std::weak_ptr<PageHealthTable::Inner> weak, orvex_clock::SteadyTime at,
                                      std::string label) {
  co_await orvex_engine::sleep_until(at);
  if (auto inner = weak.lock()) inner->reload_if_ended(label);
}

}  // namespace

std::chrono::milliseconds reload_delay(std::uint32_t ends) {
  using std::chrono::milliseconds;
  switch (ends) {
    case 0:
    case 1:
      return milliseconds(0);
    case 2:
      return milliseconds(1000);
    case 3:
      return milliseconds(5000);
    default:
      return milliseconds(30000);
  }
}

PageHealthTable::PageHealthTable(const orvex_clock::Clock& clock, orvex_engine::Engine& engine,
                                 orvex_telemetry::perf::Recorder& recorder, Reload reload)
    : inner_(std::make_shared<Inner>()), clock_(clock), engine_(engine), recorder_(recorder) {
  inner_->reload = std::move(reload);
}

PageHealthTable::~PageHealthTable() = default;

void PageHealthTable::started(std::string_view label) { inner_->record(label, State::started, clock_.steady_now()); }

void PageHealthTable::finished(std::string_view label) {
  inner_->record(label, State::finished, clock_.steady_now());
  loads_.notify_all();
}

PageHealth PageHealthTable::terminated(std::string_view label) {
  return inner_->record(label, State::terminated, clock_.steady_now());
}

std::optional<PageHealth> PageHealthTable::health(std::string_view label) const {
  std::lock_guard lock(inner_->mu);
  auto it = inner_->pages.find(label);
  if (it == inner_->pages.end()) return std::nullopt;
  return it->second;
}

void PageHealthTable::forget(std::string_view label) {
  std::lock_guard lock(inner_->mu);
  if (auto it = inner_->pages.find(label); it != inner_->pages.end()) inner_->pages.erase(it);
}

void PageHealthTable::on_terminated(std::string_view label) {
  const PageHealth now = terminated(label);
  const std::chrono::milliseconds delay = reload_delay(now.ends);
  ORVEX_LOG_WARN(kLogTarget, "page {}: its WebContent process ended ({} time(s) in {}s); reloading in {}ms", label,
                 now.ends, kEndWindow.count(), delay.count());
  recorder_.record(kEndedSample, delay);

  const orvex_clock::SteadyTime at = now.since + delay;
  std::string name(label);
  std::weak_ptr<Inner> weak = inner_;
  auto fire = [weak, name] {
    if (auto inner = weak.lock()) inner->reload_if_ended(name);
  };
  if (clock_.call_at(at, fire)) return;
  // The clock follows the system's monotonic time: the engine's timer waits for it.
  orvex_engine::spawn(engine_, reload_after(std::move(weak), at, std::move(name)));
}

}  // namespace page_health

namespace link_opener {
namespace {

std::string link_script() {
  const std::string ipc = "window." + std::string(bridge::kGlobal);
  const std::string invoke = std::string(bridge::kInvoke);
  std::string s;
  s += "(() => {\n";
  s += "  document.addEventListener('click', (event) => {\n";
  s += "    if (window.__wmBrowserTab) return;\n";
  s += "    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.metaKey || event.altKey) "
       "return;\n";
  s += "    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];\n";
  s += "    let anchor = null;\n";
  s += "    for (const node of path) {\n";
  s += "      if (node && typeof node.tagName === 'string' && node.tagName.toUpperCase() === 'A') { anchor = node; "
       "break; }\n";
  s += "    }\n";
  s += "    if (!anchor || typeof anchor.getAttribute !== 'function') return;\n";
  s += "    const href = anchor.getAttribute('href');\n";
  s += "    if (href === null || href === '') return;\n";
  s += "    if (anchor.getAttribute('target') !== '_blank' && !event.shiftKey) return;\n";
  s += "    let url;\n";
  s += "    try { url = new URL(href, document.baseURI); } catch (_) { return; }\n";
  s += "    const scheme = url.protocol;\n";
  s += "    if (scheme !== 'http:' && scheme !== 'https:' && scheme !== 'mailto:' && scheme !== 'tel:') return;\n";
  s += "    const ipc = " + ipc + ";\n";
  s += "    if (!ipc || typeof ipc." + invoke + " !== 'function') return;\n";
  s += "    event.preventDefault();\n";
  s += "    const web = scheme === 'http:' || scheme === 'https:';\n";
  s += "    const answer = web && !anchor.hasAttribute('data-wm-external')\n";
  s += "      ? ipc." + invoke + "('" + std::string(bridge::kWmCall) +
       "', { cmd: 'tabs.open', args: { kind: 'browser', params: { url: url.href } } })\n";
  s += "      : ipc." + invoke + "('" + std::string(bridge::kOpenUrl) + "', { url: url.href });\n";
  s += "    if (answer && typeof answer.catch === 'function') answer.catch(() => {});\n";
  s += "  });\n";
  s += "})();\n";
  return s;
}

}  // namespace

std::optional<Opening> opening(std::string_view url) {
  const auto starts = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && orvex_text::ascii_iequal(url.substr(0, scheme.size()), scheme);
  };
  if (starts("http://") || starts("https://")) {
    const orvex_json::Value args(orvex_json::Object{
        {"cmd", orvex_json::Value("tabs.open")},
        {"args", orvex_json::Value(orvex_json::Object{
                     {"kind", orvex_json::Value("browser")},
                     {"params", orvex_json::Value(orvex_json::Object{{"url", orvex_json::Value(std::string(url))}})}})}});
    return Opening{std::string(bridge::kWmCall), orvex_json::to_string(args)};
  }
  if (starts("mailto:") || starts("tel:")) {
    const orvex_json::Value args(orvex_json::Object{{"url", orvex_json::Value(std::string(url))}});
    return Opening{std::string(bridge::kOpenUrl), orvex_json::to_string(args)};
  }
  return std::nullopt;
}

bool stays_own(std::string_view url) {
  return url.starts_with("wm://ui/") || url.starts_with("blob:wm://ui/") || url == "about:blank" ||
         url == "about:srcdoc";
}

bool new_tab_in_front(Modifiers held) { return !(held.control && !held.shift); }

LinkPlugin links() {
  static const std::string script = link_script();
  return LinkPlugin{"orvex-links", script};
}

}  // namespace link_opener

}  // namespace orvex_native_views
