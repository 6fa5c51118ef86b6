// The person's commands that change which tools are installed ("tools.install", "tools.update",
// "tools.remove"), the approval card they show, and the package store's side: the check of a
// manifest's tools, the rows of its consent sheet and the install of the tools ticked there.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "desktop/tools/commands.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_tools::commands {
namespace {

using orvex_json::Array;
using orvex_json::Object;
namespace manifest_tools = orvex_wm_types::manifest::tools;
namespace tool_args = orvex_wm_types::args::tools;

std::string name_and_version(const install::Plan& plan) { return plan.tool->name + " " + plan.version; }

Value error_row(std::string_view id, const ApiError& error) {
  Object row;
  row.push_back("id", Value(id));
  row.push_back("code", Value(error.code));
  row.push_back("error", Value(error.message));
  return Value(std::move(row));
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::string size(std::uint64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
  if (megabytes >= 1.0) return fmt::format("{:.1f} MB", megabytes);
  return fmt::format("{} KB", bytes / 1000 + (bytes % 1000 != 0 ? 1 : 0));
}

ApiError expired(const source::Loaded& loaded) {
  return ApiError("index_expired", "the tool registry expired at " + loaded.index.expires +
                                       "; installed tools still run, and installs wait for a fresh registry");
}

std::optional<std::string> newer_than(const registry::Index& index, std::string_view id,
                                      std::string_view installed_version) {
  const auto best = index.best(id, manifest_tools::VersionRange{});
  if (!best) return std::nullopt;
  const auto offered = orvex_wm_types::manifest::parse_semver(best->first);
  if (!offered) return std::nullopt;
  const auto have = orvex_wm_types::manifest::parse_semver(installed_version);
  if (!have || *offered > *have) return best->first;
  return std::nullopt;
}

env::Card card(const install::Plan& plan, std::string_view requester, const std::optional<std::string>& reason) {
  const registry::Tool& tool = *plan.tool;
  const registry::ToolVersion& record = *plan.record;
  const registry::Artifact& artifact = *plan.artifact;
  std::string host = artifact.url;
  if (auto url = orvex_url::parse(artifact.url); url && url->host() && !url->host()->empty()) host = *url->host();

  env::Card card;
  card.title = "Install " + name_and_version(plan) + " (" + size(artifact.size) + ")?";
  std::vector<std::string>& lines = card.lines;
  lines.push_back(tool.summary);
  lines.push_back("Downloaded from " + host + ": built by " + record.builder +
                  " (a third-party build, not Orvex's). Orvex checks the download against the fingerprint in its "
                  "signed tool registry.");
  lines.push_back("Licence: " + record.licence.spdx + " (" + record.licence.text + ")");
  if (record.licence.summary) lines.push_back(*record.licence.summary);
  lines.push_back("Source: " + record.source.url);
  if (record.source.configure) lines.push_back("Built with: " + *record.source.configure);
  if (tool.patents) lines.push_back("Patents: " + *tool.patents);
  if (plan.arch != registry::this_arch()) {
    lines.push_back("This is the " + plan.arch + " build, run by emulation: the registry has none for " +
                    std::string(registry::this_arch()) + ".");
  }
  lines.push_back("Requested by: " + std::string(requester));
  if (reason && !orvex_text::trim(*reason).empty()) lines.push_back("Why: " + *reason);
  lines.push_back("Installing grants no package the right to run it; each package's own approval does.");
  return card;
}

std::optional<installed::Installed> already(const std::filesystem::path& tools_dir, const install::Plan& plan) {
  return install::already_installed(tools_dir, plan);
}

Value result(const installed::Installed& install, bool already_installed) {
  Object programs;
  for (const auto& [name, _] : install.receipt.programs) {
    if (auto path = install.program(name)) programs.push_back(name, Value(path->string()));
  }
  Object answer;
  answer.push_back("id", Value(install.receipt.id));
  answer.push_back("version", Value(install.receipt.version));
  answer.push_back("path", Value(install.folder.string()));
  answer.push_back("programs", Value(std::move(programs)));
  answer.push_back("alreadyInstalled", Value(already_installed));
  return Value(std::move(answer));
}

orvex_engine::Task<Result<Value>> install_one(env::ToolsEnv& env, Caller caller, Value args) {
  auto decoded = orvex_wm_types::error::parse<tool_args::InstallArgs>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  // The plan borrows from the index: the registry is held until the end.
  Result<source::Shared> loaded = co_await env.registry();
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const source::Shared believed = std::move(*loaded);
  if (believed->expired(env.now())) co_return std::unexpected(expired(*believed));
  const install::Checks checks = env.checks();
  Result<install::Plan> plan = install::plan_here(believed->index, decoded->id, view(decoded->version), checks);
  if (!plan) co_return std::unexpected(std::move(plan.error()));

  const std::filesystem::path tools_dir = env.tools_dir();
  if (auto have = already(tools_dir, *plan)) co_return result(*have, true);

  const std::string requester = caller.address();
  Result<bool> approved = co_await env.confirm(card(*plan, requester, decoded->reason));
  if (!approved) co_return std::unexpected(std::move(approved.error()));
  if (!*approved) {
    co_return std::unexpected(ApiError("declined", "the person did not install " + name_and_version(*plan)));
  }

  Result<installed::Installed> done = co_await install::install(tools_dir, *plan, requester, checks);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return result(*done, false);
}

orvex_engine::Task<Result<Value>> update(env::ToolsEnv& env, Caller caller, Value args) {
  auto decoded = orvex_wm_types::error::parse<tool_args::UpdateArgs>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  Result<source::Shared> loaded = co_await env.registry();
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const source::Shared believed = std::move(*loaded);
  const registry::Index& index = believed->index;
  const std::filesystem::path tools_dir = env.tools_dir();

  std::vector<std::string> ids;
  if (decoded->id) {
    if (installed::versions(tools_dir, *decoded->id).empty()) {
      co_return std::unexpected(
          ApiError("tool_missing", *decoded->id + " is not installed, so there is nothing to update"));
    }
    ids.push_back(*decoded->id);
  } else {
    ids = installed::ids(tools_dir);
  }

  const std::string requester = caller.address();
  const install::Checks checks = env.checks();
  Array updated, current, declined, failed;
  for (const std::string& id : ids) {
    const std::vector<installed::Installed> installs = installed::versions(tools_dir, id);
    const std::string from = installs.empty() ? std::string() : installs.front().receipt.version;
    const std::optional<std::string> newer = newer_than(index, id, from);
    if (!newer) {
      Object row;
      row.push_back("id", Value(id));
      row.push_back("version", Value(from));
      current.emplace_back(std::move(row));
      continue;
    }
    if (believed->expired(env.now())) {
      failed.push_back(error_row(id, expired(*believed)));
      continue;
    }
    Result<install::Plan> plan = install::plan_here(index, id, "=" + *newer, checks);
    if (!plan) {
      failed.push_back(error_row(id, plan.error()));
      continue;
    }
    env::Card offer = card(*plan, requester, std::nullopt);
    offer.title = "Update " + plan->tool->name + " from " + from + " to " + *newer + " (" +
                  size(plan->artifact->size) + ")?";
    offer.lines.push_back(from + " stays installed while any package's range needs it.");
    Result<bool> approved = co_await env.confirm(std::move(offer));
    if (!approved) {
      failed.push_back(error_row(id, approved.error()));
      continue;
    }
    if (!*approved) {
      Object row;
      row.push_back("id", Value(id));
      row.push_back("code", Value("declined"));
      row.push_back("version", Value(*newer));
      declined.emplace_back(std::move(row));
      continue;
    }
    Result<installed::Installed> done = co_await install::install(tools_dir, *plan, requester, checks);
    if (!done) {
      failed.push_back(error_row(id, done.error()));
      continue;
    }
    Object row;
    row.push_back("id", Value(id));
    row.push_back("from", Value(from));
    row.push_back("to", Value(done->receipt.version));
    updated.emplace_back(std::move(row));
  }

  const std::vector<env::Dependent> dependents = env.dependents();
  Array orphaned;
  for (const std::string& id : ids) {
    for (Value& row : orphans(tools_dir, dependents, id)) orphaned.push_back(std::move(row));
  }
  Object answer;
  answer.push_back("updated", Value(std::move(updated)));
  answer.push_back("current", Value(std::move(current)));
  answer.push_back("declined", Value(std::move(declined)));
  answer.push_back("failed", Value(std::move(failed)));
  answer.push_back("orphaned", Value(std::move(orphaned)));
  co_return Value(std::move(answer));
}

Result<Value> remove(env::ToolsEnv& env, Value args) {
  auto decoded = orvex_wm_types::error::parse<tool_args::RemoveArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::filesystem::path tools_dir = env.tools_dir();
  Result<std::vector<installed::Installed>> selected = install::removal(tools_dir, decoded->id, view(decoded->version));
  if (!selected) return std::unexpected(std::move(selected.error()));

  // Each version once, though it may be installed for both architectures.
  std::vector<std::string> versions;
  for (const installed::Installed& install : *selected) {
    if (std::ranges::find(versions, install.receipt.version) == versions.end()) {
      versions.push_back(install.receipt.version);
    }
  }
  std::vector<Value> needing = dependents_of(env.dependents(), decoded->id, versions);
  if (!needing.empty() && !decoded->force) {
    std::vector<std::string> packages;
    for (const Value& row : needing) {
      packages.push_back(row.find("package")->as_string() + " (" + row.find("range")->as_string() + ")");
    }
    return std::unexpected(ApiError(
        "tool_in_use", decoded->id + " " + orvex_text::join(versions, ", ") + " is used by " + orvex_text::join(packages, ", ") +
                           ". Remove it with force: true to remove it anyway; their commands that run it will then "
                           "fail with tool_missing"));
  }
  Result<std::vector<std::string>> removed = install::remove(tools_dir, *selected);
  if (!removed) return std::unexpected(std::move(removed.error()));
  Array removed_rows;
  for (const std::string& version : *removed) removed_rows.emplace_back(version);
  Object answer;
  answer.push_back("id", Value(decoded->id));
  answer.push_back("removed", Value(std::move(removed_rows)));
  answer.push_back("dependents", Value(std::move(needing)));
  return Value(std::move(answer));
}

Result<void> check_declared(const registry::Index& index, const installed::Declared& declared) {
  for (const auto& [id, _] : declared) {
    if (manifest_tools::builtin(id)) continue;
    if (index.tools.contains(id)) continue;
    return std::unexpected(ApiError("tool_unknown", "the package needs the tool \"" + id +
                                                        "\", which is neither a system built-in nor in Orvex's "
                                                        "tool registry"));
  }
  return {};
}

std::vector<Value> needs(const registry::Index& index, const std::filesystem::path& tools_dir,
                         const installed::Declared& declared, const install::Checks& checks) {
  std::vector<Value> rows;
  // Asked once, when the first registry tool is planned.
  std::optional<bool> foreign;
  for (const auto& [id, range_text] : declared) {
    Object row;
    row.push_back("id", Value(id));
    row.push_back("range", Value(range_text));
    if (auto builtin = manifest_tools::builtin(id)) {
      row.push_back("kind", Value("builtin"));
      row.push_back("installed", Value(true));
      row.push_back("line", Value(id + ": part of the system (" + std::string(builtin->description) + ")"));
      rows.emplace_back(std::move(row));
      continue;
    }
    std::optional<installed::Installed> have;
    if (auto range = manifest_tools::VersionRange::parse(range_text)) {
      if (auto picked = installed::pick(tools_dir, &index, id, *range)) have = std::move(*picked);
    }
    if (!foreign) foreign = checks.foreign_arch_runs && checks.foreign_arch_runs();
    const Result<install::Plan> plan =
        install::plan(index, id, std::string_view(range_text), registry::this_arch(), *foreign);
    std::string line;
    if (have) {
      line = id + " " + have->receipt.version + ": already installed";
    } else if (plan) {
      line = name_and_version(*plan) + " (" + size(plan->artifact->size) + "), " + plan->record->licence.spdx +
             ", built by " + plan->record->builder + "; source " + plan->record->source.url;
    } else {
      line = id + " " + range_text + ": no build the registry can install here";
    }
    row.push_back("kind", Value("registry"));
    row.push_back("installed", Value(have.has_value()));
    row.push_back("installable", Value(plan.has_value()));
    row.push_back("line", Value(std::move(line)));
    rows.emplace_back(std::move(row));
  }
  return rows;
}

orvex_engine::Task<std::vector<Value>> install_consented(env::ToolsEnv& env, std::string package,
                                                         installed::Declared ticked) {
  std::vector<Value> rows;
  Result<source::Shared> loaded = co_await env.registry();
  if (!loaded) {
    for (const auto& [id, _] : ticked) rows.push_back(error_row(id, loaded.error()));
    co_return rows;
  }
  const source::Shared believed = std::move(*loaded);
  const registry::Index& index = believed->index;
  const std::filesystem::path tools_dir = env.tools_dir();
  const install::Checks checks = env.checks();
  const std::string installed_for = "package:" + package;
  for (const auto& [id, range_text] : ticked) {
    if (manifest_tools::builtin(id)) continue;
    if (auto range = manifest_tools::VersionRange::parse(range_text)) {
      if (auto picked = installed::pick(tools_dir, &index, id, *range)) {
        rows.push_back(result(*picked, true));
        continue;
      }
    }
    if (believed->expired(env.now())) {
      rows.push_back(error_row(id, expired(*believed)));
      continue;
    }
    Result<install::Plan> plan = install::plan_here(index, id, std::string_view(range_text), checks);
    if (!plan) {
      rows.push_back(error_row(id, plan.error()));
      continue;
    }
    Result<installed::Installed> done = co_await install::install(tools_dir, *plan, installed_for, checks);
    rows.push_back(done ? result(*done, false) : error_row(id, done.error()));
  }
  co_return rows;
}

}  // namespace orvex_tools::commands
