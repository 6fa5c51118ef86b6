// The plain file commands of the command API: "fs.read", "fs.write", "fs.append", "fs.patch",
// "fs.touch", "fs.mkdir", "fs.remove", "fs.rename", "fs.copy", "fs.listDir", "fs.stat" and
// "fs.exists".
//
// Whether the caller may touch a path is decided before an operation runs; the operations check no
// permission. Each resolves its path arguments with the policy's one path resolution and then acts
// on exactly what was resolved: folders are opened from "/" one component at a time without
// following links, and the entry itself through its folder, so a link swapped in after the
// resolution is refused rather than followed. A path naming an existing link stands for the
// link's target (the resolution followed it), except for removing and moving, which act on the
// link itself as rm and rename(2) do; a link that leads nowhere stands for itself. Only regular
// files are read, written, appended to or copied: a pipe, a device or a socket is refused before it
// is opened. Whole files are replaced through a temporary file beside them and one rename, so that
// a crash never leaves half a file. The operations block the calling thread and keep nothing
// between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "desktop/consent/paths.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_codemode_host::fs {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

using ReadArgs = orvex_wm_types::args::fs::ReadArgs;
using WriteArgs = orvex_wm_types::args::fs::WriteArgs;
using PatchArgs = orvex_wm_types::args::fs::PatchArgs;
using PathArgs = orvex_wm_types::args::fs::PathArgs;
using MoveArgs = orvex_wm_types::args::fs::MoveArgs;
using ListArgs = orvex_wm_types::args::fs::ListArgs;

// The error code of every failure of these commands but the size caps.
inline constexpr std::string_view kCode = "fs";

// The largest file read whole, and the largest a patch edits, before and after the edit.
inline constexpr std::uint64_t kWholeCap = 4'194'304;
// The most text one page of a paged read returns.
inline constexpr std::uint64_t kPageCap = 4'194'304;
// The buffer a paged read streams the file through.
inline constexpr std::size_t kReadBuffer = 65'536;

// The command entry: decodes the arguments into the command's record (a failure is
// "invalid_args" with the decoder's message) and runs its operation. None for a name that is not
// one of the twelve commands.
std::optional<Result<orvex_json::Value>> command(std::string_view name, orvex_json::Value args);
// Whether `name` is one of the twelve commands `command` runs.
bool serves(std::string_view name);

// Orvex's own places (settings, credentials, secrets, grants, the endpoint file, the memory's and
// the books' folders…) are reached only through the commands that keep them: for a caller other
// than the person's host, the refusal of a file command (`fs.find` and `fs.search` too) that names
// a path inside one, as the command would resolve it, with the scripts' refusal text. `checked`
// gets every resolution made, and why a path could not be resolved, so that the command acts on
// what was judged and never resolves a text again; and it marks the call as one the own places
// are kept from, so that the command also judges what it opens by identity (see guard.h): another
// name of an own file, and a folder holding an own place that would be moved or removed, are
// refused there.
std::optional<ApiError> refuse_own_places(std::string_view name, const orvex_json::Value& args,
                                          orvex_policy::sets::CheckedPaths& checked);

// The operations, one per command. Replies are objects with their keys in this order:
// read {content, lines, truncated, [nextOffset]}; write and append {path, bytes}; patch {path,
// replaced}; touch {path, created}; mkdir and remove {path}; rename {from, to}; copy {from, to,
// bytes}; list_dir {path, entries: [{name, kind, size}]}; stat {path, kind, size, modifiedUnix,
// readonly}; exists {exists}.
Result<orvex_json::Value> read(const ReadArgs& args);
Result<orvex_json::Value> write(const WriteArgs& args);
Result<orvex_json::Value> append(const WriteArgs& args);
Result<orvex_json::Value> patch(const PatchArgs& args);
Result<orvex_json::Value> touch(const PathArgs& args);
Result<orvex_json::Value> mkdir(const PathArgs& args);
Result<orvex_json::Value> remove(const PathArgs& args);
Result<orvex_json::Value> rename(const MoveArgs& args);
Result<orvex_json::Value> copy(const MoveArgs& args);
Result<orvex_json::Value> list_dir(const ListArgs& args);
Result<orvex_json::Value> stat(const ListArgs& args);
Result<orvex_json::Value> exists(const ListArgs& args);

// The error a read of `size` bytes over the cap answers.
using TooLarge = ApiError (*)(std::string_view path, std::uint64_t size);

// The whole content of the open file `fd`, never holding more than the cap + 1 bytes: a size
// over the cap answers `too_large` for that size without reading, and a file that grew past the
// cap while it was read answers it for the cap + 1 bytes that came. A read failure is "cannot read
// <path>: <error>".
Result<std::string> bytes_within(std::string_view path, int fd, TooLarge too_large);

// "too_large" for a whole read of a file of `size` bytes, pointing to paged reads.
ApiError whole_too_large(std::string_view path, std::uint64_t size);
// "too_large" for a patch that starts from or would come to `size` bytes.
ApiError patch_too_large(std::string_view path, std::uint64_t size);
// The refusal of content that is not UTF-8 text.
ApiError not_text(std::string_view path);

}  // namespace orvex_codemode_host::fs
