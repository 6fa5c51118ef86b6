// The grant store: what the person has allowed, so that the same request is not asked again while
// the permission lasts, and a bounded audit trail of every grant and refusal.
//
// Five kinds of grant live here, each list behind a lock of its own: file-system paths, network
// hosts, exact literals, commands, and terminal command lines (`terminal::TerminalGrants`). No
// operation holds two of the store's locks at once; operations that touch several lists take and
// release them one after the other in the order paths, hosts, literals, commands (after the
// terminal list in `revoke`, before the audit trail in `snapshot`).
//
// The store keeps no file. Persistent path, host and command grants live in the settings document
// (`grantedPaths`, `grantedHosts`, `grantedCommands`, `grantedReadPaths`): `seed_from_settings`
// loads them when the core is built, and the callers that offered the persistent scope write new
// ones back themselves (a record operation only reports that the grant is persistent).
//
// Matching is exact, byte for byte: no case folding, trimming or normalisation. A path is asked
// as the resolved path (`orvex_policy::sets::canonicalize_for_check`); a path that is relative or
// still holds ".", ".." or an empty component is never allowed, since prefix matching on it could
// reach outside the granted folder ("/a/b/../../etc" begins with "/a/b").
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/shared/permissions/permission.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::settings {
class SettingsStore;
struct Settings;
}  // namespace orvex_settings::settings

namespace orvex_consent::workbench {
class Workbench;
}

namespace orvex_consent::grants {

using orvex_desktop_permissions::GrantedCommand;
using orvex_desktop_permissions::PermissionScope;

// The capability every host grant stands for.
inline constexpr std::string_view kNetFetch = "net.fetch";
// The capability of terminal grants in the audit trail.
inline constexpr std::string_view kTerminalExec = "cmd:terminal.exec";
// The requester of grants seeded from the settings.
inline constexpr std::string_view kSeedRequester = "console";
// The most audit records kept; older ones are dropped.
inline constexpr std::size_t kAuditLimit = 500;

struct PathGrant {
  std::string capability;  // "fs" (read and write), "fs.read", "fs.write", ...
  std::filesystem::path path;  // raw path bytes
  std::string requester;
  std::optional<std::string> workspace;
  std::uint64_t id = 0;
  bool enabled = true;
  PermissionScope scope = PermissionScope::Session;
  friend bool operator==(const PathGrant&, const PathGrant&) = default;
};

// Its capability is always "net.fetch".
struct HostGrant {
  std::string host;
  std::string requester;
  std::optional<std::string> workspace;
  std::uint64_t id = 0;
  bool enabled = true;
  PermissionScope scope = PermissionScope::Session;
  friend bool operator==(const HostGrant&, const HostGrant&) = default;
};

struct LiteralGrant {
  std::string capability;
  std::string literal;  // the exact subject, such as text to be typed
  std::string requester;
  std::optional<std::string> workspace;
  std::uint64_t id = 0;
  bool enabled = true;
  PermissionScope scope = PermissionScope::Session;
  friend bool operator==(const LiteralGrant&, const LiteralGrant&) = default;
};

struct CommandGrant {
  std::string capability;
  std::string subject;
  std::string requester;
  std::optional<std::string> workspace;
  std::uint64_t id = 0;
  bool enabled = true;
  PermissionScope scope = PermissionScope::Session;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct AuditRecord {
  std::uint64_t seq = 0;
  std::string capability;
  std::string subject;
  bool granted = false;
  std::optional<PermissionScope> scope;  // absent for refusals
  std::string requester;
  std::optional<std::string> workspace;
  // True for a refusal made without asking the person (the caller had as many cards waiting as it
  // may); absent for what the person or a grant decided.
  std::optional<bool> not_asked;

  static auto json_record() {
    using orvex_json::field;
    using S = AuditRecord;
    return orvex_json::record<S>("AuditRecord", field("seq", &S::seq), field("capability", &S::capability),
                                 field("subject", &S::subject), field("granted", &S::granted),
                                 field("scope", &S::scope), field("requester", &S::requester),
                                 field("workspace", &S::workspace), field("notAsked", &S::not_asked));
  }
  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

// One grant as the UI and the reports see it (terminal grants excepted).
struct GrantView {
  std::uint64_t id = 0;
  std::string kind;  // "path", "host", "literal" or "command"
  bool enabled = true;
  std::string capability;
  std::string subject;  // a path as text (invalid UTF-8 replaced by U+FFFD), a host, a literal
  PermissionScope scope = PermissionScope::Session;
  std::optional<std::string> workspace;
  std::string requester;

  static auto json_record() {
    using orvex_json::field;
    using S = GrantView;
    return orvex_json::record<S>("GrantView", field("id", &S::id), field("kind", &S::kind),
                                 field("enabled", &S::enabled), field("capability", &S::capability),
                                 field("subject", &S::subject), field("scope", &S::scope),
                                 field("workspace", &S::workspace), field("requester", &S::requester));
  }
  friend bool operator==(const GrantView&, const GrantView&) = default;
};

struct Snapshot {
  std::vector<GrantView> grants;  // paths, hosts, literals, commands, each in list order
  std::vector<AuditRecord> audit;  // oldest first
};

// What a revoke leaves for the settings document.
namespace revoked {
struct Plain {  // nothing was persisted
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Path {  // remove from `grantedPaths` and `grantedReadPaths`
  std::string path;
  friend bool operator==(const Path&, const Path&) = default;
};
struct Host {  // remove from `grantedHosts`
  std::string host;
  friend bool operator==(const Host&, const Host&) = default;
};
struct Command {  // remove the equal entry from `grantedCommands`
  GrantedCommand command;
  friend bool operator==(const Command&, const Command&) = default;
};
}  // namespace revoked
using RevokedGrant = std::variant<revoked::Plain, revoked::Path, revoked::Host, revoked::Command>;

// A list of the store together with its lock, held for as long as this lives.
template <class T>
class Held {
 public:
  Held(std::mutex& mu, std::vector<T>& list) : lock_(mu), list_(&list) {}
  std::vector<T>& operator*() const { return *list_; }
  std::vector<T>* operator->() const { return list_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::vector<T>* list_;
};

namespace terminal {

// A session grant for one recipient to run one exact command line in one terminal.
struct TerminalGrant {
  std::string recipient;
  std::string terminal;    // the terminal's identity label
  std::string granted_in;  // the window id the grant was made in
  std::string command;     // the exact command line
  std::uint64_t id = 0;
  friend bool operator==(const TerminalGrant&, const TerminalGrant&) = default;
};

// How a recipient is shown: "task:t7" as "task t7", "system" as "the assistant", anything else
// unchanged.
std::string recipient_label(std::string_view recipient);

class TerminalGrants {
 public:
  // Whether some grant has exactly these three texts.
  bool allows(std::string_view recipient, std::string_view terminal, std::string_view command) const;
  // Adds a grant unless one with the same recipient, terminal and command exists (that one stays
  // as it is, whatever window it was granted in).
  void keep(std::uint64_t id, std::string recipient, std::string terminal, std::string granted_in,
            std::string command);
  // Removes every grant with that id; whether one was removed.
  bool revoke(std::uint64_t id);
  // One object per grant, in list order: id, recipient, recipientName, terminal, window (the
  // workbench's window for the terminal, or null), grantedIn, command, scope ("session"). The
  // list's lock is held while the workbench is asked.
  std::vector<orvex_json::Value> rows(workbench::Workbench& wb) const;

 private:
  mutable std::mutex mu_;
  std::vector<TerminalGrant> list_;
};

}  // namespace terminal

class GrantStore {
 public:
  GrantStore() = default;
  GrantStore(const GrantStore&) = delete;
  GrantStore& operator=(const GrantStore&) = delete;

  // One counter issues grant ids and audit sequence numbers alike: the value before the draw.
  std::uint64_t next_id();

  // Exclusive access to one list while the result lives (used by seeding).
  Held<PathGrant> grants();
  Held<HostGrant> hosts();
  Held<CommandGrant> commands();

  // A path is allowed when an enabled grant in scope has the capability ("fs" covers every one,
  // "fs.write" covers "fs.read") and the path is its folder or beneath it by whole components.
  bool allows(std::string_view capability, const std::filesystem::path& path,
              const std::optional<std::string>& workspace) const;
  // The host itself or any name under it ("a.h" for a grant on "h").
  bool allows_host(std::string_view host, const std::optional<std::string>& workspace) const;
  bool allows_literal(std::string_view capability, std::string_view literal,
                      const std::optional<std::string>& workspace) const;
  // Capability, subject and requester must all be equal.
  bool allows_command(std::string_view capability, std::string_view subject, std::string_view requester,
                      const std::optional<std::string>& workspace) const;

  // Audit first; a `once` grant is not stored. The result tells whether the grant is persistent
  // (the caller then writes it to the settings).
  bool record_grant(PermissionScope scope, std::string capability, std::filesystem::path path,
                    std::string requester, std::optional<std::string> workspace);
  bool record_host_grant(PermissionScope scope, std::string host, std::string requester,
                         std::optional<std::string> workspace);
  void record_literal_grant(PermissionScope scope, std::string capability, std::string literal,
                            std::string requester, std::optional<std::string> workspace);
  bool record_command_grant(PermissionScope scope, std::string capability, std::string subject,
                            std::string requester, std::optional<std::string> workspace);
  // Audited with any scope; kept only as a session grant.
  void record_terminal_grant(PermissionScope scope, std::string recipient, std::string terminal,
                             std::string granted_in, std::string command, std::optional<std::string> workspace);
  void record_denied(std::string capability, std::string subject, std::string requester,
                     std::optional<std::string> workspace);
  // A refusal made without asking: the requester had as many cards waiting as it may.
  void record_refused_unasked(std::string capability, std::string subject, std::string requester,
                              std::optional<std::string> workspace);
  void push_audit(std::string capability, std::string subject, bool granted, std::optional<PermissionScope> scope,
                  std::string requester, std::optional<std::string> workspace,
                  std::optional<bool> not_asked = std::nullopt);

  // Switches a path, host, literal or command grant on or off; whether the id was found.
  bool set_enabled(std::uint64_t id, bool enabled);
  // Turns a path grant of capability "fs" into "fs.read"; its path as text when it did.
  std::optional<std::string> narrow_to_read(std::uint64_t id);
  // Removes the grant with that id (every terminal grant with it); nothing when no list held it.
  std::optional<RevokedGrant> revoke(std::uint64_t id);

  Snapshot snapshot() const;

  // Each element becomes a persistent grant of requester "console" (no audit, no deduplication).
  void seed_persistent(std::vector<std::string> paths);  // capability "fs"
  void seed_persistent_hosts(std::vector<std::string> hosts);
  void seed_persistent_commands(std::vector<GrantedCommand> commands);
  void seed_persistent_reads(std::vector<std::string> paths);  // capability "fs.read"

  terminal::TerminalGrants& terminal_grants() { return terminal_; }
  const terminal::TerminalGrants& terminal_grants() const { return terminal_; }

 private:
  void seed_paths(std::vector<std::string> paths, std::string_view capability);
  template <class G>
  bool keep(std::mutex& mu, std::vector<G>& list, G grant);

  mutable std::mutex paths_mu_;
  std::vector<PathGrant> paths_;
  mutable std::mutex hosts_mu_;
  std::vector<HostGrant> hosts_;
  mutable std::mutex literals_mu_;
  std::vector<LiteralGrant> literals_;
  mutable std::mutex commands_mu_;
  std::vector<CommandGrant> commands_;
  terminal::TerminalGrants terminal_;
  mutable std::mutex audit_mu_;
  std::deque<AuditRecord> audit_;
  std::atomic<std::uint64_t> counter_{0};
};

// Seeds the store from the settings, each key from a fresh read and in this order: `grantedPaths`,
// `grantedHosts`, `grantedCommands`, `grantedReadPaths`.
void seed_from_settings(GrantStore& store, const orvex_settings::settings::SettingsStore& settings);

// Takes what a revoke reports out of the document: a path from `grantedPaths` and
// `grantedReadPaths`, a host from `grantedHosts`, a command equal in all three fields from
// `grantedCommands`. Answers whether anything was removed. Run it inside `SettingsStore::update`.
bool forget_revoked(orvex_settings::settings::Settings& settings, const RevokedGrant& revoked);

// What a file command would ask: its capability and the resolved path ("fs.read" for reads,
// listings and searches of one root, "fs.write" for changes); nothing for other commands, missing
// or non-text arguments, paths that cannot be resolved and paths in Orvex's own places, which no
// answer opens to a script.
std::optional<std::pair<std::string, std::filesystem::path>> fs_path_ask(std::string_view command,
                                                                         const orvex_json::Value& args);
// The host "web.fetch" would reach: that of its `url` argument; nothing otherwise.
std::optional<std::string> web_fetch_host(std::string_view command, const orvex_json::Value& args);

// Whether a grant on the folder `granted` covers the resolved path `asked` by whole components.
// `asked` must be absolute and plain (no ".", ".." or empty component); otherwise false.
bool path_covers(std::string_view granted, std::string_view asked);

}  // namespace orvex_consent::grants
