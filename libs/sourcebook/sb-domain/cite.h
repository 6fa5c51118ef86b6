// Citations of chunks as shown to the person: a label of the place, an excerpt, and a deep link
// that opens the place (a text fragment of a web page, a timed watch page, a page of the PDF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/sourcebook/sb-domain/model.h"

namespace sb_domain::cite {

inline constexpr std::size_t kExcerptMax = 600;

// The citation numbered `n` of the chunk; no book is named.
model::Citation citation(std::int64_t n, const model::Chunk& chunk, const model::Source& source);
// "p. 3", "pp. 3–5", "1:15–1:02:05", a section path, the heading, or "page".
std::string locator_label(const model::Source& source, const model::Chunk& chunk);
// The link that opens the chunk's place in its source.
std::string deep_link(const model::Source& source, const model::Chunk& chunk);
// The text, or its first `max` characters cut back to a word and ended with "…".
std::string excerpt(std::string_view text, std::size_t max);
// A locator value for display: a text as it is, a number in its shortest form ("3" for 3.0),
// "?" for anything else or a missing key.
std::string num(const orvex_json::Object& locator, std::string_view key);
// Whole seconds as "m:ss" below an hour, "h:mm:ss" from one on; none counts as 0.
std::string format_seconds(std::optional<double> seconds);

}  // namespace sb_domain::cite
