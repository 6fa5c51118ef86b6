// Where the browser tools' uploads come from, and the files they write.
//
// `fileUpload` sends files from disk into a page's file input, but only files inside the upload
// roots: the active workspace's folders, the workspace root (never the home folder it falls back
// to) and the scratch folder. The scratch folder ("orvex-browser" in the system's temporary
// folder) holds the screenshots the tools save; it is this user's private folder (0700, a real
// folder of this user's, never a link), so no other local user can plant or redirect a file the
// tools would upload. A path is checked (absolute, canonical, inside a root, a regular file, the
// total under 10 MiB) and the file is opened once, at the canonical path that passed the check,
// without following any link on the way: a file swapped for a link after the check is refused,
// never followed. Its size and type come from that open file, and it is read from it.
//
// The same writer stores the GIF exports and their label files. Nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::browser_parity::files_adapter {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The codes of the upload refusals, beside the shared ones of `error::code`.
namespace code {
inline constexpr std::string_view io_error = "io_error";
inline constexpr std::string_view upload_refused = "upload_refused";
}  // namespace code

// The uploads of one call stay under this many bytes in total.
inline constexpr std::size_t kMaxUploadBytes = 10485760;

// One file for a page's file input.
struct Upload {
  std::string name;  // the file's last path component (invalid UTF-8 replaced), or "file"
  std::string bytes;
  std::string mime;
  friend bool operator==(const Upload&, const Upload&) = default;
};

// "<system temporary folder>/orvex-browser" (the temporary folder as TMPDIR names it).
std::filesystem::path scratch_folder();

// "io_error", "could not <verb> <path>: <error>".
ApiError io(std::string_view verb, const std::filesystem::path& path, const std::error_code& error);
ApiError io(std::string_view verb, const std::filesystem::path& path, std::string_view error);

// What `write_scratch` does with a name that is taken.
enum class Taken : std::uint8_t {
  Replace,  // the file there is replaced whole
  Keep,     // the file there stays; the bytes go to "<stem>-2<ext>", "-3" ..., the first free name
};

// Writes `bytes` to the file `name` (a plain file name) of the scratch folder, which is made
// private first (see the top of this file; failure: `io` "create" with the folder). A new file is
// created with O_EXCL (0600). One that is there is replaced whole by a rename (so a link planted
// at the name is replaced itself, never followed), or with `Taken::Keep` left alone for the next
// free numbered name: the folder is every process's of this user, and another one's file is not
// ours to replace. Failure: `io` "write" with the file. Answers the file's path.
Result<std::filesystem::path> write_scratch(std::string_view name, std::string_view bytes,
                                            Taken taken = Taken::Replace);

// Writes `bytes` to `path`, making its missing folders (0777 before the file-creation mask;
// failure: `io` "create" with the folder). The file is replaced whole by a rename (failure: `io`
// "write" with the path).
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// The folders this session may upload from, canonical and in this order: the active workspace's
// folders as the settings record them; the workspace root unless HOME is set and equal to it
// (and unless it is listed already); the scratch folder when it is there and private. A folder
// that cannot be canonicalized is left out.
std::vector<std::filesystem::path> upload_roots(orvex_host::host::Host& host);

// Checks every path in order and stops at the first failure; only when all pass is any file read.
// `roots` must be canonical (as `upload_roots` answers them). A path is inside a root when the
// root's components begin its canonical path's. Unless `for_the_person` (the person's host asks),
// a path in one of Orvex's own places is refused ("forbidden", in the words the scripts are
// refused it in) though a root holds it: a workspace folder may hold the profile.
Result<std::vector<Upload>> read_uploads(std::span<const std::string> paths,
                                         std::span<const std::filesystem::path> roots, bool for_the_person = false);

// The content type of a file name by its extension (ASCII case ignored); "application/octet-stream"
// for none or one that is not known.
std::string_view mime_of(std::string_view name);

}  // namespace orvex_browser::browser_parity::files_adapter
