// Hooks for the tests of code mode: they record what code mode hands them and answer what the
// test set, falling back to the defaults (code mode with nobody behind it) for everything else.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/codemode/hooks.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_codemode_host::codemode::testing {

class RecordingHooks final : public hooks::CodeHooks {
 public:
  // ---- what the test sets ----
  std::optional<std::string> gate_refusal;                             // review_gate refuses with it
  std::function<hooks::AskAnswer(const hooks::PermissionRequest&)> answer;  // ask; unset: the default
  bool grants_path = false;                                             // allows_path
  bool keep_grants = true;                                              // record_* answer
  std::shared_ptr<const orvex_wm_types::manifest::AppManifest> package;  // package_for_read
  bool package_running = false;

  // ---- what code mode did ----
  struct Grant {
    hooks::PermissionScope scope;
    std::string capability;
    std::string subject;
    std::string requester;
    friend bool operator==(const Grant&, const Grant&) = default;
  };
  struct Settled {
    std::string job_id;
    RunOutcome outcome;
    std::vector<std::string> logs;
    orvex_json::Value calls;
    bool cancelled = false;
  };
  struct Detached {
    std::string job_id;
    std::uint64_t person_turn = 0;
    RunOutcome outcome;
  };

  std::vector<hooks::PermissionRequest> asked() const { return locked(asked_); }
  std::vector<Grant> grants() const { return locked(grants_); }
  std::vector<std::string> denied() const { return locked(denied_); }
  std::vector<std::string> events() const { return locked(events_); }
  std::vector<Settled> settled() const { return locked(settled_); }
  std::vector<Detached> detached() const { return locked(detached_); }

  orvex_engine::Task<hooks::GateVerdict> review_gate(hooks::Host&, hooks::TaskPolicy, std::string, std::string,
                                                     orvex_json::Value, std::optional<std::string>) override {
    if (gate_refusal) co_return std::unexpected(*gate_refusal);
    co_return hooks::GateVerdict{};
  }

  hooks::PackageForRead package_for_read(hooks::Host&, std::string_view, const orvex_json::Value&) override {
    return {package, package_running};
  }

  bool allows_path(std::string_view, const std::filesystem::path&, const std::optional<std::string>&) override {
    return grants_path;
  }

  orvex_engine::Task<hooks::AskAnswer> ask(hooks::Host& host, hooks::PermissionRequest request) override {
    push(asked_, request);
    if (!answer) {
      auto fallback = hooks::CodeHooks::ask(host, std::move(request));
      co_return co_await std::move(fallback);
    }
    co_return answer(request);
  }

  void record_denied(std::string_view capability, std::string_view subject, std::string_view,
                     const std::optional<std::string>&) override {
    push(denied_, std::string(capability) + " " + std::string(subject));
  }
  bool record_grant(hooks::PermissionScope scope, std::string_view capability, const std::filesystem::path& path,
                    std::string_view requester, const std::optional<std::string>&) override {
    push(grants_, Grant{scope, std::string(capability), path.string(), std::string(requester)});
    return keep_grants;
  }
  bool record_host_grant(hooks::PermissionScope scope, std::string_view host_name, std::string_view requester,
                         const std::optional<std::string>&) override {
    push(grants_, Grant{scope, "net.fetch", std::string(host_name), std::string(requester)});
    return keep_grants;
  }

  bool record_command_grant(hooks::PermissionScope scope, std::string_view capability, std::string_view subject,
                            std::string_view grant_requester, const std::optional<std::string>&) override {
    push(grants_, Grant{scope, std::string(capability), std::string(subject), std::string(grant_requester)});
    return keep_grants;
  }

  void job_parked(hooks::Host&, std::string_view job_id, std::string_view capability,
                  std::string_view subject) override {
    push(events_, "parked " + std::string(job_id) + " " + std::string(capability) + " " + std::string(subject));
  }
  void job_resumed(hooks::Host&, std::string_view job_id) override {
    push(events_, "resumed " + std::string(job_id));
  }
  void job_settled(hooks::Host&, std::string_view job_id, const RunOutcome& outcome,
                   const std::vector<std::string>& logs, const orvex_json::Value& calls, bool cancelled) override {
    push(settled_, Settled{std::string(job_id), outcome, logs, calls, cancelled});
  }
  void job_done_detached(hooks::Host&, std::string_view job_id, std::uint64_t person_turn,
                         const RunOutcome& outcome) override {
    push(detached_, Detached{std::string(job_id), person_turn, outcome});
  }

 private:
  template <class T>
  void push(std::vector<T>& list, T item) {
    std::lock_guard lock(mu_);
    list.push_back(std::move(item));
  }
  template <class T>
  std::vector<T> locked(const std::vector<T>& list) const {
    std::lock_guard lock(mu_);
    return list;
  }

  mutable std::mutex mu_;
  std::vector<hooks::PermissionRequest> asked_;
  std::vector<Grant> grants_;
  std::vector<std::string> denied_;
  std::vector<std::string> events_;
  std::vector<Settled> settled_;
  std::vector<Detached> detached_;
};

}  // namespace orvex_codemode_host::codemode::testing
