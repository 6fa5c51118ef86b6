// Removal of installed tool versions: choosing the installs a request names, and deleting them.
#include <string>
#include <system_error>
#include <utility>

#include "desktop/tools/install.h"
#include "desktop/tools/state.h"
#include "desktop/wm-types/tools.h"

namespace orvex_tools::install {
namespace {

namespace fs = std::filesystem;

// The path without a trailing empty element, so "a/b/" and "a/b" compare equal.
fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (out.has_parent_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

// Forgets the deleted versions of which no install is left: a version whose other architecture's
// install is still on disk stays recorded for whom it was installed.
void forget_gone(const fs::path& tools_dir, std::string_view id, const std::vector<std::string>& deleted) {
  std::vector<std::string> gone;
  const std::vector<installed::Installed> left = installed::versions(tools_dir, id);
  for (const std::string& version : deleted) {
    bool remains = false;
    for (const installed::Installed& install : left) remains = remains || install.receipt.version == version;
    if (!remains) gone.push_back(version);
  }
  if (!gone.empty()) (void)state::forget(tools_dir, id, gone);
}

}  // namespace

Result<std::vector<installed::Installed>> removal(const std::filesystem::path& tools_dir, std::string_view id,
                                                  std::optional<std::string_view> version) {
  if (orvex_wm_types::manifest::tools::builtin(id)) {
    return std::unexpected(ApiError(
        "tool_builtin", std::string(id) + " is part of the system; Orvex never installed it and cannot remove it"));
  }
  std::vector<installed::Installed> installs = installed::versions(tools_dir, id);
  if (!version) {
    if (installs.empty()) return std::unexpected(ApiError("tool_missing", std::string(id) + " is not installed"));
    return installs;
  }
  std::vector<installed::Installed> kept;
  for (installed::Installed& install : installs) {
    if (install.receipt.version == *version) kept.push_back(std::move(install));
  }
  if (kept.empty()) {
    return std::unexpected(
        ApiError("tool_missing", std::string(id) + " " + std::string(*version) + " is not installed"));
  }
  return kept;
}

Result<std::vector<std::string>> remove(const std::filesystem::path& tools_dir,
                                        const std::vector<installed::Installed>& selected) {
  std::vector<std::string> removed;
  if (selected.empty()) return removed;
  const std::string& id = selected.front().receipt.id;
  // An install of the tool that is under way would otherwise move a folder into place, or record
  // a version, beside a deletion of the same tool.
  Result<Claim> claim = Claim::take(tools_dir, id);
  if (!claim) return std::unexpected(std::move(claim.error()));

  const fs::path tool_folder = normal(tools_dir / id);
  for (const installed::Installed& install : selected) {
    std::error_code ec;
    fs::remove_all(install.folder, ec);
    if (ec) {
      forget_gone(tools_dir, id, removed);
      return std::unexpected(
          ApiError("remove_failed", "could not remove " + install.folder.string() + ": " + ec.message()));
    }
    const fs::path parent = normal(install.folder).parent_path();
    if (!parent.empty() && parent != tool_folder) {
      std::error_code ignored;
      fs::remove(parent, ignored);  // fails while another architecture's install is there
    }
    removed.push_back(install.receipt.version);
  }
  forget_gone(tools_dir, id, removed);
  return removed;
}

}  // namespace orvex_tools::install
