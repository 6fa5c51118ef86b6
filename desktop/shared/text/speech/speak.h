// Speech text: a text written for the screen (Markdown, fenced code, typographic punctuation,
// symbols, identifiers, paths, links, versions) made into plain words for a voice, with every
// change reported with its rule.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/text/speech/lexicon.h"
#include "libs/platform/json/record.h"

namespace orvex_desktop_text::speech {

// The voice that will read the result. Only the on-device voice takes phoneme markup, context
// entries and folded accents.
enum class Engine : std::uint8_t { cloud, on_device };

inline auto json_words(std::type_identity<Engine>) {
  return orvex_json::words<Engine>({{Engine::cloud, "cloud"}, {Engine::on_device, "onDevice"}});
}

// Why a word was changed.
enum class Rule : std::uint8_t {
  own,
  lexicon,
  context,
  code_block,
  url,
  email,
  path,
  branch,
  file_name,
  ticket_id,
  version,
  hash,
  long_code,
  domain,
  identifier,
  letters,
  accents,
};

struct RuleNames {
  Rule rule;
  std::string_view name;  // the word of the debug log
  std::string_view json;
};

// Every rule in order with its names.
inline constexpr auto kRules = std::to_array<RuleNames>({
    {Rule::own, "Own", "own"},
    {Rule::lexicon, "Lexicon", "lexicon"},
    {Rule::context, "Context", "context"},
    {Rule::code_block, "CodeBlock", "codeBlock"},
    {Rule::url, "Url", "url"},
    {Rule::email, "Email", "email"},
    {Rule::path, "Path", "path"},
    {Rule::branch, "Branch", "branch"},
    {Rule::file_name, "FileName", "fileName"},
    {Rule::ticket_id, "TicketId", "ticketId"},
    {Rule::version, "Version", "version"},
    {Rule::hash, "Hash", "hash"},
    {Rule::long_code, "LongCode", "longCode"},
    {Rule::domain, "Domain", "domain"},
    {Rule::identifier, "Identifier", "identifier"},
    {Rule::letters, "Letters", "letters"},
    {Rule::accents, "Accents", "accents"},
});

inline std::string_view rule_name(Rule r) { return kRules[static_cast<std::size_t>(r)].name; }

inline auto json_words(std::type_identity<Rule>) {
  std::vector<std::pair<Rule, std::string_view>> list;
  for (const RuleNames& r : kRules) list.emplace_back(r.rule, r.json);
  return orvex_json::WordsDesc<Rule>{std::move(list)};
}

// One change: the word as it stood after clean-up, what replaced it (empty for a dropped code
// block) and why.
struct Applied {
  std::string written;
  std::string spoken;
  Rule rule;

  static auto json_record() {
    using orvex_json::field;
    using S = Applied;
    return orvex_json::record<S>("Applied", field("rule", &S::rule), field("written", &S::written),
                                 field("spoken", &S::spoken));
  }
  friend bool operator==(const Applied&, const Applied&) = default;
};

// What `speak` gives: the text for the voice and the changes in the order they were made.
struct Spoken {
  std::string text;
  std::vector<Applied> applied;
};

// The text made ready for the engine's voice with the lexicon (borrowed for the call). Pure and
// reentrant; never fails.
Spoken speak(std::string_view text, const lexicon::Lexicon& lexicon, Engine engine);

}  // namespace orvex_desktop_text::speech
