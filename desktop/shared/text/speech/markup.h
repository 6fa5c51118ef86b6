// The inline phoneme markup `[word](/phonemes/)` that carries a word's phonemes to the on-device
// voice, and the cutting of a text into plain runs and markups.
#pragma once

#include <string_view>
#include <vector>

namespace orvex_desktop_text::speech::markup {

// A plain run of text, or one markup with its word and phonemes; all slices of the text cut.
struct MarkupPiece {
  enum class Kind { text, markup };
  Kind kind;
  std::string_view text;  // the whole piece as it stands in the text
  std::string_view word;
  std::string_view phonemes;
  friend bool operator==(const MarkupPiece&, const MarkupPiece&) = default;
};

// The pieces of a text in order. Phonemes must hold something not ASCII and no slash, bracket or
// line feed, so an ordinary link ("[docs](/api/)") stays text.
std::vector<MarkupPiece> pieces(std::string_view text);

}  // namespace orvex_desktop_text::speech::markup
