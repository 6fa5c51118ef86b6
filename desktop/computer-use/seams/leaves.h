// Computer use's one way out to the rest of the workbench.
//
// The computer-use component (real and page input, and later the computer commands and seats)
// needs a handful of services it may not name: installed package manifests, the `wm` reference
// texts, stored literal grants, the permission broker that asks the person, the folder check of a
// seat upload, opening a tab behind a window and writing to a terminal. It reaches all of them
// through `ComputerLeaves`, which the desktop wiring implements. The core keeps one `Leaves` (a
// shared handle on that implementation) as typed state of the host; every call looks it up afresh
// and falls back to `NoLeaves`, whose fixed answers refuse or do nothing, so callers work (and
// refuse) on a host without a desktop behind it.
//
//   orvex_computer_use::seams::Grants grants(host);
//   if (!grants.allows_literal("input", subject, workspace)) { ... }
//   auto outcome = co_await orvex_computer_use::seams::Security(host).request(std::move(request));
//
// Any thread: implementations are shared across the engine's workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/permissions/permission.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seams {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

// One stored grant as computer use sees it.
struct GrantView {
  std::string command;  // the capability word, such as "input"
  std::string subject;
  std::uint64_t id = 0;
  PermissionScope scope = PermissionScope::Session;
  friend bool operator==(const GrantView&, const GrantView&) = default;
};

// The person's answer to a request.
struct Outcome {
  bool granted = false;
  bool unanswered = false;  // timed out, or withdrawn before anyone answered
  std::optional<PermissionScope> scope;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Every operation takes the host first; the defaults here are `NoLeaves`'s answers.
class ComputerLeaves {
 public:
  virtual ~ComputerLeaves() = default;

  // 1. Every installed package's manifest. Default: none.
  virtual std::vector<AppManifest> installed_manifests(Host& host);
  // 2. The reference declarations of the namespaces "computer" and "browser". Default:
  // "unavailable" "no reference for <namespace> on this workbench".
  virtual std::expected<orvex_json::Value, ApiError> reference(Host& host, std::string_view ns,
                                                               std::optional<std::string> topic);
  // 3. Whether a stored literal grant of the capability covers the subject in the workspace.
  // Default: no.
  virtual bool grant_allows_literal(Host& host, std::string_view command, std::string_view subject,
                                    const std::optional<std::string>& workspace);
  // 4. Records the refusal in the grant audit. Default: nothing.
  virtual void grant_record_denied(Host& host, std::string_view command, std::string_view subject,
                                   std::string_view requester, const std::optional<std::string>& workspace);
  // 5. Records a literal grant with that lifetime. Default: nothing.
  virtual void grant_record_literal(Host& host, PermissionScope scope, std::string_view command,
                                    std::string_view subject, std::string_view requester,
                                    const std::optional<std::string>& workspace);
  // 6. The stored grants. Default: none.
  virtual std::vector<GrantView> grants(Host& host);
  // 7. Revokes that grant; a refusal is dropped. Default: nothing.
  virtual void grant_revoke(Host& host, std::uint64_t id);
  // 8. Asks the person and waits, at most `limit` when one is given. Default: the request is
  // dropped without a card and the answer is at once not granted, not unanswered, no scope.
  virtual orvex_engine::Task<Outcome> security_request(Host& host, PermissionRequest request,
                                                       std::optional<std::chrono::milliseconds> limit);
  // 9. Raises the request on a background task and ignores its answer; returns at once. Default:
  // the request is dropped.
  virtual void security_notify(Host& host, PermissionRequest request);
  // 10. The requests waiting for the person. Default: none.
  virtual std::vector<PermissionRequest> security_snapshot(Host& host);
  // 11. Withdraws every waiting request the predicate picks (its card settled "withdrawn
  // (<reason>)", its waiter answered not granted and unanswered); answers how many. Default: 0.
  virtual std::size_t security_withdraw(Host& host, const std::function<bool(const PermissionRequest&)>& pick,
                                        std::string reason);
  // 12. The checked path of a file the caller may hand to an upload, or why not. Default: "<path>
  // is outside your folders: this workbench has none to upload from".
  virtual std::expected<std::string, std::string> seat_file(Host& host, const Caller& caller,
                                                            const std::optional<std::string>& workspace,
                                                            std::string_view path);
  // 13. Opens the URL as a new tab of that window without activating it (source "script").
  // Default: "unsupported_target" "this workbench cannot open tabs".
  virtual std::expected<orvex_json::Value, ApiError> tab_open_behind(Host& host, std::string_view window_id,
                                                                     std::string_view url);
  // 14. Writes the bytes to that terminal's shell, or why not. Default: "no terminal <id> on this
  // workbench".
  virtual std::expected<void, std::string> pty_write(Host& host, std::string_view window_id, std::string_view bytes);
};

// The implementation made only of the defaults.
class NoLeaves final : public ComputerLeaves {};

// What the core keeps in the host's typed state.
struct Leaves {
  std::shared_ptr<ComputerLeaves> leaves;
};

// The registered implementation, kept alive for the call, or `NoLeaves` (never freed) when the
// host keeps no `Leaves`, answers an entry of another type, or holds none.
std::shared_ptr<ComputerLeaves> leaves(Host& host);

// The grant calls made most often.
class Grants {
 public:
  explicit Grants(Host& host) : host_(host) {}
  bool allows_literal(std::string_view command, std::string_view subject,
                      const std::optional<std::string>& workspace) const;
  void record_denied(std::string_view command, std::string_view subject, std::string_view requester,
                     const std::optional<std::string>& workspace) const;
  void record_literal_grant(PermissionScope scope, std::string_view command, std::string_view subject,
                            std::string_view requester, const std::optional<std::string>& workspace) const;

 private:
  Host& host_;
};

// The permission broker's calls.
class Security {
 public:
  explicit Security(Host& host) : host_(host) {}
  // Without a time limit of its own (the broker's applies).
  orvex_engine::Task<Outcome> request(PermissionRequest request) const;
  orvex_engine::Task<Outcome> request_within(PermissionRequest request, std::chrono::milliseconds limit) const;
  void notify(PermissionRequest request) const;
  std::vector<PermissionRequest> snapshot() const;

 private:
  Host& host_;
};

// Terminal input.
class Pty {
 public:
  explicit Pty(Host& host) : host_(host) {}
  std::expected<void, std::string> write(std::string_view window_id, std::string_view bytes) const;

 private:
  Host& host_;
};

}  // namespace orvex_computer_use::seams
