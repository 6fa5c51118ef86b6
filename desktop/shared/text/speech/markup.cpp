#include "desktop/shared/text/speech/markup.h"

#include "desktop/shared/text/speech/chars.h"

namespace orvex_desktop_text::speech::markup {

std::vector<MarkupPiece> pieces(std::string_view text) {
  std::vector<MarkupPiece> out;
  std::size_t cursor = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t open = text.find('[', search);
    if (open == std::string_view::npos) break;
    search = open + 1;
    // With no "](/" (or no "/)") after this bracket there is none after a later one either.
    const std::size_t close = text.find("](/", open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view word = text.substr(open + 1, close - open - 1);
    if (word.find_first_of("\n[]") != std::string_view::npos) continue;
    const std::size_t phonemes_at = close + 3;
    const std::size_t end = text.find("/)", phonemes_at);
    if (end == std::string_view::npos) break;
    const std::string_view phonemes = text.substr(phonemes_at, end - phonemes_at);
    if (phonemes.empty() || chars::is_ascii(phonemes) || phonemes.find_first_of("/[]\n") != std::string_view::npos) {
      continue;
    }
    if (open > cursor) out.push_back({MarkupPiece::Kind::text, text.substr(cursor, open - cursor), {}, {}});
    const std::size_t after = end + 2;
    out.push_back({MarkupPiece::Kind::markup, text.substr(open, after - open), word, phonemes});
    cursor = after;
    search = after;
  }
  if (cursor < text.size()) out.push_back({MarkupPiece::Kind::text, text.substr(cursor), {}, {}});
  return out;
}

}  // namespace orvex_desktop_text::speech::markup
