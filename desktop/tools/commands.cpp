#include "desktop/tools/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/tools/paths.h"
#include "desktop/tools/source.h"
#include "desktop/tools/state.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_tools::commands {
namespace {

using orvex_json::Array;
using orvex_json::Object;
namespace manifest_tools = orvex_wm_types::manifest::tools;
namespace tool_args = orvex_wm_types::args::tools;

Value strings(const std::vector<std::string>& names) {
  Array out;
  out.reserve(names.size());
  for (const std::string& name : names) out.emplace_back(name);
  return Value(std::move(out));
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program a query names by default: the tool's own name when the install has it, else its
// first program in text order, else the empty name.
std::string default_program(const installed::Installed& install, std::string_view id) {
  const auto& programs = install.receipt.programs;
  if (programs.contains(std::string(id))) return std::string(id);
  if (!programs.empty()) return programs.begin()->first;
  return {};
}

ApiError no_program(std::string_view id, std::string_view version, std::string_view program) {
  std::string message(id);
  message += ' ';
  message += version;
  message += " has no program ";
  orvex_json::append_quoted(message, program);
  return ApiError("tool_missing", std::move(message));
}

Value builtin_entry(const manifest_tools::BuiltinTool& tool) {
  Object entry;
  entry.push_back("id", Value(tool.id));
  entry.push_back("name", Value(tool.id));
  entry.push_back("kind", Value("builtin"));
  entry.push_back("summary", Value(tool.description));
  entry.push_back("path", Value(tool.program));
  entry.push_back("programs", Value(Array{Value(tool.id)}));
  entry.push_back("installed", Value(Array{}));
  return Value(std::move(entry));
}

Value registry_entry(std::string_view id, const registry::Tool& tool, const registry::Index& index,
                     const std::vector<installed::Installed>& installs) {
  static const manifest_tools::VersionRange any{};
  Object entry;
  entry.push_back("id", Value(id));
  entry.push_back("name", Value(tool.name));
  entry.push_back("kind", Value("registry"));
  entry.push_back("tier", Value(static_cast<std::uint64_t>(tool.tier)));
  entry.push_back("summary", Value(tool.summary));
  entry.push_back("programs", strings(tool.programs));
  Array versions;
  for (const auto& [version, _] : tool.versions) versions.emplace_back(version);
  entry.push_back("versions", Value(std::move(versions)));
  const auto best = index.best(id, any);
  entry.push_back("latest", best ? Value(best->first) : Value(nullptr));
  entry.push_back("licence", best ? Value(best->second->licence.spdx) : Value(nullptr));
  Value size(nullptr);
  if (best) {
    if (auto artifact = best->second->artifacts.find(std::string(registry::this_arch()));
        artifact != best->second->artifacts.end()) {
      size = Value(artifact->second.size);
    }
  }
  entry.push_back("size", std::move(size));
  Array versions_installed;
  for (const installed::Installed& install : installs) versions_installed.emplace_back(install.receipt.version);
  entry.push_back("installed", Value(std::move(versions_installed)));
  return Value(std::move(entry));
}

Value version_row(std::string_view id, std::string_view version, const registry::ToolVersion& record,
                  const registry::Index& index) {
  Object row;
  row.push_back("version", Value(version));
  row.push_back("licence", Value(record.licence.spdx));
  row.push_back("licenceText", Value(record.licence.text));
  row.push_back("source", Value(record.source.url));
  row.push_back("builder", Value(record.builder));
  row.push_back("revoked", text_or_null(index.revoked(id, version)));
  Value download(nullptr);
  if (auto artifact = record.artifacts.find(std::string(registry::this_arch())); artifact != record.artifacts.end()) {
    Object d;
    d.push_back("url", Value(artifact->second.url));
    d.push_back("size", Value(artifact->second.size));
    d.push_back("sha256", Value(artifact->second.sha256));
    download = Value(std::move(d));
  }
  row.push_back("download", std::move(download));
  return Value(std::move(row));
}

Value builtin_status(env::ToolsEnv& env, const manifest_tools::BuiltinTool& tool) {
  Object status;
  status.push_back("id", Value(tool.id));
  status.push_back("kind", Value("builtin"));
  status.push_back("summary", Value(tool.description));
  status.push_back("path", Value(tool.program));
  status.push_back("present", Value(regular_file(std::filesystem::path(tool.program))));
  status.push_back("dependents", Value(dependents_of(env.dependents(), tool.id)));
  return Value(std::move(status));
}

orvex_engine::Task<Result<Value>> registry_status(env::ToolsEnv& env, std::string id) {
  Result<source::Shared> loaded = co_await env.registry();
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const registry::Index& index = (*loaded)->index;
  const std::filesystem::path tools_dir = env.tools_dir();
  const std::vector<installed::Installed> installs = installed::versions(tools_dir, id);
  const auto listed = index.tools.find(id);
  const registry::Tool* tool = listed == index.tools.end() ? nullptr : &listed->second;
  if (tool == nullptr && installs.empty()) co_return std::unexpected(unknown(id));

  const std::vector<env::Dependent> dependents = env.dependents();
  const std::vector<Value> orphan_rows = orphans(tools_dir, dependents, id);

  Object status;
  status.push_back("id", Value(id));
  status.push_back("kind", Value("registry"));
  status.push_back("name", tool ? Value(tool->name) : Value(nullptr));
  status.push_back("tier", tool ? Value(static_cast<std::uint64_t>(tool->tier)) : Value(nullptr));
  status.push_back("summary", tool ? Value(tool->summary) : Value(nullptr));
  status.push_back("homepage", tool ? Value(tool->homepage) : Value(nullptr));
  status.push_back("programs", tool ? strings(tool->programs) : Value(nullptr));
  Array versions;
  if (tool) {
    for (const auto& [version, record] : tool->versions) versions.push_back(version_row(id, version, record, index));
  }
  status.push_back("versions", Value(std::move(versions)));
  Array installed_rows;
  for (const installed::Installed& install : installs) {
    Value row = describe_install(install, index);
    Object& fields = row.as_object();
    fields.push_back("installedFor", strings(state::recorded(tools_dir, id, install.receipt.version)));
    const bool orphaned = std::ranges::any_of(orphan_rows, [&](const Value& orphan) {
      const Value* version = orphan.find("version");
      return version != nullptr && version->as_string() == install.receipt.version;
    });
    fields.push_back("orphaned", Value(orphaned));
    installed_rows.push_back(std::move(row));
  }
  status.push_back("installed", Value(std::move(installed_rows)));
  status.push_back("dependents", Value(dependents_of(dependents, id)));
  status.push_back("registry", (*loaded)->describe(env.now()));
  co_return Value(std::move(status));
}

}  // namespace

ApiError unknown(std::string_view id) {
  return ApiError("tool_unknown", std::string(id) + " is neither a system built-in nor in Orvex's tool registry");
}

namespace {

constexpr auto kNames = std::to_array<std::string_view>(
    {"tools.install", "tools.list", "tools.remove", "tools.status", "tools.update", "tools.which"});
static_assert(orvex_text::strictly_sorted(kNames), "the tools commands are kept in byte order, each name once");

}  // namespace

std::span<const std::string_view> names() { return kNames; }

orvex_engine::Task<Result<Value>> command(env::ToolsEnv& env, Caller caller, std::string name, Value args) {
  args = orvex_wm_types::error::optional(std::move(args));
  if (orvex_text::find_sorted(kNames, name) == nullptr) {
    co_return std::unexpected(ApiError("not_found", "no tools command " + name));
  }
  if (name == "tools.list") co_return co_await list(env, std::move(args));
  if (name == "tools.status") co_return co_await status(env, std::move(args));
  if (name == "tools.which") co_return which(env, std::move(args));
  if (name == "tools.install" || name == "tools.remove" || name == "tools.update") {
    if (!env.is_the_person(caller)) co_return std::unexpected(ApiError("forbidden", std::string(kPersonsOnly)));
    if (name == "tools.install") co_return co_await install_one(env, std::move(caller), std::move(args));
    if (name == "tools.update") co_return co_await update(env, std::move(caller), std::move(args));
    co_return remove(env, std::move(args));
  }
  co_return std::unexpected(ApiError("not_found", "no tools command " + name));
}

orvex_engine::Task<Result<Value>> list(env::ToolsEnv& env, Value args) {
  auto decoded = orvex_wm_types::error::parse<tool_args::ListArgs>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  Result<source::Shared> loaded = co_await env.registry();
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const registry::Index& index = (*loaded)->index;
  const std::filesystem::path tools_dir = env.tools_dir();
  Array tools;
  if (!decoded->installed) {
    for (const manifest_tools::BuiltinTool& tool : manifest_tools::builtins()) tools.push_back(builtin_entry(tool));
  }
  for (const auto& [id, tool] : index.tools) {
    const std::vector<installed::Installed> installs = installed::versions(tools_dir, id);
    if (decoded->installed && installs.empty()) continue;
    tools.push_back(registry_entry(id, tool, index, installs));
  }
  Object answer;
  answer.push_back("registry", (*loaded)->describe(env.now()));
  answer.push_back("tools", Value(std::move(tools)));
  co_return Value(std::move(answer));
}

orvex_engine::Task<Result<Value>> status(env::ToolsEnv& env, Value args) {
  auto decoded = orvex_wm_types::error::parse<tool_args::IdArgs>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  if (auto tool = manifest_tools::builtin(decoded->id)) co_return builtin_status(env, *tool);
  co_return co_await registry_status(env, std::move(decoded->id));
}

Result<Value> which(env::ToolsEnv& env, Value args) {
  auto decoded = orvex_wm_types::error::parse<tool_args::WhichArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (auto tool = manifest_tools::builtin(decoded->id)) {
    Object answer;
    answer.push_back("id", Value(tool->id));
    answer.push_back("kind", Value("builtin"));
    answer.push_back("program", Value(tool->id));
    answer.push_back("path", Value(tool->program));
    return Value(std::move(answer));
  }
  auto range = manifest_tools::VersionRange::parse(decoded->range);
  if (!range) return std::unexpected(std::move(range.error()));
  const source::Shared believed = source::current();
  const std::filesystem::path tools_dir = env.tools_dir();
  Result<installed::Installed> picked =
      installed::pick(tools_dir, believed ? &believed->index : nullptr, decoded->id, *range);
  if (!picked) return std::unexpected(std::move(picked.error()));
  const std::string program = decoded->program ? *decoded->program : default_program(*picked, decoded->id);
  const std::optional<std::filesystem::path> path = picked->program(program);
  if (!path) return std::unexpected(no_program(decoded->id, picked->receipt.version, program));
  Object answer;
  answer.push_back("id", Value(decoded->id));
  answer.push_back("kind", Value("registry"));
  answer.push_back("version", Value(picked->receipt.version));
  answer.push_back("program", Value(program));
  answer.push_back("path", Value(path->string()));
  return Value(std::move(answer));
}

Value describe_install(const installed::Installed& install, const registry::Index& index) {
  const installed::Receipt& receipt = install.receipt;
  Object programs;
  for (const auto& [name, _] : receipt.programs) {
    if (auto path = install.program(name)) programs.push_back(name, Value(path->string()));
  }
  Object row;
  row.push_back("version", Value(receipt.version));
  row.push_back("arch", Value(receipt.arch));
  row.push_back("path", Value(install.folder.string()));
  row.push_back("programs", Value(std::move(programs)));
  row.push_back("licence", Value(receipt.licence));
  row.push_back("source", Value(receipt.source));
  row.push_back("installedAt", Value(receipt.installed_at));
  row.push_back("revoked", text_or_null(index.revoked(receipt.id, receipt.version)));
  row.push_back("notice", text_or_null(install.notice()));
  return Value(std::move(row));
}

std::vector<Value> dependents_of(const std::vector<env::Dependent>& dependents, std::string_view id,
                                 const std::optional<std::vector<std::string>>& versions) {
  std::vector<Value> rows;
  for (const env::Dependent& dependent : dependents) {
    const auto declared = dependent.tools.find(std::string(id));
    if (declared == dependent.tools.end()) continue;
    bool counts = true;
    if (auto range = manifest_tools::VersionRange::parse(declared->second); range && versions) {
      counts = std::ranges::any_of(*versions, [&](const std::string& v) { return range->matches_str(v); });
    }
    if (!counts) continue;
    Object row;
    row.push_back("package", Value(dependent.package));
    row.push_back("range", Value(declared->second));
    rows.emplace_back(std::move(row));
  }
  return rows;
}

std::vector<Value> orphans(const std::filesystem::path& tools_dir, const std::vector<env::Dependent>& dependents,
                           std::string_view id) {
  std::vector<Value> rows;
  for (const installed::Installed& install : installed::versions(tools_dir, id)) {
    const std::string& version = install.receipt.version;
    if (!dependents_of(dependents, id, std::vector<std::string>{version}).empty()) continue;
    Object row;
    row.push_back("id", Value(id));
    row.push_back("version", Value(version));
    row.push_back("arch", Value(install.receipt.arch));
    row.push_back("installedFor", strings(state::recorded(tools_dir, id, version)));
    rows.emplace_back(std::move(row));
  }
  return rows;
}

}  // namespace orvex_tools::commands
