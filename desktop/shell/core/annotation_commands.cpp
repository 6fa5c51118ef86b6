#include "desktop/shell/core/annotation_commands.h"

#include <array>
#include <utility>

#include "desktop/canvas/annotate_commands.h"
#include "desktop/canvas/browser_comment.h"
#include "desktop/canvas/windows.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::annotation_commands {
namespace {

namespace args = orvex_wm_types::args;
namespace commands = orvex_canvas::windows::annotate::commands;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::parse;

constexpr auto kNames = std::to_array<std::string_view>({
    "annotations.clear",
    "annotations.export",
    "annotations.get",
    "annotations.list",
    "annotations.resolve",
    "browser.annotate",
    "browser.comment",
    "browser.comment.add",
    "browser.comment.clear",
    "browser.comment.disable",
    "browser.comment.enable",
    "browser.comment.export",
    "browser.comment.list",
    "browser.comment.resolve",
});
static_assert(orvex_text::strictly_sorted(kNames), "the annotation commands stay in byte order");

constexpr std::string_view kCommentMethod = "browser.comment.";

// The keys `annotations.clear` reads from its object; each is a text when given.
struct ClearKeys {
  std::optional<std::string> id;
  std::optional<std::string> resource;
  std::optional<std::string> window_id;

  static auto json_record() {
    using orvex_json::field;
    using S = ClearKeys;
    return orvex_json::record<S>("ClearArgs", field("id", &S::id), field("resource", &S::resource),
                                 field("windowId", &S::window_id));
  }
};

orvex_engine::Task<DispatchResult> comment(std::shared_ptr<api::Core> core, Value raw) {
  auto decoded = parse<args::browser::CommentArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  // An id is a pin number or an annotation's id; anything else is refused as the decoder words it.
  if (decoded->id && !decoded->id->is_string() && !decoded->id->to_i64()) {
    co_return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                          "invalid type: " + orvex_json::describe_found(*decoded->id) +
                                              ", expected a pin number or an annotation id"));
  }
  // A text id names a stored annotation, whichever window the call names; a number is a pin of
  // the window's page.
  if (decoded->action == "resolve" && decoded->id && decoded->id->is_string()) {
    orvex_engine::Task<DispatchResult> resolving =
        commands::comment_resolve_uid(std::move(core), decoded->id->as_string());
    co_return co_await std::move(resolving);
  }
  orvex_canvas::windows::Comment call;
  call.window_id = std::move(decoded->window_id);
  call.action = std::move(decoded->action);
  call.selector = std::move(decoded->selector);
  call.text = std::move(decoded->text);
  call.url = std::move(decoded->url);
  call.all = decoded->all.value_or(false);
  if (decoded->id) call.pin = decoded->id->to_i64();
  orvex_engine::Task<DispatchResult> running = orvex_canvas::windows::browser_comment(std::move(core), std::move(call));
  co_return co_await std::move(running);
}

orvex_engine::Task<DispatchResult> annotate(std::shared_ptr<api::Core> core, Value raw) {
  Value args = orvex_wm_types::error::optional(std::move(raw));
  // `on` is read first, so a wrong one gets the toggle's own message.
  std::expected<std::optional<bool>, ApiError> on = orvex_canvas::windows::on_argument(args);
  if (!on) co_return std::unexpected(std::move(on.error()));
  auto decoded = parse<args::browser::AnnotateArgs>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  orvex_engine::Task<DispatchResult> toggling =
      orvex_canvas::windows::annotate::toggle(std::move(core), std::move(decoded->window_id), *on);
  co_return co_await std::move(toggling);
}

orvex_engine::Task<DispatchResult> annotations(std::shared_ptr<api::Core> core, std::string name, Value raw) {
  Value args = orvex_wm_types::error::optional(std::move(raw));
  if (name == "annotations.list" || name == "annotations.export") {
    auto which = parse<args::annotations::Which>(std::move(args));
    if (!which) co_return std::unexpected(std::move(which.error()));
    orvex_engine::Task<DispatchResult> running = name == "annotations.list"
                                                     ? commands::list(std::move(core), std::move(*which))
                                                     : commands::export_(std::move(core), std::move(*which));
    co_return co_await std::move(running);
  }
  if (name == "annotations.clear") {
    auto object = parse<args::annotations::ClearArgs>(std::move(args));
    if (!object) co_return std::unexpected(std::move(object.error()));
    auto keys = parse<ClearKeys>(Value(std::move(*object)));
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    commands::Which which;
    which.resource = std::move(keys->resource);
    which.window_id = std::move(keys->window_id);
    orvex_engine::Task<DispatchResult> clearing =
        commands::clear(std::move(core), std::move(keys->id), std::move(which));
    co_return co_await std::move(clearing);
  }
  auto id = parse<args::annotations::AnnotationIdArgs>(std::move(args));
  if (!id) co_return std::unexpected(std::move(id.error()));
  orvex_engine::Task<DispatchResult> running = name == "annotations.get"
                                                   ? commands::get(std::move(core), std::move(id->id))
                                                   : commands::resolve(std::move(core), std::move(id->id), id->reopen);
  co_return co_await std::move(running);
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  if (name.starts_with(kCommentMethod)) {
    // A method name of the surface: the one command with the method as its `action`, dispatched
    // as that command (its reach step, gate and reply check included).
    Value call = orvex_wm_types::error::optional(std::move(args));
    if (orvex_json::Object* object = call.if_object()) {
      object->set("action", Value(name.substr(kCommentMethod.size())));
    }
    orvex_engine::Task<DispatchResult> dispatched =
        api::Core::dispatch_as(std::move(core), std::move(caller), "browser.comment", std::move(call));
    co_return co_await std::move(dispatched);
  }
  if (name == "browser.comment") {
    orvex_engine::Task<DispatchResult> running = comment(std::move(core), std::move(args));
    co_return co_await std::move(running);
  }
  if (name == "browser.annotate") {
    orvex_engine::Task<DispatchResult> running = annotate(std::move(core), std::move(args));
    co_return co_await std::move(running);
  }
  orvex_engine::Task<DispatchResult> running = annotations(std::move(core), std::move(name), std::move(args));
  co_return co_await std::move(running);
}

}  // namespace orvex_desktop::annotation_commands
