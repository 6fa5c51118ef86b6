#include "desktop/provider/sign_in_poll.h"

namespace orvex_provider::sign_in {

std::string_view Poll::state_name(State state) {
  switch (state) {
    case State::idle:
      return "idle";
    case State::waiting:
      return "waiting";
    case State::signed_in:
      return "signedIn";
    case State::failed:
      return "failed";
  }
  return "idle";
}

orvex_json::Value Poll::to_json() const {
  orvex_json::Object object;
  object.push_back("state", state_name(state));
  if (state == State::failed) object.push_back("message", message.value_or(std::string()));
  return object;
}

orvex_json::Value text_or_null(const std::optional<std::string>& text) {
  if (text) return orvex_json::Value(*text);
  return orvex_json::Value(nullptr);
}

orvex_json::Object status_object(bool signed_in, const std::optional<std::string>& mode,
                                 const std::optional<std::string>& email, const std::optional<std::string>& pending_url) {
  orvex_json::Object object;
  object.push_back("signedIn", signed_in);
  object.push_back("mode", text_or_null(mode));
  object.push_back("email", text_or_null(email));
  object.push_back("pendingUrl", text_or_null(pending_url));
  return object;
}

}  // namespace orvex_provider::sign_in
