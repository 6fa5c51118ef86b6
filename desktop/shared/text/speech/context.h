// Which context a word stands in, from its neighbours: the broadcast "live" and the past-tense
// "read". Only the on-device voice uses it; the cloud voice finds the sense by itself.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "desktop/shared/text/speech/lexicon.h"

namespace orvex_desktop_text::speech::context {

// The words are normalised (edge punctuation removed, lower-cased); a missing neighbour is empty.
std::optional<ContextKind> context_of(std::string_view word, std::string_view previous, std::string_view next,
                                      std::string_view after_next);

// The word lists, each in byte order (for the tests that walk them).
std::span<const std::string_view> live_before();
std::span<const std::string_view> live_after();
std::span<const std::string_view> read_before();
std::span<const std::string_view> read_after();

}  // namespace orvex_desktop_text::speech::context
