// `app.download`: a package hands the person a file it made. The host checks the export (a PNG
// image or a JSON document, checked to be what it claims, 1 byte to 16 MiB, with a plain file
// name), asks the person where to save it with the desktop's Save chooser, and writes it there.
// The package never learns the path.
//
// The chosen file is replaced whole (a temporary beside it, renamed over it), so a failed or
// interrupted write leaves the file as it was, never half of the export.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/native-views/desk.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::download {

inline constexpr std::size_t kMaxBytes = 16'777'216;
inline constexpr std::size_t kMaxNameBytes = 120;
inline constexpr std::string_view kNoDisplay = "no display to ask where to save";

// An export that passed every check: the decoded bytes, the media type, the name as given.
struct Export {
  std::string bytes;
  std::string mime;
  std::string name;
};

// The export arguments' JSON text ({"data", "mime", "name"}, all texts, nothing else) checked:
// "invalid_args" for arguments that are not that object, data that is not base64, a size outside
// 1 byte to 16 MiB, a name that is blank, longer than 120 bytes or holds a NUL, "/" or "\", JSON
// that does not parse, or another media type than "image/png" and "application/json"; a PNG
// that fails the image check keeps that check's "invalid_asset".
orvex_wm_types::error::Result<Export> check_export(std::string_view args);

// Replaces the file at `path` with `bytes` (a new file gets the usual permissions for the
// person's files); the system's text of what failed.
std::expected<void, std::string> write_chosen(const std::filesystem::path& path, std::string_view bytes);

// One download once the export is checked: the Save chooser with the export's name (the main
// thread has `dialog::kStartLimit` to put it up), then the write. {"saved":false} when the person
// cancelled, {"saved":true} once written; "unavailable" without a chooser, the chooser's own
// "internal" errors, "export" "write <path>: <reason>".
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> save(orvex_native_views::DeskServices desk,
                                                                      Export checked);

// Gives `op_app_download` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::download
