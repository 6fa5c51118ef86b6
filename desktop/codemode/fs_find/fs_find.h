// The commands "fs.find" (entries under root folders, filtered by glob) and "fs.search" (the lines
// of those files that hold a literal text or match a regular expression), paged with a cursor.
//
// Whether the caller may read under the roots is decided before these run; they check only the
// arguments' shape and bounds and that each root is a folder. Each call runs to completion on the
// calling thread, blocking on the file system; the cursor carries the position. The only thing
// kept from one call to the next is what the caller hands in: the sorted listings of large
// folders (`orvex_walk::Listings`), so that paging through such a folder reads it once.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/codemode/fs_find/walk.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_codemode_host::fs_find {

// Per call, the most bytes "fs.search" reads from files.
inline constexpr std::uint64_t kMaxBytesPerCall = 64ull << 20;
// The per-file byte cap of "fs.search": its default and the most a caller may ask for.
inline constexpr std::uint64_t kDefaultFileBytes = 1ull << 20;
inline constexpr std::uint64_t kMaxFileBytes = 4ull << 20;
// The most context lines around a match, and the compiled size a pattern may take.
inline constexpr std::uint64_t kMaxContextLines = 3;
inline constexpr std::int64_t kMaxPatternMemory = 1 << 20;
// The most characters of a line a snippet shows.
inline constexpr std::size_t kSnippetChars = 300;

// The command entry: "fs.search" reads its arguments as `SearchArgs` and searches; every other
// name reads `FindArgs` and finds. An argument that does not decode is "invalid_args" with the
// decoder's message. `listings` (the core's) keeps the listings of large folders between calls.
std::expected<orvex_json::Value, ApiError> discover(std::string_view name, orvex_json::Value args,
                                                    const std::shared_ptr<orvex_walk::Listings>& listings);

// The reply of "fs.find": {entries, skipped: {tooLarge}, errors, [errorsOmitted], truncated,
// [cursor], [budget]}. The clock times the call's budget; `listings`, when set, is where the
// listings of large folders are looked up and kept (none: every folder is read afresh).
std::expected<orvex_json::Value, ApiError> find(const FindArgs& args,
                                                const orvex_clock::Clock& clock = orvex_clock::SystemClock(),
                                                std::shared_ptr<orvex_walk::Listings> listings = nullptr);

// The reply of "fs.search": {matches, files, skipped: {tooLarge, notText}, then the tail as for
// "fs.find"}. A cursor may name a line: the next page goes on after it in that file. Only regular
// files are searched: links, pipes, devices and sockets are passed by without being opened.
// `listings` as for "fs.find".
std::expected<orvex_json::Value, ApiError> search(const SearchArgs& args,
                                                  const orvex_clock::Clock& clock = orvex_clock::SystemClock(),
                                                  std::shared_ptr<orvex_walk::Listings> listings = nullptr);

// A line as a snippet shows it: at most 300 characters (Unicode scalar values), a longer line
// being cut there and followed by "…".
std::string cut(std::string_view line);

}  // namespace orvex_codemode_host::fs_find
