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
// A text `normalise_url` refuses that still names where to connect: an address written with its
// scheme ("file:///etc/passwd", "http://localhost:8080/"), or without one a name of this machine or
// an IPv6 address ("localhost:8080", "[::1]"). Such a link is added, and the address rule of the
// fetcher gives the reason it is not read, as for any address it refuses; none for any other text.
std::optional<std::string> gated_address(std::string_view text);
// Whether the source arrived as an uploaded file, read from the book's own copy. An upload is
// stored with its file's name under "filename" in its meta, which no link is given; its origin is
// "file:" and that name, which may read as an address ("file://slashes.pdf") as an address may
// read as a name ("file:/x://"). A source whose meta lost the name counts as an upload only when
// its origin is "file:" without a "://" anywhere: every link's address holds one.
bool is_upload(const model::Source& source);
// The 11-character video id of a YouTube address, or none.
std::optional<std::string> video_id(std::string_view text);
// YouTube for a video address, PDF for a path ending in ".pdf" (any case), else web.
model::Kind kind_of_url(std::string_view text);
// The video's watch page, with "&t=<whole seconds>s" when a start other than 0 is given.
std::string watch_url(std::string_view id, std::optional<double> start = std::nullopt);

}  // namespace sb_domain::urls
