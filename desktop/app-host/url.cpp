#include "desktop/app-host/url.h"

#include <optional>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::url {

namespace {

orvex_v8::OpError invalid() {
  return env::coded(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::invalid_args,
                                                    "Provide a valid absolute URL of at most 64 KiB."));
}

}  // namespace

std::expected<std::string, orvex_v8::OpError> op_app_url_parse(std::string_view text) {
  if (text.size() > kMaxBytes) return std::unexpected(invalid());
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(text);
  if (!parsed || parsed->href().size() > kMaxBytes) return std::unexpected(invalid());
  orvex_json::Object answer;
  answer.push_back("href", orvex_json::Value(parsed->href()));
  answer.push_back("protocol", orvex_json::Value(parsed->scheme() + ":"));
  answer.push_back("hostname", orvex_json::Value(parsed->host().value_or(std::string())));
  return orvex_json::to_string(orvex_json::Value(std::move(answer)));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_url_parse", [](app_ext::Call& call) -> orvex_v8::OpResult {
    std::expected<std::string, orvex_v8::OpError> answered = op_app_url_parse(call.args.text(0));
    if (!answered) return std::unexpected(std::move(answered.error()));
    return orvex_v8::Value(std::move(*answered));
  });
}

}  // namespace orvex_app_host::url
