// Older per-window annotation files: JSON files directly in the annotations folder (any name but
// "store.json"), folded into the store and then moved into its "legacy" folder. Runs inside the
// store's write lock; nothing here fails the store operation, problems go to standard error.
#pragma once

#include <filesystem>
#include <vector>

#include "desktop/canvas/annotation_store.h"

namespace orvex_canvas::annotations::migrate {

// Every regular file directly in `folder` whose extension is "json" and whose stem is not
// "store", in ascending path order; none when the folder cannot be listed.
std::vector<std::filesystem::path> legacy_files(const std::filesystem::path& folder);

// Folds the legacy files of `folder` into `file` (page keys made with `canonical_url`, when
// given) and answers every legacy file found, readable or not.
std::vector<std::filesystem::path> fold(const std::filesystem::path& folder, StoreFile& file,
                                        Store::CanonicalUrl canonical_url);

// Moves `files` into `folder`/legacy under their own names.
void retire(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

}  // namespace orvex_canvas::annotations::migrate
