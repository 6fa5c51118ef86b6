#include "desktop/computer-use/seat/act.h"

#include <utility>

#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/watch.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::seat::act {
namespace {

namespace sp = orvex_native_views::seat_page;
using orvex_json::Value;

std::string str(std::string_view s) { return std::string(s); }

std::string text_or_empty(const Value& v, std::string_view key) {
  const std::string* s = v.string_at(key);
  return s != nullptr ? *s : std::string();
}

double number_or_zero(const Value& v, std::string_view key) {
  const Value* n = v.find(key);
  if (n == nullptr || !n->is_number()) return 0;
  return n->to_f64().value_or(0);
}


Value point_arg(double x, double y) {
  orvex_json::Object out;
  out.push_back("x", Value(x));
  out.push_back("y", Value(y));
  return Value(std::move(out));
}

ApiError no_scale() {
  return ApiError("invalid_args",
                  "a point in image space needs a snapshot of this tab first; take one, or give the point in CSS px");
}

// An evaluation's value, or its refusal as an error.
Result<Value> mapped(Result<world::Ran> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  if (const Dialog* dialog = std::get_if<Dialog>(&*outcome)) return std::unexpected(dialog_refusal(*dialog));
  Value& v = std::get<Value>(*outcome);
  if (std::optional<ApiError> no = refused(v)) return std::unexpected(*no);
  return std::move(v);
}

}  // namespace

std::optional<Look> Look::parse(const Value& value) {
  const std::string* nonce = value.string_at("nonce");
  if (nonce == nullptr) return std::nullopt;
  Look out;
  out.nonce = *nonce;
  out.url = text_or_empty(value, "url");
  out.origin = text_or_empty(value, "origin");
  out.title = text_or_empty(value, "title");
  out.ready = text_or_empty(value, "ready");
  out.w = number_or_zero(value, "w");
  out.h = number_or_zero(value, "h");
  if (const Value* m = value.find("mutations"); m != nullptr && m->is_number()) out.mutations = m->to_u64().value_or(0);
  if (const Value* l = value.find("leaving"); l != nullptr && l->is_bool()) out.leaving = l->as_bool();
  return out;
}

std::string call(std::string_view name, const std::vector<Value>& args) {
  std::string out = "return window.__orvexSeat ? window.__orvexSeat." + str(name) + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += orvex_json::to_string(args[i]);
  }
  out += R"() : { refused: "page_changed", why: "the page changed while the seat acted; act again" };)";
  return out;
}

std::optional<ApiError> refused(const Value& value) {
  const std::string* code = value.is_object() ? value.string_at("refused") : nullptr;
  if (code == nullptr) return std::nullopt;
  const std::string* why = value.string_at("why");
  return ApiError(*code, why != nullptr ? *why : std::string("the page refused it"));
}

orvex_engine::Task<Result<Value>> value(const Ctx& ctx, std::string name, std::vector<Value> args) {
  co_return mapped(co_await world::eval(ctx.page, call(name, args)));
}

orvex_engine::Task<Result<world::Ran>> dispatch(const Ctx& ctx, std::string expression, bool note_focus) {
  const std::string focused =
      note_focus ? "window.__orvexSeat.noteFocus(" + orvex_json::to_string(seat_arg(ctx)) + ")" : std::string("null");
  std::string body = "return (() => { const did = " + expression + "; const focused = " + focused +
                     "; return { did, focused, activation: !!(navigator.userActivation && "
                     "navigator.userActivation.isActive) }; })();";
  co_return co_await world::eval(ctx.page, std::move(body));
}

orvex_engine::Task<Result<Value>> held_value(const Ctx& ctx) {
  co_return co_await value(ctx, "value", {seat_arg(ctx)});
}

orvex_engine::Task<Result<std::pair<Look, record::PageSeen>>> look(const Ctx& ctx) {
  Result<world::Ran> got = co_await world::eval(ctx.page, std::string(world::kProbeJs));
  if (got && std::holds_alternative<Value>(*got) && std::get<Value>(*got).is_null()) {
    got = co_await world::eval(ctx.page, world::install_js());
  }
  if (!got) co_return std::unexpected(got.error());
  if (const Dialog* dialog = std::get_if<Dialog>(&*got)) co_return std::unexpected(dialog_refusal(*dialog));
  std::optional<Look> seen = Look::parse(std::get<Value>(*got));
  if (!seen) {
    co_return std::unexpected(ApiError("unsupported_target", "the page in " + ctx.page.target +
                                                                 " did not take the seat's world, so a seat cannot "
                                                                 "drive it"));
  }
  const record::PageSeen judged = record::with(ctx.lease.seat.address, [&](record::SeatRecord& r) {
    r.page_sizes.insert_or_assign(ctx.page.target, record::Size{seen->w, seen->h});
    return r.see_page(ctx.page.target, seen->nonce);
  });
  seen->epoch = judged == record::PageSeen::replaced ? watch::new_page(ctx.lease.window_id, seen->url)
                                                     : watch::page_epoch(ctx.lease.window_id, seen->url);
  co_return std::pair{std::move(*seen), judged};
}

Result<Value> page_target(std::string_view address, std::string_view target, const actions::Target& at) {
  if (const auto* ref = std::get_if<actions::Ref>(&at.at)) {
    orvex_json::Object out;
    out.push_back("ref", Value(ref->ref));
    return Value(std::move(out));
  }
  if (const auto* css = std::get_if<actions::CssPoint>(&at.at)) return point_arg(css->x, css->y);
  const auto& image = std::get<actions::ImagePoint>(at.at);
  const std::optional<double> scale = record::with(address, [&](record::SeatRecord& r) -> std::optional<double> {
    auto found = r.snapshot_scales.find(target);
    if (found == r.snapshot_scales.end()) return std::nullopt;
    return found->second;
  });
  if (!scale || !(*scale > 0)) return std::unexpected(no_scale());
  return point_arg(image.x / *scale, image.y / *scale);
}

orvex_engine::Task<Result<Spot>> spot(const Ctx& ctx, actions::Target target) {
  Result<Value> arg = page_target(ctx.lease.seat.address, ctx.page.target, target);
  if (!arg) co_return std::unexpected(arg.error());
  Result<Value> got = co_await value(ctx, "resolve", {std::move(*arg)});
  if (!got) co_return std::unexpected(got.error());
  Spot out;
  out.x = number_or_zero(*got, "x");
  out.y = number_or_zero(*got, "y");
  if (const std::string* native = got->string_at("native")) out.native = *native;
  if (const Value* on = got->find("on")) out.on = *on;
  if (const Value* link = got->find("link"); link != nullptr && link->is_object()) {
    if (const std::string* href = link->string_at("href")) out.href = *href;
  }
  co_return out;
}

Result<Step> landed(std::string_view name, const Spot& spot, const Result<world::Ran>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  orvex_json::Object out;
  out.push_back("action", Value(name));
  orvex_json::Object at;
  at.push_back("x", Value(spot.x));
  at.push_back("y", Value(spot.y));
  out.push_back("at", Value(std::move(at)));
  out.push_back("on", spot.on.value_or(Value()));
  if (const Dialog* dialog = std::get_if<Dialog>(&*outcome)) {
    out.push_back("dialog", dialog_json(*dialog));
    return Step{Value(std::move(out)), *dialog};
  }
  const Value& v = std::get<Value>(*outcome);
  if (const Value* focused = v.is_object() ? v.find("focused") : nullptr; focused != nullptr && !focused->is_null()) {
    out.push_back("focused", *focused);
  }
  return Step{Value(std::move(out)), std::nullopt};
}

orvex_engine::Task<Result<Step>> type_text(const Ctx& ctx, std::string name, std::string text,
                                           std::optional<actions::Target> into) {
  if (ctx.terminal) {
    const std::string window = ctx.tab.empty() ? ctx.lease.window_id : ctx.tab;
    std::expected<void, std::string> wrote = ctx.host != nullptr
                                                 ? seams::Pty(*ctx.host).write(window, text)
                                                 : std::unexpected(std::string("no terminal to write to"));
    if (!wrote) co_return std::unexpected(ApiError("unsupported_target", wrote.error()));
    orvex_json::Object out;
    out.push_back("action", Value(name));
    out.push_back("chars", Value(static_cast<std::uint64_t>(orvex_json::utf8_length(text))));
    out.push_back("into", Value("terminal"));
    co_return Step{Value(std::move(out)), std::nullopt};
  }

  // The seat's own focus.
  Result<Value> focus = std::unexpected(ApiError("internal", "no focus"));
  if (!into) {
    focus = co_await value(ctx, "refocus", {seat_arg(ctx)});
  } else {
    Result<Value> arg = page_target(ctx.lease.seat.address, ctx.page.target, *into);
    if (!arg) co_return std::unexpected(arg.error());
    focus = co_await value(ctx, "focusOn", {seat_arg(ctx), std::move(*arg)});
  }
  if (!focus) co_return std::unexpected(focus.error());
  if (const Value* none = focus->find("none"); none != nullptr && none->is_bool() && none->as_bool()) {
    if (actions::looks_like_url(text)) co_return std::unexpected(actions::no_address_bar(owned(ctx)));
    co_return std::unexpected(ApiError(
        "unsupported_target", "this seat has not focused anything on this page; click a field first, or pass `into`"));
  }

  Result<Value> before = co_await held_value(ctx);
  if (!before) co_return std::unexpected(before.error());
  if (is_password(*before)) co_return std::unexpected(password_refused());

  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  auto stopped_by_dialog = [&](const Result<world::Ran>& got) -> std::optional<Result<Step>> {
    if (!got) return Result<Step>(std::unexpected(got.error()));
    if (const Dialog* dialog = std::get_if<Dialog>(&*got)) {
      orvex_json::Object out;
      out.push_back("action", Value(name));
      return Result<Step>(Step{Value(std::move(out)), *dialog});
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      if (Result<void> held = still_held(ctx.lease.id); !held) co_return std::unexpected(held.error());
      co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kLinePause);
      Result<world::Ran> entered = co_await dispatch(ctx, input::edit::key_js("Enter", {}), false);
      if (auto stop = stopped_by_dialog(entered)) co_return std::move(*stop);
    }
    if (lines[i].empty()) continue;
    Result<world::Ran> typed = co_await dispatch(ctx, input::light::type_js(lines[i]), false);
    if (auto stop = stopped_by_dialog(typed)) co_return std::move(*stop);
  }

  Result<Value> after = co_await held_value(ctx);
  if (!after) co_return std::unexpected(after.error());
  bool only_line_feeds = true;
  for (char c : text) {
    if (c != '\n') only_line_feeds = false;
  }
  if (only_line_feeds || took(*before, *after)) {
    orvex_json::Object out;
    out.push_back("action", Value(name));
    out.push_back("chars", Value(static_cast<std::uint64_t>(orvex_json::utf8_length(text))));
    co_return Step{Value(std::move(out)), std::nullopt};
  }
  co_return std::unexpected(ApiError("unsupported_target",
                                     "the editor did not take inserted text (it may draw on a canvas or read raw "
                                     "keys); a seat cannot type into it."));
}

bool took(const Value& before, const Value& after) {
  const Value* lb = before.is_object() ? before.find("length") : nullptr;
  const Value* la = after.is_object() ? after.find("length") : nullptr;
  const std::optional<std::uint64_t> nb = lb != nullptr && lb->is_number() ? lb->to_u64() : std::nullopt;
  const std::optional<std::uint64_t> na = la != nullptr && la->is_number() ? la->to_u64() : std::nullopt;
  if (nb && na) return *nb != *na;
  const std::string* vb = before.is_object() ? before.string_at("value") : nullptr;
  if (vb != nullptr) {
    const std::string* va = after.is_object() ? after.string_at("value") : nullptr;
    return va == nullptr || *va != *vb;
  }
  return true;
}

bool is_password(const Value& value) {
  const Value* p = value.is_object() ? value.find("password") : nullptr;
  return p != nullptr && p->is_bool() && p->as_bool();
}

ApiError password_refused() {
  return ApiError("password_refused",
                  "that is a password field: a seat never types into one. Ask the person to type it themselves, "
                  "then go on");
}

ApiError dialog_refusal(const Dialog& dialog) {
  const std::string_view kind = sp::kind_text(dialog.kind);
  std::string message = "the page has ";
  message += dialog.kind == sp::DialogKind::Alert ? "an" : "a";
  message += " ";
  message += kind;
  message += " open and waits for the seat's answer: ";
  message += orvex_json::to_string(Value(dialog.message));
  message += R"(; answer it with { dialog: "accept" } or { dialog: "dismiss" })";
  if (dialog.kind == sp::DialogKind::Prompt) message += " (accept takes text)";
  message += " (a read-only lease may only dismiss)";
  return ApiError("dialog_open", std::move(message));
}

Value dialog_json(const Dialog& dialog) {
  orvex_json::Object out;
  out.push_back("kind", Value(sp::kind_text(dialog.kind)));
  out.push_back("message", Value(dialog.message));
  if (dialog.default_text) out.push_back("defaultText", Value(*dialog.default_text));
  return Value(std::move(out));
}

ApiError page_changed(std::string_view window_id, const Look& look) {
  return ApiError("page_changed", "window " + str(window_id) + "'s page is now " + look.url + " (" +
                                      orvex_json::to_string(Value(look.title)) + "), epoch " +
                                      std::to_string(look.epoch) +
                                      "; refs and focus from the page before are gone. Read or snapshot it, then "
                                      "act again");
}

Result<void> still_held(std::string_view lease_id) {
  {
    auto book = lease::book();
    if (lease::Lease* live = book->live(lease_id); live != nullptr && live->state == lease::LeaseState::active) {
      live->last_used_ms = book->now_ms();
      return {};
    }
  }
  std::optional<lease::Lease> found = lease::book()->get(lease_id);
  if (!found) return std::unexpected(ApiError("not_leased", "lease " + str(lease_id) + " is gone"));
  switch (found->state) {
    case lease::LeaseState::active:  // became active between the two looks
      return {};
    case lease::LeaseState::paused:
      return std::unexpected(api::paused_error(*found));
    case lease::LeaseState::ended:
      return std::unexpected(api::ended_error(*found));
    case lease::LeaseState::queued:
    case lease::LeaseState::asking:
      break;
  }
  return std::unexpected(
      ApiError("not_leased", "lease " + str(lease_id) + " is " + str(lease::word(found->state)) + " and not active"));
}

bool active(std::string_view lease_id) {
  auto book = lease::book();
  const lease::Lease* live = book->live(lease_id);
  return live != nullptr && live->state == lease::LeaseState::active;
}

Value seat_arg(const Ctx& ctx) { return Value(ctx.lease.seat.address); }

bool owned(const Ctx& ctx) {
  return ctx.host != nullptr && open::owns(*ctx.host, ctx.lease.seat.address, ctx.lease.window_id);
}

}  // namespace orvex_computer_use::seat::act
