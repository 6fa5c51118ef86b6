#include "desktop/app-host/exec_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/tools/installed.h"
#include "desktop/tools/source.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_app_host::exec_policy {

namespace {

// The variables that change which program or library runs, or make one run injected code, in
// upper case and byte order.
constexpr std::array<std::string_view, 28> kLookupNames = {
    "BASH_ENV", "CDPATH",  "CLASSPATH", "EDITOR",  "ENV",     "GCONV_PATH", "GEM_HOME",
    "GEM_PATH", "HOME",    "IFS",       "JAVA_TOOL_OPTIONS",  "LESSCLOSE",  "LESSOPEN",
    "LOCPATH",  "PAGER",   "PATH",      "PERL5LIB", "PERL5OPT", "PERLLIB",  "RUBYLIB",
    "RUBYOPT",  "SHELL",   "TMPDIR",    "TZDIR",   "VISUAL",  "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "ZDOTDIR",
};
static_assert(orvex_text::strictly_sorted(kLookupNames));
// Whole families of them, the prefix alone included.
constexpr std::array<std::string_view, 7> kLookupPrefixes = {"DYLD_", "LD_",         "GIT_",      "NODE_",
                                                             "PYTHON", "NPM_CONFIG_", "BASH_FUNC_"};

// The names a package may set, in the order its refusal lists them; besides these, "LC_" and what
// begins with it, and "ORVEX_APP_" followed by a name of its own.
constexpr std::array<std::string_view, 7> kAllowedNames = {"LANG",     "LANGUAGE", "NO_COLOR", "FORCE_COLOR",
                                                           "CLICOLOR", "COLUMNS",  "LINES"};
constexpr std::string_view kLocalePrefix = "LC_";
constexpr std::string_view kOwnPrefix = "ORVEX_APP_";

bool is_lookup(std::string_view name) {
  const std::string upper = orvex_text::ascii_upper(name);
  if (orvex_text::find_sorted(kLookupNames, upper) != nullptr) return true;
  return std::ranges::any_of(kLookupPrefixes, [&](std::string_view prefix) { return upper.starts_with(prefix); });
}

bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_allowed(std::string_view name) {
  if (!std::ranges::all_of(name, is_name_byte)) return false;
  if (std::ranges::find(kAllowedNames, name) != kAllowedNames.end()) return true;
  return name.starts_with(kLocalePrefix) || (name.starts_with(kOwnPrefix) && name.size() > kOwnPrefix.size());
}

std::string not_allowed_message(std::string_view name) {
  std::string message = "exec refused: opts.env may not set " + orvex_json::quoted(name) + ". A package may set ";
  for (const std::string_view allowed : kAllowedNames) {
    message.append(allowed).append(", ");
  }
  message.append(kLocalePrefix).append("* and its own variables named ").append(kOwnPrefix);
  message.append("<NAME> (letters, digits and _)");
  return message;
}

// Whether the path names a regular file (links followed) that someone may execute.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

std::expected<void, ApiError> check_env(const std::map<std::string, std::string>& variables) {
  // The map keeps its names in byte order.
  for (const auto& [name, value] : variables) {
    if (is_lookup(name)) {
      return std::unexpected(ApiError(
          kEnvLookup, "exec refused: opts.env may not set " + orvex_json::quoted(name) +
                          ", which changes which program or library runs or makes it run injected code. Orvex runs "
                          "the allowed program from its own trusted folders (" +
                          std::string(kChildPath) + ")"));
    }
    if (!is_allowed(name)) return std::unexpected(ApiError(kEnvNotAllowed, not_allowed_message(name)));
  }
  return {};
}

bool is_trusted_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::expected<std::filesystem::path, ApiError> resolve_program(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    std::string message = "exec refused: the program must be a bare name such as \"git\", not ";
    message.append(orvex_json::quoted(name)).append(". Orvex chooses the binary from its trusted folders (");
    message.append(kChildPath).append(")");
    return std::unexpected(ApiError(kProgramPath, std::move(message)));
  }
  for (const std::string_view folder : kTrustedFolders) {
    if (!is_trusted_folder(folder)) continue;
    std::string candidate(folder);
    candidate.push_back('/');
    candidate.append(name);
    if (is_executable_file(candidate)) return std::filesystem::path(std::move(candidate));
  }
  return std::unexpected(ApiError(kProgramNotFound, "exec refused: " + orvex_json::quoted(name) +
                                                        " is not installed in Orvex's trusted program folders (" +
                                                        std::string(kChildPath) +
                                                        "). Orvex never looks a program up in PATH"));
}

std::expected<std::optional<std::filesystem::path>, ApiError> resolve_declared(
    const std::filesystem::path& tools_dir, const std::map<std::string, std::string>& tools, std::string_view name) {
  if (tools.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const orvex_tools::source::Shared registry = orvex_tools::source::current();
  return orvex_tools::installed::resolve_program(tools_dir, registry ? &registry->index : nullptr, tools, name);
}

}  // namespace orvex_app_host::exec_policy
