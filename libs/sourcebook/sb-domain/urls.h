// Addresses people add to a book: whether a text is a usable web address, what kind of source it
// names, which YouTube video it is, and the timed watch link of a video.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/sourcebook/sb-domain/model.h"

namespace sb_domain::urls {

// The address to fetch, as typed (quotes, angle brackets and white space around it dropped,
// "https://" put in front when it has no scheme), or none when it is no http(s) address with a
// dotted host.
std::optional<std::string> normalise_url(std::string_view text);
// The 11-character video id of a YouTube address, or none.
std::optional<std::string> video_id(std::string_view text);
// YouTube for a video address, PDF for a path ending in ".pdf" (any case), else web.
model::Kind kind_of_url(std::string_view text);
// The video's watch page, with "&t=<whole seconds>s" when a start other than 0 is given.
std::string watch_url(std::string_view id, std::optional<double> start = std::nullopt);

}  // namespace sb_domain::urls
