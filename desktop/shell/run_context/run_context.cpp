#include "desktop/shell/run_context/run_context.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include <fmt/core.h>

#include "desktop/wm-types/ipc_access.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"

namespace orvex_desktop::run_context {
namespace {

namespace fs = std::filesystem;

// The commands of the shell's event and link-opener plugins.
constexpr std::array<std::string_view, 7> kShellCommands = {
    "plugin:event|listen",    "plugin:event|unlisten",  "plugin:event|emit",
    "plugin:event|emit_to",   "plugin:opener|open_path", "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir"};

// Whether the path's metadata can be read (a link is followed).
bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Where a file or folder is looked for in each kind of place.
struct Wanted {
  fs::path in_resources;    // relative to the bundle's Resources folder
  fs::path in_run_files;    // relative to a run-files root
  fs::path in_working_dir;  // relative to the working directory
};

// Every place `wanted` is looked for, in search order: the bundle's (when the executable lies in
// one), each run-files root's, the working directory's.
std::vector<fs::path> places_of(const SearchInputs& inputs, const Wanted& wanted) {
  std::vector<fs::path> places;
  if (auto resources = bundle_resources_dir(inputs.executable)) places.push_back(*resources / wanted.in_resources);
  for (const fs::path& root : run_files_roots(inputs.executable, inputs.run_files_variable)) {
    places.push_back(root / wanted.in_run_files);
  }
  places.push_back(inputs.working_dir / wanted.in_working_dir);
  return places;
}

// The first existing place of `wanted`.
std::optional<fs::path> find_first(const SearchInputs& inputs, const Wanted& wanted) {
  for (fs::path& place : places_of(inputs, wanted)) {
    if (has_metadata(place)) return std::move(place);
  }
  return std::nullopt;
}

// The places as one text, each quoted, a relative one made absolute against the current directory.
std::string places_text(const std::vector<fs::path>& places) {
  std::string out;
  for (const fs::path& place : places) {
    std::error_code ec;
    const fs::path shown = place.is_absolute() ? place : fs::absolute(place, ec);
    if (!out.empty()) out += ", ";
    out += orvex_json::quoted(orvex_json::lossy_utf8((ec ? place : shown).native()));
  }
  return out;
}

std::string warning(std::string_view text) { return fmt::format("[{}] {}", kProgramName, text); }

std::expected<ShellConfig, std::string> load_config(std::string_view file_name, const SearchInputs& inputs) {
  const fs::path name(file_name);
  const auto found = find_first(inputs, {name, fs::path(kMainRepository) / kShellSourceDir / name, name});
  if (!found) {
    return std::unexpected(fmt::format("{} not found: looked in the application bundle, the run-files tree and the "
                                       "working directory",
                                       file_name));
  }
  auto text = orvex_fs::read_file(*found);
  if (!text) return std::unexpected(fmt::format("cannot read {}: {}", found->string(), text.error().message()));
  auto config = ShellConfig::parse(*text);
  if (!config) return std::unexpected(fmt::format("cannot parse {}: {}", found->string(), config.error().to_string()));
  return std::move(*config);
}

std::unique_ptr<Assets> choose_assets(const SearchInputs& inputs, const WarningSink& warn) {
  const fs::path dist(kDistDir);
  const Wanted frontend{dist, fs::path(kMainRepository) / kFrontendDir, dist};
  const auto found = find_first(inputs, frontend);
  if (found) return std::make_unique<DirectoryAssets>(*found);
  warn(warning(fmt::format("no frontend folder found (looked in {}); the window will be blank",
                           places_text(places_of(inputs, frontend)))));
  return std::make_unique<EmptyAssets>();
}

PackageInfo package_info(const ShellConfig& config, const WarningSink& warn) {
  PackageInfo info;
  info.product_name = config.product_name.value_or(std::string(kDefaultProductName));
  const std::string_view text = config.version ? std::string_view(*config.version) : "0.0.0";
  if (auto version = SemanticVersion::parse(text)) {
    info.version = std::move(*version);
  } else {
    warn(warning(fmt::format("version {} is not a semantic version ({}); using 0.0.0", orvex_json::quoted(text),
                             version.error())));
  }
  return info;
}

std::vector<Capability> shell_capabilities() {
  std::vector<Capability> out;
  for (std::string_view command : kShellCommands) {
    const auto globs = orvex_wm_types::ipc_access::webview_globs(command);
    out.push_back({std::string(command), std::vector<std::string>(globs.begin(), globs.end())});
  }
  return out;
}

}  // namespace

SearchInputs SearchInputs::current() {
  SearchInputs inputs;
  if (auto exe = orvex_process::own_executable()) inputs.executable = fs::path(*exe);
  if (const char* value = ::getenv(kRunFilesVariable)) inputs.run_files_variable = value;
  return inputs;
}

std::optional<fs::path> bundle_resources_dir(const std::optional<fs::path>& executable) {
  if (!executable) return std::nullopt;
  const fs::path folder = executable->parent_path();
  // An install folder (bin/orvex-desktop beside share/orvex-desktop) holds them in its share folder.
  if (folder.filename() == "bin") {
    fs::path shared = folder.parent_path() / "share" / "orvex-desktop";
    if (has_metadata(shared)) return shared;
    return std::nullopt;
  }
  if (folder.filename() != "MacOS") return std::nullopt;
  fs::path resources = folder.parent_path() / "Resources";
  if (!has_metadata(resources)) return std::nullopt;
  return resources;
}

std::optional<fs::path> bundle_resources_dir() { return bundle_resources_dir(SearchInputs::current().executable); }

std::vector<fs::path> run_files_roots(const std::optional<fs::path>& executable,
                                      const std::optional<std::string>& run_files_variable) {
  std::vector<fs::path> roots;
  if (run_files_variable && orvex_json::valid_utf8(*run_files_variable)) roots.emplace_back(*run_files_variable);
  if (executable) {
    const std::string name = executable->filename().native();
    if (orvex_json::valid_utf8(name)) {
      roots.push_back(executable->parent_path() / (name + std::string(kRunFilesSuffix)));
    }
  }
  return roots;
}

std::vector<fs::path> run_files_roots() {
  const SearchInputs inputs = SearchInputs::current();
  return run_files_roots(inputs.executable, inputs.run_files_variable);
}

std::expected<RunContext, std::string> build_context(std::string_view file_name, const SearchInputs& inputs,
                                                     const WarningSink& warn) {
  auto config = load_config(file_name, inputs);
  if (!config) return std::unexpected(std::move(config.error()));
  RunContext context;
  context.assets = choose_assets(inputs, warn);
  context.package = package_info(*config, warn);
  context.capabilities = shell_capabilities();
  context.config = std::move(*config);
  return context;
}

std::expected<RunContext, std::string> build_context(std::string_view file_name) {
  return build_context(file_name, SearchInputs::current(),
                       [](std::string_view line) { fmt::print(stderr, "{}\n", line); });
}

}  // namespace orvex_desktop::run_context
