#include "desktop/native-views/content_rules.h"

#include <memory>
#include <mutex>
#include <utility>

#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_native_views::content_rules {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

Value rule(std::string filter, Value action) {
  return Value(
      Object{{"trigger", Value(Object{{"url-filter", Value(std::move(filter))}})}, {"action", std::move(action)}});
}

Value action(std::string_view type) { return Value(Object{{"type", Value(type)}}); }

// The host as literal text in the pattern language.
std::string escaped(std::string_view host) {
  std::string out;
  out.reserve(host.size() + 8);
  for (const char c : host) {
    if (std::string_view(".*+?^$|\\()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string host_pattern(std::string_view scheme, std::string_view host) {
  return "^" + std::string(scheme) + "://([^/@:]*\\.)?" + std::string(host) + "(:[0-9]+)?/";
}

// The one way back of an attach: whichever answer comes first takes the sender; later ones and a
// slot dropped unanswered (which closes the channel) change nothing more.
using Slot = orvex_engine::FirstAnswer<std::expected<void, std::string>>;

}  // namespace

std::string rules_json(const std::vector<std::string>& hosts) {
  orvex_json::Array rules;
  rules.push_back(rule(".*", action("block")));
  for (const std::string& host : hosts) {
    const std::string_view trimmed = orvex_text::trim(host);
    if (trimmed.empty()) continue;
    const std::string literal = escaped(trimmed);
    rules.push_back(rule(host_pattern("https?", literal), action("ignore-previous-rules")));
    rules.push_back(rule(host_pattern("wss?", literal), action("ignore-previous-rules")));
  }
  for (const char* prefix : {"^blob:", "^data:", "^about:"})
    rules.push_back(rule(prefix, action("ignore-previous-rules")));
  return orvex_json::to_string(Value(std::move(rules)));
}

std::string learning_rules_json() {
  orvex_json::Array rules;
  rules.push_back(rule(".*", Value(Object{{"type", Value("notify")}, {"notification", Value(kReachedNotification)}})));
  return orvex_json::to_string(Value(std::move(rules)));
}

std::optional<std::string> string_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view bytes(text);
  if (!orvex_json::valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

orvex_engine::Task<orvex_wm_types::error::Result<void>> attach(RuleStore& store, const orvex_clock::Clock& clock,
                                                               std::string label, std::string text,
                                                               std::string identifier) {
  auto [sender, receiver] = orvex_engine::one_shot<std::expected<void, std::string>>();
  RuleStore::Answer answer = [slot = std::make_shared<Slot>(std::move(sender))](std::expected<void, std::string> got) {
    slot->send(std::move(got));
  };
  if (!store.compile_and_add(std::move(label), std::move(identifier), std::move(text), std::move(answer))) {
    co_return std::unexpected(ApiError(code::unavailable, "the webview would not hand over its view"));
  }
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kCompileLimit);
  std::expected<std::expected<void, std::string>, orvex_engine::OneShotEnd> got =
      co_await receiver.wait(clock, deadline);
  if (got) {
    if (*got) co_return orvex_wm_types::error::Result<void>{};
    co_return std::unexpected(ApiError(code::unavailable, "network allowlist: " + got->error()));
  }
  if (got.error() == orvex_engine::OneShotEnd::timeout) {
    co_return std::unexpected(ApiError(code::timeout, "network allowlist: compiling took too long"));
  }
  co_return std::unexpected(ApiError(code::unavailable, "network allowlist: WebKit never answered"));
}

}  // namespace orvex_native_views::content_rules
