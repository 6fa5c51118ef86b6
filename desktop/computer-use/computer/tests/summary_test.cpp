// The action summary check: trimming, control characters, the limit in characters and the
// privacy finder's secrets and card numbers.
#include "desktop/computer-use/computer/summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex_computer_use::computer::summary {
namespace {

std::string text_of(const Result<std::string>& answer) {
  return answer ? "\"" + *answer + "\"" : answer.error().code + ": " + answer.error().message;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr std::string_view kRequired =
    "action_summary_required: actionSummary is required on acting calls: a few words stating the effect, for "
    "example \"Opens the Filters menu\" or \"Submits the search form\"";
constexpr std::string_view kSecret =
    "invalid_action_summary: actionSummary looks like it contains a secret (a key, token, password or card number). "
    "It is shown on screen and kept in the audit log: state the effect only, for example \"Signs in to the "
    "dashboard\"";

TEST(Summary, Checks) {
  struct Case {
    std::string name;
    std::optional<std::string> summary;
    std::string answer;
  };
  const std::string emoji = "\U0001F600";  // four bytes, one character
  const std::vector<Case> cases{
      {"missing", std::nullopt, std::string(kRequired)},
      {"empty", "", std::string(kRequired)},
      {"only spaces and line breaks", " \n\t \u3000\r\n", std::string(kRequired)},
      {"trimmed", "  Opens the Filters menu \n", "\"Opens the Filters menu\""},
      {"a line break inside becomes a space", "Opens the\nFilters\tmenu", "\"Opens the Filters menu\""},
      {"other control characters too", "Opens\x01the\x7Fmenu\u0085now", "\"Opens the menu now\""},
      {"160 characters of four bytes", repeated(emoji, 160), "\"" + repeated(emoji, 160) + "\""},
      {"161 characters of four bytes", repeated(emoji, 161),
       "invalid_action_summary: actionSummary is 161 characters; keep it to a few words (at most 160) stating the "
       "effect"},
      {"160 once trimmed", "  " + std::string(160, 'a') + "\n", "\"" + std::string(160, 'a') + "\""},
      {"an e-mail address", "Sends the report to ana@example.com", "\"Sends the report to ana@example.com\""},
      {"an amount of money", "Pays $1,250.00 for the order", "\"Pays $1,250.00 for the order\""},
      {"an API key", "Enters sk-abcdefghijklmnopqrstuvwx1234", std::string(kSecret)},
      {"a password", "Types password: hunter2abc", std::string(kSecret)},
      {"a card number", "Enters the card 4111 1111 1111 1111", std::string(kSecret)},
      // A link is a finding of the secrets kind only when it carries a secret.
      {"a plain link", "Opens https://example.com/docs", "\"Opens https://example.com/docs\""},
      {"a link with a token", "Opens https://example.com/reset?token=abc", std::string(kSecret)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(validate(c.summary)), c.answer);
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::summary
