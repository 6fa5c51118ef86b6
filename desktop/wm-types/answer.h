// Keeping what crosses between agents, scripts and the system bounded: answers handed to scripts
// are capped, message bodies are carried whole or refused, results yield short receipts, and a
// window's content page has its label.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types::answer {

// The largest answer a script is handed in one piece (8.0 MB).
inline constexpr std::size_t kScriptAnswerBound = 8'388'608;

// The compact JSON text of the value, or, when that text would be longer than `bound` bytes, the
// length it would have had. The text is not built past the bound.
std::expected<std::string, std::size_t> to_json_within(const orvex_json::Value& v, std::size_t bound);

template <class T>
std::expected<std::string, std::size_t> to_json_within(const T& record, std::size_t bound) {
  return to_json_within(orvex_json::to_value(record), bound);
}

// "512 B", "1.5 KB", "8.0 MB": one decimal, rounded.
std::string size_label(std::size_t bytes);

// The "too_large" error a script gets when a command's answer is over the bound.
error::ApiError too_large(std::string_view command, std::size_t size, std::size_t bound);

}  // namespace orvex_wm_types::answer

namespace orvex_wm_types::body {

// The longest body a message carries, in characters (Unicode scalar values).
inline constexpr std::size_t kBodyLimit = 250'000;
// How much of a long body a quotation shows, in characters.
inline constexpr std::size_t kQuoteChars = 400;

// Texts the system writes into excerpts and previews; a body holding one is not its sender's own
// whole text. In the order they are looked for.
inline constexpr std::string_view kCutNotices[] = {"[Cut here:", "is not repeated in full",
                                                   "(preview — the whole"};

// The number of characters (Unicode scalar values) of a UTF-8 text.
std::size_t char_count(std::string_view text);

// Checks a body before anything is recorded: {chars, delivery: "inline", complete: true}, or
// "invalid_args" when it holds a cut notice or is over the limit.
error::Result<orvex_json::Value> check(std::string_view body);

// The answer for a message already on record under the same de-duplication key.
orvex_json::Value held(const orvex_json::Value& recorded_args, bool differs);

// A quotation of a body: whole when short, else its head and where the whole can be fetched.
orvex_json::Value quoted(std::string_view body, std::string_view whole);

}  // namespace orvex_wm_types::body

namespace orvex_wm_types::receipt {

// Short references (identifier, id, url) found in a result, parents before children, without
// repeats, at most `max` of them.
std::vector<orvex_json::Value> references(const orvex_json::Value& v, std::size_t max);

// The text cut to at most `n` characters, ending in "…" when it was cut.
std::string bounded(std::string_view text, std::size_t n);

}  // namespace orvex_wm_types::receipt

namespace orvex_wm_types::labels {

inline constexpr std::string_view kContentPrefix = "wm-content-";

// The label of the web view that shows a window's content.
std::string content_label(std::string_view window_id);

}  // namespace orvex_wm_types::labels
