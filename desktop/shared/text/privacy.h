// Public mode: what the person chose to keep off the screen while others can see it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_desktop_text::privacy {

enum class Strictness : std::uint8_t { Standard, Strict };
inline auto json_words(std::type_identity<Strictness>) {
  return orvex_json::words<Strictness>({{Strictness::Standard, "standard"}, {Strictness::Strict, "strict"}});
}

// The kinds of private data public mode hides.
enum class Category : std::uint8_t {
  Secrets,
  Emails,
  Phones,
  Urls,
  Financial,
  AccountIds,
  Names,
  Addresses,
  Customers,
  Notes,
};
inline auto json_words(std::type_identity<Category>) {
  using enum Category;
  return orvex_json::words<Category>({{Secrets, "secrets"},
                                      {Emails, "emails"},
                                      {Phones, "phones"},
                                      {Urls, "urls"},
                                      {Financial, "financial"},
                                      {AccountIds, "accountIds"},
                                      {Names, "names"},
                                      {Addresses, "addresses"},
                                      {Customers, "customers"},
                                      {Notes, "notes"}});
}

// The public-mode settings; every key is always written.
struct PublicMode {
  bool on = false;
  Strictness strictness = Strictness::Standard;
  std::vector<Category> categories;
  std::uint32_t reveal_seconds = 0;

  static auto json_record() {
    using orvex_json::field;
    using S = PublicMode;
    return orvex_json::record<S>("PublicMode", field("on", &S::on), field("strictness", &S::strictness),
                                 field("categories", &S::categories), field("revealSeconds", &S::reveal_seconds));
  }
  friend bool operator==(const PublicMode&, const PublicMode&) = default;
};

}  // namespace orvex_desktop_text::privacy
