// Installed tools read back from the tools folder, the choice of the install a package runs, and
// the resolution of a package's program names to absolute paths inside those installs (or a
// system built-in's path), never through a search path.
//
// An install exists once its "receipt.json" is in place and matches its folder; until then every
// reader here ignores the folder. Nothing here reports a file-system error: what cannot be read is
// absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/registry.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/json/record.h"

namespace orvex_tools::installed {

// What an install's receipt is read to: its id, version, architecture and the names of its
// programs. A larger receipt is none of ours and the install reads as missing.
inline constexpr std::size_t kReceiptBytes = std::size_t{1} << 20;
// What an install's notice (its licence texts) is read to.
inline constexpr std::size_t kNoticeBytes = std::size_t{8} << 20;

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using orvex_wm_types::manifest::tools::VersionRange;

// "receipt.json": the proof that an install is complete. Every key is required when reading;
// written pretty-printed in this order.
struct Receipt {
  std::string id;
  std::string version;
  std::string arch;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  // Program name → its path relative to the install's "files" folder.
  std::map<std::string, std::string> programs;
  std::string licence;
  std::string source;
  std::string installed_at;
  std::string requested_by;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Receipt>(
        "Receipt", field("id", &Receipt::id), field("version", &Receipt::version), field("arch", &Receipt::arch),
        field("url", &Receipt::url), field("sha256", &Receipt::sha256), field("size", &Receipt::size),
        field("programs", &Receipt::programs), field("licence", &Receipt::licence),
        field("source", &Receipt::source), field("installedAt", &Receipt::installed_at),
        field("requestedBy", &Receipt::requested_by));
  }
};

// One install read from disk: the folder holding its receipt, and the receipt.
struct Installed {
  std::filesystem::path folder;
  Receipt receipt;

  // folder/files/<recorded path> of a program the receipt lists, when that path is relative and
  // stays below "files"; whether the file exists is the caller's test.
  std::optional<std::filesystem::path> program(std::string_view name) const;
  // The install's NOTICE, when it can be read as text.
  std::optional<std::string> notice() const;
};

// The install in `folder` when its receipt reads, names `id` and has a MAJOR.MINOR.PATCH version.
std::optional<Installed> read_install(const std::filesystem::path& folder, std::string_view id);
// Every install of the tool, in both layouts: newest first, of equal versions this machine's
// architecture first, otherwise in listing order.
std::vector<Installed> versions(const std::filesystem::path& tools_dir, std::string_view id);
// The ids with at least one install, ascending; never a name starting with "." nor "registry".
std::vector<std::string> ids(const std::filesystem::path& tools_dir);
// The install a package with this range runs: the first in range (in `versions` order) that the
// registry, when given, does not revoke. "tool_missing" or "tool_revoked".
Result<Installed> pick(const std::filesystem::path& tools_dir, const registry::Index* registry, std::string_view id,
                       const VersionRange& range);
// "tool_missing": "<id> is not installed in <what>; the person installs it with ...".
ApiError missing(std::string_view id, std::string_view what);

// The declared tools of a package: tool id → version range text, as its manifest writes them.
using Declared = std::map<std::string, std::string>;

// The absolute path a package's program runs from: none when no declared tool provides it (the
// caller's own exec rules then apply), else the path inside the picked install, a built-in's path,
// or why it cannot run.
Result<std::optional<std::filesystem::path>> resolve_program(const std::filesystem::path& tools_dir,
                                                             const registry::Index* registry,
                                                             const Declared& declared, std::string_view program);
// The absolute path of a declared tool's program (its main one when none is named).
Result<std::filesystem::path> path_for(const std::filesystem::path& tools_dir, const registry::Index* registry,
                                       const Declared& declared, std::string_view id,
                                       std::optional<std::string_view> program);

}  // namespace orvex_tools::installed
