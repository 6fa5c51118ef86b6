#include "desktop/inbox/copied.h"

#include <array>

#include "desktop/shared/text/slug.h"

namespace orvex_inbox::copied {
namespace {
namespace code = orvex_wm_types::error::code;
constexpr std::size_t kSubjectChars = 64;
constexpr std::array<std::string_view, 3> kSteering{"private_info", "unsafe_command", "prompt_injection"};
}  // namespace

std::optional<std::string> viewer_subject(std::string_view author) {
  while (!author.empty() && author.front() == '@') author.remove_prefix(1);
  const std::string slug = orvex_desktop_text::slug::bounded(author, kSubjectChars);
  if (slug.empty()) return std::nullopt;
  return orvex_desktop_text::slug::bounded("viewer " + slug, kSubjectChars);
}

bool drops(const orvex_settings::behavior::Behavior& behavior, const orvex_json::Value& payload) {
  if (behavior.stream_mode != orvex_settings::behavior::StreamMode::Quiet) return false;
  const std::string* word = payload.string_at("category");
  if (word == nullptr) return false;
  for (std::string_view steering : kSteering) {
    if (*word == steering) return true;
  }
  return false;
}

orvex_wm_types::error::ApiError store_failed(const rurodi_inbox::store::inbox::PostError& error) {
  if (const auto* exhausted = error.exhausted()) {
    return orvex_wm_types::error::ApiError(
        code::thread_budget_exhausted,
        "inbox: " + exhausted->to_string() +
            ". It is a fan-out guard; retrying will be refused again. An operator can extend the thread with "
            "`wm.inbox.release` on its alert in the console's mailbox.");
  }
  return orvex_wm_types::error::ApiError(code::internal, "inbox: " + error.to_string());
}

}  // namespace orvex_inbox::copied
