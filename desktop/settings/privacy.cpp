#include "desktop/settings/privacy.h"

#include <algorithm>
#include <array>

namespace orvex_settings::privacy {

namespace text_privacy = orvex_desktop_text::privacy;

std::vector<std::string> default_categories() {
  std::vector<std::string> out;
  for (const auto& [category, word] : orvex_json::words_of<text_privacy::Category>().words) out.emplace_back(word);
  return out;
}

text_privacy::PublicMode PrivacySettings::mode() const {
  using text_privacy::Category;
  constexpr std::size_t kCount = static_cast<std::size_t>(Category::Notes) + 1;
  std::array<bool, kCount> chosen{};
  for (const std::string& word : categories) {
    if (auto c = text_privacy::parse_category(word)) chosen[static_cast<std::size_t>(*c)] = true;
  }
  text_privacy::PublicMode out;
  out.on = public_mode;
  out.strictness = text_privacy::parse_strictness(strictness);
  for (std::size_t i = 0; i < kCount; ++i) {
    if (chosen[i]) out.categories.push_back(static_cast<Category>(i));
  }
  out.reveal_seconds = std::clamp<std::uint32_t>(reveal_seconds, 1, 120);
  return out;
}

}  // namespace orvex_settings::privacy
