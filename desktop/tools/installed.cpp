#include "desktop/tools/installed.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_tools::installed {
namespace {

namespace fs = std::filesystem;
namespace manifest = orvex_wm_types::manifest;

constexpr std::string_view kToolMissing = "tool_missing";
constexpr std::string_view kToolUnknown = "tool_unknown";
constexpr std::string_view kInRange = "a version the package's range allows";

// A regular file at the path (links followed), as an absolute path: the program must not depend on
// the folder a command later runs in.
std::optional<fs::path> runnable(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(*path, error)) return std::nullopt;
  fs::path absolute = fs::absolute(*path, error);
  if (error) return std::nullopt;
  return absolute;
}

bool lists(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The first install of the listing whose version the range allows and the registry does not revoke.
Result<Installed> pick_from(const std::vector<Installed>& listed, const registry::Index* registry,
                            std::string_view id, const VersionRange& range) {
  std::vector<const Installed*> in_range;
  for (const Installed& install : listed) {
    if (range.matches_str(install.receipt.version)) in_range.push_back(&install);
  }
  if (in_range.empty()) return std::unexpected(missing(id, kInRange));
  if (!registry || registry->revocations.empty()) return *in_range.front();
  for (const Installed* install : in_range)
    if (!registry->revoked(id, install->receipt.version)) return *install;
  const std::string& version = in_range.front()->receipt.version;
  return std::unexpected(ApiError(orvex_wm_types::error::code::tool_revoked,
                                  std::string(id) + " " + version + " is revoked (" +
                                      registry->revoked(id, version).value_or("") +
                                      "); install a newer version with wm.tools.install"));
}

}  // namespace

std::optional<fs::path> Installed::program(std::string_view name) const {
  auto found = receipt.programs.find(std::string(name));
  if (found == receipt.programs.end() || !registry::relative_path(found->second)) return std::nullopt;
  return folder / "files" / found->second;
}

std::optional<std::string> Installed::notice() const {
  auto text = orvex_fs::read_file(folder / "NOTICE", kNoticeBytes);
  if (!text || !orvex_json::valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<Installed> read_install(const fs::path& folder, std::string_view id) {
  auto text = orvex_fs::read_file(folder / "receipt.json", kReceiptBytes);
  if (!text) return std::nullopt;
  auto receipt = orvex_json::from_text<Receipt>(*text);
  if (!receipt || receipt->id != id || !manifest::parse_semver(receipt->version)) return std::nullopt;
  return Installed{folder, std::move(*receipt)};
}

namespace {

// Every install of the tool as the disk holds it now, sorted. `watch` is called for each folder
// the listing depends on before it is read (the tools folder, the tool's folder, each version folder, each
// architecture folder); when it answers false the listing is still made and the caller keeps it no
// longer than the call.
std::vector<Installed> read_versions(const fs::path& tools_dir, std::string_view id,
                                     const std::function<bool(const fs::path&)>& watch) {
  std::vector<Installed> found;
  std::error_code error;
  std::vector<fs::path> inside;
  const fs::path tool_folder = tools_dir / id;
  watch(tools_dir);  // the tools folder itself moved away or removed
  watch(tool_folder);
  for (fs::directory_iterator entry(tool_folder, error), end; !error && entry != end; entry.increment(error)) {
    watch(entry->path());
    // The version folder is listed once: it shows whether it holds a receipt of its own (the older
    // layout, which wins) and otherwise which architecture folders to read.
    std::error_code inner;
    inside.clear();
    bool own_receipt = false;
    for (fs::directory_iterator sub(entry->path(), inner), sub_end; !inner && sub != sub_end; sub.increment(inner)) {
      if (sub->path().filename() == "receipt.json") own_receipt = true;
      std::error_code kind;
      if (sub->is_directory(kind)) inside.push_back(sub->path());
    }
    // A folder that cannot be listed may still be passed through to its receipt.
    if (own_receipt || inner) {
      if (auto install = read_install(entry->path(), id)) {
        found.push_back(std::move(*install));
        continue;
      }
    }
    for (const fs::path& arch : inside) {
      watch(arch);
      if (auto install = read_install(arch, id)) found.push_back(std::move(*install));
    }
  }
  const std::string_view here = registry::this_arch();
  std::stable_sort(found.begin(), found.end(), [&](const Installed& a, const Installed& b) {
    auto va = manifest::parse_semver(a.receipt.version);
    auto vb = manifest::parse_semver(b.receipt.version);
    if (*va != *vb) return *va > *vb;
    return a.receipt.arch == here && b.receipt.arch != here;
  });
  return found;
}

using Listing = std::shared_ptr<const std::vector<Installed>>;

// The listings of the tools asked about, kept while the kernel reports no change in a folder they
// were read from: an install, a removal or an edited receipt anywhere below a tool's folder shows
// as an inotify event on one of those folders, and any event drops every listing (installs are
// rare; the next call reads afresh). The watches are placed before the folders are read, so a
// change made while a listing is being read is either in it or drops it at the next call. A
// listing whose folders could not all be watched (a missing tool folder, no watch left) is never
// kept. Whether a program file is there is always tested on the disk, by the caller.
class Listings {
 public:
  Listings() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Listings() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;

  Listing get(const fs::path& tools_dir, std::string_view id) {
    std::lock_guard lock(mu_);
    drain();
    auto key = std::pair(tools_dir.native(), std::string(id));
    if (auto kept = kept_.find(key); kept != kept_.end()) return kept->second;
    bool watched = fd_ >= 0;
    auto listing = std::make_shared<const std::vector<Installed>>(read_versions(tools_dir, id, [&](const fs::path& folder) {
      if (!watched) return false;
      constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                         IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
      watched = ::inotify_add_watch(fd_, folder.c_str(), kChanges) >= 0;
      return watched;
    }));
    if (watched) kept_.emplace(std::move(key), listing);
    return listing;
  }

 private:
  // Reads every pending event; any at all (an overflow included) drops the kept listings.
  void drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) {
        kept_.clear();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  std::mutex mu_;
  int fd_;
  std::map<std::pair<std::string, std::string>, Listing> kept_;
};

Listing listing(const fs::path& tools_dir, std::string_view id) {
  static Listings* listings = new Listings();  // lives as long as the process, for every thread
  return listings->get(tools_dir, id);
}

}  // namespace

std::vector<Installed> versions(const fs::path& tools_dir, std::string_view id) { return *listing(tools_dir, id); }

std::vector<std::string> ids(const fs::path& tools_dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator entry(tools_dir, error), end; !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (!orvex_json::valid_utf8(name) || name.starts_with('.') || name == "registry") continue;
    if (!versions(tools_dir, name).empty()) found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

Result<Installed> pick(const fs::path& tools_dir, const registry::Index* registry, std::string_view id,
                       const VersionRange& range) {
  return pick_from(*listing(tools_dir, id), registry, id, range);
}

ApiError missing(std::string_view id, std::string_view what) {
  return ApiError(kToolMissing, std::string(id) + " is not installed in " + std::string(what) +
                                    "; the person installs it with wm.tools.install(\"" + std::string(id) +
                                    "\") (or when adding the package)");
}

Result<std::optional<fs::path>> resolve_program(const fs::path& tools_dir, const registry::Index* registry,
                                                const Declared& declared, std::string_view program) {
  for (const auto& [id, range_text] : declared) {
    if (auto system = manifest::tools::builtin(id)) {
      if (program == id) return fs::path(system->program);
      continue;
    }
    // The installs are listed at most once: for the providing test when the name and the registry
    // do not settle it, and for the pick.
    Listing listed;
    bool provides = program == id;
    if (!provides && registry) {
      auto tool = registry->tools.find(id);
      provides = tool != registry->tools.end() && lists(tool->second.programs, program);
    }
    if (!provides) {
      listed = listing(tools_dir, id);
      provides = std::any_of(listed->begin(), listed->end(), [&](const Installed& install) {
        return install.receipt.programs.contains(std::string(program));
      });
    }
    if (!provides) continue;
    auto range = VersionRange::parse(range_text);
    if (!range) return std::unexpected(std::move(range.error()));
    auto picked = pick_from(listed ? *listed : *listing(tools_dir, id), registry, id, *range);
    if (!picked) return std::unexpected(std::move(picked.error()));
    if (auto path = runnable(picked->program(program))) return *path;
    return std::unexpected(missing(id, "version " + picked->receipt.version));
  }
  return std::nullopt;
}

Result<fs::path> path_for(const fs::path& tools_dir, const registry::Index* registry, const Declared& declared,
                          std::string_view id, std::optional<std::string_view> program) {
  auto declaration = declared.find(std::string(id));
  if (declaration == declared.end())
    return std::unexpected(ApiError(kToolUnknown, std::string(id) +
                                                      " is not in this package's \"tools\"; declare it there, with "
                                                      "a version range, to run it or ask for its path"));
  if (auto system = manifest::tools::builtin(id)) {
    if (!program || *program == id) return fs::path(system->program);
    return std::unexpected(ApiError(kToolMissing, std::string(id) + " is part of the system and has no program " +
                                                      orvex_json::quoted(*program)));
  }
  auto range = VersionRange::parse(declaration->second);
  if (!range) return std::unexpected(std::move(range.error()));
  auto picked = pick(tools_dir, registry, id, *range);
  if (!picked) return std::unexpected(std::move(picked.error()));
  const auto& programs = picked->receipt.programs;
  std::string name;
  if (program) {
    name = *program;
  } else if (programs.contains(std::string(id))) {
    name = id;
  } else if (!programs.empty()) {
    name = programs.begin()->first;
  }
  if (auto path = runnable(picked->program(name))) return *path;
  return std::unexpected(ApiError(kToolMissing, std::string(id) + " " + picked->receipt.version +
                                                    " has no program " + orvex_json::quoted(name)));
}

}  // namespace orvex_tools::installed
