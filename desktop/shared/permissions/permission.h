// The records of a consent exchange: a request for the person's permission, its answer, and a
// lasting grant of one command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/json/record.h"

namespace orvex_desktop_permissions {

// How wide a grant is; the consent broker applies it.
enum class PermissionScope : std::uint8_t {
  Once,        // this one request only
  Session,     // the current session
  Workspace,   // the current workspace
  Persistent,  // kept from then on
};
inline auto json_words(std::type_identity<PermissionScope>) {
  using enum PermissionScope;
  return orvex_json::words<PermissionScope>(
             {{Once, "once"}, {Session, "session"}, {Workspace, "workspace"}, {Persistent, "persistent"}})
      .bare_only();
}

// The scope's name inside message texts: "Once", "Session", "Workspace", "Persistent".
constexpr std::string_view display_name(PermissionScope scope) {
  switch (scope) {
    case PermissionScope::Once: return "Once";
    case PermissionScope::Session: return "Session";
    case PermissionScope::Workspace: return "Workspace";
    case PermissionScope::Persistent: return "Persistent";
  }
  return "Once";
}

// One request for consent, shown as a card until the person answers it.
struct PermissionRequest {
  std::string id;          // the broker's id; an answer names it
  std::string requester;   // stamped by the core, never taken from the requester's own words
  // The name a caller gave itself where it differs from the requester the program authenticated
  // (a command port client's MCP route, decoded): the client's own words, shown as such, never
  // compared or trusted.
  std::optional<std::string> claimed_name;
  std::string capability;  // what kind of access
  std::string subject;     // the target as the host resolved it: a canonical path, a host, a command line
  std::string reason;      // the requester's justification: context, not trusted
  std::string title;
  std::optional<std::string> excludes;  // what approving does not cover
  std::vector<PermissionScope> suggested_scopes;  // in the order the card offers them
  std::optional<std::string> window_id;
  std::optional<std::string> job_id;  // the background job parked on the request
  // Present when a review gate raised the request for an input of known provenance.
  std::optional<provenance::OriginSummary> origin;

  static auto json_record() {
    using orvex_json::field;
    using S = PermissionRequest;
    return orvex_json::record<S>("PermissionRequest", field("id", &S::id), field("requester", &S::requester),
                                 field("claimedName", &S::claimed_name), field("capability", &S::capability), field("subject", &S::subject),
                                 field("reason", &S::reason), field("title", &S::title),
                                 field("excludes", &S::excludes), field("suggestedScopes", &S::suggested_scopes),
                                 field("windowId", &S::window_id), field("jobId", &S::job_id),
                                 field("origin", &S::origin));
  }
  friend bool operator==(const PermissionRequest&, const PermissionRequest&) = default;
};

// The announcement that a request was answered.
struct PermissionResolved {
  std::string id;
  bool granted = false;
  std::optional<PermissionScope> scope;  // when a grant was made

  static auto json_record() {
    using orvex_json::field;
    using S = PermissionResolved;
    return orvex_json::record<S>("PermissionResolved", field("id", &S::id), field("granted", &S::granted),
                                 field("scope", &S::scope));
  }
  friend bool operator==(const PermissionResolved&, const PermissionResolved&) = default;
};

// A lasting grant of one command, kept in the settings document.
struct GrantedCommand {
  std::string capability;
  std::string subject;
  std::string requester;  // who was allowed

  static auto json_record() {
    using orvex_json::field;
    using S = GrantedCommand;
    return orvex_json::record<S>("GrantedCommand", field("capability", &S::capability),
                                 field("subject", &S::subject), field("requester", &S::requester));
  }
  friend bool operator==(const GrantedCommand&, const GrantedCommand&) = default;
};

}  // namespace orvex_desktop_permissions
