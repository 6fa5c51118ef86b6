// Public mode as the person set it (settings member `privacy`). The stored words are kept as
// written, so a file with a word this build does not know still loads; `mode` turns them into the
// effective `PublicMode` that redaction and the windows use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/shared/text/privacy.h"
#include "libs/platform/json/record.h"

namespace orvex_settings::privacy {

// All ten category words in their fixed order: "secrets", "emails", "phones", "urls",
// "financial", "accountIds", "names", "addresses", "customers", "notes". A fresh list each call.
std::vector<std::string> default_categories();

struct PrivacySettings {
  bool public_mode = false;
  std::string strictness = "standard";  // "standard" or "strict"
  std::vector<std::string> categories = default_categories();
  // How long revealed details stay visible, in seconds. Kept as written; `mode` clamps it.
  std::uint32_t reveal_seconds = 10;

  // The effective mode: the strictness word parsed (anything but "strict" is standard), the
  // categories that the stored words name, once each and in the fixed order, and the reveal time
  // within 1 to 120 seconds.
  orvex_desktop_text::privacy::PublicMode mode() const;

  static auto json_record() {
    using orvex_json::field;
    using S = PrivacySettings;
    return orvex_json::record<S>("PrivacySettings", field("publicMode", &S::public_mode, false),
                                 field("strictness", &S::strictness, "standard"),
                                 field("categories", &S::categories, default_categories()),
                                 field("revealSeconds", &S::reveal_seconds, 10u));
  }
  friend bool operator==(const PrivacySettings&, const PrivacySettings&) = default;
};

}  // namespace orvex_settings::privacy
