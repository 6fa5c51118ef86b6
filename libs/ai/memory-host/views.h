// Three read-only views of a live memory as JSON values: a wiki folder, the search hits of a
// query and one page of the ledger. Each reads the state under its read lock only while it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/value.h"

namespace memory_host::views {

using memory_service::memory::Memory;

// The wiki's folder index for the slug ("" is the root): {path, summary, folders, pages}; none
// without such a folder.
std::optional<orvex_json::Value> folder(const Memory& memory, std::string_view slug);
// At most `limit` pages for the query, best first: [{slug, title, summary, score, matched}].
orvex_json::Value search(const Memory& memory, std::string_view query, std::size_t limit);
// {total, after, nodes, next}: the node summaries from `after` on, at most `limit` (taken from 1
// to 500); `next` null when the page reaches the end.
orvex_json::Value dag(const Memory& memory, std::uint64_t after, std::uint64_t limit);

}  // namespace memory_host::views
