// The key chords of the browser computer tool and the modifiers of its clicks: the grammar, the
// aliases, the zoom guard and the exact refusals.
#include "desktop/browser/browser_parity/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_browser::browser_parity::keys {
namespace {

// Chords as "key[mod,mod]" joined by spaces, or "code: message".
std::string shown(const Result<std::vector<Chord>>& parsed) {
  if (!parsed) return parsed.error().code + ": " + parsed.error().message;
  std::string out;
  for (const Chord& chord : *parsed) {
    out += (out.empty() ? "" : " ") + chord.key + "[";
    for (std::size_t i = 0; i < chord.modifiers.size(); ++i) out += (i ? "," : "") + chord.modifiers[i];
    out += "]";
  }
  return out;
}

TEST(KeyChords, TheGrammarAliasesAndRefusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"cmd+shift+t ctrl+a", "t[meta,shift] a[ctrl]"},
      {"Meta+Cmd+k", "k[meta]"},
      {"++", "+[]"},
      {"shift+=", "=[shift]"},
      {"  Return\ttab\u3000x ", "Return[] tab[] x[]"},
      {"opt+Option+super+Left", "Left[alt,meta]"},
      {"control+Win+Windows+End", "End[ctrl,meta]"},
      {"+", "invalid_args: no key in \"+\""},
      {"hyper+a", "invalid_args: \"hyper\" in \"hyper+a\" is not a modifier (cmd, ctrl, alt, shift)"},
      {"  ", "invalid_args: key needs text: the keys to press"},
      {"", "invalid_args: key needs text: the keys to press"},
      {"cmd++", "zoom_keys_refused: cmd++ would zoom the page, which is refused. Use computer({ action: \"zoom\", "
                "region }) to look closer."},
      {"a ctrl+Minus", "zoom_keys_refused: a ctrl+Minus would zoom the page, which is refused. Use computer({ action: "
                       "\"zoom\", region }) to look closer."},
      {"cmd+0", "zoom_keys_refused: cmd+0 would zoom the page, which is refused. Use computer({ action: \"zoom\", "
                "region }) to look closer."},
  };
  for (const auto& [text, answer] : cases) EXPECT_EQ(shown(chords(text)), answer) << text;
}

TEST(KeyChords, ClickModifiersAreTrimmedCanonicalAndOnce) {
  EXPECT_EQ(click_modifiers(std::nullopt).value(), std::vector<std::string>{});
  EXPECT_EQ(click_modifiers("  ").value(), std::vector<std::string>{});
  EXPECT_EQ(click_modifiers(" cmd + shift ").value(), (std::vector<std::string>{"meta", "shift"}));
  EXPECT_EQ(click_modifiers("cmd+cmd+").value(), std::vector<std::string>{"meta"});
  EXPECT_EQ(click_modifiers("fn").error().message, "\"fn\" is not a modifier: ctrl, shift, alt, cmd/meta, win/windows");
  EXPECT_FALSE(modifier("").has_value());
  EXPECT_EQ(modifier("OPTION"), std::optional<std::string_view>("alt"));
}

}  // namespace
}  // namespace orvex_browser::browser_parity::keys
