#include "desktop/consent/grants.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "desktop/consent/paths.h"
#include "desktop/consent/workbench.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/url/url.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_consent::grants {
namespace {

namespace fs = std::filesystem;
namespace sets = orvex_policy::sets;
using Workspace = std::optional<std::string>;

std::string path_text(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// The scope test every kind but terminal grants applies.
bool in_scope(PermissionScope scope, const Workspace& granted, const Workspace& asked) {
  switch (scope) {
    case PermissionScope::Once:
      return false;
    case PermissionScope::Session:
    case PermissionScope::Persistent:
      return true;
    case PermissionScope::Workspace:
      return granted && asked && *granted == *asked;
  }
  return false;
}

template <class G>
bool live(const G& grant, const Workspace& asked) {
  return grant.enabled && in_scope(grant.scope, grant.workspace, asked);
}

bool capability_covers(std::string_view granted, std::string_view asked) {
  return granted == asked || granted == "fs" || (granted == "fs.write" && asked == "fs.read");
}

template <class G>
bool set_flag(std::mutex& mu, std::vector<G>& list, std::uint64_t id, bool enabled) {
  std::lock_guard lock(mu);
  for (G& grant : list) {
    if (grant.id == id) {
      grant.enabled = enabled;
      return true;
    }
  }
  return false;
}

// Removes the first grant with the id; the removed grant.
template <class G>
std::optional<G> take(std::mutex& mu, std::vector<G>& list, std::uint64_t id) {
  std::lock_guard lock(mu);
  auto it = std::find_if(list.begin(), list.end(), [&](const G& g) { return g.id == id; });
  if (it == list.end()) return std::nullopt;
  G taken = std::move(*it);
  list.erase(it);
  return taken;
}

template <class G, class Build>
void append_views(std::mutex& mu, const std::vector<G>& list, std::vector<GrantView>& out, Build&& build) {
  std::lock_guard lock(mu);
  for (const G& grant : list) out.push_back(build(grant));
}

template <class G>
GrantView view(const G& grant, std::string_view kind, std::string capability, std::string subject) {
  return GrantView{grant.id,   std::string(kind), grant.enabled,   std::move(capability), std::move(subject),
                   grant.scope, grant.workspace,  grant.requester};
}

template <class G>
void append(std::mutex& mu, std::vector<G>& list, G grant) {
  std::lock_guard lock(mu);
  list.push_back(std::move(grant));
}

// The workspace a stored grant keeps: only a workspace grant's, when one was given.
Workspace kept_workspace(PermissionScope scope, Workspace workspace) {
  return scope == PermissionScope::Workspace ? std::move(workspace) : std::nullopt;
}

// Where a file command names its path.
enum class PathFrom : std::uint8_t { Path, OneRoot };
struct FileAsk {
  std::string_view command;
  std::string_view capability;
  PathFrom from;
};
// Sorted by command name.
constexpr std::array kFileAsks{
    FileAsk{"fs.append", "fs.write", PathFrom::Path}, FileAsk{"fs.exists", "fs.read", PathFrom::Path},
    FileAsk{"fs.find", "fs.read", PathFrom::OneRoot}, FileAsk{"fs.listDir", "fs.read", PathFrom::Path},
    FileAsk{"fs.mkdir", "fs.write", PathFrom::Path},  FileAsk{"fs.patch", "fs.write", PathFrom::Path},
    FileAsk{"fs.read", "fs.read", PathFrom::Path},    FileAsk{"fs.remove", "fs.write", PathFrom::Path},
    FileAsk{"fs.search", "fs.read", PathFrom::OneRoot}, FileAsk{"fs.stat", "fs.read", PathFrom::Path},
    FileAsk{"fs.touch", "fs.write", PathFrom::Path},  FileAsk{"fs.write", "fs.write", PathFrom::Path},
};
static_assert(orvex_text::strictly_sorted(kFileAsks, &FileAsk::command));

}  // namespace

bool path_covers(std::string_view granted, std::string_view asked) {
  if (!sets::plain_absolute(asked)) return false;
  return sets::plain_within(sets::without_trailing_slashes(asked), granted);
}

// ---- terminal grants ----

namespace terminal {

std::string recipient_label(std::string_view recipient) {
  if (recipient.size() > 4 && recipient.starts_with("task:")) return "task " + std::string(recipient.substr(5));
  if (recipient == "system") return "the assistant";
  return std::string(recipient);
}

bool TerminalGrants::allows(std::string_view recipient, std::string_view terminal, std::string_view command) const {
  std::lock_guard lock(mu_);
  return std::ranges::any_of(list_, [&](const TerminalGrant& g) {
    return g.recipient == recipient && g.terminal == terminal && g.command == command;
  });
}

void TerminalGrants::keep(std::uint64_t id, std::string recipient, std::string terminal, std::string granted_in,
                          std::string command) {
  std::lock_guard lock(mu_);
  const bool known = std::ranges::any_of(list_, [&](const TerminalGrant& g) {
    return g.recipient == recipient && g.terminal == terminal && g.command == command;
  });
  if (known) return;
  list_.push_back(TerminalGrant{std::move(recipient), std::move(terminal), std::move(granted_in), std::move(command), id});
}

bool TerminalGrants::revoke(std::uint64_t id) {
  std::lock_guard lock(mu_);
  return std::erase_if(list_, [&](const TerminalGrant& g) { return g.id == id; }) > 0;
}

std::vector<orvex_json::Value> TerminalGrants::rows(workbench::Workbench& wb) const {
  std::lock_guard lock(mu_);
  std::vector<orvex_json::Value> out;
  out.reserve(list_.size());
  for (const TerminalGrant& g : list_) {
    const std::optional<std::string> window = wb.terminal_window(g.terminal);
    orvex_json::Object row;
    row.push_back("id", g.id);
    row.push_back("recipient", g.recipient);
    row.push_back("recipientName", recipient_label(g.recipient));
    row.push_back("terminal", g.terminal);
    row.push_back("window", window ? orvex_json::Value(*window) : orvex_json::Value(nullptr));
    row.push_back("grantedIn", g.granted_in);
    row.push_back("command", g.command);
    row.push_back("scope", "session");
    out.emplace_back(std::move(row));
  }
  return out;
}

}  // namespace terminal

// ---- the store ----

std::uint64_t GrantStore::next_id() { return counter_.fetch_add(1, std::memory_order_relaxed); }

Held<PathGrant> GrantStore::grants() { return Held<PathGrant>(paths_mu_, paths_); }
Held<HostGrant> GrantStore::hosts() { return Held<HostGrant>(hosts_mu_, hosts_); }
Held<CommandGrant> GrantStore::commands() { return Held<CommandGrant>(commands_mu_, commands_); }

bool GrantStore::allows(std::string_view capability, const fs::path& path, const Workspace& workspace) const {
  const std::string& asked = path.native();
  if (!sets::plain_absolute(asked)) return false;
  const std::string_view plain = sets::without_trailing_slashes(asked);
  std::lock_guard lock(paths_mu_);
  return std::ranges::any_of(paths_, [&](const PathGrant& g) {
    // The path first: it is what tells most grants apart.
    return sets::plain_within(plain, g.path.native()) && capability_covers(g.capability, capability) && live(g, workspace);
  });
}

bool GrantStore::allows_host(std::string_view host, const Workspace& workspace) const {
  std::lock_guard lock(hosts_mu_);
  return std::ranges::any_of(hosts_, [&](const HostGrant& g) {
    const std::string_view granted = g.host;
    // An empty host names nothing; it must not cover every name that ends in a dot.
    if (granted.empty()) return false;
    // The name before the scope, and of a longer name first the byte that must be the dot before
    // the granted one: that one byte tells almost every other grant apart without comparing texts.
    if (host.size() != granted.size()) {
      if (host.size() < granted.size() || host[host.size() - granted.size() - 1] != '.') return false;
      if (host.substr(host.size() - granted.size()) != granted) return false;
    } else if (host != granted) {
      return false;
    }
    return live(g, workspace);
  });
}

bool GrantStore::allows_literal(std::string_view capability, std::string_view literal,
                                const Workspace& workspace) const {
  std::lock_guard lock(literals_mu_);
  return std::ranges::any_of(literals_, [&](const LiteralGrant& g) {
    return g.literal == literal && g.capability == capability && live(g, workspace);
  });
}

bool GrantStore::allows_command(std::string_view capability, std::string_view subject, std::string_view requester,
                                const Workspace& workspace) const {
  std::lock_guard lock(commands_mu_);
  return std::ranges::any_of(commands_, [&](const CommandGrant& g) {
    return g.subject == subject && g.capability == capability && g.requester == requester && live(g, workspace);
  });
}

// Steps after the audit record, the same for every kind but terminal grants: a `once` grant is
// not stored; any other gets an id and keeps its workspace only when it is a workspace grant.
template <class G>
bool GrantStore::keep(std::mutex& mu, std::vector<G>& list, G grant) {
  if (grant.scope == PermissionScope::Once) return false;
  grant.id = next_id();
  grant.workspace = kept_workspace(grant.scope, std::move(grant.workspace));
  const bool persistent = grant.scope == PermissionScope::Persistent;
  append(mu, list, std::move(grant));
  return persistent;
}

bool GrantStore::record_grant(PermissionScope scope, std::string capability, fs::path path, std::string requester,
                              Workspace workspace) {
  push_audit(capability, path_text(path), true, scope, requester, workspace);
  return keep(paths_mu_, paths_,
              PathGrant{std::move(capability), std::move(path), std::move(requester), std::move(workspace), 0, true, scope});
}

bool GrantStore::record_host_grant(PermissionScope scope, std::string host, std::string requester,
                                   Workspace workspace) {
  push_audit(std::string(kNetFetch), host, true, scope, requester, workspace);
  return keep(hosts_mu_, hosts_, HostGrant{std::move(host), std::move(requester), std::move(workspace), 0, true, scope});
}

void GrantStore::record_literal_grant(PermissionScope scope, std::string capability, std::string literal,
                                      std::string requester, Workspace workspace) {
  push_audit(capability, literal, true, scope, requester, workspace);
  keep(literals_mu_, literals_,
       LiteralGrant{std::move(capability), std::move(literal), std::move(requester), std::move(workspace), 0, true, scope});
}

bool GrantStore::record_command_grant(PermissionScope scope, std::string capability, std::string subject,
                                      std::string requester, Workspace workspace) {
  push_audit(capability, subject, true, scope, requester, workspace);
  return keep(commands_mu_, commands_,
              CommandGrant{std::move(capability), std::move(subject), std::move(requester), std::move(workspace), 0, true,
                           scope});
}

void GrantStore::record_terminal_grant(PermissionScope scope, std::string recipient, std::string terminal,
                                       std::string granted_in, std::string command, Workspace workspace) {
  push_audit(std::string(kTerminalExec), command, true, scope, recipient, std::move(workspace));
  if (scope != PermissionScope::Session) return;
  terminal_.keep(next_id(), std::move(recipient), std::move(terminal), std::move(granted_in), std::move(command));
}

void GrantStore::record_denied(std::string capability, std::string subject, std::string requester,
                               Workspace workspace) {
  push_audit(std::move(capability), std::move(subject), false, std::nullopt, std::move(requester),
             std::move(workspace));
}

void GrantStore::record_refused_unasked(std::string capability, std::string subject, std::string requester,
                                        Workspace workspace) {
  push_audit(std::move(capability), std::move(subject), false, std::nullopt, std::move(requester),
             std::move(workspace), true);
}

void GrantStore::push_audit(std::string capability, std::string subject, bool granted,
                            std::optional<PermissionScope> scope, std::string requester, Workspace workspace,
                            std::optional<bool> not_asked) {
  AuditRecord record{next_id(),           std::move(capability), std::move(subject), granted, scope,
                     std::move(requester), std::move(workspace), not_asked};
  std::lock_guard lock(audit_mu_);
  audit_.push_back(std::move(record));
  while (audit_.size() > kAuditLimit) audit_.pop_front();
}

bool GrantStore::set_enabled(std::uint64_t id, bool enabled) {
  return set_flag(paths_mu_, paths_, id, enabled) || set_flag(hosts_mu_, hosts_, id, enabled) ||
         set_flag(literals_mu_, literals_, id, enabled) || set_flag(commands_mu_, commands_, id, enabled);
}

std::optional<std::string> GrantStore::narrow_to_read(std::uint64_t id) {
  std::lock_guard lock(paths_mu_);
  auto it = std::ranges::find(paths_, id, &PathGrant::id);
  if (it == paths_.end() || it->capability != "fs") return std::nullopt;
  it->capability = "fs.read";
  return path_text(it->path);
}

std::optional<RevokedGrant> GrantStore::revoke(std::uint64_t id) {
  if (terminal_.revoke(id)) return revoked::Plain{};
  if (auto g = take(paths_mu_, paths_, id)) {
    if (g->scope == PermissionScope::Persistent) return revoked::Path{path_text(g->path)};
    return revoked::Plain{};
  }
  if (auto g = take(hosts_mu_, hosts_, id)) {
    if (g->scope == PermissionScope::Persistent) return revoked::Host{std::move(g->host)};
    return revoked::Plain{};
  }
  if (take(literals_mu_, literals_, id)) return revoked::Plain{};
  if (auto g = take(commands_mu_, commands_, id)) {
    if (g->scope == PermissionScope::Persistent) {
      return revoked::Command{GrantedCommand{std::move(g->capability), std::move(g->subject), std::move(g->requester)}};
    }
    return revoked::Plain{};
  }
  return std::nullopt;
}

Snapshot GrantStore::snapshot() const {
  Snapshot out;
  append_views(paths_mu_, paths_, out.grants,
               [](const PathGrant& g) { return view(g, "path", g.capability, path_text(g.path)); });
  append_views(hosts_mu_, hosts_, out.grants,
               [](const HostGrant& g) { return view(g, "host", std::string(kNetFetch), g.host); });
  append_views(literals_mu_, literals_, out.grants,
               [](const LiteralGrant& g) { return view(g, "literal", g.capability, g.literal); });
  append_views(commands_mu_, commands_, out.grants,
               [](const CommandGrant& g) { return view(g, "command", g.capability, g.subject); });
  std::lock_guard lock(audit_mu_);
  out.audit.assign(audit_.begin(), audit_.end());
  return out;
}

// Seeded grants are persistent, of requester "console", without a workspace and unaudited.
void GrantStore::seed_paths(std::vector<std::string> paths, std::string_view capability) {
  for (std::string& path : paths) {
    keep(paths_mu_, paths_,
         PathGrant{std::string(capability), fs::path(std::move(path)), std::string(kSeedRequester), std::nullopt, 0,
                   true, PermissionScope::Persistent});
  }
}

void GrantStore::seed_persistent(std::vector<std::string> paths) { seed_paths(std::move(paths), "fs"); }

void GrantStore::seed_persistent_reads(std::vector<std::string> paths) { seed_paths(std::move(paths), "fs.read"); }

void GrantStore::seed_persistent_hosts(std::vector<std::string> hosts) {
  for (std::string& host : hosts) {
    keep(hosts_mu_, hosts_,
         HostGrant{std::move(host), std::string(kSeedRequester), std::nullopt, 0, true, PermissionScope::Persistent});
  }
}

void GrantStore::seed_persistent_commands(std::vector<GrantedCommand> commands) {
  for (GrantedCommand& c : commands) {
    keep(commands_mu_, commands_,
         CommandGrant{std::move(c.capability), std::move(c.subject), std::move(c.requester), std::nullopt, 0, true,
                      PermissionScope::Persistent});
  }
}

// ---- settings ----

void seed_from_settings(GrantStore& store, const orvex_settings::settings::SettingsStore& settings) {
  using orvex_settings::settings::Settings;
  store.seed_persistent(settings.read([](const Settings& s) { return s.granted_paths; }));
  store.seed_persistent_hosts(settings.read([](const Settings& s) { return s.granted_hosts; }));
  store.seed_persistent_commands(settings.read([](const Settings& s) { return s.granted_commands; }));
  store.seed_persistent_reads(settings.read([](const Settings& s) { return s.granted_read_paths; }));
}

bool forget_revoked(orvex_settings::settings::Settings& settings, const RevokedGrant& revoked) {
  return std::visit(
      [&](const auto& r) -> bool {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, revoked::Path>) {
          const auto a = std::erase(settings.granted_paths, r.path);
          const auto b = std::erase(settings.granted_read_paths, r.path);
          return a + b > 0;
        } else if constexpr (std::is_same_v<R, revoked::Host>) {
          return std::erase(settings.granted_hosts, r.host) > 0;
        } else if constexpr (std::is_same_v<R, revoked::Command>) {
          return std::erase(settings.granted_commands, r.command) > 0;
        } else {
          return false;
        }
      },
      revoked);
}

// ---- what a call would ask ----

std::optional<std::pair<std::string, fs::path>> fs_path_ask(std::string_view command, const orvex_json::Value& args) {
  const FileAsk* it = orvex_text::find_sorted(kFileAsks, command, &FileAsk::command);
  if (it == nullptr) return std::nullopt;
  const std::string* text = nullptr;
  if (it->from == PathFrom::Path) {
    const orvex_json::Value* path = args.find("path");
    text = path ? path->if_string() : nullptr;
  } else if (const orvex_json::Value* roots = args.find("roots")) {
    const orvex_json::Array* list = roots->if_array();
    if (list && list->size() == 1) text = (*list)[0].if_string();
  }
  // An empty path names nothing; resolving it would answer the working directory.
  if (!text || text->empty()) return std::nullopt;
  // Removing or moving acts on the entry itself (a link, not what it leads to): the question names
  // the entry, so that the grant covers the folder that changes.
  const bool on_entry = command == "fs.remove" || command == "fs.rename";
  auto resolved = on_entry ? orvex_policy::sets::canonicalize_entry_for_check(fs::path(*text))
                           : orvex_policy::sets::canonicalize_for_check(fs::path(*text));
  if (!resolved || resolved->empty()) return std::nullopt;
  // Orvex's own places are no script's, whatever the person would answer: nothing to ask.
  if (const auto guarded = orvex_policy::sets::guarded_holding(*resolved);
      guarded && guarded->kind == orvex_policy::sets::Guarded::Kind::Own) {
    return std::nullopt;
  }
  return std::pair{std::string(it->capability), *std::move(resolved)};
}

std::optional<std::string> web_fetch_host(std::string_view command, const orvex_json::Value& args) {
  if (command != "web.fetch") return std::nullopt;
  const orvex_json::Value* url = args.find("url");
  const std::string* text = url ? url->if_string() : nullptr;
  if (!text) return std::nullopt;
  auto parsed = orvex_url::parse(*text);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
  return *parsed->host();
}

}  // namespace orvex_consent::grants
