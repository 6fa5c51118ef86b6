// Which copy of the tools registry the workbench believes, and the copy kept in memory.
//
// Three candidates, in this order: the published document with its detached minisign signature,
// downloaded from the registry source and believed only when the signature verifies against a
// pinned key and its serial is not lower than the highest seen before; the last document that
// passed those checks, stored under the tools folder and checked again on every read; and the
// registry compiled into the program. A download failure of any kind is never the caller's error:
// the caller gets the stored copy or the compiled-in one, with a note naming the failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/tools/registry.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_tools::source {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The environment variable naming the override file of the registry source.
inline constexpr const char* kRegistryVariable = "ORVEX_TOOLS_REGISTRY";

// Where the registry comes from: the document's URL and the minisign public keys pinned for it.
struct Source {
  std::string url;
  std::vector<std::string> public_keys;

  // The maker's download service, with no key pinned: nothing downloaded or stored can then be
  // believed and the compiled-in registry holds.
  static Source default_source();
  // The override file `ORVEX_TOOLS_REGISTRY` names, when it gives a source; else the default.
  static Source from_env();
  // A JSON object with the string keys "url" (https, http or file) and "publicKey" (one minisign
  // key); other keys are ignored. None when the file cannot be read or does not decode, or when it
  // is not a regular file of this user that nobody else may write: whoever can write it can pin
  // any key.
  static std::optional<Source> from_file(const std::filesystem::path& file);
};

enum class Origin : std::uint8_t { Remote, Cached, Bundled };
// "remote", "cached", "bundled".
std::string_view origin_name(Origin origin);

// The believed registry and where it came from. Immutable, shared by reference count.
struct Loaded {
  registry::Index index;
  std::optional<std::string> url;   // for "remote" and "cached"
  std::optional<std::string> note;  // why a fallback is in force; none for "remote"
  Origin origin = Origin::Bundled;

  // A compiled-in registry never expires; any other from its "expires" instant on.
  bool expired(orvex_clock::WallTime now) const;
  // {"origin", "url", "serial", "generated", "expires", "expired", "note"}, for the person.
  orvex_json::Value describe(orvex_clock::WallTime now) const;
};
using Shared = std::shared_ptr<const Loaded>;

// The bytes at a file:, http: or https: URL (15 s for the whole request), or why not.
orvex_engine::Task<std::expected<std::string, std::string>> read(std::string url);

// The document when its signature verifies against one of the keys, it is UTF-8, it validates and
// its serial is not below `last_serial`. Every error is "signature_invalid".
Result<registry::Index> accept(std::string_view document, std::string_view signature,
                               const std::vector<std::string>& public_keys, std::uint64_t last_serial);
// Stores an accepted document and its signature under the tools folder's "registry" folder and
// raises the state's last serial to the document's. Failures are swallowed.
void remember(const std::filesystem::path& tools_dir, const registry::Index& index, std::string_view document,
              std::string_view signature);
// The stored copy, when it is there and is still accepted with the source's keys.
std::optional<Shared> cached(const Source& source, const std::filesystem::path& tools_dir,
                             std::optional<std::string> note);
// The compiled-in registry as a "bundled" registry with this note.
Result<Shared> bundled(std::optional<std::string> note);

// The believed registry kept in memory: empty at start, filled by each refresh and by the first
// `current` that finds a stored copy; never cleared.
class Slot {
 public:
  explicit Slot(const orvex_clock::Clock& clock) : clock_(clock) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // A downloaded registry younger than an hour as it is; else a download with the fallbacks, which
  // then fills the slot. Only a failure to read the compiled-in registry is an error.
  orvex_engine::Task<Result<Shared>> refresh(Source source, std::filesystem::path tools_dir);
  // Without any network: the slot's entry whatever its age; else the stored copy (which then fills
  // the slot); else the compiled-in registry, not kept. None only when that fails to validate.
  Shared current(const Source& source, const std::filesystem::path& tools_dir);
  // The slot's entry, whatever its age or origin; none while it is empty.
  Shared held() const;
  // The slot's entry when it was downloaded under an hour ago: what a refresh answers as it is.
  Shared fresh() const;

 private:
  struct Entry {
    orvex_clock::SteadyTime stored;
    Shared loaded;
  };
  const orvex_clock::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::optional<Entry> entry_;
};

// The process's slot, on the system clock.
Slot& process_slot();

// `refresh` of the process's slot with the source and tools folder of the environment: what a
// `ToolsEnv` answers for `registry`.
orvex_engine::Task<Result<Shared>> registry_from_env();
// `current` of the process's slot with the source and tools folder of the environment.
Shared current();

}  // namespace orvex_tools::source
