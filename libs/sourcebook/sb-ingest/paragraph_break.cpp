#include "libs/sourcebook/sb-ingest/paragraph_break.h"

#include <re2/re2.h>

#include <memory>
#include <string>

#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_ingest {

std::vector<std::string_view> split_at_paragraph_breaks(std::string_view text) {
  // Compiled once on first use and only read afterwards. RE2's "\s" is ASCII only, so the Unicode
  // class is written out.
  static const std::unique_ptr<RE2> paragraph_break =
      sb_domain::compile_pattern("\n" + std::string(sb_domain::text::kWhiteSpaceClass) + "*\n");
  std::vector<std::string_view> pieces;
  const RE2* re = paragraph_break.get();
  std::size_t from = 0;
  re2::StringPiece match;
  while (re != nullptr && from <= text.size() &&
         re->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto at = static_cast<std::size_t>(match.data() - text.data());
    pieces.push_back(text.substr(from, at - from));
    from = at + match.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace sb_ingest
