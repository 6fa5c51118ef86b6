#include "desktop/shell/ipc/page_check.h"

#include <openssl/crypto.h>

#include <array>
#include <cstddef>

#include "desktop/wm-types/ipc_access.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::ipc_guard {
namespace {

constexpr std::string_view kTarget = "orvex_desktop::ipc_guard";
constexpr std::string_view kUiScheme = "wm://ui/";

// Which labels name which pages is the admission table's knowledge; it is asked with one command
// of each group instead of keeping a second list of labels here.
constexpr std::string_view kOwnPageCommand = "ui_ready";    // own pages and frame pages
constexpr std::string_view kWindowPageCommand = "wm_call";  // those and content pages

// "<scheme>://<something>/...": an address of the scheme whose authority is not empty.
bool under_scheme_with_host(std::string_view uri, std::string_view scheme_and_slashes) {
  if (!uri.starts_with(scheme_and_slashes)) return false;
  const std::string_view rest = uri.substr(scheme_and_slashes.size());
  const std::size_t slash = rest.find('/');
  return slash != std::string_view::npos && slash > 0;
}

bool content_page_uri(std::string_view uri) {
  return uri.starts_with(kUiScheme) || under_scheme_with_host(uri, "wmapp://") ||
         under_scheme_with_host(uri, "wmpdf://");
}

bool same_token(std::string_view sent, std::string_view kept) {
  if (kept.empty() || sent.size() != kept.size()) return false;
  return CRYPTO_memcmp(sent.data(), kept.data(), kept.size()) == 0;
}

std::unexpected<std::string> refuse(std::string reason) {
  ORVEX_LOG_WARN(kTarget, "invoke refused: {}", reason);
  return std::unexpected(std::move(reason));
}

}  // namespace

std::string make_token() {
  std::array<std::byte, 16> bytes{};
  orvex_hash::random_bytes(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    const auto v = static_cast<unsigned>(b);
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

std::expected<void, std::string> admits(std::string_view label, std::string_view main_frame_uri,
                                        std::string_view token_sent, std::string_view token_kept) {
  namespace access = orvex_wm_types::ipc_access;
  const std::string who = "webview " + orvex_json::quoted(label);
  if (access::may_invoke(kOwnPageCommand, label)) {
    if (!main_frame_uri.starts_with(kUiScheme)) {
      return refuse(who + " may invoke only from the program's own pages under wm://ui/");
    }
  } else if (access::may_invoke(kWindowPageCommand, label)) {
    if (!content_page_uri(main_frame_uri)) {
      return refuse(who + " may invoke only from pages under wm://ui/, wmapp:// or wmpdf://");
    }
  } else {
    return refuse(who + " takes no invocations");
  }
  if (!same_token(token_sent, token_kept)) {
    return refuse("the message from " + who + " does not carry its page's token");
  }
  return {};
}

}  // namespace orvex_desktop::ipc_guard
