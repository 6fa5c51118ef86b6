// Computer use's leaves for tests: every call recorded as one text, oldest first
// ("grant_allows_literal input <subject> <workspace or ->", "security_request input <subject>",
// "security_withdraw <reason> <how many>",
// "grant_record_literal session input <subject> <requester> <workspace or ->", "grant_revoke 3"),
// literal grants held in memory, and the person's answers to permission requests scripted ahead
// or given later by the test while the request waits. Header only; any thread.
//
//   auto leaves = std::make_shared<orvex_testing::RecordingComputerLeaves>();
//   host->put_state(orvex_computer_use::seams::Leaves{leaves});
//   leaves->answer_next(Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Session});
//   // or, once the task waits (eventually(leaves->waiting() == 1)): leaves->answer(outcome);
//
// A request with no scripted answer waits until `answer`, `drop_waiting` (unanswered) or, when the
// request has a time limit and the fake a clock, the limit (unanswered). Terminal writes are kept
// ("pty_write <id>" among the calls, the bytes in `pty_writes`) or refused with the text the test
// gives. Upload files are admitted only from the folders the test names (`admit_folder`). The
// installed package manifests are the ones the test sets (none at first); asking for them is not
// recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/computer-use/seams/leaves.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/engine/oneshot.h"

namespace orvex_testing {

class RecordingComputerLeaves : public orvex_computer_use::seams::ComputerLeaves {
 public:
  using Host = orvex_computer_use::seams::Host;
  using GrantView = orvex_computer_use::seams::GrantView;
  using Outcome = orvex_computer_use::seams::Outcome;
  using PermissionRequest = orvex_computer_use::seams::PermissionRequest;
  using PermissionScope = orvex_computer_use::seams::PermissionScope;

  // Time limits of requests are watched on `clock` (none: they are not watched).
  explicit RecordingComputerLeaves(std::shared_ptr<const orvex_clock::Clock> clock = nullptr) : clock_(std::move(clock)) {}


  // ---- what the test gives ----
  // A stored literal grant (in every workspace when none is named); answers its id.
  std::uint64_t give_grant(std::string command, std::string subject, PermissionScope scope,
                           std::optional<std::string> workspace = std::nullopt) {
    std::lock_guard lock(mu_);
    return keep(std::move(command), std::move(subject), scope, std::move(workspace));
  }
  // The answer of the next request, ahead of any later one; answered at once.
  void answer_next(Outcome outcome) {
    std::lock_guard lock(mu_);
    scripted_.push_back(outcome);
  }
  // Answers the oldest waiting request; false when none waits.
  bool answer(Outcome outcome) {
    std::optional<orvex_engine::OneShotSender<Outcome>> reply;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) return false;
      reply.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
      waiting_requests_.pop_front();
    }
    return reply->send(outcome);
  }
  // Takes the oldest waiting request back unanswered (as a withdrawal does); false when none waits.
  bool drop_waiting() {
    std::optional<orvex_engine::OneShotSender<Outcome>> reply;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) return false;
      reply.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
      waiting_requests_.pop_front();
    }
    return true;  // the sender goes unsent: the waiter ends unanswered
  }

  // From now on `seat_file` answers a path inside `folder` (both taken at their real paths) with
  // its real path, recorded as "seat_file <path>"; a path outside every admitted folder gets the
  // default refusal. Without an admitted folder every path gets it.
  void admit_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
    std::lock_guard lock(mu_);
    folders_.push_back(error ? folder : std::move(real));
  }

  // The manifests `installed_manifests` answers from now on.
  void set_manifests(std::vector<orvex_wm_types::manifest::AppManifest> manifests) {
    std::lock_guard lock(mu_);
    manifests_ = std::move(manifests);
  }

  // Every later terminal write fails with `error` (none: they succeed again).
  // From now on `tab_open_behind` opens tabs ("tab-1", "tab-2", ...) instead of refusing.
  void open_tabs() {
    std::lock_guard lock(mu_);
    opens_tabs_ = true;
  }
  void fail_pty_writes(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    pty_error_ = std::move(error);
  }

  // ---- what the test reads ----
  // The bytes written to terminals, as (window id, bytes), oldest first.
  std::vector<std::pair<std::string, std::string>> pty_writes() const {
    std::lock_guard lock(mu_);
    return pty_writes_;
  }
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
  // The requests given to `security_request` and to `security_notify`, in call order.
  std::vector<PermissionRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<PermissionRequest> notices() const {
    std::lock_guard lock(mu_);
    return notices_;
  }
  // How many requests wait for an answer now.
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
  }
  // The literal grants held now.
  std::vector<GrantView> held() const {
    std::lock_guard lock(mu_);
    std::vector<GrantView> out;
    for (const Held& g : grants_) out.push_back(g.view);
    return out;
  }

  // ---- ComputerLeaves ----
  std::vector<orvex_wm_types::manifest::AppManifest> installed_manifests(Host&) override {
    std::lock_guard lock(mu_);
    return manifests_;
  }
  bool grant_allows_literal(Host&, std::string_view command, std::string_view subject,
                            const std::optional<std::string>& workspace) override {
    std::lock_guard lock(mu_);
    note_locked("grant_allows_literal " + std::string(command) + " " + std::string(subject) + " " + or_dash(workspace));
    for (const Held& g : grants_) {
      if (g.view.command == command && g.view.subject == subject && (!g.workspace || g.workspace == workspace)) {
        return true;
      }
    }
    return false;
  }
  void grant_record_denied(Host&, std::string_view command, std::string_view subject, std::string_view requester,
                           const std::optional<std::string>& workspace) override {
    note("grant_record_denied " + std::string(command) + " " + std::string(subject) + " " + std::string(requester) +
         " " + or_dash(workspace));
  }
  // Kept as the grant store keeps them: a once grant is not stored; a workspace grant binds to the
  // workspace, every other to all of them.
  void grant_record_literal(Host&, PermissionScope scope, std::string_view command, std::string_view subject,
                            std::string_view requester, const std::optional<std::string>& workspace) override {
    std::lock_guard lock(mu_);
    note_locked("grant_record_literal " + std::string(orvex_json::word_of(scope)) + " " + std::string(command) + " " +
                std::string(subject) + " " + std::string(requester) + " " + or_dash(workspace));
    if (scope == PermissionScope::Once) return;
    keep(std::string(command), std::string(subject), scope,
         scope == PermissionScope::Workspace ? workspace : std::nullopt);
  }
  std::vector<GrantView> grants(Host&) override {
    note("grants");
    return held();
  }
  void grant_revoke(Host&, std::uint64_t id) override {
    std::lock_guard lock(mu_);
    note_locked("grant_revoke " + std::to_string(id));
    std::erase_if(grants_, [id](const Held& g) { return g.view.id == id; });
  }
  orvex_engine::Task<Outcome> security_request(Host&, PermissionRequest request,
                                               std::optional<std::chrono::milliseconds> limit) override {
    std::optional<Outcome> scripted;
    std::optional<orvex_engine::OneShotReceiver<Outcome>> wait;
    std::optional<orvex_clock::SteadyTime> deadline;
    {
      std::lock_guard lock(mu_);
      note_locked("security_request " + request.capability + " " + request.subject);
      requests_.push_back(std::move(request));
      if (!scripted_.empty()) {
        scripted = scripted_.front();
        scripted_.pop_front();
      } else {
        auto [reply, receiver] = orvex_engine::one_shot<Outcome>();
        waiting_.push_back(std::move(reply));
        waiting_requests_.push_back(requests_.back());
        wait.emplace(std::move(receiver));
        if (limit && clock_) deadline = clock_->steady_now() + *limit;
      }
    }
    if (scripted) co_return *scripted;
    const orvex_clock::Clock& clock = clock_ ? *clock_ : system_clock_;
    std::expected<Outcome, orvex_engine::OneShotEnd> got = co_await wait->wait(clock, deadline);
    if (got) co_return *got;
    Outcome unanswered;
    unanswered.unanswered = true;
    co_return unanswered;
  }
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> tab_open_behind(
      Host& host, std::string_view window_id, std::string_view url) override {
    {
      std::lock_guard lock(mu_);
      note_locked("tab_open_behind " + std::string(window_id) + " " + std::string(url));
      if (opens_tabs_) {
        return orvex_json::Value(orvex_json::Object{{"tabId", orvex_json::Value("tab-" + std::to_string(++tabs_opened_))}});
      }
    }
    return ComputerLeaves::tab_open_behind(host, window_id, url);
  }
  std::expected<std::string, std::string> seat_file(Host& host, const orvex_wm_types::caller::Caller& caller,
                                                    const std::optional<std::string>& workspace,
                                                    std::string_view path) override {
    std::vector<std::filesystem::path> folders;
    {
      std::lock_guard lock(mu_);
      note_locked("seat_file " + std::string(path));
      folders = folders_;
    }
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(path), error);
    if (!error) {
      for (const std::filesystem::path& folder : folders) {
        const auto [end, _] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
        if (end == folder.end() && real != folder) return real.string();
      }
    }
    return ComputerLeaves::seat_file(host, caller, workspace, path);
  }
  std::expected<void, std::string> pty_write(Host&, std::string_view window_id, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    note_locked("pty_write " + std::string(window_id));
    if (pty_error_) return std::unexpected(*pty_error_);
    pty_writes_.emplace_back(std::string(window_id), std::string(bytes));
    return {};
  }
  // The waiting requests the predicate picks end unanswered; recorded as "security_withdraw
  // <reason> <how many>".
  std::size_t security_withdraw(Host&, const std::function<bool(const PermissionRequest&)>& pick,
                                std::string reason) override {
    std::vector<orvex_engine::OneShotSender<Outcome>> taken;
    {
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < waiting_.size();) {
        if (pick(waiting_requests_[i])) {
          taken.push_back(std::move(waiting_[i]));
          waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
          waiting_requests_.erase(waiting_requests_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      note_locked("security_withdraw " + reason + " " + std::to_string(taken.size()));
    }
    return taken.size();  // the senders go unsent: the waiters end unanswered
  }
  void security_notify(Host&, PermissionRequest request) override {
    std::lock_guard lock(mu_);
    note_locked("security_notify " + request.capability + " " + request.subject);
    notices_.push_back(std::move(request));
  }

 private:
  struct Held {
    GrantView view;
    std::optional<std::string> workspace;  // none: every workspace
  };

  static std::string or_dash(const std::optional<std::string>& text) { return text.value_or("-"); }

  // Under mu_.
  std::uint64_t keep(std::string command, std::string subject, PermissionScope scope,
                     std::optional<std::string> workspace) {
    const std::uint64_t id = ++next_id_;
    grants_.push_back(Held{GrantView{std::move(command), std::move(subject), id, scope}, std::move(workspace)});
    return id;
  }
  void note(std::string call) {
    std::lock_guard lock(mu_);
    note_locked(std::move(call));
  }
  void note_locked(std::string call) { calls_.push_back(std::move(call)); }

  std::shared_ptr<const orvex_clock::Clock> clock_;
  orvex_clock::SystemClock system_clock_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<PermissionRequest> requests_;
  std::vector<PermissionRequest> notices_;
  std::deque<Outcome> scripted_;
  std::deque<orvex_engine::OneShotSender<Outcome>> waiting_;
  std::deque<PermissionRequest> waiting_requests_;  // the request of each waiter, in step
  std::vector<Held> grants_;
  std::uint64_t next_id_ = 0;
  std::optional<std::string> pty_error_;
  bool opens_tabs_ = false;
  std::uint64_t tabs_opened_ = 0;
  std::vector<std::pair<std::string, std::string>> pty_writes_;
  std::vector<orvex_wm_types::manifest::AppManifest> manifests_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace orvex_testing
