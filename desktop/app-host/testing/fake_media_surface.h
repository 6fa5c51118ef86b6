// Stand-ins for the three interfaces a media surface session reaches the world through: the
// surface's web view (`FakeMediaSurface`), the package's windows, click watch and audit log
// (`FakeMediaHost`) and its OAuth tokens (`FakeMediaTokens`). Each answers what the test scripts
// (the `on_*` members, set before the code under test runs; unset ones give the defaults named
// below) and records every call, in order, safely from any thread.
//
//   auto host = std::make_shared<orvex_testing::FakeMediaHost>();
//   host->set_windows({"w1", "w2"});
//   host->next_surface()->hold("window.__orvexSurface.close(");  // its close script never answers
//
// Evaluations whose script begins with a held prefix wait until `release` (or forever); a waiting
// one may be freed (a race's loser), and `started` tells when one has begun. Header only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/media_surface/host.h"
#include "desktop/app-host/media_surface/surface.h"
#include "desktop/app-host/media_surface/tokens.h"
#include "desktop/app-host/media_surface/watch.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/task.h"
#include "libs/testing/watched_clock.h"

namespace orvex_testing {

namespace media_detail {
// A task that answers at once.
template <class T>
orvex_engine::Task<T> answered(T answer) {
  co_return answer;
}
}  // namespace media_detail

// The calls seen, "name argument..." in call order.
class CallLog {
 public:
  void add(std::string call) {
    signal_.change([&] { calls_.push_back(std::move(call)); });
  }
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    signal_.change([&] { out = calls_; });
    return out;
  }
  // How many calls begin with `prefix`.
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    signal_.change([&] {
      for (const std::string& call : calls_) n += call.starts_with(prefix) ? 1 : 0;
    });
    return n;
  }
  // Waits (20 s at most) until `n` calls begin with `prefix`.
  bool wait_for(std::string_view prefix, std::size_t n) const {
    return signal_.wait([&] {
      std::size_t seen = 0;
      for (const std::string& call : calls_) seen += call.starts_with(prefix) ? 1 : 0;
      return seen >= n;
    });
  }

 private:
  mutable Signal signal_;
  std::vector<std::string> calls_;
};

class FakeMediaSurface final : public orvex_app_host::media_surface::Surface {
 public:
  // The answer of `eval` (default: null) and `eval_as_gesture` (default: null).
  std::function<Evaluated(std::string_view script)> on_eval;
  std::function<Evaluated(std::string_view script)> on_eval_as_gesture;
  // The answer of `allow_media` (default: allowed).
  std::function<std::expected<void, std::string>()> on_allow_media;

  // Evaluations of scripts beginning with `prefix` wait until `release`.
  void hold(std::string prefix) {
    std::lock_guard lock(gate_->mu);
    gate_->held.push_back(std::move(prefix));
  }
  // Lets every waiting evaluation (and every later one) answer.
  void release() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->held.clear();
    }
    gate_->opened.notify_all();
  }

  // "eval <script>", "eval_as_gesture <script>", "allow_media", "close", as each began.
  const CallLog& calls() const { return *calls_; }
  std::size_t closes() const { return calls_->count("close"); }

  orvex_engine::Task<Evaluated> eval(std::string script) override {
    return evaluated(gate_, calls_, on_eval, "eval ", std::move(script));
  }
  orvex_engine::Task<Evaluated> eval_as_gesture(std::string script) override {
    return evaluated(gate_, calls_, on_eval_as_gesture, "eval_as_gesture ", std::move(script));
  }
  orvex_engine::Task<std::expected<void, std::string>> allow_media() override {
    calls_->add("allow_media");
    std::expected<void, std::string> answer = on_allow_media ? on_allow_media() : std::expected<void, std::string>();
    return media_detail::answered(std::move(answer));
  }
  void close() override { calls_->add("close"); }

 private:
  struct Gate {
    std::mutex mu;
    std::vector<std::string> held;
    orvex_engine::Notify opened;
    bool holds(std::string_view script) {
      std::lock_guard lock(mu);
      for (const std::string& prefix : held) {
        if (script.starts_with(prefix)) return true;
      }
      return false;
    }
  };

  // Holds what it uses: a waiting evaluation may outlive the surface.
  static orvex_engine::Task<Evaluated> evaluated(std::shared_ptr<Gate> gate, std::shared_ptr<CallLog> calls,
                                                 std::function<Evaluated(std::string_view)> answer,
                                                 std::string kind, std::string script) {
    calls->add(kind + script);
    for (;;) {
      auto notified = gate->opened.notified();
      if (!gate->holds(script)) break;
      co_await notified;
    }
    co_return answer ? answer(script) : Evaluated(orvex_json::Value());
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
};

class FakeMediaHost final : public orvex_app_host::media_surface::Host {
 public:
  using Surface = orvex_app_host::media_surface::Surface;
  using Presses = orvex_app_host::media_surface::watch::Presses;
  template <class T>
  using Result = orvex_wm_types::error::Result<T>;

  // The answer of `open` (default: the surface `next_surface` hands out, then a fresh one for the
  // next open).
  std::function<Result<std::shared_ptr<Surface>>(std::string_view handle)> on_open;
  // The answer of `watch` (default: true, and the window's page is watched from then on).
  std::function<bool(std::string_view window)> on_watch;
  // The answer of `presses` (default: from the window's page, below; none for a window that is
  // not one of the package's).
  std::function<std::optional<Presses>(std::string_view window, bool take)> on_presses;

  // The pages' click records, kept as the click watch keeps them, on one page clock (ms): a page
  // is watched from `watch_page` or from a `presses` with take; `press` records a press by a
  // person (`by_person`) or by a script at the page clock's time.
  void set_page_now(std::uint64_t now_ms) {
    std::lock_guard lock(mu_);
    page_now_ = now_ms;
  }
  void watch_page(const std::string& window) {
    std::lock_guard lock(mu_);
    pages_.try_emplace(window, Page{.since = page_now_, .trusted = 0, .synthetic = 0, .used = 0});
  }
  void press(const std::string& window, bool by_person) {
    std::lock_guard lock(mu_);
    auto page = pages_.find(window);
    if (page == pages_.end()) return;  // no watch, no record
    (by_person ? page->second.trusted : page->second.synthetic) = page_now_;
  }

  // The package's windows, in order; `window_open` answers from them.
  void set_windows(std::vector<std::string> windows) {
    std::lock_guard lock(mu_);
    windows_ = std::move(windows);
  }
  // The surface the next default `open` answers.
  std::shared_ptr<FakeMediaSurface> next_surface() {
    std::lock_guard lock(mu_);
    if (!next_) next_ = std::make_shared<FakeMediaSurface>();
    return next_;
  }

  // "open <handle>", "watch <window>", "presses <window> <take>", "window_open <window>",
  // "windows", as each began.
  const CallLog& calls() const { return calls_; }
  // "action outcome detail", one an audit record.
  const CallLog& audits() const { return audits_; }

  orvex_engine::Task<Result<std::shared_ptr<Surface>>> open(std::string handle) override {
    calls_.add("open " + handle);
    Result<std::shared_ptr<Surface>> answer = on_open ? on_open(handle) : Result<std::shared_ptr<Surface>>(take_next());
    return media_detail::answered(std::move(answer));
  }
  orvex_engine::Task<bool> watch(std::string window) override {
    calls_.add("watch " + window);
    if (on_watch) return media_detail::answered(on_watch(window));
    watch_page(window);
    return media_detail::answered(true);
  }
  orvex_engine::Task<std::optional<Presses>> presses(std::string window, bool take) override {
    calls_.add("presses " + window + (take ? " true" : " false"));
    return media_detail::answered(on_presses ? on_presses(window, take) : page_presses(window, take));
  }
  std::vector<std::string> windows() override {
    calls_.add("windows");
    std::lock_guard lock(mu_);
    return windows_;
  }
  bool window_open(std::string_view window) override {
    calls_.add("window_open " + std::string(window));
    std::lock_guard lock(mu_);
    for (const std::string& id : windows_) {
      if (id == window) return true;
    }
    return false;
  }
  void audit(std::string_view action, std::string_view outcome, std::string_view detail) override {
    audits_.add(std::string(action) + " " + std::string(outcome) + " " + std::string(detail));
  }

 private:
  struct Page {
    std::uint64_t since, trusted, synthetic, used;
  };
  // What the presses script answers in the window's page.
  std::optional<Presses> page_presses(const std::string& window, bool take) {
    std::lock_guard lock(mu_);
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) return std::nullopt;
    auto page = pages_.find(window);
    if (page == pages_.end()) {
      if (take) pages_.try_emplace(window, Page{.since = page_now_, .trusted = 0, .synthetic = 0, .used = 0});
      return Presses{};
    }
    Page& record = page->second;
    Presses answer{.watching = true,
                   .now = page_now_,
                   .since = record.since,
                   .trusted = record.trusted,
                   .synthetic = record.synthetic,
                   .used = record.used,
                   .taken = false};
    answer.taken = take && answer.fresh();
    if (answer.taken) record.used = record.trusted;
    return answer;
  }
  std::shared_ptr<FakeMediaSurface> take_next() {
    std::lock_guard lock(mu_);
    if (!next_) return std::make_shared<FakeMediaSurface>();
    return std::exchange(next_, nullptr);
  }
  std::mutex mu_;
  std::vector<std::string> windows_;
  std::map<std::string, Page> pages_;
  std::uint64_t page_now_ = 0;
  std::shared_ptr<FakeMediaSurface> next_;
  CallLog calls_;
  CallLog audits_;
};

class FakeMediaTokens final : public orvex_app_host::media_surface::Tokens {
 public:
  // The answer of `token` (default: "unauthorized", "no token for <name>").
  std::function<orvex_wm_types::error::Result<std::string>(std::string_view name)> on_token;

  // "token <name>", as each began.
  const CallLog& calls() const { return calls_; }

  orvex_engine::Task<orvex_wm_types::error::Result<std::string>> token(std::string name) override {
    calls_.add("token " + name);
    orvex_wm_types::error::Result<std::string> answer =
        on_token ? on_token(name)
                 : std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::unauthorized,
                                                                   "no token for " + name));
    return media_detail::answered(std::move(answer));
  }

 private:
  CallLog calls_;
};

}  // namespace orvex_testing
