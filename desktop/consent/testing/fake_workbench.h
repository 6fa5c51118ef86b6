// A workbench for consent tests: it records every call it is asked and answers what the test set.
//
//   auto wb = std::make_shared<orvex_testing::FakeWorkbench>();
//   wb->set_pending("ask", {"ev-1", "ev-2"});
//   wb->fail_post(ApiError("internal", "inbox down"));
//   ... run the code under test with *wb ...
//   EXPECT_EQ(wb->settles().size(), 2u);
//
// Its host is a `FakeHost` (replace it with `set_host`); `settings` and `bus` are that host's, so a
// test sets the settings store once with `host().set_settings`. `consent` answers the state set
// with `set_consent`; asking for it unset throws. Posts answer {"id": "inbox-<n>"} with n counting
// from 1 unless the test set another answer. Everything may be changed while other threads use
// the workbench. Header only: a component's tests include it without linking more than the
// component.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/consent/workbench.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_testing {

class FakeWorkbench final : public orvex_consent::workbench::Workbench {
 public:
  using ApiError = orvex_wm_types::error::ApiError;
  using PostArgs = orvex_wm_types::post::PostArgs;
  using WindowKind = orvex_desktop_model::WindowKind;

  struct Post {
    std::string sender;
    PostArgs args;
  };
  struct Settle {
    std::string id;
    bool done = false;
    std::string outcome;
    friend bool operator==(const Settle&, const Settle&) = default;
  };
  struct Park {
    std::string job_id;
    std::string kind;
    std::string detail;
    friend bool operator==(const Park&, const Park&) = default;
  };
  struct Eval {
    std::string window_id;
    std::string script;
    friend bool operator==(const Eval&, const Eval&) = default;
  };
  struct Attention {
    std::string window_id;
    bool on = false;
    friend bool operator==(const Attention&, const Attention&) = default;
  };
  struct Notice {
    std::string topic;
    orvex_json::Value payload;
  };
  using TypingTarget = std::function<std::optional<std::string>(const std::string& caller_address,
                                                                const std::string& command, const orvex_json::Value&)>;
  using PackageForRead = std::function<std::optional<orvex_consent::workbench::PackageRead>(
      const std::string& package_id, const orvex_json::Value& args)>;

  // ---- set-up ----
  // The host replaced stays alive as long as the workbench: a caller may still hold it.
  void set_host(std::shared_ptr<FakeHost> host) {
    std::lock_guard lock(mu_);
    kept_hosts_.push_back(std::exchange(host_, std::move(host)));
  }
  FakeHost& fake_host() {
    std::lock_guard lock(mu_);
    return *host_;
  }
  // `consent` must outlive the workbench's use.
  void set_consent(orvex_consent::workbench::Consent* consent) {
    std::lock_guard lock(mu_);
    consent_ = consent;
  }
  // The next posts fail with `error` (none: they succeed again).
  void fail_post(std::optional<ApiError> error) {
    std::lock_guard lock(mu_);
    post_error_ = std::move(error);
  }
  // The next posts answer `stored` instead of {"id": "inbox-<n>"}.
  void answer_post(orvex_json::Value stored) {
    std::lock_guard lock(mu_);
    post_answer_ = std::move(stored);
  }
  // Settles of `id` fail with `error` (they are recorded all the same).
  void fail_settle(std::string id, ApiError error) {
    std::lock_guard lock(mu_);
    settle_errors_.insert_or_assign(std::move(id), std::move(error));
  }
  void set_pending(std::string kind, std::vector<std::string> ids) {
    std::lock_guard lock(mu_);
    pending_.insert_or_assign(std::move(kind), InboxPendingAnswer(std::move(ids)));
  }
  void fail_pending(std::string kind, std::string error) {
    std::lock_guard lock(mu_);
    pending_.insert_or_assign(std::move(kind), InboxPendingAnswer(std::unexpect, std::move(error)));
  }
  void set_granted_paths(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    granted_paths_ = std::move(paths);
  }
  void set_workspace_root(std::optional<std::string> root) {
    std::lock_guard lock(mu_);
    workspace_root_ = std::move(root);
  }
  void set_focused_window(std::optional<std::string> window_id) {
    std::lock_guard lock(mu_);
    focused_ = std::move(window_id);
  }
  // A managed window of that kind; `app_windows` answers the windows of kind App.
  void add_window(std::string window_id, WindowKind kind) {
    std::lock_guard lock(mu_);
    windows_.insert_or_assign(std::move(window_id), kind);
  }
  // A terminal with that identity shown in that window.
  void add_terminal(std::string window_id, std::string identity) {
    std::lock_guard lock(mu_);
    terminals_.insert_or_assign(std::move(window_id), std::move(identity));
  }
  void set_typing_target(TypingTarget handler) {
    std::lock_guard lock(mu_);
    typing_target_ = std::move(handler);
  }
  void set_installed_apps(std::vector<orvex_consent::workbench::AppPermissions> apps) {
    std::lock_guard lock(mu_);
    installed_ = std::move(apps);
  }
  void set_package_for_read(PackageForRead handler) {
    std::lock_guard lock(mu_);
    package_for_read_ = std::move(handler);
  }

  // ---- what was asked ----
  std::vector<Post> posts() const { return copy(posts_); }
  std::vector<Settle> settles() const { return copy(settles_); }
  std::vector<std::string> pending_asked() const { return copy(pending_asked_); }
  std::vector<Park> parked() const { return copy(parked_); }
  std::vector<std::string> resumed() const { return copy(resumed_); }
  std::vector<Eval> evals() const { return copy(evals_); }
  std::vector<Notice> notices() const { return copy(notices_); }
  std::size_t state_pushes() const { return copy(state_pushes_); }
  // Every attention mark set or cleared, in order.
  std::vector<Attention> attention() const { return copy(attention_); }
  std::size_t layer_placements() const { return copy(layer_placements_); }
  std::size_t layer_focuses() const { return copy(layer_focuses_); }
  std::size_t activity_replays() const { return copy(activity_replays_); }

  // ---- Workbench ----
  orvex_host::host::Host& host() override { return fake_host(); }
  orvex_consent::workbench::Consent& consent() override {
    std::lock_guard lock(mu_);
    if (consent_ == nullptr) throw std::logic_error("FakeWorkbench: no consent state set");
    return *consent_;
  }
  orvex_settings::settings::SettingsStore& settings() override { return fake_host().settings(); }
  orvex_host::events::EventBus& bus() override { return fake_host().bus(); }

  std::vector<std::string> granted_paths() override { return copy(granted_paths_); }
  std::optional<std::string> workspace_root() override { return copy(workspace_root_); }

  orvex_engine::Task<orvex_consent::workbench::InboxPosted> inbox_post(std::string sender, PostArgs args) override {
    orvex_consent::workbench::InboxPosted answer;
    {
      std::lock_guard lock(mu_);
      posts_.push_back(Post{std::move(sender), std::move(args)});
      if (post_error_) {
        answer = std::unexpected(*post_error_);
      } else if (post_answer_) {
        answer = *post_answer_;
      } else {
        answer = orvex_json::Value(
            orvex_json::Object{{"id", orvex_json::Value("inbox-" + std::to_string(posts_.size()))}});
      }
    }
    co_return answer;
  }

  orvex_engine::Task<orvex_consent::workbench::InboxSettled> inbox_settle(std::string id, bool done,
                                                                          std::string outcome) override {
    orvex_consent::workbench::InboxSettled answer;
    {
      std::lock_guard lock(mu_);
      if (auto error = settle_errors_.find(id); error != settle_errors_.end()) answer = std::unexpected(error->second);
      settles_.push_back(Settle{std::move(id), done, std::move(outcome)});
    }
    co_return answer;
  }

  orvex_engine::Task<orvex_consent::workbench::InboxPending> inbox_pending(std::string kind) override {
    InboxPendingAnswer answer;
    {
      std::lock_guard lock(mu_);
      if (auto found = pending_.find(kind); found != pending_.end()) answer = found->second;
      pending_asked_.push_back(std::move(kind));
    }
    co_return answer;
  }

  void push_state() override { bump(state_pushes_); }
  void set_attention(const std::string& window_id, bool on) override {
    std::lock_guard lock(mu_);
    attention_.push_back(Attention{window_id, on});
  }
  std::optional<std::string> focused_window_id() override { return copy(focused_); }
  std::optional<WindowKind> window_kind(const std::string& window_id) override { return lookup(windows_, window_id); }
  std::vector<std::string> app_windows() override {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids;
    for (const auto& [id, kind] : windows_) {
      if (kind == WindowKind::App) ids.push_back(id);
    }
    return ids;
  }
  void eval_in_app_page(const std::string& window_id, const std::string& script) override {
    std::lock_guard lock(mu_);
    evals_.push_back(Eval{window_id, script});
  }
  std::optional<std::string> typing_target(const std::string& caller_address, const std::string& command,
                                           const orvex_json::Value& args) override {
    TypingTarget handler = copy(typing_target_);
    if (!handler) return std::nullopt;
    return handler(caller_address, command, args);
  }
  void place_permission_layer() override { bump(layer_placements_); }
  void focus_permission_layer() override { bump(layer_focuses_); }
  std::optional<std::string> terminal_identity(const std::string& window_id) override {
    return lookup(terminals_, window_id);
  }
  std::optional<std::string> terminal_window(const std::string& identity) override {
    std::lock_guard lock(mu_);
    for (const auto& [window_id, shown] : terminals_) {
      if (shown == identity) return window_id;
    }
    return std::nullopt;
  }
  void job_parked(const std::string& job_id, const std::string& kind, const std::string& detail) override {
    std::lock_guard lock(mu_);
    parked_.push_back(Park{job_id, kind, detail});
  }
  void job_resumed(const std::string& job_id) override {
    std::lock_guard lock(mu_);
    resumed_.push_back(job_id);
  }
  void notify_running_apps(const std::string& topic, const orvex_json::Value& payload) override {
    std::lock_guard lock(mu_);
    notices_.push_back(Notice{topic, payload});
  }
  void replay_all_activity() override { bump(activity_replays_); }
  std::vector<orvex_consent::workbench::AppPermissions> installed_apps() override { return copy(installed_); }
  std::optional<orvex_consent::workbench::PackageRead> package_for_read(const std::string& package_id,
                                                                        const orvex_json::Value& args) override {
    PackageForRead handler = copy(package_for_read_);
    if (!handler) return std::nullopt;
    return handler(package_id, args);
  }

 private:
  using InboxPendingAnswer = orvex_consent::workbench::InboxPending;

  template <class T>
  T copy(const T& value) const {
    std::lock_guard lock(mu_);
    return value;
  }
  template <class V>
  std::optional<V> lookup(const std::map<std::string, V>& table, const std::string& key) const {
    std::lock_guard lock(mu_);
    auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
  }
  void bump(std::size_t& counter) {
    std::lock_guard lock(mu_);
    ++counter;
  }

  mutable std::mutex mu_;
  std::shared_ptr<FakeHost> host_ = FakeHost::make();
  std::vector<std::shared_ptr<FakeHost>> kept_hosts_;
  orvex_consent::workbench::Consent* consent_ = nullptr;

  std::optional<ApiError> post_error_;
  std::optional<orvex_json::Value> post_answer_;
  std::map<std::string, ApiError> settle_errors_;
  std::map<std::string, InboxPendingAnswer> pending_;
  std::vector<std::string> granted_paths_;
  std::optional<std::string> workspace_root_;
  std::optional<std::string> focused_;
  std::map<std::string, WindowKind> windows_;
  std::map<std::string, std::string> terminals_;  // window id -> identity
  TypingTarget typing_target_;
  std::vector<orvex_consent::workbench::AppPermissions> installed_;
  PackageForRead package_for_read_;

  std::vector<Post> posts_;
  std::vector<Settle> settles_;
  std::vector<std::string> pending_asked_;
  std::vector<Park> parked_;
  std::vector<std::string> resumed_;
  std::vector<Eval> evals_;
  std::vector<Notice> notices_;
  std::vector<Attention> attention_;
  std::size_t state_pushes_ = 0;
  std::size_t layer_placements_ = 0;
  std::size_t layer_focuses_ = 0;
  std::size_t activity_replays_ = 0;
};

}  // namespace orvex_testing
