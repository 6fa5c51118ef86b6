#include "desktop/agents/resend.h"

#include <optional>
#include <string>
#include <utility>

#include "desktop/agents/handoff.h"
#include "desktop/agents/health.h"
#include "desktop/agents/lib.h"
#include "desktop/agents/state.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/post.h"

namespace orvex_agents::continuity {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

std::string text_or(const Value& event, std::string_view key, std::string fallback) {
  const std::string* text = event.string_at(key);
  return text != nullptr ? *text : std::move(fallback);
}

// The event's member copied as it is, or `fallback` when the event has none.
Value copied(const Value& event, std::string_view key, Value fallback) {
  const Value* member = event.find(key);
  return member != nullptr ? *member : std::move(fallback);
}

}  // namespace

std::expected<Value, ApiError> resend(env::AgentsHost& host, std::string_view event_id) {
  // A store that cannot be read says so; only a missing event is "not_found".
  const std::expected<Value, ApiError> event = host.inbox_get(event_id);
  if (!event) return std::unexpected(event.error());

  const std::string state = text_or(*event, "state", "");
  if (state != "failed") {
    return std::unexpected(ApiError(
        "invalid_state", std::string(event_id) + " is " + state +
                             ", not failed: only an instruction that was never accepted is sent again, so the "
                             "agent is never given one it may already have"));
  }
  const std::string recipient = text_or(*event, "recipient", "");
  const std::string sender = text_or(*event, "sender", "console");

  Object args;
  args.push_back("kind", copied(*event, "kind", Value("message")));
  args.push_back("to", Value(recipient));
  args.push_back("subject", copied(*event, "subject", Value()));
  args.push_back("body", copied(*event, "body", Value("")));
  args.push_back("payload", Value(Object{{"resendOf", Value(std::string(event_id))}}));
  args.push_back("wake", Value(false));
  args.push_back("dedupeKey", Value("resend:" + std::string(event_id)));
  args.push_back("workspaceId", copied(*event, "workspaceId", Value()));
  auto post = orvex_wm_types::error::parse<orvex_wm_types::post::PostArgs>(Value(std::move(args)));
  if (!post) return std::unexpected(std::move(post.error()));

  auto posted = host.inbox_post(sender, *post, std::nullopt);
  if (!posted) return std::unexpected(std::move(posted.error()));

  host.agent_state().health.get().resent(event_id);

  const std::size_t delivered = deliver_pending_to(host, recipient);

  const std::string* resent = posted->string_at("id");
  return Value(Object{{"resent", resent != nullptr ? Value(*resent) : Value()},
                      {"of", Value(std::string(event_id))},
                      {"to", Value(recipient)},
                      {"delivered", Value(static_cast<std::uint64_t>(delivered))}});
}

std::expected<Value, ApiError> resend_command(env::AgentsHost& host, const Caller& caller, Value args) {
  if (!caller.holds<Caller::Console>()) return std::unexpected(ApiError(code::forbidden, std::string(kResendIsThePersons)));
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::inbox::IdArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return resend(host, decoded->id);
}

}  // namespace orvex_agents::continuity
