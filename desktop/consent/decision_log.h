// The record of every answer to a permission request, kept in memory for the life of the process.
//
// Each answer (the person's, an automatic approval, an expiry, an access decision of the MCP
// server) becomes one DecisionRecord; the DecisionLog keeps the newest 300 of them, oldest first.
// Nothing of it is written to disk: after a restart the log is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "desktop/shared/permissions/permission.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"

namespace orvex_policy::permissions {

// Milliseconds since the Unix epoch by `clock`; 0 when the clock reads before the epoch. The one
// time stamp of consent code (raising times of cards, review-gate notices, decision records).
std::uint64_t now_ms(const orvex_clock::Clock& clock);
// The same by the system's wall clock.
std::uint64_t now_ms();

// What the answer was.
enum class Decision : std::uint8_t { Granted, Denied, Expired };
inline auto json_words(std::type_identity<Decision>) {
  using enum Decision;
  return orvex_json::words<Decision>({{Granted, "granted"}, {Denied, "denied"}, {Expired, "expired"}}).bare_only();
}

// How the answer came.
enum class Via : std::uint8_t {
  Card,     // the person answered on the permission card
  Voice,    // the person answered by voice
  Console,  // the person answered at the console
  Timeout,  // nobody answered: expired, withdrawn, or the broker went away
  Auto,     // auto-approval answered
  Access,   // an access decision of the MCP server about a package or tool
};
inline auto json_words(std::type_identity<Via>) {
  using enum Via;
  return orvex_json::words<Via>({{Card, "card"},
                                 {Voice, "voice"},
                                 {Console, "console"},
                                 {Timeout, "timeout"},
                                 {Auto, "auto"},
                                 {Access, "access"}})
      .bare_only();
}

// One decision about one permission request. Absent optional fields are left out of its JSON.
struct DecisionRecord {
  std::string id;
  std::optional<std::string> job_id;
  std::string capability;
  std::string subject;
  std::string requester;
  Decision decision = Decision::Denied;
  std::optional<orvex_desktop_permissions::PermissionScope> scope;  // only ever set when granted
  Via via = Via::Timeout;
  std::optional<std::string> workspace_id;  // the active workspace as the recorder passed it
  std::optional<std::string> note;
  std::optional<orvex_desktop_permissions::provenance::OriginSummary> origin;
  std::uint64_t at = 0;  // milliseconds since the Unix epoch

  // The record of `decision` on `request`, stamped with `clock`'s time. A scope is kept only for a
  // granted decision: a refusal or an expiry grants nothing, whatever the recorder passed.
  static DecisionRecord of(const orvex_desktop_permissions::PermissionRequest& request, Decision decision,
                           std::optional<orvex_desktop_permissions::PermissionScope> scope, Via via,
                           std::optional<std::string> note, std::optional<std::string> workspace_id,
                           const orvex_clock::Clock& clock);
  // The same, stamped by the system's wall clock.
  static DecisionRecord of(const orvex_desktop_permissions::PermissionRequest& request, Decision decision,
                           std::optional<orvex_desktop_permissions::PermissionScope> scope, Via via,
                           std::optional<std::string> note, std::optional<std::string> workspace_id);

  static auto json_record() {
    using orvex_json::field;
    using S = DecisionRecord;
    return orvex_json::record<S>("DecisionRecord", field("id", &S::id), field("jobId", &S::job_id),
                                 field("capability", &S::capability), field("subject", &S::subject),
                                 field("requester", &S::requester), field("decision", &S::decision),
                                 field("scope", &S::scope), field("via", &S::via),
                                 field("workspaceId", &S::workspace_id), field("note", &S::note),
                                 field("origin", &S::origin), field("at", &S::at));
  }
  friend bool operator==(const DecisionRecord&, const DecisionRecord&) = default;
};

// The newest decisions, oldest first, never more than `kCapacity`. Any thread may record or read;
// the lock is held only for the append (and trim) or the copy, and nothing else is locked under it.
class DecisionLog {
 public:
  static constexpr std::size_t kCapacity = 300;

  // Appends the record; once the log is full, the oldest record makes room.
  void record(DecisionRecord record);

  // Copies of the newest records, newest first, at most `limit` of them.
  std::vector<DecisionRecord> recent(std::size_t limit) const;

 private:
  mutable std::mutex mu_;
  std::deque<DecisionRecord> records_;
};

}  // namespace orvex_policy::permissions
