// Strict RFC 8259 reader.
//
// Failures carry the decoder's message and the line and column where reading stopped, e.g.
// "trailing characters at line 1 column 5". Nesting deeper than the limit is refused instead of
// recursing without bound. Strings must be valid UTF-8; escapes of lone surrogates are refused.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "libs/platform/json/error.h"
#include "libs/platform/json/value.h"

namespace orvex_json {

enum class DuplicateKeys {
  // A key given again replaces the earlier value, which keeps its place (what a value wants).
  LastWins,
  // Every member is kept as written, so typed decoding can refuse a key given twice.
  Keep,
};

struct ReadOptions {
  // The 128th array or object opened inside others fails with "recursion limit exceeded".
  std::size_t max_depth = 128;
  DuplicateKeys duplicates = DuplicateKeys::LastWins;
};

std::expected<Value, Error> read(std::string_view text, const ReadOptions& options = {});
// Whether the text reads, with the failure `read` would give; builds no value.
std::expected<void, Error> check(std::string_view text, const ReadOptions& options = {});

}  // namespace orvex_json
