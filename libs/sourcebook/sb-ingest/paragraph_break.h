// The paragraph break of SourceBooks' readers: a line feed, any white space, a line feed.
#pragma once

#include <string_view>
#include <vector>

namespace sb_ingest {

// The pieces of the text between paragraph breaks, in order (the whole text when it has none).
std::vector<std::string_view> split_at_paragraph_breaks(std::string_view text);

}  // namespace sb_ingest
