#include "desktop/tools/arg_policy.h"

#include <algorithm>
#include <system_error>

#include "desktop/consent/paths.h"
#include "desktop/tools/source.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/url/url.h"

namespace orvex_tools::arg_policy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIsUrl = "is a URL";
constexpr std::string_view kDoesNotResolve = "does not resolve to a folder that exists";
constexpr std::string_view kOutside = "is outside them";

// A web address ("://" anywhere), or a scheme of at least two characters before the first ":"
// (mailto:, data:, and so a name such as notes.md:12 too). A drive-like C:x has too short a scheme.
bool is_url(std::string_view argument) {
  return argument.find("://") != std::string_view::npos || orvex_url::starts_with_scheme(argument);
}

// Why one open argument is refused, or nothing when it names a place inside a permitted folder.
// The place is resolved the way every file check resolves one: the nearest existing folder made
// canonical with the missing names below it. A missing part that climbs with "..", and an entry on
// the way that cannot be seen through (a dangling or looping link), resolve to nothing.
std::optional<std::string_view> refusal(std::string_view argument, const fs::path& working_folder,
                                        const std::vector<fs::path>& folders) {
  if (is_url(argument)) return kIsUrl;
  fs::path path{std::string(argument)};
  if (path.is_relative()) path = working_folder / path;
  const auto resolved = orvex_policy::sets::canonicalize_for_check(path);
  if (!resolved) return kDoesNotResolve;
  for (const fs::path& folder : folders) {
    if (orvex_policy::sets::is_within(*resolved, folder)) return std::nullopt;
  }
  return kOutside;
}

}  // namespace

std::optional<std::pair<std::string, registry::WildcardPolicy>> policy_for(
    const registry::Index* registry, const std::map<std::string, std::string>& declared, std::string_view program) {
  if (registry == nullptr) return std::nullopt;
  for (const auto& [id, range] : declared) {
    const auto found = registry->tools.find(id);
    if (found == registry->tools.end()) continue;
    const registry::Tool& tool = found->second;
    const bool provides = program == id || std::ranges::find(tool.programs, program) != tool.programs.end();
    // A providing tool without a policy does not end the walk: a later one may carry one.
    if (provides && tool.arg_policy) return std::pair{id, tool.arg_policy->wildcards};
  }
  return std::nullopt;
}

std::optional<ApiError> check(std::string_view tool, registry::WildcardPolicy policy,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::vector<std::size_t>>& open,
                              const fs::path& working_folder, const std::vector<fs::path>& permitted) {
  if (policy == registry::WildcardPolicy::Any || open.empty()) return std::nullopt;
  std::vector<fs::path> folders;
  folders.reserve(permitted.size());
  for (const fs::path& folder : permitted) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (!ec) folders.push_back(std::move(canonical));
  }
  // The first failing argument of the first failing group.
  std::optional<std::pair<std::size_t, std::string_view>> noted;
  for (const std::vector<std::size_t>& group : open) {
    bool passed = true;
    for (const std::size_t index : group) {
      if (index >= arguments.size()) continue;
      if (const auto why = refusal(arguments[index], working_folder, folders)) {
        if (!noted) noted.emplace(index, *why);
        passed = false;
        break;
      }
    }
    if (passed) return std::nullopt;
  }
  std::string message(tool);
  message += " takes only paths inside the workspace or the package's folder for the arguments its exec entry leaves "
             "open, and ";
  orvex_json::append_quoted(message, arguments[noted->first]);
  message += ' ';
  message += noted->second;
  return ApiError(kExecArgPolicy, std::move(message));
}

// With the registry believed now, which never goes to the network.
std::optional<std::pair<std::string, registry::WildcardPolicy>> policy_for(
    const std::map<std::string, std::string>& declared, std::string_view program) {
  const source::Shared loaded = source::current();
  return policy_for(loaded ? &loaded->index : nullptr, declared, program);
}

}  // namespace orvex_tools::arg_policy
