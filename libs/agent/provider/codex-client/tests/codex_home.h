// A Codex home folder of a test's own with an auth.json, and the auth manager over it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/codex-auth/manager.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"

namespace orvex_codex_client::test_support {

inline const orvex_clock::WallTime kNow = orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 56);

// A JWT whose payload is the given claims; header and signature are not looked at.
inline std::string jwt(std::string_view claims) {
  using orvex_text::Base64Alphabet, orvex_text::Base64Padding;
  return "eyJhbGciOiJub25lIn0." + orvex_text::base64_encode(claims, Base64Alphabet::url, Base64Padding::refused) +
         ".sig";
}

// An id token that names `account_id` in the claims of the sign-in service.
inline std::string id_token_for(std::string_view account_id) {
  return jwt(R"({"https://api.openai.com/auth":{"chatgpt_account_id":")" + std::string(account_id) + R"("}})");
}

class CodexHome {
 public:
  // auth.json of an API-key sign-in.
  void write_api_key(std::string_view key) const {
    write(R"({"auth_mode":"api_key","openai_api_key":)" + orvex_json::to_json(std::string(key)) + "}");
  }
  // auth.json of a ChatGPT sign-in: the id token names `account_id` (none: an id token without
  // one); `last_refresh` absent means the tokens never go stale.
  void write_chatgpt(std::string_view access, std::optional<std::string_view> account_id,
                     std::optional<orvex_clock::WallTime> last_refresh = std::nullopt) const {
    const std::string id_token = account_id ? orvex_json::to_json(id_token_for(*account_id)) : std::string("{}");
    std::string text = R"({"auth_mode":"chatgpt","tokens":{"id_token":)" + id_token + R"(,"access_token":)" +
                       orvex_json::to_json(std::string(access)) + R"(,"refresh_token":"refresh-1"})";
    if (last_refresh) {
      text += R"(,"last_refresh":)" + orvex_json::to_json(orvex_codex_auth::token::Stamp::at(*last_refresh));
    }
    write(text + "}");
  }
  void write(std::string_view text) const { orvex_testing::write_file(path() / "auth.json", text); }
  const std::filesystem::path& path() const { return dir_.path(); }

  // A manager on this folder whose sign-in service is `issuer`.
  std::shared_ptr<orvex_codex_auth::manager::AuthManager> manager(std::string issuer = "http://127.0.0.1:9") const {
    return orvex_codex_auth::manager::AuthManager::create(dir_.path(), false, 1,
                                                          {.clock = clock_, .issuer = std::move(issuer)});
  }

 private:
  orvex_testing::TempDir dir_{"codex-home"};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(kNow);
};

}  // namespace orvex_codex_client::test_support
