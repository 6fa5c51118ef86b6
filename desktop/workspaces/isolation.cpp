#include "desktop/workspaces/isolation.h"

#include <system_error>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/naming.h"
#include "libs/platform/json/write.h"

namespace orvex_workspaces::workspaces::isolation {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Whether `inner` is `outer` or lies below it, compared by whole components.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of a path with a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// The branch checked out in the folder, or git's refusal (detached HEAD among them).
std::expected<std::string, std::string> branch_in(const fs::path& folder) {
  return git_gateway::output(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
}

}  // namespace

std::expected<fs::path, std::string> canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected(path_text(path) + " cannot be resolved: " + ec.message());
  return resolved;
}

std::expected<std::string, std::string> git(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = git_gateway::output(folder, args);
  if (!out) return std::unexpected("could not verify " + path_text(folder) + ": " + out.error());
  return std::move(*out);
}

std::expected<Isolated, std::string> verify(std::string_view folder_text, const Expectation& expectation) {
  const std::string given(folder_text);
  const fs::path folder(given);

  const git_gateway::RepoProbe probe = git_gateway::probe_repo(folder);
  if (probe.kind == git_gateway::RepoProbe::Kind::not_repo) {
    return std::unexpected(given + " is a plain folder, not a git worktree; an agent needs a worktree of its own");
  }
  if (probe.kind == git_gateway::RepoProbe::Kind::failed) {
    return std::unexpected("could not verify " + given + " is isolated: " + probe.message);
  }

  auto here = isolation::canonical(folder);
  if (!here) return std::unexpected(std::move(here.error()));

  auto dirs = git(*here, {"rev-parse", "--path-format=absolute", "--show-toplevel", "--git-dir", "--git-common-dir"});
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  const std::vector<std::string> lines = lines_of(*dirs);
  if (lines.size() != 3) {
    Array listed;
    for (const std::string& line : lines) listed.emplace_back(line);
    return std::unexpected("could not verify " + given + ": git answered " +
                           orvex_json::to_string(Value(std::move(listed))));
  }

  auto top = isolation::canonical(lines[0]);
  if (!top) return std::unexpected(std::move(top.error()));
  if (*top != *here) {
    return std::unexpected(given + " is inside the checkout at " + path_text(*top) + ", not a worktree's own folder");
  }
  auto git_dir = isolation::canonical(lines[1]);
  if (!git_dir) return std::unexpected(std::move(git_dir.error()));
  auto common = isolation::canonical(lines[2]);
  if (!common) return std::unexpected(std::move(common.error()));
  if (*git_dir == *common) {
    return std::unexpected(given + " is a main checkout, not a linked worktree; work there is not isolated");
  }

  auto listing = git(*here, {"worktree", "list", "--porcelain"});
  if (!listing) return std::unexpected(std::move(listing.error()));
  bool registered = false;
  for (const std::string& line : lines_of(*listing)) {
    constexpr std::string_view kKey = "worktree ";
    if (!line.starts_with(kKey)) continue;
    std::error_code ec;
    const fs::path listed = fs::canonical(fs::path(line.substr(kKey.size())), ec);
    if (!ec && listed == *here) {
      registered = true;
      break;
    }
  }
  if (!registered) {
    return std::unexpected(given + " is not registered as a worktree of " + path_text(*common));
  }

  auto branch = branch_in(*here);
  if (!branch) return std::unexpected(given + " has no branch checked out (detached HEAD)");
  if (expectation.branch && *branch != *expectation.branch) {
    return std::unexpected(given + " is on " + *branch + ", not " + *expectation.branch);
  }

  if (expectation.original) {
    auto original = isolation::canonical(*expectation.original);
    if (!original) return std::unexpected(std::move(original.error()));
    if (*original == *here) return std::unexpected(given + " is the original checkout");
    auto theirs = branch_in(*original);
    if (theirs && *theirs == *branch) {
      return std::unexpected(given + " shares " + *branch +
                             " with the original checkout; it needs a branch of its own");
    }
  }

  return Isolated{path_text(*here), path_text(*common), std::move(*branch)};
}

namespace {

// The primary source when its recorded facts say it is a linked worktree.
const orvex_desktop_model::WorkspaceSource* claimed_source(const Workspace& workspace) {
  const orvex_desktop_model::WorkspaceSource* source = workspace.primary();
  if (source == nullptr || !source->git || source->git->primary_checkout) return nullptr;
  return source;
}

std::expected<Isolated, std::string> verify_claimed(const orvex_desktop_model::WorkspaceSource& source) {
  return verify(source.path, Expectation{source.git->branch, source.git->repo});
}

}  // namespace

Gate launch_gate(const Workspace& workspace) {
  const auto* source = claimed_source(workspace);
  if (source == nullptr) return Gate{};
  auto verified = verify_claimed(*source);
  if (!verified) return Gate{Gate::Kind::refused, {}, std::move(verified.error())};
  return Gate{Gate::Kind::passed, Passed{std::move(verified->worktree), std::move(verified->branch)}, {}};
}

std::expected<Isolated, std::string> check_workspace(const Workspace& workspace) {
  if (const auto* source = claimed_source(workspace)) return verify_claimed(*source);
  const auto* primary = workspace.primary();
  if (primary == nullptr) return std::unexpected("workspace " + workspace.id + " has no folder");
  return verify(primary->path, Expectation{});
}

std::optional<std::string> confirm_running(const Passed& passed, const std::optional<fs::path>& folder) {
  if (!folder) return "the agent's working directory cannot be read";
  auto branch = branch_in(*folder);
  if (!branch) return "the agent's branch cannot be read: " + branch.error();
  return confirm_launch(passed.worktree, passed.branch, *folder, *branch);
}

std::optional<std::string> confirm_launch(const fs::path& worktree, std::string_view expected_branch,
                                          const fs::path& folder, std::string_view branch) {
  auto here = isolation::canonical(folder);
  if (!here) return std::move(here.error());
  if (!within(worktree, *here)) {
    return "the agent is working in " + path_text(*here) + ", not the worktree " + path_text(worktree);
  }
  if (branch != expected_branch) {
    return "the agent is on " + std::string(branch) + ", not " + std::string(expected_branch);
  }
  return std::nullopt;
}

}  // namespace orvex_workspaces::workspaces::isolation

namespace orvex_workspaces::workspaces {

Result<orvex_json::Value> isolation_report(Host& host, const orvex_json::Value& args) {
  using orvex_json::Object;
  using orvex_json::Value;
  namespace code = orvex_wm_types::error::code;

  const std::string* ref = args.is_object() ? args.string_at("id") : nullptr;
  std::string id;
  if (ref != nullptr) {
    auto resolved = naming::resolve_ref(host, *ref);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    id = std::move(*resolved);
  } else {
    std::optional<std::string> active = active_id(host);
    if (!active) return std::unexpected(ApiError(code::not_found, "no workspace yet"));
    id = std::move(*active);
  }

  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  const Workspace* workspace = nullptr;
  for (const Workspace& w : settings->workspaces) {
    if (w.id == id) {
      workspace = &w;
      break;
    }
  }
  if (workspace == nullptr) return std::unexpected(ApiError(code::not_found, "no workspace " + id));

  // The recorded facts' claim; `check_workspace` runs the gate's check itself when it applies.
  const orvex_desktop_model::WorkspaceSource* primary = workspace->primary();
  const bool claimed = primary != nullptr && primary->git && !primary->git->primary_checkout;
  auto checked = isolation::check_workspace(*workspace);
  if (!checked) {
    return Value(Object{{"workspaceId", Value(id)},
                        {"ok", Value(false)},
                        {"claimed", Value(claimed)},
                        {"reason", Value(std::move(checked.error()))}});
  }
  return Value(Object{{"workspaceId", Value(id)},
                      {"ok", Value(true)},
                      {"claimed", Value(claimed)},
                      {"worktree", Value(std::move(checked->worktree))},
                      {"branch", Value(std::move(checked->branch))},
                      {"commonDir", Value(std::move(checked->common_dir))}});
}

}  // namespace orvex_workspaces::workspaces
