#include "desktop/shared/text/speech/speak.h"

#include "desktop/shared/text/speech/chars.h"
#include "desktop/shared/text/speech/context.h"
#include "desktop/shared/text/speech/markup.h"
#include "desktop/shared/text/speech/text.h"
#include "desktop/shared/text/speech/tokens.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_text::speech {
namespace {

// What may open a word before its core: ( " ' < { ¿ ¡
std::size_t prefix_length(std::string_view word) {
  std::size_t n = 0;
  while (n < word.size()) {
    const std::string_view rest = word.substr(n);
    if (std::string_view("(\"'<{").find(rest[0]) != std::string_view::npos) {
      n += 1;
    } else if (rest.starts_with("\u00BF") || rest.starts_with("\u00A1")) {
      n += 2;
    } else {
      break;
    }
  }
  return n;
}

// What may close a word after its core: . , ! ? ; : ) " ' > }
std::size_t suffix_length(std::string_view word) {
  std::size_t n = 0;
  while (n < word.size() && std::string_view(".,!?;:)\"'>}").find(word[word.size() - 1 - n]) != std::string_view::npos) ++n;
  return n;
}

// The word as context words are compared: without edge characters other than letters, digits and
// apostrophes, lower-cased.
std::string context_word(std::string_view word) {
  const std::vector<chars::Char> cs = chars::decode(word);
  auto kept = [](char32_t c) { return chars::is_alnum(c) || c == '\''; };
  std::size_t begin = 0, end = cs.size();
  while (begin < end && !kept(cs[begin].c)) ++begin;
  while (end > begin && !kept(cs[end - 1].c)) --end;
  if (begin == end) return {};
  return orvex_text::lower(word.substr(cs[begin].at, cs[end - 1].at + cs[end - 1].len - cs[begin].at));
}

bool starts_white(std::string_view s) { return !s.empty() && orvex_text::trim_start(s).size() != s.size(); }
bool ends_white(std::string_view s) { return !s.empty() && orvex_text::trim_end(s).size() != s.size(); }

// One plain run of the text, word by word.
void speak_run(std::string_view run, const lexicon::Lexicon& lexicon, Engine engine, tokens::Speaker& speaker,
               std::string& out) {
  if (starts_white(run)) out += ' ';
  const std::vector<std::string_view> words = orvex_text::words(run);
  std::vector<std::string> context_words;
  if (engine == Engine::on_device) {
    context_words.reserve(words.size());
    for (std::string_view w : words) context_words.push_back(context_word(w));
  }
  auto neighbour = [&](std::size_t at) -> std::string_view {
    return at < context_words.size() ? std::string_view(context_words[at]) : std::string_view();
  };
  for (std::size_t j = 0; j < words.size(); ++j) {
    const std::string_view w = words[j];
    const std::size_t pre = prefix_length(w);
    std::size_t post = suffix_length(w.substr(pre));
    std::string_view core = w.substr(pre, w.size() - pre - post);
    // "e.g." and "etc." keep the full stop that ends them when the lexicon lists them so.
    if (post > 0 && w[pre + core.size()] == '.') {
      const std::string_view dotted = w.substr(pre, core.size() + 1);
      if (lexicon.find(dotted, std::nullopt)) {
        core = dotted;
        --post;
      }
    }
    std::optional<std::string> spoken;
    if (engine == Engine::on_device) {
      const std::optional<ContextKind> kind =
          context::context_of(context_words[j], j > 0 ? neighbour(j - 1) : std::string_view(), neighbour(j + 1),
                              neighbour(j + 2));
      if (kind) spoken = speaker.entry(core, kind);
    }
    if (!spoken) spoken = speaker.token(core);
    if (j) out += ' ';
    out += w.substr(0, pre);
    out += *spoken;
    out += w.substr(w.size() - post);
  }
  if (ends_white(run)) out += ' ';
}

}  // namespace

Spoken speak(std::string_view input, const lexicon::Lexicon& lexicon, Engine engine) {
  tokens::Speaker speaker(lexicon, engine);
  auto [code_free, blocks] = text::drop_code_blocks(input);
  for (std::size_t i = 0; i < blocks; ++i) speaker.note(Rule::code_block, "```", "");
  const std::string cleaned = text::map_symbols(text::strip_markdown(text::fold_punctuation(code_free)));

  std::string out;
  out.reserve(cleaned.size());
  for (const markup::MarkupPiece& piece : markup::pieces(cleaned)) {
    if (piece.kind == markup::MarkupPiece::Kind::markup) {
      out += engine == Engine::on_device ? piece.text : piece.word;
    } else {
      speak_run(piece.text, lexicon, engine, speaker, out);
    }
  }

  std::string final_text;
  final_text.reserve(out.size());
  for (std::string_view w : orvex_text::words(out)) {
    if (!final_text.empty()) final_text += ' ';
    final_text += w;
  }
  return Spoken{std::move(final_text), std::move(speaker).take()};
}

}  // namespace orvex_desktop_text::speech
