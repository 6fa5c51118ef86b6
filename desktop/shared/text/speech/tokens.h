// How one word of a text is said: by a pronunciation entry, as a URL, e-mail address, path, issue
// key, version, hash, long code, file name, domain or code identifier, spelled letter by letter,
// or as it stands. Every change is noted with its rule.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/shared/text/speech/speak.h"

namespace orvex_desktop_text::speech::tokens {

// Lives for one `speak` call: the changes so far, the lexicon (borrowed) and the engine.
class Speaker {
 public:
  Speaker(const lexicon::Lexicon& lexicon, Engine engine) : lexicon_(lexicon), engine_(engine) {}

  // Notes a change unless the two texts are equal.
  void note(Rule rule, std::string_view written, std::string_view spoken);
  // The lexicon's answer for the word in that context, noted.
  std::optional<std::string> entry(std::string_view word, std::optional<ContextKind> context);
  // The whole decision for one word core.
  std::string token(std::string_view word);
  // The shape rules (e-mail ... identifier); none when no shape fits.
  std::optional<std::string> shaped(std::string_view word);
  // A plain word: acronym plurals, spelling, accents.
  std::string word(std::string_view word);
  // A host or domain name, label by label with "dot".
  std::string host(std::string_view name);
  // A name with slashes and the rule it was read by.
  std::pair<Rule, std::string> slashed(std::string_view word);
  std::string file_name(std::string_view name);
  std::string identifier(std::string_view name);
  // One part of a larger shape.
  std::string identifier_or_word(std::string_view part);

  std::vector<Applied> take() && { return std::move(applied_); }

 private:
  // Whether the lexicon has the word without a context.
  bool listed(std::string_view word) const { return lexicon_.find(word, std::nullopt).has_value(); }

  std::vector<Applied> applied_;
  const lexicon::Lexicon& lexicon_;
  Engine engine_;
};

// The letters and digits of the text upper-cased ("ß" as "SS") and apart: "a-1" is "A 1".
std::string spell(std::string_view text);

bool is_file_name(std::string_view word);
bool is_domain(std::string_view word);
bool is_identifier(std::string_view word);

// The constant tables, each in byte order (for the tests that walk them).
std::span<const std::string_view> shouted_words();
std::span<const std::string_view> file_extensions();
std::span<const std::string_view> interjections();
// The plural name of a capital letter ("ays" for A), or empty for any other character.
std::string_view plural_letter(char letter);
// The accent folding of the on-device voice: the folded character, or the character itself.
char32_t fold_accent(char32_t c);

}  // namespace orvex_desktop_text::speech::tokens
