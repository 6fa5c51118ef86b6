#include "desktop/app-host/package_asks.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/privacy.h"
#include "desktop/consent/asks.h"
#include "desktop/consent/auto_approve.h"
#include "desktop/host/audit.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::package_asks {
namespace {

namespace code = orvex_wm_types::error::code;
namespace audit = orvex_host::audit;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_v8::OpResult;

constexpr std::string_view kNotGranted = "ask: add \"assistant\": true to permissions";

bool lowercase_word(std::string_view value) {
  return !value.empty() && std::ranges::all_of(value, [](char c) { return c >= 'a' && c <= 'z'; });
}

// The one "choice" field of the card.
Value card_fields(std::string label, const std::vector<AskAction>& actions) {
  Array options;
  options.reserve(actions.size());
  for (const AskAction& action : actions) options.push_back(orvex_json::to_value(action));
  return Value(Array{Value(Object{{"kind", Value("choice")},
                                  {"id", Value("decision")},
                                  {"label", Value(std::move(label))},
                                  {"options", Value(std::move(options))}})});
}

// The window waits for the person while the question is open; the mark goes however the wait
// ends, also when the waiting task is dropped with its isolate.
class Attention {
 public:
  Attention(std::shared_ptr<env::AppHostEnv> env, std::optional<std::string> window)
      : env_(std::move(env)), window_(std::move(window)) {
    if (window_) env_->set_attention(*window_, true);
  }
  ~Attention() {
    if (window_) env_->set_attention(*window_, false);
  }
  Attention(const Attention&) = delete;
  Attention& operator=(const Attention&) = delete;

 private:
  std::shared_ptr<env::AppHostEnv> env_;
  std::optional<std::string> window_;
};

audit::Record audit_record(const std::string& package_id, const AskArgs& args,
                           const std::optional<std::string>& decision,
                           const std::optional<std::string>& reason) {
  const AuditHint hint = args.audit.value_or(AuditHint{});
  audit::Record record;
  record.kind = package_id;
  record.action = hint.action.value_or("approval");
  record.recorder = "core";
  record.recipient = hint.recipient;
  record.subject = hint.subject;
  record.source = hint.source;
  if (decision) record.approver = "person";
  if (decision) {
    record.outcome = *decision;
  } else if (!reason) {
    record.outcome = "unanswered";
  } else if (*reason == "timeout") {
    record.outcome = "expired";
  } else {
    record.outcome = *reason;
  }
  if (hint.body) record.body_hash = audit::body_hash(*hint.body);
  record.note = args.title;
  return record;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

std::vector<AskAction> default_actions() {
  return {AskAction{.value = "approve", .label = "Approve", .danger = false},
          AskAction{.value = "reject", .label = "Reject", .danger = true}};
}

std::string hazard() {
  namespace auto_approve = orvex_policy::permissions::auto_approve;
  const auto_approve::AskFacts facts{.capability = "app.ask", .subject = {}, .requester = {}, .context = {},
                                     .one_off = false};
  const auto_approve::Classification classified = auto_approve::classify(facts);
  if (const auto* always = std::get_if<auto_approve::AlwaysAsks>(&classified)) {
    return std::string(auto_approve::key(always->hazard));
  }
  return std::string(auto_approve::key(auto_approve::Hazard::ExternalEffect));
}

std::optional<std::string> check_fields(const Value& fields) { return orvex_consent::asks::check_fields(fields); }

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

orvex_engine::Task<env::Result<Value>> ask(std::shared_ptr<env::AppHostEnv> env, std::string package_id, AskArgs args,
                                           std::chrono::nanoseconds limit) {
  if (orvex_text::trim(args.title).empty()) co_return std::unexpected(invalid("ask: a question needs a title"));
  std::vector<AskAction> actions = args.actions.empty() ? default_actions() : args.actions;
  for (const AskAction& action : actions) {
    if (!lowercase_word(action.value) || orvex_text::trim(action.label).empty()) {
      co_return std::unexpected(
          invalid("ask: action " + orvex_json::quoted(action.value) + " needs a lowercase value and a label"));
    }
  }

  const orvex_desktop_text::privacy::PublicMode mode = privacy::current(*env);
  std::string shown_title = mode.redact(args.title);
  std::string label;
  for (std::size_t i = 0; i < args.detail.size(); ++i) {
    if (i > 0) label += '\n';
    label += mode.redact(args.detail[i]);
  }
  Value fields = card_fields(std::move(label), actions);
  if (std::optional<std::string> problem = check_fields(fields)) {
    co_return std::unexpected(invalid(std::move(*problem)));
  }

  env::Result<Value> answered;
  {
    const Attention attention(env, args.window_id);
    answered = co_await env->raise_ask(package_id, std::move(shown_title), std::move(fields), args.window_id, limit);
  }

  std::optional<std::string> decision;
  std::optional<std::string> reason;
  if (answered) {
    const Value* chosen = answered->is_object() ? answered->find("decision") : nullptr;
    if (chosen != nullptr && chosen->is_string() &&
        std::ranges::any_of(actions, [&](const AskAction& a) { return a.value == chosen->as_string(); })) {
      decision = chosen->as_string();
    }
  } else {
    reason = answered.error().code;
  }

  bool audited = false;
  std::optional<std::string> receipt;
  audit::Result<audit::Record> stored = audit::append(env->host(), audit_record(package_id, args, decision, reason));
  if (stored) {
    audited = true;
    receipt = audit::body_hash(orvex_json::to_json(*stored));
  }

  const bool approved = decision == "approve";
  co_return Value(Object{{"approved", Value(approved)},
                         {"decision", text_or_null(decision)},
                         {"reason", text_or_null(reason)},
                         {"hazard", Value(hazard())},
                         {"audited", Value(audited)},
                         {"auditId", text_or_null(receipt)}});
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_ask", [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    ask::PackageContext context = ask::from_state(call.state);
    if (!context.assistant) return app_ext::rejected(env::denied(kNotGranted));
    auto decoded = orvex_json::from_text<AskArgs>(call.args.text(0));
    if (!decoded) return app_ext::rejected(OpError::error("ask: " + decoded.error().to_string()));
    auto ended = offload::off_isolate(
        call.state, package_asks::ask(std::move(context.env), std::move(context.package_id), std::move(*decoded),
                                      kAskLimit));
    return [](orvex_engine::Task<offload::Ended<env::Result<Value>>> waiting) -> orvex_engine::Task<OpResult> {
      offload::Ended<env::Result<Value>> ended = co_await std::move(waiting);
      if (!ended) co_return std::unexpected(env::coded(ApiError(code::internal, std::move(ended.error()))));
      if (!*ended) co_return std::unexpected(env::coded(ended->error()));
      std::expected<std::string, OpError> text = ask::json_out(**ended);
      if (!text) co_return std::unexpected(std::move(text.error()));
      co_return orvex_v8::Value(std::move(*text));
    }(std::move(ended));
  });
}

}  // namespace orvex_app_host::package_asks

namespace orvex_app_host::ask {

PackageContext from_state(orvex_v8::OpState& state) {
  const std::shared_ptr<AppCtx> ctx = state.get<AppCtx>();
  const orvex_wm_types::manifest::AppManifest& manifest = ctx->manifest;
  return PackageContext{.env = ctx->env,
                        .package_id = manifest.id,
                        .display_name = manifest.name.value_or(manifest.id),
                        .assistant = manifest.permissions.assistant.requested()};
}

std::expected<std::string, orvex_v8::OpError> json_out(const orvex_json::Value& value) {
  try {
    return orvex_json::to_string(value);
  } catch (const std::exception& e) {
    return std::unexpected(orvex_v8::OpError::error(e.what()));
  }
}

}  // namespace orvex_app_host::ask
