// The one way a tool version from the signed registry becomes an install: plan which version and
// which architecture's download, then, under a claim on the tool, download the pinned artifact
// into a private staging folder, unpack it there, check every program the registry names (its
// place, its own digest when pinned, its code signature when pinned), write the NOTICE and the
// receipt, and only then move the finished folder into place and record whom it was installed
// for. Nothing here asks anyone: the caller has the person's approval. Removal is here too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/tools/installed.h"
#include "desktop/tools/registry.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_tools::install {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The platform checks the installer calls; an environment may give others with the same meaning.
struct Checks {
  // The code signature a program carries, or why it carries none. Linux programs carry none.
  std::function<std::expected<registry::SignatureKind, std::string>(const std::filesystem::path&)> code_signature;
  // Whether this machine runs programs built for the other architecture key. Never here.
  std::function<bool()> foreign_arch_runs;
};
// The real checks of this machine.
Checks default_checks();

// What `plan` chose. Borrows from the index it was made from.
struct Plan {
  std::string id;
  std::string version;
  const registry::Tool* tool = nullptr;
  const registry::ToolVersion* record = nullptr;
  std::string arch;
  const registry::Artifact* artifact = nullptr;
  // "<name> <version>", for messages.
  std::string label() const;
};

// The version the range allows (none: the best) and the download for `arch`, or why not:
// "tool_builtin", "tool_unknown", the range's "invalid_args", "tool_revoked",
// "version_unsatisfied", "arch_unsupported".
Result<Plan> plan(const registry::Index& index, std::string_view id, std::optional<std::string_view> range,
                  std::string_view arch, bool foreign_arch_runs);
// `plan` for this machine's architecture, asking the checks once whether the other one runs.
Result<Plan> plan_here(const registry::Index& index, std::string_view id, std::optional<std::string_view> range,
                       const Checks& checks);
// "arch_unsupported": "<id> <version> has no build for <arch> (it has <keys>)".
ApiError unsupported(std::string_view id, std::string_view version, const registry::ToolVersion& record,
                     std::string_view arch);

// One install of a tool at a time per tools folder in this process. Held until destroyed.
class Claim {
 public:
  // "busy" when another install of the tool holds it.
  static Result<Claim> take(const std::filesystem::path& tools_dir, std::string_view id);
  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim();

 private:
  explicit Claim(std::string key) : key_(std::move(key)) {}
  std::string key_;  // empty once moved from
};

// The install of the planned version whose receipt pins the same download, when there is one.
std::optional<installed::Installed> already_installed(const std::filesystem::path& tools_dir, const Plan& plan);

// Downloads, unpacks, checks and moves the planned version into place, and records it as
// installed for `installed_for` ("console", "package:notes", ...). An install of the same version
// whose receipt pins the same download is answered as it is, nothing downloaded.
orvex_engine::Task<Result<installed::Installed>> install(std::filesystem::path tools_dir, Plan plan,
                                                         std::string installed_for, Checks checks);

// What a download may unpack to, in all: 1 GiB.
inline constexpr std::uint64_t kUnpackedBound = std::uint64_t{1} << 30;

// Clears what the install attempts of processes that are gone left under the tools folder's
// ".staging" (a kill or crash mid-install leaves its staging folder there, download and all): an
// old install that a replacement had moved aside is put back in its place when that place is
// empty; everything else is removed. The attempts of this process and of processes still running
// stay. Answers the bytes freed. The program calls it once at start.
std::uint64_t sweep_staging(const std::filesystem::path& tools_dir);

// Unpacks the download into the files folder as the artifact's format says; "install_failed" with
// "could not unpack: ..." when it cannot, "could not unpack: the download unpacks to more than
// 1 GiB" when its files would hold more than `bound` bytes (a "gz" program is then removed, never
// left cut at the bound).
Result<void> unpack(const std::filesystem::path& download, const std::filesystem::path& files,
                    const registry::Artifact& artifact, std::uint64_t bound = kUnpackedBound);
// Permission bits exactly 0755.
std::expected<void, std::error_code> make_executable(const std::filesystem::path& path);
// Whether the file starts with the ELF magic for this machine's class and architecture.
bool is_native_program(const std::filesystem::path& path);
// Whether the program passes its pinned signature (none pinned: it passes); "signature_invalid"
// otherwise. `sha_pinned`: the program's own digest is pinned too (and was checked).
std::optional<ApiError> check_signature(const std::filesystem::path& program, std::string_view name,
                                        std::string_view label, std::optional<registry::SignatureKind> pinned,
                                        bool sha_pinned, const Checks& checks);
// The NOTICE text of the install.
std::string notice(const Plan& plan);

// The installs a removal request names: every architecture of `version`, or every install.
// "tool_builtin" or "tool_missing".
Result<std::vector<installed::Installed>> removal(const std::filesystem::path& tools_dir, std::string_view id,
                                                  std::optional<std::string_view> version);
// Deletes the selected installs, prunes version folders left empty and forgets them in the state;
// the versions deleted, one per folder. "busy" while the tool is being installed; "remove_failed".
Result<std::vector<std::string>> remove(const std::filesystem::path& tools_dir,
                                        const std::vector<installed::Installed>& selected);

namespace detail {
// Tests set this to stand in for the rename that moves a finished install into place, to see how
// a failing move is handled. Empty: std::filesystem::rename.
extern std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename_into_place;
}  // namespace detail

}  // namespace orvex_tools::install
