// The browser tools' leaves for tests: every call recorded as one text, oldest first
// ("grants_allow_command browser.site <subject> <requester> <workspace or ->",
// "request_permission browser.site <subject>", "grants_record_command_grant session browser.site
// <subject> <requester> <workspace or ->", "tab_close p3"), command grants held in memory the way
// the grant store keeps them (a once grant is not stored), and the person's answers scripted ahead
// or given by the test while the request waits. Pointer input is recorded ("input_click p1 left 2
// at 10,20 seat", "input_move p1 10,20 seat", "input_drag p1 1,2 to 3,4 left 20 seat",
// "input_scroll p1 at 262,256 dx 0 dy 300 seat") and answers {"ok": true}. The tab operations run what the test installs
// (`on_open_browser`, `on_open_in`, `on_close`), else the defaults' "not_available". Header only;
// any thread.
//
//   auto leaves = std::make_shared<orvex_testing::RecordingBrowserLeaves>();
//   host->put_state(orvex_browser::seams::Leaves{leaves});
//   leaves->answer_next({.granted = true, .scope = PermissionScope::Session});
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/browser/seams.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/record.h"
#include "libs/platform/engine/oneshot.h"

namespace orvex_testing {

class RecordingBrowserLeaves : public orvex_browser::seams::BrowserLeaves {
 public:
  using Host = orvex_browser::seams::Host;
  using PermissionAnswer = orvex_browser::seams::PermissionAnswer;
  using PermissionRequest = orvex_browser::seams::PermissionRequest;
  using PermissionScope = orvex_browser::seams::PermissionScope;
  template <class T>
  using Result = orvex_browser::seams::Result<T>;


  // ---- what the test gives ----
  std::function<Result<orvex_json::Value>(Host&)> on_open_browser;
  std::function<Result<orvex_browser::seams::OpenedTab>(Host&, std::string_view, std::optional<orvex_json::Value>,
                                                        bool, std::string_view)>
      on_open_in;
  std::function<Result<orvex_json::Value>(Host&, std::string_view, bool)> on_close;

  // A stored "browser.site"-style command grant (every workspace when none is named).
  void give_grant(std::string command, std::string subject, std::string requester,
                  std::optional<std::string> workspace = std::nullopt) {
    std::lock_guard lock(mu_);
    grants_.push_back(Held{std::move(command), std::move(subject), std::move(requester), std::move(workspace)});
  }
  // A network host the grant store allows.
  void allow_host(std::string host_name) {
    std::lock_guard lock(mu_);
    hosts_.push_back(std::move(host_name));
  }
  void name_package(std::string id, std::string name) {
    std::lock_guard lock(mu_);
    names_.emplace_back(std::move(id), std::move(name));
  }
  // The answer of the next request, given at once.
  void answer_next(PermissionAnswer answer) {
    std::lock_guard lock(mu_);
    scripted_.push_back(answer);
  }
  // Answers the oldest waiting request; false when none waits.
  bool answer(PermissionAnswer answer) {
    std::optional<orvex_engine::OneShotSender<PermissionAnswer>> reply;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) return false;
      reply.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    return reply->send(answer);
  }

  // ---- what the test reads ----
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
      if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
  }
  std::vector<PermissionRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
  }

  // ---- BrowserLeaves ----
  orvex_engine::Task<Result<orvex_json::Value>> tab_open_browser(Host& host) override {
    note("tab_open_browser");
    if (!on_open_browser) co_return co_await BrowserLeaves::tab_open_browser(host);
    co_return on_open_browser(host);
  }
  Result<orvex_browser::seams::OpenedTab> tab_open_in(Host& host, std::string_view host_id,
                                                      std::optional<orvex_json::Value> spec, bool activate,
                                                      std::string_view label) override {
    note("tab_open_in " + std::string(host_id) + " " + (activate ? "activate" : "behind") + " " + std::string(label));
    if (!on_open_in) return BrowserLeaves::tab_open_in(host, host_id, std::move(spec), activate, label);
    return on_open_in(host, host_id, std::move(spec), activate, label);
  }
  Result<orvex_json::Value> tab_close(Host& host, std::string_view tab_id, bool force) override {
    note("tab_close " + std::string(tab_id) + (force ? " force" : ""));
    if (!on_close) return BrowserLeaves::tab_close(host, tab_id, force);
    return on_close(host, tab_id, force);
  }
  void tab_touch(Host&, std::string_view tab_id) override { note("tab_touch " + std::string(tab_id)); }
  orvex_engine::Task<Result<orvex_json::Value>> input_click(Host&, std::string tab_id,
                                                            orvex_browser::seams::ClickInput click) override {
    note("input_click " + tab_id + " " + click.button + " " + std::to_string(click.count) + " at " + at(click.at) + " " +
         click.mode.value_or("-"));
    co_return input_done();
  }
  orvex_engine::Task<Result<orvex_json::Value>> input_move(Host&, std::string tab_id, orvex_browser::seams::PagePoint to,
                                                           std::optional<std::string> mode) override {
    note("input_move " + tab_id + " " + at(to) + " " + mode.value_or("-"));
    co_return input_done();
  }
  orvex_engine::Task<Result<orvex_json::Value>> input_drag(Host&, std::string tab_id,
                                                           orvex_browser::seams::DragInput drag) override {
    note("input_drag " + tab_id + " " + at(drag.from) + " to " + at(drag.to) + " " + drag.button + " " +
         std::to_string(drag.steps) + " " + drag.mode.value_or("-"));
    co_return input_done();
  }
  orvex_engine::Task<Result<orvex_json::Value>> input_scroll(Host&, std::string tab_id, orvex_browser::seams::PagePoint at,
                                                             double dx, double dy, std::optional<std::string> mode) override {
    note("input_scroll " + tab_id + " at " + this->at(at) + " dx " + number(dx) + " dy " + number(dy) + " " +
         mode.value_or("-"));
    co_return input_done();
  }
  bool grants_allow_host(std::string_view host_name, const std::optional<std::string>& workspace) override {
    std::lock_guard lock(mu_);
    note_locked("grants_allow_host " + std::string(host_name) + " " + or_dash(workspace));
    for (const std::string& h : hosts_) {
      if (h == host_name) return true;
    }
    return false;
  }
  bool grants_allow_command(std::string_view command, std::string_view subject, std::string_view requester,
                            const std::optional<std::string>& workspace) override {
    std::lock_guard lock(mu_);
    note_locked("grants_allow_command " + std::string(command) + " " + std::string(subject) + " " +
                std::string(requester) + " " + or_dash(workspace));
    for (const Held& g : grants_) {
      if (g.command == command && g.subject == subject && g.requester == requester &&
          (!g.workspace || g.workspace == workspace)) {
        return true;
      }
    }
    return false;
  }
  void grants_record_denied(std::string_view command, std::string_view subject, std::string_view requester,
                            const std::optional<std::string>& workspace) override {
    note("grants_record_denied " + std::string(command) + " " + std::string(subject) + " " + std::string(requester) +
         " " + or_dash(workspace));
  }
  // Kept as the grant store keeps them: a once grant covers nothing later; a workspace grant binds
  // to the workspace, every other to all of them.
  void grants_record_command_grant(PermissionScope scope, std::string_view command, std::string_view subject,
                                   std::string_view requester, const std::optional<std::string>& workspace) override {
    std::lock_guard lock(mu_);
    note_locked("grants_record_command_grant " + std::string(orvex_json::word_of(scope)) + " " + std::string(command) + " " +
                std::string(subject) + " " + std::string(requester) + " " + or_dash(workspace));
    if (scope == PermissionScope::Once) return;
    grants_.push_back(Held{std::string(command), std::string(subject), std::string(requester),
                           scope == PermissionScope::Workspace ? workspace : std::nullopt});
  }
  orvex_engine::Task<PermissionAnswer> request_permission(Host&, PermissionRequest request) override {
    std::optional<PermissionAnswer> scripted;
    std::optional<orvex_engine::OneShotReceiver<PermissionAnswer>> wait;
    {
      std::lock_guard lock(mu_);
      note_locked("request_permission " + request.capability + " " + request.subject);
      requests_.push_back(std::move(request));
      if (!scripted_.empty()) {
        scripted = scripted_.front();
        scripted_.pop_front();
      } else {
        auto [reply, receiver] = orvex_engine::one_shot<PermissionAnswer>();
        waiting_.push_back(std::move(reply));
        wait.emplace(std::move(receiver));
      }
    }
    if (scripted) co_return *scripted;
    auto got = co_await wait->wait(clock_, std::nullopt);
    if (got) co_return *got;
    co_return PermissionAnswer{.granted = false, .unanswered = true, .scope = std::nullopt};
  }
  std::optional<std::string> app_display_name(Host&, std::string_view package_id) override {
    std::lock_guard lock(mu_);
    for (const auto& [id, name] : names_) {
      if (id == package_id) return name;
    }
    return std::nullopt;
  }

 private:
  struct Held {
    std::string command;
    std::string subject;
    std::string requester;
    std::optional<std::string> workspace;
  };

  // "300", "-2.5".
  static std::string number(double d) {
    std::string text = orvex_json::display_double(d);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
  }
  static std::string at(orvex_browser::seams::PagePoint p) { return number(p.x) + "," + number(p.y); }
  static orvex_json::Value input_done() { return orvex_json::Value(orvex_json::Object{{"ok", orvex_json::Value(true)}}); }
  static std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }
  void note(std::string call) {
    std::lock_guard lock(mu_);
    note_locked(std::move(call));
  }
  void note_locked(std::string call) { calls_.push_back(std::move(call)); }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<Held> grants_;
  std::vector<std::string> hosts_;
  std::vector<std::pair<std::string, std::string>> names_;
  std::deque<PermissionAnswer> scripted_;
  std::deque<orvex_engine::OneShotSender<PermissionAnswer>> waiting_;
  std::vector<PermissionRequest> requests_;
  orvex_clock::SystemClock clock_;
};

}  // namespace orvex_testing
