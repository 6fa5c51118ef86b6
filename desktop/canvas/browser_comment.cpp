#include "desktop/canvas/browser_comment.h"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/canvas/annotate.h"
#include "desktop/canvas/annotate_commands.h"
#include "desktop/canvas/gadget.h"
#include "desktop/host/host.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"

namespace orvex_canvas::windows {

namespace w = orvex_windows::windows;
namespace an = orvex_canvas::annotations;
namespace commands = orvex_canvas::windows::annotate::commands;
using orvex_desktop_model::WindowInfo;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

Value ok() { return Value(Object{{"ok", true}}); }

orvex_engine::Task<Result<Value>> refused(std::string message) {
  co_return std::unexpected(ApiError("invalid_args", std::move(message)));
}

// The window's own key and the key the command names (`url`, else the window's own).
struct Keys {
  std::optional<std::string> own;
  std::optional<std::string> named;
};

orvex_engine::Task<Result<Keys>> keys_of(std::shared_ptr<Host> host, WindowInfo record,
                                         std::optional<std::string> url) {
  auto find = [host, record = std::move(record), url = std::move(url)]() -> Result<Keys> {
    std::optional<std::string> own = annotate::window_key(*host, record, std::nullopt);
    std::optional<std::string_view> asked;
    if (url) asked = *url;
    Result<std::optional<std::string>> named = commands::comment_key(*host, record, asked);
    if (!named) return std::unexpected(std::move(named.error()));
    return Keys{std::move(own), std::move(*named)};
  };
  co_return co_await orvex_engine::blocking(std::move(find));
}

// The page item whose `uid` is `id`, or null.
const Value* page_item(const Array& items, const std::string& id) {
  for (const Value& item : items) {
    const std::string* uid = item.string_at("uid");
    if (uid != nullptr && *uid == id) return &item;
  }
  return nullptr;
}

// One stored annotation as "list" answers it; `page` holds the live page's list when the window
// shows the resource and the page listed anything.
Value listed(const an::Annotation& a, std::size_t number, const std::string& key, const std::string& location,
             const Array* page) {
  Object o;
  o.push_back("id", Value(a.id));
  o.push_back("number", Value(static_cast<std::uint64_t>(number)));
  o.push_back("resource", Value(key));
  o.push_back("url", Value(location.empty() ? key : location));
  o.push_back("text", Value(a.text));
  o.push_back("status", Value(an::status_name(a.status)));
  o.push_back("resolved", Value(a.status == an::Status::resolved));
  const auto* element = std::get_if<an::ElementAnchor>(&a.anchor.value);
  o.push_back("selector", Value(element != nullptr ? element->selector : std::string()));
  o.push_back("label", Value(a.anchor.label()));
  o.push_back("anchor", an::records::to_json(a.anchor));
  o.push_back("unanchored", Value(a.unanchored));
  o.push_back("created", Value(a.created));
  o.push_back("updated", Value(a.updated));
  if (page != nullptr) {
    const Value* item = page_item(*page, a.id);
    const Value* anchored = item != nullptr ? item->find("anchored") : nullptr;
    o.push_back("anchored", Value(anchored != nullptr && anchored->is_bool() && anchored->as_bool()));
    const Value* rect = item != nullptr ? item->find("rect") : nullptr;
    o.push_back("rect", rect != nullptr ? *rect : Value());
  }
  return Value(std::move(o));
}

// "list" from the store; none when the command names no resource (the page answers then).
orvex_engine::Task<std::optional<Result<Value>>> comment_list(std::shared_ptr<Host> host, WindowInfo record,
                                                              std::optional<std::string> url) {
  orvex_engine::Task<Result<Keys>> finding = keys_of(host, record, std::move(url));
  Result<Keys> keys = co_await std::move(finding);
  if (!keys) co_return Result<Value>(std::unexpected(std::move(keys.error())));
  if (!keys->named) co_return std::nullopt;
  const std::string key = *keys->named;
  const bool shows = keys->own == keys->named;

  std::optional<Array> page;
  if (shows) {
    if (std::expected<ContentWebview, ApiError> view = get_content_webview(*host, record.id)) {
      orvex_engine::Task<annotate::Outcome> step = annotate::sync(host, record.id, *view);
      (void)co_await std::move(step);
      orvex_engine::Task<Result<Value>> reading =
          annotate::eval_value(std::move(*view), std::string(annotate::scripts::kPageList));
      Result<Value> read = co_await std::move(reading);
      if (read) {
        if (const Value* items = read->find("list"); items != nullptr && items->is_array()) page = items->as_array();
      }
    }
  }

  auto stored_of = [host, key] { return an::Store::of(*host).resource(key); };
  std::expected<std::optional<an::Resource>, ApiError> stored = co_await orvex_engine::blocking(std::move(stored_of));
  if (!stored) co_return Result<Value>(std::unexpected(std::move(stored.error())));
  const std::vector<an::Annotation> none;
  const std::vector<an::Annotation>& annotations = *stored ? (*stored)->annotations : none;
  const std::string location = *stored ? (*stored)->location : std::string();
  if (shows) annotate::set_open(*host, record.id, annotate::open_count(annotations));

  const Array* live = page && !page->empty() ? &*page : nullptr;
  Array out;
  out.reserve(annotations.size());
  for (std::size_t i = 0; i < annotations.size(); ++i)
    out.push_back(listed(annotations[i], i + 1, key, location, live));
  co_return Result<Value>(Value(std::move(out)));
}

// What "clear" removes from the store.
struct ClearWindow {
  std::string browser_id;
};
struct ClearResource {
  std::string key;
};

// "clear" in the store; none when no resource applies (the page clears its own then).
orvex_engine::Task<std::optional<Result<Value>>> comment_clear(std::shared_ptr<Host> host, WindowInfo record,
                                                               std::optional<std::string> url, bool all) {
  std::optional<std::string> browser_id = record.browser_id;
  const std::string id = record.id;
  // With `all` the window alone decides; `url` is read only without it.
  if (all) url.reset();
  orvex_engine::Task<Result<Keys>> finding = keys_of(host, std::move(record), std::move(url));
  Result<Keys> keys = co_await std::move(finding);
  if (!keys) co_return Result<Value>(std::unexpected(std::move(keys.error())));
  const std::optional<std::string> own = keys->own;
  // The window's own page first, so a comment just made there is in the store before it goes.
  if (own) {
    orvex_engine::Task<void> syncing = commands::sync_views(host, *own);
    co_await std::move(syncing);
  }

  std::variant<ClearWindow, ClearResource> what;
  if (all && browser_id) {
    what = ClearWindow{*browser_id};
  } else if (all && own) {
    what = ClearResource{*own};
  } else if (!all && keys->named) {
    what = ClearResource{*keys->named};
  } else {
    co_return std::nullopt;
  }

  auto remove = [host, what]() -> Result<std::size_t> {
    const an::Store store = an::Store::of(*host);
    if (const auto* window = std::get_if<ClearWindow>(&what)) return store.clear_window(window->browser_id);
    return store.clear_resource(std::get<ClearResource>(what).key);
  };
  Result<std::size_t> removed = co_await orvex_engine::blocking(std::move(remove));
  if (!removed) co_return Result<Value>(std::unexpected(std::move(removed.error())));
  if (own) {
    orvex_engine::Task<void> syncing = commands::sync_views(host, *own);
    co_await std::move(syncing);
    auto reread = [host, key = *own] { return an::Store::of(*host).annotations(key); };
    std::expected<std::vector<an::Annotation>, ApiError> left = co_await orvex_engine::blocking(std::move(reread));
    if (!left) co_return Result<Value>(std::unexpected(std::move(left.error())));
    annotate::set_open(*host, id, annotate::open_count(*left));
  }
  co_return Result<Value>(Value(Object{{"ok", true}, {"removed", Value(static_cast<std::uint64_t>(*removed))}}));
}

// A page script that waits only for the page to take it; a failure is "browser_error" with `what`
// before its message.
orvex_engine::Task<Result<Value>> fired(ContentWebview view, std::string script, std::string_view what) {
  orvex_engine::Task<Result<void>> firing = annotate::fire_accepted(std::move(view), std::move(script));
  Result<void> taken = co_await std::move(firing);
  if (!taken) co_return std::unexpected(ApiError("browser_error", std::string(what) + taken.error().message));
  co_return ok();
}

orvex_engine::Task<Result<Value>> valued(ContentWebview view, std::string script) {
  orvex_engine::Task<Result<Value>> evaluating = annotate::eval_value(std::move(view), std::move(script));
  co_return co_await std::move(evaluating);
}

// Every action the page does itself, then what follows it in the registry and the store.
orvex_engine::Task<Result<Value>> page_action(std::shared_ptr<Host> host, Comment comment) {
  std::expected<ContentWebview, ApiError> found = driven_content_webview(*host, comment.window_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  ContentWebview view = std::move(*found);
  const std::string& action = comment.action;

  orvex_engine::Task<Result<Value>> acting = [&]() -> orvex_engine::Task<Result<Value>> {
    namespace scripts = annotate::scripts;
    if (action == "add") {
      // Both are checked before anything is evaluated.
      if (!comment.selector) return refused("comment add requires `selector`");
      if (!comment.text) return refused("comment add requires `text`");
      return valued(view, scripts::add(*comment.selector, *comment.text));
    }
    if (action == "list") return valued(view, std::string(scripts::kList));
    if (action == "resolve") {
      // Pins are numbered from 1: a negative number names none.
      if (!comment.pin || *comment.pin < 0) return refused("comment resolve requires `id`");
      return fired(view, scripts::resolve(static_cast<std::uint64_t>(*comment.pin)), "comment resolve: ");
    }
    if (action == "clear") return fired(view, std::string(scripts::kClear), "comment clear: ");
    if (action == "enable") return fired(view, std::string(scripts::kOn), "comment enable: ");
    if (action == "disable") return fired(view, std::string(scripts::kOff), "comment disable: ");
    return refused("comment action must be enable|disable|add|list|resolve|clear|export, got " + action);
  }();
  Result<Value> answer = co_await std::move(acting);
  if (!answer) co_return answer;

  if (action == "list") {
    if (std::optional<std::uint32_t> open = annotate::open_in_list(*answer)) {
      annotate::set_open(*host, comment.window_id, *open);
    }
  } else if (action == "disable") {
    annotate::set_enabled(*host, comment.window_id, false);
  } else {
    if (action == "enable") annotate::set_enabled(*host, comment.window_id, true);
    orvex_engine::Task<void> refreshing = annotate::refresh(host, comment.window_id, std::move(view));
    co_await std::move(refreshing);
  }
  co_return answer;
}

}  // namespace

orvex_engine::Task<Result<Value>> browser_comment(std::shared_ptr<Host> host, Comment comment) {
  std::expected<WindowInfo, ApiError> record = w::find_window(*host, comment.window_id);
  if (!record) co_return std::unexpected(std::move(record.error()));

  if (comment.action == "export") {
    auto own = [host, found = *record] { return annotate::window_key(*host, found, std::nullopt); };
    std::optional<std::string> key = co_await orvex_engine::blocking(std::move(own));
    if (!key) {
      co_return std::unexpected(
          ApiError("invalid_args",
                   "window " + comment.window_id + " shows no page or PDF; name a resource with annotations.export"));
    }
    commands::Which which;
    which.resource = std::move(*key);
    orvex_engine::Task<Result<Value>> exporting = commands::export_(std::move(host), std::move(which));
    co_return co_await std::move(exporting);
  }
  if (comment.action == "list") {
    orvex_engine::Task<std::optional<Result<Value>>> listing = comment_list(host, *record, comment.url);
    if (std::optional<Result<Value>> answered = co_await std::move(listing)) co_return std::move(*answered);
  } else if (comment.action == "clear") {
    orvex_engine::Task<std::optional<Result<Value>>> clearing = comment_clear(host, *record, comment.url, comment.all);
    if (std::optional<Result<Value>> answered = co_await std::move(clearing)) co_return std::move(*answered);
  }
  orvex_engine::Task<Result<Value>> acting = page_action(std::move(host), std::move(comment));
  co_return co_await std::move(acting);
}

}  // namespace orvex_canvas::windows

namespace orvex_canvas::windows::annotate {

namespace w = orvex_windows::windows;
using orvex_json::Object;
using orvex_json::Value;

Result<orvex_desktop_model::WindowInfo> target(Host& host, std::optional<std::string_view> window_id) {
  std::optional<std::string> asked = window_id ? std::optional<std::string>(*window_id) : gadget::focused(host);
  if (!asked) {
    return std::unexpected(ApiError(
        "invalid_args", "no window to annotate: focus a browser, PDF or annotatable package window, or name one"));
  }
  std::expected<orvex_desktop_model::WindowInfo, ApiError> record =
      w::find_window(host, w::tabs::content_target_of(host, *asked));
  if (!record) return std::unexpected(std::move(record.error()));
  if (!is_annotatable(*record)) {
    return std::unexpected(
        ApiError("invalid_args", "window " + *asked + " shows no web page, PDF or annotatable package to annotate"));
  }
  return std::move(*record);
}

orvex_engine::Task<Result<Value>> toggle(std::shared_ptr<Host> host, std::optional<std::string> window_id,
                                         std::optional<bool> on) {
  std::optional<std::string_view> asked;
  if (window_id) asked = *window_id;
  Result<orvex_desktop_model::WindowInfo> record = target(*host, asked);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const bool wanted = on.value_or(!record->comments.enabled);
  Comment comment;
  comment.window_id = record->id;
  comment.action = wanted ? "enable" : "disable";
  orvex_engine::Task<Result<Value>> switching = browser_comment(host, std::move(comment));
  if (Result<Value> switched = co_await std::move(switching); !switched) co_return switched;
  std::expected<orvex_desktop_model::WindowInfo, ApiError> after = w::find_window(*host, record->id);
  if (!after) co_return std::unexpected(std::move(after.error()));
  co_return Value(Object{{"windowId", after->id},
                         {"enabled", after->comments.enabled},
                         {"open", Value(static_cast<std::uint64_t>(after->comments.open))}});
}

}  // namespace orvex_canvas::windows::annotate
