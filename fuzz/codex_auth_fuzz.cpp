// The ChatGPT id token and the Codex auth.json document from any bytes; the first byte picks which
// the rest is. A token reads as its claims or one of the three error texts, never a crash or a
// sanitizer report, and a token that reads is stored in auth.json as itself and reads back the
// same. A document that reads is written as the store writes it, and that text reads back and is
// written again unchanged: what the program saves it can load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/agent/provider/codex-auth/storage.h"
#include "libs/agent/provider/codex-auth/token.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace {

namespace token = orvex_codex_auth::token;

void check(bool ok) {
  if (!ok) std::abort();
}

void id_token(std::string_view text) {
  const auto info = token::IdTokenInfo::from_jwt(text);
  if (!info) {
    const std::string& why = info.error();
    check(why == "Invalid JWT format" || why.starts_with("Failed to decode JWT payload: ") ||
          why.starts_with("Failed to parse JWT claims: "));
    return;
  }
  check(info->raw_jwt == text);
  check(token::IdTokenClaims::from(*info).info() == *info);
  // The account of a record holding this token alone (also as its access token) is the token's.
  token::TokenData tokens;
  tokens.id_token = *info;
  tokens.access_token = std::string(text);
  check(tokens.chatgpt_account_id() == info->chatgpt_account_id);
  if (!orvex_json::valid_utf8(text)) return;
  const auto stored = orvex_json::from_text<token::IdTokenInfo>(orvex_json::to_json(*info));
  check(stored.has_value() && *stored == *info);
}

void auth_file(std::string_view text) {
  const auto auth = orvex_json::from_text<token::AuthDotJson>(text);
  if (!auth) {
    check(!auth.error().to_string().empty());
    return;
  }
  if (auth->tokens) (void)auth->tokens->chatgpt_account_id();
  const std::string saved = orvex_codex_auth::storage::auth_file_text(*auth);
  const auto loaded = orvex_json::from_text<token::AuthDotJson>(saved);
  check(loaded.has_value());
  check(orvex_codex_auth::storage::auth_file_text(*loaded) == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    id_token(text);
  } else {
    auth_file(text);
  }
  return 0;
}
