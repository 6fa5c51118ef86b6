#include "desktop/browser/browser_parity/summary.h"

#include <algorithm>
#include <utility>

#include "desktop/browser/browser_parity/site.h"
#include "desktop/host/audit.h"
#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/text/privacy_tokens.h"
#include "desktop/windows/api.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::summary {

namespace code = orvex_wm_types::error::code;

namespace {

constexpr std::string_view kCredentialText =
    "actionSummary must not contain a password, key or token: it is shown to the person and kept in the audit log";

// Labels that introduce a credential.
constexpr std::array<std::string_view, 6> kCredentialLabels{"password:", "password=", "passwd",
                                                            "secret:",   "token:",    "api key:"};

// A word this long or longer that begins with a known key prefix is taken as a key.
constexpr std::size_t kKeyWordBytes = 12;
// A run of key characters this long or longer that mixes letters and digits is taken as a key.
constexpr std::size_t kKeyRunChars = 24;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool key_char(char c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_'; }

// Whether a word (of the lowercased summary) has the shape of a published key format: it begins
// with the format's prefix and goes on for as many characters as such keys have.
bool key_word(std::string_view word) {
  while (!word.empty() && !key_char(word.front())) word.remove_prefix(1);
  while (!word.empty() && !key_char(word.back())) word.remove_suffix(1);
  if (word.size() < kKeyWordBytes) return false;
  for (const auto& format : orvex_desktop_text::privacy::redact::kTokenFormats) {
    const std::string prefix = orvex_text::ascii_lower(format.prefix);
    if (word.starts_with(prefix) && word.size() - prefix.size() >= format.min_after) return true;
  }
  return false;
}

bool mixed_run(std::string_view text) {
  std::size_t length = 0;
  bool letter = false;
  bool digit = false;
  for (const char c : text) {
    if (!key_char(c)) {
      length = 0;
      letter = digit = false;
      continue;
    }
    ++length;
    letter = letter || ascii_letter(c);
    digit = digit || ascii_digit(c);
    if (length >= kKeyRunChars && letter && digit) return true;
  }
  return false;
}

bool holds_credential(std::string_view summary) {
  const std::string lower = orvex_text::ascii_lower(summary);
  for (const std::string_view label : kCredentialLabels) {
    if (lower.find(label) != std::string::npos) return true;
  }
  for (const std::string_view word : orvex_text::words(lower)) {
    if (key_word(word)) return true;
  }
  return mixed_run(summary);
}

}  // namespace

Result<std::optional<std::string>> check(std::string_view action, std::optional<std::string_view> summary) {
  const std::string_view trimmed = summary ? orvex_text::trim(*summary) : std::string_view();
  if (!trimmed.empty()) {
    if (orvex_json::utf8_length(trimmed) > kMaxChars) {
      return std::unexpected(ApiError(code::invalid_args, "actionSummary is a short phrase, at most 160 characters"));
    }
    if (holds_credential(trimmed)) return std::unexpected(ApiError(code::invalid_args, kCredentialText));
    return std::optional<std::string>(std::string(trimmed));
  }
  if (std::ranges::find(kRequiredFor, action) != kRequiredFor.end()) {
    return std::unexpected(
        ApiError(code::invalid_args,
                 std::string(action) +
                     " needs an actionSummary: a few words stating the effect on the page, such as \"Opens the Filters "
                     "menu\"; no reasons, no secrets"));
  }
  return std::optional<std::string>();
}

void caption(Host& host, std::string_view tab_id, std::string_view action, std::optional<args::Point> point,
             std::string_view summary) {
  {
    const orvex_windows::windows::StateLock state = orvex_windows::api::win_state(host);
    if (!state) return;
    const orvex_desktop_model::WindowInfo* owner = orvex_windows::windows::tabs::host_of(*state, tab_id);
    // Only the shown tab gets a caption.
    if (owner != nullptr && orvex_windows::windows::tabs::active_tab_of(*owner) != tab_id) return;
  }
  orvex_desktop_model::events::InputCursor event;
  if (point) {
    if (const auto placement = orvex_windows::windows::content_placement(host, tab_id)) {
      event.x = placement->page.x + point->x;
      event.y = placement->page.y + point->y;
    }
  }
  event.action = std::string(action);
  event.window_id = std::string(tab_id);
  event.label = std::string(summary);
  host.bus().emit(orvex_desktop_model::WmEvent(std::move(event)));
}

void audit(Host& host, const Caller& caller, std::string_view tab_id, std::string_view action,
           std::string_view description) {
  orvex_host::audit::Record record;
  record.kind = "browser";
  record.action = std::string(action);
  record.recorder = caller.address();
  if (const auto window = orvex_windows::windows::find_window(host, tab_id); window && window->url) {
    record.recipient = site::host_of_url(*window->url);
  }
  record.subject = std::string(description);
  record.note = std::string(tab_id);
  if (const auto appended = orvex_host::audit::append(host, std::move(record)); !appended) {
    ORVEX_LOG_WARN(kLogTarget, "browser: could not audit {} on {}: {}", action, tab_id, appended.error().message);
  }
}

}  // namespace orvex_browser::browser_parity::summary
