#include "desktop/app-host/presence.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/apps/activity.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/agent_status.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::presence {

namespace {

using orvex_json::Value;

// The texts of a JSON array that holds only texts; none for anything else.
std::optional<std::vector<std::string>> texts_of(const Value& value) {
  const orvex_json::Array* items = value.if_array();
  if (items == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(items->size());
  for (const Value& item : *items) {
    const std::string* text = item.if_string();
    if (text == nullptr) return std::nullopt;
    texts.push_back(*text);
  }
  return texts;
}

// Milliseconds since the epoch from a JSON number; none for one no such count can be.
std::optional<std::uint64_t> millis_of(const Value& value) {
  if (!value.is_number()) return std::nullopt;
  if (const std::optional<std::uint64_t> whole = value.to_u64()) return whole;
  const std::optional<double> number = value.to_f64();
  // 2^64: the first double past what the count holds.
  if (!number || !(*number >= 0.0) || *number >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(*number);
}

orvex_v8::OpResult nothing() { return orvex_v8::Value(orvex_v8::Undefined{}); }

}  // namespace

void op_app_ui_post(const AppCtx& ctx, const std::string& payload, std::string_view window_id) {
  env::AppHostEnv& host = *ctx.env;
  std::expected<Value, orvex_json::Error> parsed = orvex_json::read(payload);
  if (parsed) {
    for (const std::string& window : host.windows_of_app(ctx.manifest.id)) {
      if (window_id.empty() || window == window_id) host.post_to_window(window, payload);
    }
  }
  host.bus().emit(orvex_desktop_model::events::AppMessage{
      .app_id = ctx.manifest.id,
      .window_id = window_id.empty() ? std::nullopt : std::optional<std::string>(window_id),
      .payload = parsed ? std::move(*parsed) : Value(),
  });
}

void op_app_status(const AppCtx& ctx, std::string_view text) {
  orvex_apps::set_status(*ctx.env, ctx.manifest.id,
                         text.empty() ? std::nullopt : std::optional<std::string>(text));
}

void op_app_summary(const AppCtx& ctx, std::string_view lines) {
  std::optional<std::vector<std::string>> summary;
  if (const auto parsed = orvex_json::read(lines)) summary = texts_of(*parsed);
  if (summary && summary->empty()) summary.reset();
  orvex_apps::set_summary(*ctx.env, ctx.manifest.id, std::move(summary));
}

env::WindowCard card_of(std::string_view card) {
  env::WindowCard out;
  const auto parsed = orvex_json::read(card);
  if (!parsed) return out;
  if (const Value* lines = parsed->find("lines")) out.lines = texts_of(*lines).value_or(std::vector<std::string>{});
  if (const Value* state = parsed->find("state"); state != nullptr && state->is_string()) {
    if (orvex_desktop_model::agent_status::parse_agent_state(state->as_string())) out.state = state->as_string();
  }
  if (const Value* started = parsed->find("startedAt")) out.started_at = millis_of(*started);
  return out;
}

void op_app_window_card(const AppCtx& ctx, std::string_view window_id, std::string_view card) {
  // The card store refuses, with its warning, a window that is not the package's own.
  env::WindowCard parsed = card_of(card);
  if (parsed.lines.size() > orvex_apps::kSummaryLines) parsed.lines.resize(orvex_apps::kSummaryLines);
  ctx.env->set_window_card(ctx.manifest.id, window_id, std::move(parsed));
}

void op_app_emit(const AppCtx& ctx, std::string_view name, std::string chunk) {
  const auto& outputs = ctx.manifest.outputs;
  if (outputs.find(std::string(name)) == outputs.end()) return;
  ctx.env->bus().emit(orvex_desktop_model::events::AppStream{
      .app_id = ctx.manifest.id, .name = std::string(name), .chunk = std::move(chunk)});
}

std::string op_app_agent_name(const AppCtx& ctx) {
  return std::string(ctx.env->settings().get()->prompt.behavior.name());
}

std::string op_app_agent_names(const AppCtx& ctx) {
  orvex_json::Array names;
  for (std::string& name : ctx.env->settings().get()->prompt.behavior.all_names()) names.emplace_back(std::move(name));
  return orvex_json::to_string(Value(std::move(names)));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_ui_post", [](app_ext::Call& call) -> orvex_v8::OpResult {
    op_app_ui_post(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1));
    return nothing();
  });
  bodies.sync("op_app_status", [](app_ext::Call& call) -> orvex_v8::OpResult {
    op_app_status(*call.state.get<AppCtx>(), call.args.text(0));
    return nothing();
  });
  bodies.sync("op_app_summary", [](app_ext::Call& call) -> orvex_v8::OpResult {
    op_app_summary(*call.state.get<AppCtx>(), call.args.text(0));
    return nothing();
  });
  bodies.sync("op_app_window_card", [](app_ext::Call& call) -> orvex_v8::OpResult {
    op_app_window_card(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1));
    return nothing();
  });
  bodies.sync("op_app_emit", [](app_ext::Call& call) -> orvex_v8::OpResult {
    op_app_emit(*call.state.get<AppCtx>(), call.args.text(0), call.args.take_text(1));
    return nothing();
  });
  bodies.sync("op_app_agent_name", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_agent_name(*call.state.get<AppCtx>()));
  });
  bodies.sync("op_app_agent_names", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_agent_names(*call.state.get<AppCtx>()));
  });
}

}  // namespace orvex_app_host::presence
