#include "desktop/shared/text/privacy.h"

#include <gtest/gtest.h>

#include <random>

#include "desktop/shared/text/privacy_tokens.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop_text::privacy {
namespace {

using enum Category;
using Cats = std::vector<Category>;
constexpr Strictness kStandard = Strictness::Standard;
constexpr Strictness kStrict = Strictness::Strict;

const Cats kDetected{Secrets, Emails, Phones, Urls, Financial, AccountIds};

std::string hide(std::string_view text, const Cats& categories, Strictness strictness = kStandard) {
  return redact_text(text, strictness, categories);
}

// A case checked under both strictnesses.
struct Both {
  std::string_view text, standard, strict;
};

void expect_both(const Cats& categories, std::initializer_list<Both> cases) {
  for (const Both& c : cases) {
    EXPECT_EQ(hide(c.text, categories, kStandard), c.standard) << "standard: " << c.text;
    EXPECT_EQ(hide(c.text, categories, kStrict), c.strict) << "strict: " << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Settings words and the public-mode record.

TEST(PrivacySettings, ParseCategory) {
  struct Case {
    std::string_view text;
    std::optional<Category> category;
  } cases[] = {
      {"secrets", Secrets},          {" Emails\t", Emails},   {"accountIds", AccountIds}, {"ACCOUNTIDS", AccountIds},
      {"\u00A0notes\u3000", Notes},  // Unicode white space is trimmed too
      {"account_ids", std::nullopt}, {"email", std::nullopt}, {"urls,", std::nullopt},    {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_category(c.text), c.category) << c.text;
}

TEST(PrivacySettings, ParseStrictness) {
  for (std::string_view strict : {"strict", "  STRICT \n", "\u2003Strict"}) {
    EXPECT_EQ(parse_strictness(strict), kStrict) << strict;
  }
  for (std::string_view standard : {"", "standard", "stricter", "s trict", "strict.", "strıct"}) {
    EXPECT_EQ(parse_strictness(standard), kStandard) << standard;
  }
}

TEST(PrivacySettings, PublicModeWritesEveryKey) {
  EXPECT_EQ(orvex_json::to_json(PublicMode{}),
            R"({"on":false,"strictness":"standard","categories":[],"revealSeconds":0})");
  EXPECT_EQ(orvex_json::to_json(PublicMode{true, kStrict, {Emails, Emails, AccountIds, Notes}, 30}),
            R"({"on":true,"strictness":"strict","categories":["emails","emails","accountIds","notes"],)"
            R"("revealSeconds":30})");
}

TEST(PrivacySettings, PublicModeRedactsOnlyWhenOn) {
  const std::string_view text = "write to ann@example.com";
  PublicMode mode{false, kStandard, {Emails}, 10};
  EXPECT_EQ(mode.redact(text), text);
  mode.on = true;
  EXPECT_EQ(mode.redact(text), "write to [email hidden]");
  mode.categories = {};
  EXPECT_EQ(mode.redact(text), text);
}

// ---------------------------------------------------------------------------------------------
// Word tests.

TEST(PrivacySecretWord, KnownTokenFormatsNeedTheirLength) {
  for (const redact::TokenFormat& format : redact::kTokenFormats) {
    // Lower-case filler: no digits of its own, so only the prefix rule can apply.
    const std::string enough = std::string(format.prefix).append(format.min_after, 'x');
    const std::string short_by_one = std::string(format.prefix).append(format.min_after - 1, 'x');
    EXPECT_TRUE(redact::secret_word(enough, false)) << format.credential;
    EXPECT_FALSE(redact::secret_word(short_by_one, false)) << format.credential;
    EXPECT_FALSE(redact::secret_word(short_by_one, true)) << format.credential;
    // The prefix is compared exactly.
    std::string other_case = enough;
    other_case[0] = static_cast<char>(other_case[0] ^ 0x20);
    EXPECT_FALSE(redact::secret_word(other_case, false)) << format.credential;
  }
}

TEST(PrivacySecretWord, Shapes) {
  struct Case {
    std::string_view word;
    bool standard, strict;
  } cases[] = {
      {"", false, false},
      // JSON Web Tokens: three dot-separated parts of 4+ characters, 30+ in all.
      {"eyJaaaa.bbbbbbbbbbbb.cccccccccccccc", true, true},
      {"eyJaaaa.bbbbbbbbbbbbbbbb.cccc", false, false},             // 29 characters
      {"eyJaaaa.bbbbbbbbbbbbbbbbbbb.ccc", false, false},           // a part of 3
      {"eyJaaaa.bbbbbbbbbbbb.cccccccccccccc.dddd", false, false},  // four parts
      {"eyjaaaa.bbbbbbbbbbbb.cccccccccccccc", false, false},       // not the encoded header
      // Mixed words: 20 characters (Strict 16), letters and digits, enough class changes.
      {"a1B2c3D4e5F6g7H8i9J0", true, true},
      {"a1B2c3D4e5F6g7H8i9J", false, true},         // 19 characters
      {"a1B2c3D4e5F6g7H", false, false},            // 15 characters
      {"aaaa1111AAAA1111aaa1", true, true},         // 5 changes × 4 = 20
      {"aaaa1111AAAA1111aaaa", false, true},        // 4 changes: × 4 is too few, × 5 is enough
      {"aaaa-1111-AAAA-1111-aaaa", false, false},   // separators count in the length only
      {"abcdefghijABCDEFGHIJ", false, false},       // no digit
      {"12345678901234567890", false, false},       // no letter
      {"a1B2c3D4e5F6g7H8i9J0!", false, false},      // a character no key uses
      {"a1B2c3D4\u00e95F6g7H8i9J0", false, false},  // not ASCII
      {"ab+/=_-.a1B2c3D4e5F6g7H8", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact::secret_word(c.word, false), c.standard) << c.word;
    EXPECT_EQ(redact::secret_word(c.word, true), c.strict) << c.word;
  }
}

TEST(PrivacyEmailWord, Shapes) {
  struct Case {
    std::string_view word;
    bool email;
  } cases[] = {
      {"a@b.co", true},
      {"first.last+tag%x_y-z@mail.example.org", true},
      {"j\u00f6rg@b\u00fccher.de", true},  // letters beyond ASCII
      {"ann@ex-ample.com", true},
      {"@example.com", false},
      {"a@b@example.com", false},
      {"a!b@example.com", false},
      {"ann@localhost", false},    // one domain part
      {"ann@example.c", false},    // last part too short
      {"ann@example.c0m", false},  // last part not letters
      {"ann@exa_mple.com", false},
      {"ann@example..com", false},
      {"ann@example.com.", false},
      {"ann.example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(redact::email_word(c.word), c.email) << c.word;
}

TEST(PrivacyIpv4Word, Shapes) {
  struct Case {
    std::string_view word;
    bool ip;
  } cases[] = {
      {"192.168.0.1", true}, {"10.0.0.1:8080", true}, {"010.001.000.255", true}, {"1.2.3.4:", true},
      {"256.1.1.1", false},  {"1.2.3", false},        {"1.2.3.4.5", false},      {"1.2.3.4a", false},
      {"1..3.4", false},     {"1234.1.1.1", false},   {":1.2.3.4", false},       {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(redact::ipv4_word(c.word), c.ip) << c.word;
}

TEST(PrivacyReadRun, GroupsSeparatorsAndMarks) {
  using R = redact::Run;
  struct Case {
    std::string_view text;
    std::size_t first;
    R run;
  } cases[] = {
      {"+1 (555) 123-4567", 0, R{"1", {1}, "", 0, 2, true, false}},
      {"+1 (555) 123-4567", 3, R{"5551234567", {3, 3, 4}, "-", 3, 17, false, true}},
      {"12.34.56 x", 0, R{"123456", {2, 2, 2}, "..", 0, 8, false, false}},
      {"2024/1/15-", 0, R{"2024115", {4, 1, 2}, "//", 0, 9, false, false}},
      {"12--34", 0, R{"12", {2}, "", 0, 2, false, false}},
      {"(12)34", 0, R{"1234", {2, 2}, "", 0, 6, false, true}},
      {"12(34) x", 0, R{"1234", {2, 2}, "", 0, 5, false, true}},
      {"12 (34)", 0, R{"12", {2}, "", 0, 2, false, false}},
      {"+x", 0, R{"", {}, "", 0, 0, true, false}},
      {"12", 5, R{"", {}, "", 2, 2, false, false}},  // past the end reads nothing
  };
  for (const Case& c : cases) EXPECT_EQ(redact::read_run(c.text, c.first), c.run) << c.text << " @" << c.first;
}

// ---------------------------------------------------------------------------------------------
// Detectors, each with its near misses.

TEST(PrivacyFind, KeyBlocks) {
  expect_both({Secrets},
              {
                  {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----\nb", "a\n[key hidden]\nb",
                   "a\n[key hidden]\nb"},
                  // A certificate is public.
                  {"-----BEGIN CERTIFICATE-----\nMIIEow\n-----END CERTIFICATE-----",
                   "-----BEGIN CERTIFICATE-----\nMIIEow\n-----END CERTIFICATE-----",
                   "-----BEGIN CERTIFICATE-----\nMIIEow\n-----END CERTIFICATE-----"},
                  // Without its END line the key runs to the end of the text.
                  {"x -----BEGIN PRIVATE KEY-----\nMIIEow\nmore", "x [key hidden]", "x [key hidden]"},
                  {"-----BEGIN PRIVATE KEY-----\nMIIEow\n-----END PRIVATE KEY", "[key hidden]", "[key hidden]"},
                  // A certificate before a key does not hide the key, nor the key the text after it.
                  {"-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n"
                   "-----BEGIN EC PRIVATE KEY-----\nB\n-----END EC PRIVATE KEY-----\ntail",
                   "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n[key hidden]\ntail",
                   "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n[key hidden]\ntail"},
                  {"-----BEGIN private key-----\nA\n-----END private key-----",
                   "-----BEGIN private key-----\nA\n-----END private key-----",
                   "-----BEGIN private key-----\nA\n-----END private key-----"},
              });
}

TEST(PrivacyFind, Assignments) {
  expect_both({Secrets},
              {
                  {"password: abcdefg1", "password: [key hidden]", "password: [key hidden]"},
                  {"password: abcdef", "password: abcdef", "password: [key hidden]"},
                  {"password: abcd", "password: abcd", "password: [key hidden]"},
                  {"password: abc", "password: abc", "password: abc"},
                  {"password: abcdefghijk", "password: abcdefghijk", "password: [key hidden]"},
                  {"password: abcdefghijkl", "password: [key hidden]", "password: [key hidden]"},
                  {"password: abc-de", "password: [key hidden]", "password: [key hidden]"},
                  // Letters beyond ASCII are letters, not symbols.
                  {"password: p\u00e4ssw\u00f6rd", "password: p\u00e4ssw\u00f6rd", "password: [key hidden]"},
                  {"key: abcdef123456", "key: abcdef123456", "key: [key hidden]"},
                  {"apiKey: abcdef123456", "apiKey: [key hidden]", "apiKey: [key hidden]"},
                  {"my_key=abcdef12", "my_key=[key hidden]", "my_key=[key hidden]"},
                  {"keyboard=abcdef12", "keyboard=abcdef12", "keyboard=abcdef12"},
                  {"DB_PASSWORD=abcdef12", "DB_PASSWORD=[key hidden]", "DB_PASSWORD=[key hidden]"},
                  {R"("password": "hunter2 x")", R"("password": "[key hidden]")", R"("password": "[key hidden]")"},
                  {R"(password="")", R"(password="")", R"(password="")"},
                  {"password='abc def ghi jkl", "password='[key hidden]", "password='[key hidden]"},
                  {"token=`abcdef12`", "token=`[key hidden]`", "token=`[key hidden]`"},
                  {"password=abc123xyz&user=bob", "password=[key hidden]&user=bob", "password=[key hidden]&user=bob"},
                  {"password) = abcdefg1", "password) = [key hidden]", "password) = [key hidden]"},
                  {"password)) = abcdefg1", "password)) = abcdefg1", "password)) = abcdefg1"},
                  // The character skipped before the separator is a whole character.
                  {"password\u00e9=abcdefg1", "password\u00e9=[key hidden]", "password\u00e9=[key hidden]"},
                  // A scheme's "://" is not an assignment.
                  {"token://abcdefgh1234", "token://abcdefgh1234", "token://abcdefgh1234"},
                  // Scheme words stay visible.
                  {"Authorization: Bearer abcdefgh12345678", "Authorization: Bearer [key hidden]",
                   "Authorization: Bearer [key hidden]"},
                  {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [key hidden]",
                   "Authorization: Basic [key hidden]"},
                  {"Authorization: Bearer ", "Authorization: Bearer ", "Authorization: Bearer "},
              });
}

TEST(PrivacyFind, BearerPhrases) {
  expect_both({Secrets}, {
                             {"use BEARER abcdefgh now", "use BEARER [key hidden] now", "use BEARER [key hidden] now"},
                             {"use bearer abcdefg now", "use bearer abcdefg now", "use bearer abcdefg now"},
                             {"Xbearer abcdefgh", "Xbearer [key hidden]", "Xbearer [key hidden]"},
                             {"bearer abcdefgh,rest", "bearer [key hidden],rest", "bearer [key hidden],rest"},
                         });
}

TEST(PrivacyFind, Links) {
  expect_both({Urls},
              {
                  {"see https://example.com/docs ok", "see https://example.com/docs ok", "see [link hidden] ok"},
                  {"(see HTTPS://example.com/x).", "(see HTTPS://example.com/x).", "(see [link hidden])."},
                  {"www.example.com", "www.example.com", "[link hidden]"},
                  {"http://localhost:3000/x", "[link hidden]", "[link hidden]"},
                  {"http://192.168.1.10/admin", "[link hidden]", "[link hidden]"},
                  {"http://[::1]:8080/", "[link hidden]", "[link hidden]"},
                  {"https://build.internal/job", "[link hidden]", "[link hidden]"},
                  {"https://EXAMPLE.LOCAL/x", "[link hidden]", "[link hidden]"},
                  {"www.printer.lan", "[link hidden]", "[link hidden]"},
                  {"https://user:pw@example.com/", "[link hidden]", "[link hidden]"},
                  {"file:///etc/hosts", "[link hidden]", "[link hidden]"},
                  {"https://example.com/hooks/a1B2c3D4e5F6g7H8i9J0", "[link hidden]", "[link hidden]"},
                  {"https://example.com/cb?code=abc", "[link hidden]", "[link hidden]"},
                  {"https://example.com/cb?code=", "https://example.com/cb?code=", "[link hidden]"},
                  {"https://example.com/?to=ann%40example.com", "[link hidden]", "[link hidden]"},
                  {"https://example.com/?page=2#token=x", "https://example.com/?page=2#token=x", "[link hidden]"},
              });
  // Only secrets selected: a link is hidden for the secret it carries, and as nothing else.
  expect_both({Secrets}, {
                             {"https://example.com/cb?access_token=abc", "[link hidden]", "[link hidden]"},
                             {"http://localhost:3000/x", "http://localhost:3000/x", "http://localhost:3000/x"},
                             {"https://example.com/docs", "https://example.com/docs", "https://example.com/docs"},
                         });
  const std::string_view query = "https://example.com/cb?access_token=abc";
  EXPECT_EQ(redact::find(query, kStandard, Cats{Secrets}),
            (std::vector<PrivateSpan>{{"[link hidden]", 0, query.size(), Secrets}}));
  EXPECT_EQ(redact::find(query, kStandard, Cats{Secrets, Urls}),
            (std::vector<PrivateSpan>{{"[link hidden]", 0, query.size(), Urls}}));
}

TEST(PrivacyFind, PiecesOfWords) {
  struct Case {
    std::string_view text;
    Cats categories;
    std::string_view hidden;
  } cases[] = {
      {"mail ann@example.com.", {Emails}, "mail [email hidden]."},
      {"<ann@example.com>", {Emails}, "<[email hidden]>"},
      {"mailto:ann@example.com", {Emails}, "mailto:[email hidden]"},
      {"ann@example.com,bob@example.org", {Emails}, "[email hidden],[email hidden]"},
      {"ann@example", {Emails}, "ann@example"},
      {"ann@example.com", {Urls, Secrets}, "ann@example.com"},
      {"host 10.0.0.1:8080", {Urls}, "host [IP hidden]:8080"},
      {"host 256.0.0.1", {Urls}, "host 256.0.0.1"},
      {"10.0.0.1", {Emails, Secrets}, "10.0.0.1"},
      {"use ghp_abcdefghijklmnopqrstuvwx now", {Secrets}, "use [key hidden] now"},
      {"id:(a1B2c3D4e5F6g7H8i9J0)!", {Secrets}, "id:([key hidden])!"},
      {"use ghp_abcdefghijklmnopqrstuvwx now", {Emails, Urls}, "use ghp_abcdefghijklmnopqrstuvwx now"},
  };
  for (const Case& c : cases) EXPECT_EQ(hide(c.text, c.categories), c.hidden) << c.text;
}

TEST(PrivacyFind, IbanShapedRuns) {
  struct Case {
    std::string_view text, hidden;
  } cases[] = {
      {"IBAN DE89 3704 0044 0532 0130 00.", "IBAN [account hidden]."},
      {"GB82WEST12345698765432", "[account hidden]"},
      // Only the shape is read: wrong check digits are hidden too.
      {"DE00 3704 0044 0532 0130 00", "[account hidden]"},
      {"DE89 3704 0044", "DE89 3704 0044"},                                              // too short
      {"DE89ABCDEFGHIJKLMNOP", "DE89ABCDEFGHIJKLMNOP"},                                  // too few digits
      {"xDE89370400440532013000", "xDE89370400440532013000"},                            // inside a word
      {"DE89370400440532013000x", "DE89370400440532013000x"},                            // runs into a word
      {"DE8937040044053201300012345678901234", "DE8937040044053201300012345678901234"},  // 36 characters
  };
  for (const Case& c : cases) EXPECT_EQ(hide(c.text, {Financial}), c.hidden) << c.text;
}

TEST(PrivacyFind, MoneyAmounts) {
  expect_both({Financial}, {
                               {"$1,234.56", "[amount hidden]", "[amount hidden]"},
                               {"$12.50", "$12.50", "[amount hidden]"},
                               {"5k EUR", "[amount hidden]", "[amount hidden]"},
                               {"2.5m USD", "[amount hidden]", "[amount hidden]"},
                               {"price: 1234 USD.", "price: [amount hidden].", "price: [amount hidden]."},
                               {"\u20ac 2.500", "[amount hidden]", "[amount hidden]"},
                               {"\u20b91,234", "[amount hidden]", "[amount hidden]"},
                               {"$ 1,000,000", "[amount hidden]", "[amount hidden]"},
                               {"kr. 1.000", "[amount hidden]", "[amount hidden]"},
                               {"1,000 kr.", "[amount hidden].", "[amount hidden]."},
                               {"$1,00,000", "$1,00,000", "[amount hidden]"},  // only groups of three count
                               {"5kg EUR", "5kg EUR", "5kg EUR"},              // not a magnitude
                               {"1234 USDT", "1234 USDT", "1234 USDT"},        // the code runs into a word
                               {"XUSD 1000", "XUSD 1000", "XUSD 1000"},
                               {"1234", "1234", "1234"},
                               {"12 apples", "12 apples", "12 apples"},
                           });
}

TEST(PrivacyFind, CardsPhonesAndLongNumbers) {
  struct Case {
    std::string_view text;
    Cats categories;
    std::string_view standard, strict;
  } cases[] = {
      // Dates are never hidden.
      {"on 2024-01-15, 15.01.2024, 1/2/24 and 01/15/2024", kDetected,
       "on 2024-01-15, 15.01.2024, 1/2/24 and 01/15/2024", "on 2024-01-15, 15.01.2024, 1/2/24 and 01/15/2024"},
      {"2024 01 15", {Phones}, "[phone hidden]", "[phone hidden]"},
      {"20240115", {Phones}, "[phone hidden]", "[phone hidden]"},
      {"2024-01-155", {Phones}, "[phone hidden]", "[phone hidden]"},
      // Cards pass the Luhn check.
      {"4111 1111 1111 1111", {Financial}, "[card hidden]", "[card hidden]"},
      {"4111-1111-1111-1111", {Financial}, "[card hidden]", "[card hidden]"},
      {"5555555555554444", {Financial}, "[card hidden]", "[card hidden]"},
      {"4222222222222", {Financial}, "[card hidden]", "[card hidden]"},
      {"4111 1111 1111 1112", {Financial, Phones}, "4111 1111 1111 1112", "4111 1111 1111 1112"},
      {"4111 1111 1111 1112", {AccountIds}, "[number hidden]", "[number hidden]"},
      {"4111 1111 1111 1111", {Phones, AccountIds}, "[number hidden]", "[number hidden]"},
      {"4111.1111.1111.1111", {Financial}, "4111.1111.1111.1111", "4111.1111.1111.1111"},
      {"+4111111111111111", {Financial}, "+4111111111111111", "+4111111111111111"},
      // Phones.
      {"call +1 (555) 123-4567", {Phones}, "call +1 [phone hidden]", "call +1 [phone hidden]"},
      {"+4512345678", {Phones}, "[phone hidden]", "[phone hidden]"},
      {"555 123 4567", {Phones}, "[phone hidden]", "[phone hidden]"},
      {"555.123.4567", {Phones}, "[phone hidden]", "[phone hidden]"},
      {"5551.234567", {Phones}, "5551.234567", "5551.234567"},
      {"555/123/4567", {Phones}, "555/123/4567", "555/123/4567"},
      {"1234567", {Phones}, "1234567", "1234567"},
      {"123456789012345", {Phones}, "[phone hidden]", "[phone hidden]"},
      {"1234567890123456", {Phones}, "1234567890123456", "1234567890123456"},
      {"12345678abc 12345678_ abc12345678 x_12345678",
       {Phones},
       "12345678abc 12345678_ abc12345678 x_12345678",
       "12345678abc 12345678_ abc12345678 x_12345678"},
      // Long numbers.
      {"1234567890123456", {AccountIds}, "[number hidden]", "[number hidden]"},
      {"123456789012345", {AccountIds}, "123456789012345", "[number hidden]"},
      {"order 123456", {AccountIds}, "order 123456", "order [number hidden]"},
      {"order 12345", {AccountIds}, "order 12345", "order 12345"},
      // Digits inside a link that stays visible are left alone.
      {"https://example.com/4111111111111111",
       {Financial, AccountIds},
       "https://example.com/4111111111111111",
       "https://example.com/4111111111111111"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hide(c.text, c.categories, kStandard), c.standard) << "standard: " << c.text;
    EXPECT_EQ(hide(c.text, c.categories, kStrict), c.strict) << "strict: " << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Category switches, overlaps and replacement.

TEST(PrivacyCategories, EachHidesItsOwnKind) {
  const std::string_view text =
      "mail ann@example.com, call +45 1234 5678, key ghp_abcdefghijklmnopqrst1234, "
      "site http://localhost:8080/x, pay $1,234.56, ref 1234567890123456";
  struct Case {
    Cats categories;
    std::string_view hidden;
  } cases[] = {
      {{Emails},
       "mail [email hidden], call +45 1234 5678, key ghp_abcdefghijklmnopqrst1234, "
       "site http://localhost:8080/x, pay $1,234.56, ref 1234567890123456"},
      {{Phones},
       "mail ann@example.com, call [phone hidden], key ghp_abcdefghijklmnopqrst1234, "
       "site http://localhost:8080/x, pay $1,234.56, ref 1234567890123456"},
      {{Secrets},
       "mail ann@example.com, call +45 1234 5678, key [key hidden], "
       "site http://localhost:8080/x, pay $1,234.56, ref 1234567890123456"},
      {{Urls},
       "mail ann@example.com, call +45 1234 5678, key ghp_abcdefghijklmnopqrst1234, "
       "site [link hidden], pay $1,234.56, ref 1234567890123456"},
      {{Financial},
       "mail ann@example.com, call +45 1234 5678, key ghp_abcdefghijklmnopqrst1234, "
       "site http://localhost:8080/x, pay [amount hidden], ref 1234567890123456"},
      {{AccountIds},
       "mail ann@example.com, call +45 1234 5678, key ghp_abcdefghijklmnopqrst1234, "
       "site http://localhost:8080/x, pay $1,234.56, ref [number hidden]"},
      {{Names, Addresses, Customers, Notes}, text},
      {{}, text},
      {{AccountIds, Urls, Financial, Secrets, Phones, Emails, Emails},
       "mail [email hidden], call [phone hidden], key [key hidden], "
       "site [link hidden], pay [amount hidden], ref [number hidden]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hide(text, c.categories), c.hidden) << c.categories.size();
  }
  EXPECT_EQ(hide("", kDetected), "");
  EXPECT_TRUE(redact::find("", kStrict, kDetected).empty());
}

TEST(PrivacyOverlaps, FirstStartingFindingNamesTheMergedSpan) {
  // An assignment inside a hidden link.
  const std::string_view link = "go https://example.com/?password=abcdefg1 now";
  EXPECT_EQ(redact::find(link, kStandard, Cats{Secrets, Urls}),
            (std::vector<PrivateSpan>{{"[link hidden]", 3, 41, Urls}}));
  EXPECT_EQ(hide(link, {Secrets}), "go [link hidden] now");

  // At equal starts the longer finding wins, whichever phase found it: the assignment's value
  // ends at the space, the phone number runs on.
  EXPECT_EQ(hide("pwd=12345678 90", {Secrets, Phones}), "pwd=[phone hidden]");
  EXPECT_EQ(redact::find("pwd=12345678 90", kStandard, Cats{Secrets, Phones}),
            (std::vector<PrivateSpan>{{"[phone hidden]", 4, 15, Phones}}));

  // The header and the bearer phrase find the same token once.
  EXPECT_EQ(redact::find("Authorization: Bearer abcdefgh12345678", kStandard, Cats{Secrets}),
            (std::vector<PrivateSpan>{{"[key hidden]", 22, 38, Secrets}}));

  // A phone number that runs into an amount: one span, the phone's label.
  EXPECT_EQ(hide("+4512345678 kr", {Financial, Phones}), "[phone hidden]");
}

TEST(PrivacyReplaceSpans, NormalisesMergesAndInserts) {
  struct Case {
    std::string_view text;
    std::vector<Span> spans;
    std::string_view result;
  } cases[] = {
      {"abcdefgh", {}, "abcdefgh"},
      {"abcdefgh", {{5, 2, "X"}}, "abXfgh"},                 // given backwards
      {"abcdefgh", {{6, 100, "X"}}, "abcdefX"},              // clamped
      {"abcdefgh", {{100, 200, "X"}}, "abcdefghX"},          // past the end: appended
      {"abcdefgh", {{3, 3, "|"}}, "abc|defgh"},              // empty: inserted
      {"abcdefgh", {{2, 6, "B"}, {1, 4, "A"}}, "aAgh"},      // overlap: the first one's text
      {"abcdefgh", {{1, 5, "A"}, {3, 3, "B"}}, "aAfgh"},     // an insertion inside is dropped
      {"abcdefgh", {{3, 5, "B"}, {1, 3, "A"}}, "aABfgh"},    // touching spans stay apart
      {"abcdefgh", {{2, 4, "R"}, {2, 2, "I"}}, "abIRefgh"},  // equal starts: shorter first
      {"a\u00e9\u20acb", {{2, 4, "X"}}, "aXb"},              // widened to whole characters
      {"a\u00e9\u20acb", {{2, 2, "X"}}, "aX\u20acb"},        // an insertion inside a character replaces it
  };
  for (const Case& c : cases) EXPECT_EQ(replace_spans(c.text, c.spans), c.result) << c.text << " " << c.spans.size();
}

// Texts built from pieces of every kind, with characters beyond ASCII and bytes that are not
// UTF-8: every finding is in order, apart, inside the text and on character boundaries, and
// redacting replaces exactly the findings.
TEST(PrivacyFind, FindingsAreOrderedDisjointAndWhole) {
  const std::vector<std::string_view> pieces{
      "ann@example.com",
      "+1 (555) 123-4567",
      "$1,234.56",
      "4111 1111 1111 1111",
      "DE89 3704 0044 0532 0130 00",
      "password: ",
      "\"",
      "'",
      "https://",
      "example.com/",
      "?token=",
      "bearer ",
      "-----BEGIN ",
      "PRIVATE KEY-----",
      "-----END ",
      "10.0.0.1:",
      "2024-01-15",
      "a1B2c3D4e5F6g7H8",
      "\u00e9\u20ac",
      "\u2003",
      "\xff",
      "\xe2\x82",
      " ",
      "\n",
      "(",
      ")",
      "5k",
      "EUR",
      "=",
      ":",
      "1234567",
      "kr.",
      "\u20ac",
      "@",
      ".",
  };
  std::mt19937 random(20240115);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), count(0, 24);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (std::size_t n = count(random); n > 0; --n) text.append(pieces[pick(random)]);
    const bool valid = orvex_json::valid_utf8(text);
    for (Strictness strictness : {kStandard, kStrict}) {
      const auto spans = redact::find(text, strictness, kDetected);
      std::vector<Span> replacements;
      std::size_t previous_end = 0;
      for (const PrivateSpan& s : spans) {
        ASSERT_LT(s.start, s.end) << text;
        ASSERT_LE(s.end, text.size()) << text;
        ASSERT_GE(s.start, previous_end) << text;
        if (valid) {
          ASSERT_FALSE(s.start < text.size() && (static_cast<unsigned char>(text[s.start]) & 0xC0) == 0x80) << text;
          ASSERT_FALSE(s.end < text.size() && (static_cast<unsigned char>(text[s.end]) & 0xC0) == 0x80) << text;
        }
        previous_end = s.end;
        replacements.push_back({s.start, s.end, std::string(s.label)});
      }
      EXPECT_EQ(redact_text(text, strictness, kDetected), replace_spans(text, replacements));
    }
  }
}

}  // namespace
}  // namespace orvex_desktop_text::privacy
