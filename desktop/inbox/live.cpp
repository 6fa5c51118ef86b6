#include "desktop/inbox/live.h"

#include <array>

namespace orvex_inbox::live {
namespace {
constexpr std::array<std::string_view, 2> kLiveKinds{"youtube-chat.mention", "restream.mention"};
}  // namespace

bool is_live(std::string_view kind) {
  for (std::string_view live : kLiveKinds) {
    if (kind == live) return true;
  }
  return false;
}

bool is_chat_package(std::string_view package_id) {
  for (std::string_view live : kLiveKinds) {
    if (package_id == live.substr(0, live.find('.'))) return true;
  }
  return false;
}

std::optional<std::string> withheld(const orvex_json::Value& payload) {
  const orvex_json::Value* moderation = payload.find("moderation");
  if (moderation == nullptr) return std::nullopt;
  const std::string* word = moderation->string_at("verdict");
  if (word == nullptr || (*word != "block" && *word != "hold")) return std::nullopt;
  std::string said;
  if (const orvex_json::Value* categories = moderation->find("categories"); categories != nullptr && categories->is_array()) {
    for (const orvex_json::Value& category : categories->as_array()) {
      if (const std::string* text = category.if_string()) said.append(said.empty() ? "" : ", ").append(*text);
    }
  }
  return said.empty() ? std::string("not said") : said;
}

}  // namespace orvex_inbox::live
