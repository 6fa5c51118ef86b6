// The native picker of a file or a folder, as the core reaches it. The windowed shell hands the
// core its picker; until then (and in the headless shell) the core's own answers "unavailable".
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views::dialog {

enum class PickKind : unsigned char { File, Folder };

// "dir", "folder" and "directory" pick a folder; every other text a file.
constexpr PickKind parse_pick_kind(std::string_view text) {
  return text == "dir" || text == "folder" || text == "directory" ? PickKind::Folder : PickKind::File;
}

// The chosen path, none when the person cancelled, or the picker's error.
using Picked = std::expected<std::optional<std::string>, orvex_wm_types::error::ApiError>;
// Opens the picker of `kind` starting in `start` (when given) and waits for the person.
using Picker = std::function<orvex_engine::Task<Picked>(PickKind kind, std::optional<std::string> start)>;

}  // namespace orvex_native_views::dialog
