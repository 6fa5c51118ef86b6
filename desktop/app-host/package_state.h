// A package's own small JSON state, kept beside the packages folder so that it survives restarts,
// updates and reinstalls: the package store (one document per package) and the instance stores
// (one document per package and instance name), and the package's secrets in the secret store.
//
// A state file holds the UTF-8 text of one JSON value exactly as the package's script produced
// it; a missing file holds null. A file is replaced atomically and durably (`write_file_atomic`,
// then a flush of its folder), so a reader, or a crash, sees the old complete value or the new
// one. A file that is there but is not a regular file (a link included: it is never followed),
// cannot be read or does not hold JSON is never replaced: it must be repaired or removed outside
// the package first.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::package_state {

// What went wrong with a state file. `code` is one of the four below; `message` reads
// "Package state " + what happened + ": " + the cause.
struct Error {
  std::string code;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

inline constexpr std::string_view kReadFailed = "state_read_failed";
inline constexpr std::string_view kCorrupt = "state_corrupt";
inline constexpr std::string_view kWriteFailed = "state_write_failed";
inline constexpr std::string_view kDurabilityUncertain = "state_durability_uncertain";

// The error `code` with the message "Package state <what>: <cause>".
Error error(std::string_view code, std::string_view what, std::string_view cause);
// The same with an I/O error's text as the cause.
Error error(std::string_view code, std::string_view what, const std::error_code& cause);

// The most a state file is read to: what a package is handed in one piece (8 MiB). A larger file
// is not read past the bound; it is refused as "cannot be read: File too large" and left as it was.
inline constexpr std::size_t kMaxStateBytes = 8'388'608;

// The text of the state file at `file`, checked to be JSON; "null" when there is no such file.
std::expected<std::string, Error> read(const std::filesystem::path& file);

// Replaces the state file at `file` with `text`, which must be JSON, creating its folders on
// the way. The old file must read cleanly first (see `read`). After the rename the folder is
// flushed; when that fails the value is in place but "state_durability_uncertain" says it may not
// survive a power loss.
std::expected<void, Error> write(const std::filesystem::path& file, std::string_view text);

// The error of a write that failed with `cause` after its temporary file `temporary` was made:
// the temporary is removed when it is still there, and the error says whether that worked.
Error cleanup(const std::filesystem::path& temporary, const std::error_code& cause);

// Whether `name` can name an instance store: one plain file name, so not empty, not "." or "..",
// and without "/" or NUL.
bool valid_instance_name(std::string_view name);

// The ops, for the package of `ctx`. The getters answer the stored JSON text; the setters
// nothing. State failures are coded errors with the codes above; a bad instance name is the coded
// "invalid_args".
std::expected<std::string, orvex_v8::OpError> op_app_store_get(const AppCtx& ctx);
std::expected<void, orvex_v8::OpError> op_app_store_set(const AppCtx& ctx, std::string_view text);
// The workspace store: the same primitives on the file of the instance's own workspace
// (`workspace_state::path`).
std::expected<std::string, orvex_v8::OpError> op_app_workspace_store_get(const AppCtx& ctx);
std::expected<void, orvex_v8::OpError> op_app_workspace_store_set(const AppCtx& ctx, std::string_view text);
std::expected<std::string, orvex_v8::OpError> op_app_instance_get(const AppCtx& ctx, std::string_view name);
std::expected<void, orvex_v8::OpError> op_app_instance_set(const AppCtx& ctx, std::string_view name,
                                                           std::string_view text);

// The package's secrets in the secret store under "app:" + its id, for the names its manifest
// lists under `permissions.secrets` (entries trimmed). A name not listed reads null and writes
// nothing. `get` answers the value as a JSON string, or "null"; `set` with the empty value
// deletes, and answers whether the store took the change.
std::string op_app_secrets_get(const AppCtx& ctx, std::string_view name);
bool op_app_secrets_set(const AppCtx& ctx, std::string_view name, std::string_view value);

// Gives the four state ops and the two secret ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::package_state
