// The readable copy of a memory's wiki: the folder "wiki" beside "state.json", one Markdown file
// per page ("<slug>.md", or "<slug>/index.md" for a page with parts) and an "index.md" per wiki
// folder that is not itself a page. Rebuilt whole in "wiki.tmp" on every save, then renamed into
// place. Slugs come from model output: a slug that is not a safe relative path is left out with a
// warning, and every file is reached below "wiki.tmp" without following a link.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "libs/ai/memory-domain/wiki.h"
#include "libs/ai/memory-storage/error.h"

namespace memory_storage::wiki_files {

// The slug's segments as a relative path: none for an empty text, an empty segment (a leading,
// trailing or doubled "/"), ".", "..", or a segment holding "\" or U+0000.
std::optional<std::filesystem::path> relative_path(std::string_view slug);

std::expected<void, error::StorageError> write_wiki_dir(const std::filesystem::path& memory_folder,
                                                        const memory_domain::wiki::Wiki& wiki);

}  // namespace memory_storage::wiki_files
