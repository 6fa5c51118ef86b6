#include "desktop/computer-use/seat/step.h"

#include <utility>

#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/light_drag.h"
#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/cursor.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/rules.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/owned_nav.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/write.h"
#include "libs/platform/json/utf8.h"

namespace orvex_computer_use::seat::act {
namespace {

namespace sp = orvex_native_views::seat_page;
using orvex_json::Object;
using orvex_json::Value;

// How often, and how many times, a page is looked at for the next dialog after one was answered.
constexpr std::chrono::milliseconds kNextDialogPoll{25};
constexpr int kNextDialogLooks = 6;
// The steps of a drag between its two points.
constexpr std::uint32_t kDragSteps = 12;

std::string_view button_name(actions::Button button) {
  switch (button) {
    case actions::Button::left: return "left";
    case actions::Button::right: return "right";
    case actions::Button::middle: return "middle";
  }
  return "left";
}

input::light::Point at(const Spot& spot) { return input::light::Point{spot.x, spot.y}; }

void cursor_at(const Ctx& ctx, std::string_view gesture, const Spot& spot) {
  if (ctx.host == nullptr) return;
  cursor::moved(*ctx.host, ctx.lease, ctx.page.target, gesture, spot.x, spot.y, ctx.look.w, ctx.look.h);
}

Step plain(Value result) { return Step{std::move(result), std::nullopt}; }

Value named(std::string_view action) {
  Object out;
  out.push_back("action", Value(std::string(action)));
  return Value(std::move(out));
}

// The seat's focused element takes focus again: for a read lease only where a key cannot edit.
orvex_engine::Task<Result<void>> regain(const Ctx& ctx) {
  const bool read = ctx.lease.mode == lease::Mode::read;
  Result<Value> got = co_await value(ctx, read ? "keySafe" : "refocus", {seat_arg(ctx)});
  if (!got) co_return std::unexpected(got.error());
  co_return Result<void>{};
}

// ---- pointer actions ----

orvex_engine::Task<Result<Step>> click(const Ctx& ctx, const actions::Action& action, const actions::Click& c) {
  Result<Spot> spot = co_await act::spot(ctx, c.target);
  if (!spot) co_return std::unexpected(spot.error());
  if (ctx.lease.mode == lease::Mode::read) {
    if (std::optional<ApiError> no = readonly::link_refusal(spot->href)) co_return std::unexpected(*no);
  }
  if (c.button == actions::Button::left && spot->native) {
    co_return std::unexpected(ApiError("native_dialog_refused",
                                       "a click there opens " + *spot->native +
                                           ", which a seat cannot drive; set its value with { select: <target>, value "
                                           "} instead"));
  }
  Result<world::Ran> ran =
      co_await dispatch(ctx, input::light::pointer_js("click", button_name(c.button), c.count, at(*spot)), true);
  if (ran) cursor_at(ctx, "click", *spot);
  co_return landed(action.name(), *spot, ran);
}

orvex_engine::Task<Result<Step>> cmd_click(const Ctx& ctx, const actions::Action& action, const actions::CmdClick& c) {
  const std::string& window = ctx.lease.window_id;
  if (ctx.terminal) {
    Result<std::string> no = link_tab::web_link(window, true, std::nullopt);
    co_return std::unexpected(no.error());
  }
  Result<Spot> spot = co_await act::spot(ctx, c.target);
  if (!spot) co_return std::unexpected(spot.error());
  Result<std::string> url = link_tab::web_link(window, false, spot->href);
  if (!url) co_return std::unexpected(url.error());
  if (owned(ctx)) {
    std::expected<std::string, ApiError> checked = co_await orvex_windows::owned_nav::check_url(*ctx.host, *url);
    if (!checked) {
      watch::audit(*ctx.host, ctx.lease.seat.address, "open_tab", window, checked.error().code, *url);
      co_return std::unexpected(checked.error());
    }
    url = std::move(*checked);
  }
  Result<Value> opened = link_tab::open_behind(*ctx.host, ctx.lease.seat.address, window, *url);
  if (!opened) co_return std::unexpected(opened.error());
  cursor_at(ctx, "click", *spot);
  co_return plain(link_tab::result(action.name(), *spot, std::move(*opened)));
}

orvex_engine::Task<Result<Step>> hover(const Ctx& ctx, const actions::Action& action, const actions::Hover& h) {
  Result<Spot> spot = co_await act::spot(ctx, h.target);
  if (!spot) co_return std::unexpected(spot.error());
  Result<world::Ran> ran = co_await dispatch(ctx, input::light::pointer_js("move", "left", 1, at(*spot)), false);
  if (ran) cursor_at(ctx, "move", *spot);
  co_return landed(action.name(), *spot, ran);
}

orvex_engine::Task<Result<Step>> drag(const Ctx& ctx, const actions::Action& action, const actions::Drag& d) {
  if (d.window && *d.window != ctx.lease.window_id) {
    co_return std::unexpected(ApiError("cross_window_drag", "a drag ends in window " + *d.window + ", outside window " +
                                                                ctx.lease.window_id +
                                                                ", which this lease covers; a seat drags within one "
                                                                "page"));
  }
  Result<Spot> from = co_await act::spot(ctx, d.from);
  if (!from) co_return std::unexpected(from.error());
  Result<Spot> to = co_await act::spot(ctx, d.to);
  if (!to) co_return std::unexpected(to.error());
  const std::vector<input::light::Point> path = {at(*from), at(*to)};
  Result<world::Ran> ran = co_await dispatch(ctx, input::light::drag_js(path, path, "left", kDragSteps), false);
  if (ran) cursor_at(ctx, "drag", *to);
  co_return landed(action.name(), *to, ran);
}

orvex_engine::Task<Result<Step>> scroll(const Ctx& ctx, const actions::Action& action, const actions::Scroll& s) {
  Result<Spot> spot = co_await act::spot(ctx, s.target);
  if (!spot) co_return std::unexpected(spot.error());
  Result<world::Ran> ran = co_await dispatch(ctx, input::light::scroll_js(at(*spot), s.dx, s.dy, false), false);
  if (ran) cursor_at(ctx, "scroll", *spot);
  co_return landed(action.name(), *spot, ran);
}

// ---- keys and the seat's clipboard ----

orvex_engine::Task<Result<Step>> key(const Ctx& ctx, const actions::Key& k) {
  if (ctx.terminal) {
    std::optional<std::string> bytes = input::light::terminal_key_bytes(k.key, k.mods);
    if (!bytes) {
      co_return std::unexpected(
          ApiError("unsupported_target", orvex_json::to_string(Value(k.key)) + " has no terminal byte"));
    }
    const std::string window = ctx.tab.empty() ? ctx.lease.window_id : ctx.tab;
    std::expected<void, std::string> wrote = ctx.host != nullptr
                                                 ? seams::Pty(*ctx.host).write(window, *bytes)
                                                 : std::unexpected(std::string("no terminal to write to"));
    if (!wrote) co_return std::unexpected(ApiError("unsupported_target", wrote.error()));
    Object out;
    out.push_back("action", Value("key"));
    out.push_back("key", Value(k.key));
    out.push_back("into", Value("terminal"));
    co_return plain(Value(std::move(out)));
  }
  if (actions::address_bar_chord(k.key, k.mods)) co_return std::unexpected(actions::no_address_bar(owned(ctx)));
  if (Result<void> focused = co_await regain(ctx); !focused) co_return std::unexpected(focused.error());
  Result<world::Ran> ran = co_await dispatch(ctx, input::edit::key_js(k.key, k.mods), true);
  if (!ran) co_return std::unexpected(ran.error());
  Object out;
  out.push_back("action", Value("key"));
  out.push_back("key", Value(k.key));
  if (const Dialog* dialog = std::get_if<Dialog>(&*ran)) co_return Step{Value(std::move(out)), *dialog};
  const Value& v = std::get<Value>(*ran);
  const Value* did = v.is_object() ? v.find("did") : nullptr;
  auto field = [&](std::string_view name) {
    const Value* got = did != nullptr && did->is_object() ? did->find(name) : nullptr;
    return got != nullptr ? *got : Value();
  };
  out.push_back("did", field("did"));
  out.push_back("submitted", field("submitted"));
  co_return plain(Value(std::move(out)));
}

orvex_engine::Task<Result<Step>> copy(const Ctx& ctx, std::string_view name, bool cut) {
  Result<Value> got = co_await value(ctx, "selection", {seat_arg(ctx)});
  if (!got) co_return std::unexpected(got.error());
  const std::string* text = got->string_at("text");
  const std::string selected = text != nullptr ? *text : std::string();
  if (!selected.empty()) {
    record::with(ctx.lease.seat.address, [&](record::SeatRecord& r) { r.clipboard = selected; });
  }
  Object out;
  out.push_back("action", Value(std::string(name)));
  out.push_back("chars", Value(static_cast<std::uint64_t>(orvex_json::utf8_length(selected))));
  if (cut && !selected.empty()) {
    Result<world::Ran> ran = co_await dispatch(ctx, input::edit::key_js("Backspace", {}), false);
    if (!ran) co_return std::unexpected(ran.error());
    if (const Dialog* dialog = std::get_if<Dialog>(&*ran)) co_return Step{Value(std::move(out)), *dialog};
  }
  co_return plain(Value(std::move(out)));
}

orvex_engine::Task<Result<Step>> paste(const Ctx& ctx) {
  std::optional<std::string> text =
      record::with(ctx.lease.seat.address, [](record::SeatRecord& r) { return r.clipboard; });
  if (!text) {
    co_return std::unexpected(ApiError("unsupported_target",
                                       "this seat has copied nothing yet; its clipboard is its own, never the person's "
                                       "(move text to or from theirs with clipboard.read and clipboard.write)"));
  }
  co_return co_await type_text(ctx, "paste", std::move(*text), std::nullopt);
}

// ---- controls and dialogs ----

orvex_engine::Task<Result<Step>> select(const Ctx& ctx, const actions::Select& s) {
  Result<Value> target = page_target(ctx.lease.seat.address, ctx.page.target, s.target);
  if (!target) co_return std::unexpected(target.error());
  Result<Value> got = co_await value(ctx, "choose", {std::move(*target), Value(s.value)});
  if (!got) co_return std::unexpected(got.error());
  Object out;
  out.push_back("action", Value("select"));
  const Value* chose = got->find("chose");
  out.push_back("chose", chose != nullptr ? *chose : Value());
  const Value* on = got->find("on");
  out.push_back("on", on != nullptr ? *on : Value());
  co_return plain(Value(std::move(out)));
}

orvex_engine::Task<Result<Step>> dialog(const Ctx& ctx, const actions::Dialog& d) {
  const std::shared_ptr<world::SeatViews>& views = ctx.page.seat;
  std::optional<Dialog> waiting =
      views && ctx.page.identity != 0 ? views->parked(ctx.page.identity) : std::optional<Dialog>();
  if (!waiting) co_return std::unexpected(ApiError("no_dialog", "no page dialog is waiting for this seat"));
  const sp::Answer answer = !d.accept ? sp::Answer::dismiss()
                            : d.text  ? sp::Answer::accept_with(*d.text)
                                      : sp::Answer::accept();
  // The answer goes to the web view the page was resolved on, by identity: a label may name a new
  // view by now.
  const std::uint64_t identity = ctx.page.identity;
  std::optional<bool> took = co_await world::on_main<bool>(
      views, ctx.page.label, [identity, answer](world::SeatViews& seat, std::uint64_t view) {
        return view == identity && seat.answer(view, answer);
      });
  if (!took || !*took) {
    co_return std::unexpected(ApiError("no_dialog", "the dialog was answered or closed before this seat's answer"));
  }
  Object out;
  out.push_back("action", Value("dialog"));
  out.push_back("kind", Value(sp::kind_text(waiting->kind)));
  out.push_back("answered", Value(d.accept ? "accept" : "dismiss"));
  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  for (int i = 0; i < kNextDialogLooks; ++i) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kNextDialogPoll);
    if (std::optional<Dialog> next = views->parked(identity)) co_return Step{Value(std::move(out)), *next};
  }
  co_return plain(Value(std::move(out)));
}

// ---- navigation ----

orvex_engine::Task<Result<Step>> navigation(const Ctx& ctx, const actions::Action& action) {
  const std::string& window = ctx.lease.window_id;
  if (std::optional<ApiError> no = nav::allowed(ctx.terminal, owned(ctx), window)) co_return std::unexpected(*no);
  orvex_host::host::Host& host = *ctx.host;
  if (const auto* go = std::get_if<actions::Navigate>(&action.kind)) {
    std::expected<std::string, ApiError> checked = co_await orvex_windows::owned_nav::check_url(host, go->url);
    if (!checked) {
      watch::audit(host, ctx.lease.seat.address, "navigate", window, checked.error().code, go->url);
      co_return std::unexpected(checked.error());
    }
    watch::audit(host, ctx.lease.seat.address, "navigate", window, "ok", *checked);
    auto loaded = orvex_windows::windows::browser_navigate(host, window, *checked);
    if (!loaded) co_return std::unexpected(loaded.error());
    Object out;
    out.push_back("action", Value("navigate"));
    out.push_back("url", Value(*checked));
    co_return plain(Value(std::move(out)));
  }
  if (std::holds_alternative<actions::Reload>(action.kind)) {
    auto reloaded = orvex_windows::windows::browser_reload(host, window);
    if (!reloaded) co_return std::unexpected(reloaded.error());
    co_return plain(named("reload"));
  }
  const std::string_view dir = std::holds_alternative<actions::Back>(action.kind) ? "back" : "forward";
  auto moved = orvex_windows::windows::browser_history(host, window, dir);
  if (!moved) co_return std::unexpected(moved.error());
  co_return plain(named(dir));
}

}  // namespace

orvex_engine::Task<Result<Step>> step(const Ctx& ctx, const actions::Action& action) {
  if (const auto* c = std::get_if<actions::Click>(&action.kind)) co_return co_await click(ctx, action, *c);
  if (const auto* c = std::get_if<actions::CmdClick>(&action.kind)) co_return co_await cmd_click(ctx, action, *c);
  if (const auto* h = std::get_if<actions::Hover>(&action.kind)) co_return co_await hover(ctx, action, *h);
  if (const auto* d = std::get_if<actions::Drag>(&action.kind)) co_return co_await drag(ctx, action, *d);
  if (const auto* s = std::get_if<actions::Scroll>(&action.kind)) co_return co_await scroll(ctx, action, *s);
  if (const auto* t = std::get_if<actions::Type>(&action.kind)) {
    co_return co_await type_text(ctx, "type", t->text, t->into);
  }
  if (const auto* k = std::get_if<actions::Key>(&action.kind)) co_return co_await key(ctx, *k);
  if (std::holds_alternative<actions::Copy>(action.kind)) co_return co_await copy(ctx, "copy", false);
  if (std::holds_alternative<actions::Cut>(action.kind)) co_return co_await copy(ctx, "cut", true);
  if (std::holds_alternative<actions::Paste>(action.kind)) co_return co_await paste(ctx);
  if (const auto* s = std::get_if<actions::Select>(&action.kind)) co_return co_await select(ctx, *s);
  if (const auto* d = std::get_if<actions::Dialog>(&action.kind)) co_return co_await dialog(ctx, *d);
  if (const auto* f = std::get_if<actions::File>(&action.kind)) co_return co_await file(ctx, *f);
  co_return co_await navigation(ctx, action);
}

}  // namespace orvex_computer_use::seat::act
