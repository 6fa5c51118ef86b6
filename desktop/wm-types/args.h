// The argument record of every command, one namespace of records per command namespace.
//
// Each command's handler decodes its JSON argument value into its record with
// `orvex_wm_types::error::parse<T>` before it does anything else. The name given to `record<S>`
// is the name decoding failures quote ("invalid type: null, expected struct Args"), so several
// records of one namespace may share it; the C++ names tell them apart. Keys are listed in
// declaration order, which is also the order of positional decoding from an array and decides
// which absent required key a missing-field message names. An optional member can tell an
// absent key from a given one; a member declared with a default takes that default when the key
// is absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/shared/model/agent_status.h"
#include "desktop/shared/model/work.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::args {

using orvex_json::field;
using orvex_json::flatten;
using orvex_json::record;

}  // namespace orvex_wm_types::args

namespace orvex_wm_types::args::agents {

// How a message is handed to a running agent.
enum class Delivery : std::uint8_t { Immediate, WhenIdle };

inline auto json_words(std::type_identity<Delivery>) {
  return orvex_json::words<Delivery>({{Delivery::Immediate, "immediate"}, {Delivery::WhenIdle, "whenIdle"}});
}

// What a message claims about its recipient (`expect` of agents.sendMessage).
struct Expect {
  std::optional<std::string> ticket;
  std::optional<std::string> workspace_id;
  std::optional<std::string> window_id;
  std::optional<std::string> role;

  static auto json_record() {
    using S = Expect;
    return record<S>("Expect", field("ticket", &S::ticket), field("workspaceId", &S::workspace_id),
                     field("windowId", &S::window_id), field("role", &S::role));
  }
};

// agents.deliveryMetrics
struct DeliveryMetricsArgs {
  std::optional<std::string> workspace_id;
  std::optional<std::uint32_t> limit;

  static auto json_record() {
    using S = DeliveryMetricsArgs;
    return record<S>("Args", field("workspaceId", &S::workspace_id), field("limit", &S::limit));
  }
};

// agents.owed
struct AddressArgs {
  std::string address;

  static auto json_record() {
    using S = AddressArgs;
    return record<S>("AddressArgs", field("address", &S::address));
  }
};

// agents.rename
struct RenameArgs {
  std::string address;
  std::string name;

  static auto json_record() {
    using S = RenameArgs;
    return record<S>("RenameArgs", field("address", &S::address), field("name", &S::name));
  }
};

// agents.sendMessage
struct SendArgs {
  std::string to;
  std::string text;
  std::optional<std::string> subject;
  std::optional<bool> wake;
  std::optional<std::string> reply_to;
  std::optional<bool> expect_reply;
  std::optional<bool> no_reply;
  std::optional<std::string> on_behalf_of;
  std::optional<Delivery> deliver;
  std::optional<std::string> dedupe_key;
  std::optional<Expect> expect;
  std::optional<std::string> from;

  static auto json_record() {
    using S = SendArgs;
    return record<S>("SendArgs", field("to", &S::to, orvex_json::defaulted),
                     field("text", &S::text, orvex_json::defaulted), field("subject", &S::subject),
                     field("wake", &S::wake), field("replyTo", &S::reply_to), field("expectReply", &S::expect_reply),
                     field("noReply", &S::no_reply), field("onBehalfOf", &S::on_behalf_of),
                     field("deliver", &S::deliver), field("dedupeKey", &S::dedupe_key), field("expect", &S::expect),
                     field("from", &S::from));
  }
};

// agents.setNames
struct SetNamesArgs {
  std::optional<std::string> set;
  std::optional<std::vector<std::string>> custom;

  static auto json_record() {
    using S = SetNamesArgs;
    return record<S>("SetNamesArgs", field("set", &S::set), field("custom", &S::custom));
  }
};

// agents.setRole
struct RoleArgs {
  std::string address;
  std::optional<std::string> role;

  static auto json_record() {
    using S = RoleArgs;
    return record<S>("RoleArgs", field("address", &S::address), field("role", &S::role));
  }
};

// agents.setStatus
struct StatusArgs {
  std::optional<std::string> address;
  // "working", "blocked" or "done"; an older agent's "waiting" reads as "done".
  orvex_desktop_model::agent_status::ReportedState state = orvex_desktop_model::agent_status::ReportedState::Working;
  std::optional<std::string> task;
  std::optional<std::string> note;
  std::optional<std::string> ticket;
  std::optional<std::string> waiting_on;

  static auto json_record() {
    using S = StatusArgs;
    return record<S>("StatusArgs", field("address", &S::address), field("state", &S::state), field("task", &S::task),
                     field("note", &S::note), field("ticket", &S::ticket), field("waitingOn", &S::waiting_on))
        .refuse_unknown();
  }
};

// agents.status
struct MessageStatusArgs {
  std::string id;

  static auto json_record() {
    using S = MessageStatusArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

}  // namespace orvex_wm_types::args::agents

namespace orvex_wm_types::args::ai {

// ai.setRoute
struct SetRouteArgs {
  std::string task;
  std::string tier;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;

  static auto json_record() {
    using S = SetRouteArgs;
    return record<S>("Args", field("task", &S::task), field("tier", &S::tier), field("providerId", &S::provider_id),
                     field("modelId", &S::model_id))
        .refuse_unknown();
  }
};

}  // namespace orvex_wm_types::args::ai

namespace orvex_wm_types::args::annotations {

// annotations.clear: any JSON object, taken as it is.
using ClearArgs = orvex_json::Object;

// annotations.get, annotations.resolve
struct AnnotationIdArgs {
  std::string id;
  bool reopen = false;

  static auto json_record() {
    using S = AnnotationIdArgs;
    return record<S>("AnnotationIdArgs", field("id", &S::id), field("reopen", &S::reopen, false));
  }
};

// annotations.list, annotations.export
struct Which {
  std::optional<std::string> resource;
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = Which;
    return record<S>("Which", field("resource", &S::resource), field("windowId", &S::window_id));
  }
};

}  // namespace orvex_wm_types::args::annotations

namespace orvex_wm_types::args::app {

// app.config, app.help, app.inputs, app.start, app.stop, app.uninstall, app.update
struct AppIdArgs {
  std::string app_id;

  static auto json_record() {
    using S = AppIdArgs;
    return record<S>("AppIdArgs", field("appId", &S::app_id));
  }
};

// app.configure
struct ConfigureArgs {
  std::string app_id;
  orvex_json::Object values;
  bool restart = false;

  static auto json_record() {
    using S = ConfigureArgs;
    return record<S>("Args", field("appId", &S::app_id), field("values", &S::values, orvex_json::defaulted),
                     field("restart", &S::restart, false));
  }
};

// app.devCommit
struct CommitArgs {
  std::string message;
  std::optional<std::string> app_id;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;

  static auto json_record() {
    using S = CommitArgs;
    return record<S>("CommitArgs", field("message", &S::message, orvex_json::defaulted), field("appId", &S::app_id),
                     field("path", &S::path), field("paths", &S::paths))
        .refuse_unknown();
  }
};

// app.devFork, app.devDiscover, app.unlink. "newId" is another name of "id" (both given is one
// field given twice); an array is read by position as path, appId, id, name.
struct Target {
  std::string path;
  std::string app_id;
  std::optional<std::string> id;
  std::optional<std::string> name;

  static auto json_record() {
    using S = Target;
    return record<S>("Target", field("path", &S::path, orvex_json::defaulted),
                     field("appId", &S::app_id, orvex_json::defaulted),
                     field("id", &S::id, orvex_json::defaulted).also_read_as("newId"),
                     field("name", &S::name, orvex_json::defaulted));
  }
};

// app.devOpen
struct OpenArgs {
  std::string source;
  std::optional<std::string> path;
  std::optional<std::string> into;
  std::optional<bool> link;
  std::optional<std::string> agent;
  std::optional<std::string> brief;
  bool fork = false;
  std::optional<std::string> id;
  std::optional<std::string> name;

  static auto json_record() {
    using S = OpenArgs;
    return record<S>("OpenArgs", field("source", &S::source, orvex_json::defaulted), field("path", &S::path),
                     field("into", &S::into), field("link", &S::link), field("agent", &S::agent),
                     field("brief", &S::brief), field("fork", &S::fork, false), field("id", &S::id),
                     field("name", &S::name));
  }
};

// app.devStart, app.devPlan
struct StartArgs {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string description;
  std::optional<std::string> parent;
  std::optional<std::string> remote;
  std::optional<std::string> agent;

  static auto json_record() {
    using S = StartArgs;
    return record<S>("StartArgs", field("id", &S::id), field("name", &S::name),
                     field("description", &S::description, orvex_json::defaulted), field("parent", &S::parent),
                     field("remote", &S::remote), field("agent", &S::agent));
  }
};

// app.inspector
struct InspectorArgs {
  std::optional<std::string> app_id;

  static auto json_record() {
    using S = InspectorArgs;
    return record<S>("Args", field("appId", &S::app_id));
  }
};

// app.install
struct AppInstallArgs {
  std::string path;

  static auto json_record() {
    using S = AppInstallArgs;
    return record<S>("AppInstallArgs", field("path", &S::path));
  }
};

// app.open
struct AppOpenArgs {
  std::string app_id;
  std::optional<std::string> role;

  static auto json_record() {
    using S = AppOpenArgs;
    return record<S>("AppOpenArgs", field("appId", &S::app_id), field("role", &S::role));
  }
};

// app.requestApproval
struct RequestApprovalArgs {
  std::string app_id;

  static auto json_record() {
    using S = RequestApprovalArgs;
    return record<S>("Args", field("appId", &S::app_id));
  }
};

// app.send
struct AppSendArgs {
  std::string app_id;
  std::string input;
  std::string text;
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = AppSendArgs;
    return record<S>("AppSendArgs", field("appId", &S::app_id), field("input", &S::input), field("text", &S::text),
                     field("windowId", &S::window_id));
  }
};

// app.setPermissions
struct SetPermissionsArgs {
  std::string app_id;
  std::vector<std::string> approved;

  static auto json_record() {
    using S = SetPermissionsArgs;
    return record<S>("Args", field("appId", &S::app_id), field("approved", &S::approved, orvex_json::defaulted));
  }
};

// app.setSecret
struct SetSecretArgs {
  std::string app_id;
  std::string name;
  std::string value;

  static auto json_record() {
    using S = SetSecretArgs;
    return record<S>("Args", field("appId", &S::app_id), field("name", &S::name), field("value", &S::value));
  }
};

// app.shortcut
struct ShortcutArgs {
  std::string keys;

  static auto json_record() {
    using S = ShortcutArgs;
    return record<S>("Args", field("keys", &S::keys));
  }
};

// app.link, app.reload, app.inspect, app.errors, app.create, app.openSource, app.publish, app.publishKey, app.devKit,
// app.devDocs, app.devTest
struct DevArgs {
  std::string app_id;
  std::string path;
  std::optional<std::string> parent;
  bool report = false;
  bool deep = false;
  bool clear = false;
  std::string key;
  std::optional<std::string> registry;
  std::optional<orvex_json::Value> git;
  bool link = false;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> topic;
  std::uint64_t offset = 0;
  bool fork = false;
  std::optional<std::string> id;
  bool root = false;

  static auto json_record() {
    using S = DevArgs;
    return record<S>(
        "Args", field("appId", &S::app_id, orvex_json::defaulted), field("path", &S::path, orvex_json::defaulted),
        field("parent", &S::parent, orvex_json::defaulted), field("report", &S::report, false),
        field("deep", &S::deep, false), field("clear", &S::clear, false), field("key", &S::key, orvex_json::defaulted),
        field("registry", &S::registry, orvex_json::defaulted), field("git", &S::git, orvex_json::defaulted),
        field("link", &S::link, false), field("name", &S::name, orvex_json::defaulted),
        field("description", &S::description, orvex_json::defaulted), field("topic", &S::topic, orvex_json::defaulted),
        field("offset", &S::offset, 0), field("fork", &S::fork, false), field("id", &S::id, orvex_json::defaulted),
        field("root", &S::root, false));
  }
};

}  // namespace orvex_wm_types::args::app

namespace orvex_wm_types::args::ask {

// ask.answer
struct AnswerArgs {
  std::string id;
  std::optional<orvex_json::Value> answer;

  static auto json_record() {
    using S = AnswerArgs;
    return record<S>("Args", field("id", &S::id), field("answer", &S::answer));
  }
};

// ask.cancel
struct CancelArgs {
  std::string id;

  static auto json_record() {
    using S = CancelArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

// ask.raise
struct RaiseArgs {
  std::string title;
  std::optional<orvex_json::Value> fields;
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = RaiseArgs;
    return record<S>("Args", field("title", &S::title), field("fields", &S::fields), field("windowId", &S::window_id));
  }
};

}  // namespace orvex_wm_types::args::ask

namespace orvex_wm_types::args::audio {

// audio.configure
struct ConfigureArgs {
  std::optional<std::string> voice_output;
  std::optional<std::string> media_output;

  static auto json_record() {
    using S = ConfigureArgs;
    return record<S>("Args", field("voiceOutput", &S::voice_output), field("mediaOutput", &S::media_output));
  }
};

}  // namespace orvex_wm_types::args::audio

namespace orvex_wm_types::args::background {

// background.clear
struct BackgroundClearArgs {
  bool global = false;

  static auto json_record() {
    using S = BackgroundClearArgs;
    return record<S>("BackgroundClearArgs", field("global", &S::global, false));
  }
};

// background.set
struct BackgroundSetArgs {
  std::string source;
  std::optional<std::string> kind;
  bool global = false;

  static auto json_record() {
    using S = BackgroundSetArgs;
    return record<S>("BackgroundSetArgs", field("source", &S::source), field("kind", &S::kind),
                     field("global", &S::global, false));
  }
};

}  // namespace orvex_wm_types::args::background

namespace orvex_wm_types::args::brief {

// brief.resize
struct ResizeArgs {
  std::optional<double> dx;
  std::optional<double> width;

  static auto json_record() {
    using S = ResizeArgs;
    return record<S>("Args", field("dx", &S::dx), field("width", &S::width));
  }
};

}  // namespace orvex_wm_types::args::brief

namespace orvex_wm_types::args::browser {

// browser.annotate
struct AnnotateArgs {
  std::optional<std::string> window_id;
  std::optional<bool> on;

  static auto json_record() {
    using S = AnnotateArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("on", &S::on));
  }
};

// browser.click
struct ClickArgs {
  std::string window_id;
  orvex_json::Value target;
  std::optional<std::string> button;
  std::uint64_t count = 1;
  std::optional<bool> require_trusted;
  std::uint64_t timeout_ms = 5000;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = ClickArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("target", &S::target), field("button", &S::button),
                     field("count", &S::count, 1), field("requireTrusted", &S::require_trusted),
                     field("timeoutMs", &S::timeout_ms, 5000), field("mode", &S::mode));
  }
};

// browser.comment
struct CommentArgs {
  std::string window_id;
  std::string action;
  std::optional<std::string> selector;
  std::optional<std::string> text;
  std::optional<orvex_json::Value> id;
  std::optional<std::string> url;
  std::optional<bool> all;

  static auto json_record() {
    using S = CommentArgs;
    return record<S>("CommentArgs", field("windowId", &S::window_id), field("action", &S::action),
                     field("selector", &S::selector), field("text", &S::text), field("id", &S::id),
                     field("url", &S::url), field("all", &S::all));
  }
};

// browser.eval
struct EvalArgs {
  std::string window_id;
  std::string script;

  static auto json_record() {
    using S = EvalArgs;
    return record<S>("EvalArgs", field("windowId", &S::window_id), field("script", &S::script));
  }
};

// browser.history
struct HistoryArgs {
  std::string window_id;
  std::string dir;

  static auto json_record() {
    using S = HistoryArgs;
    return record<S>("HistoryArgs", field("windowId", &S::window_id), field("dir", &S::dir));
  }
};

// browser.locate
struct LocateArgs {
  std::string window_id;
  orvex_json::Value target;

  static auto json_record() {
    using S = LocateArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("target", &S::target));
  }
};

// browser.navigate
struct NavigateArgs {
  std::string window_id;
  std::string url;

  static auto json_record() {
    using S = NavigateArgs;
    return record<S>("NavigateArgs", field("windowId", &S::window_id), field("url", &S::url));
  }
};

// browser.reload, window.focus, window.placement
struct WindowIdArgs {
  std::string window_id;

  static auto json_record() {
    using S = WindowIdArgs;
    return record<S>("WindowIdArgs", field("windowId", &S::window_id));
  }
};

// browser.snapshot
struct SnapshotArgs {
  std::string window_id;
  std::optional<std::uint32_t> max;

  static auto json_record() {
    using S = SnapshotArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("max", &S::max));
  }
};

// browser.type
struct TypeArgs {
  std::string window_id;
  orvex_json::Value target;
  std::string text;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = TypeArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("target", &S::target), field("text", &S::text),
                     field("mode", &S::mode));
  }
};

// browser.waitFor
struct WaitForArgs {
  std::string window_id;
  orvex_json::Value cond;
  std::uint64_t timeout_ms = 10000;

  static auto json_record() {
    using S = WaitForArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("cond", &S::cond),
                     field("timeoutMs", &S::timeout_ms, 10000));
  }
};

}  // namespace orvex_wm_types::args::browser

namespace orvex_wm_types::args::cdp {

// cdp.evalJs
struct CdpEvalArgs {
  std::string script;

  static auto json_record() {
    using S = CdpEvalArgs;
    return record<S>("CdpEvalArgs", field("script", &S::script));
  }
};

// cdp.goto
struct CdpGotoArgs {
  std::string url;

  static auto json_record() {
    using S = CdpGotoArgs;
    return record<S>("CdpGotoArgs", field("url", &S::url));
  }
};

// cdp.queryDom
struct CdpQueryArgs {
  std::string selector;

  static auto json_record() {
    using S = CdpQueryArgs;
    return record<S>("CdpQueryArgs", field("selector", &S::selector));
  }
};

// cdp.screenshot
struct CdpScreenshotArgs {
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = CdpScreenshotArgs;
    return record<S>("CdpScreenshotArgs", field("windowId", &S::window_id));
  }
};

}  // namespace orvex_wm_types::args::cdp

namespace orvex_wm_types::args::chat {

// chat.call
struct CallArgs {
  std::uint64_t turn = 0;
  std::uint64_t index = 0;

  static auto json_record() {
    using S = CallArgs;
    return record<S>("Args", field("turn", &S::turn), field("index", &S::index));
  }
};

// chat.cancelTask
struct CancelTaskArgs {
  std::string id;
  bool light = false;

  static auto json_record() {
    using S = CancelTaskArgs;
    return record<S>("Args", field("id", &S::id), field("light", &S::light, false));
  }
};

// chat.history
struct HistoryArgs {
  std::uint64_t limit = 100;
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> since;
  std::optional<bool> all;

  static auto json_record() {
    using S = HistoryArgs;
    return record<S>("HistoryArgs", field("limit", &S::limit, 100), field("before", &S::before),
                     field("since", &S::since), field("all", &S::all));
  }
};

// chat.openTask
struct OpenTaskArgs {
  std::string id;

  static auto json_record() {
    using S = OpenTaskArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

// chat.recall
struct RecallArgs {
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;

  static auto json_record() {
    using S = RecallArgs;
    return record<S>("Args", field("from", &S::from), field("to", &S::to));
  }
};

// chat.request
struct RequestArgs {
  std::uint64_t turn = 0;

  static auto json_record() {
    using S = RequestArgs;
    return record<S>("Args", field("turn", &S::turn));
  }
};

// chat.send
struct SendArgs {
  std::string message;
  std::vector<std::string> attachments;

  static auto json_record() {
    using S = SendArgs;
    return record<S>("Args", field("message", &S::message),
                     field("attachments", &S::attachments, orvex_json::defaulted));
  }
};

// chat.setBehavior
struct BehaviorChange {
  std::optional<std::string> response_mode;
  std::optional<std::string> stream_mode;
  std::optional<std::string> recap;
  std::optional<std::map<std::string, std::optional<std::string>>> styles;
  std::optional<bool> bubbles;
  std::optional<std::string> name;
  std::optional<std::vector<orvex_json::Value>> personas;
  std::optional<std::string> active_persona;
  std::optional<std::vector<std::string>> legacy_names;
  std::optional<bool> lock_persona;
  std::optional<bool> viewers_can_switch;
  std::optional<std::string> backstory;

  static auto json_record() {
    using S = BehaviorChange;
    return record<S>("Change", field("responseMode", &S::response_mode), field("streamMode", &S::stream_mode),
                     field("recap", &S::recap), field("styles", &S::styles), field("bubbles", &S::bubbles),
                     field("name", &S::name), field("personas", &S::personas),
                     field("activePersona", &S::active_persona), field("legacyNames", &S::legacy_names),
                     field("lockPersona", &S::lock_persona), field("viewersCanSwitch", &S::viewers_can_switch),
                     field("backstory", &S::backstory))
        .refuse_unknown();
  }
};

// chat.steerTask
struct SteerTaskArgs {
  std::string id;
  std::string text;

  static auto json_record() {
    using S = SteerTaskArgs;
    return record<S>("Args", field("id", &S::id), field("text", &S::text));
  }
};

}  // namespace orvex_wm_types::args::chat

namespace orvex_wm_types::args::clipboard {

// clipboard.write
struct WriteArgs {
  std::string text;

  static auto json_record() {
    using S = WriteArgs;
    return record<S>("Args", field("text", &S::text));
  }
};

}  // namespace orvex_wm_types::args::clipboard

namespace orvex_wm_types::args::code {

// code.cancel
struct CodeCancelArgs {
  std::string run_id;

  static auto json_record() {
    using S = CodeCancelArgs;
    return record<S>("CodeCancelArgs", field("runId", &S::run_id));
  }
};

// code.run
struct CodeRunArgs {
  std::string source;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> run_id;

  static auto json_record() {
    using S = CodeRunArgs;
    return record<S>("CodeRunArgs", field("source", &S::source), field("timeoutMs", &S::timeout_ms),
                     field("runId", &S::run_id));
  }
};

}  // namespace orvex_wm_types::args::code

namespace orvex_wm_types::args::fs {

// What fs.search looks for: a literal text (a JSON string) or a regular expression (an object
// {"regex": pattern}; its other keys are ignored).
struct Needle {
  std::string text;  // the literal text, or the pattern when `regex` is set
  bool regex = false;

  friend bool operator==(const Needle&, const Needle&) = default;
};

// The globs of fs.find and fs.search: one pattern as a JSON string, or a list of patterns.
struct Globs {
  std::vector<std::string> patterns;
  bool single = false;  // given as one string rather than a list

  friend bool operator==(const Globs&, const Globs&) = default;
};

}  // namespace orvex_wm_types::args::fs

namespace orvex_json {

template <>
struct Codec<orvex_wm_types::args::fs::Needle> {
  static std::string_view expecting() { return "untagged enum Needle"; }
  static bool decode(Value&& v, orvex_wm_types::args::fs::Needle& out, Failure& f) {
    if (v.is_string()) {
      out = {std::move(v.as_string()), false};
      return true;
    }
    if (Value* pattern = v.is_object() ? v.as_object().find("regex") : nullptr; pattern && pattern->is_string()) {
      out = {std::move(pattern->as_string()), true};
      return true;
    }
    return f.at(v, Anchor::End, "data did not match any variant of untagged enum Needle");
  }
  template <class Sink>
  static void encode(Sink& s, const orvex_wm_types::args::fs::Needle& n) {
    if (!n.regex) return s.string(n.text);
    s.begin_object();
    s.key("regex");
    s.string(n.text);
    s.end_object();
  }
};

template <>
struct Codec<orvex_wm_types::args::fs::Globs> {
  static std::string_view expecting() { return "untagged enum Globs"; }
  static bool decode(Value&& v, orvex_wm_types::args::fs::Globs& out, Failure& f) {
    if (v.is_string()) {
      out = {{std::move(v.as_string())}, true};
      return true;
    }
    if (v.is_array()) {
      out = {{}, false};
      for (Value& item : v.as_array()) {
        if (!item.is_string()) return fail(v, f);
        out.patterns.push_back(std::move(item.as_string()));
      }
      return true;
    }
    return fail(v, f);
  }
  template <class Sink>
  static void encode(Sink& s, const orvex_wm_types::args::fs::Globs& g) {
    if (g.single && g.patterns.size() == 1) return s.string(g.patterns.front());
    s.begin_array();
    for (const std::string& p : g.patterns) s.string(p);
    s.end_array();
  }

 private:
  static bool fail(const Value& v, Failure& f) {
    return f.at(v, Anchor::End, "data did not match any variant of untagged enum Globs");
  }
};

}  // namespace orvex_json

namespace orvex_wm_types::args::fs {

// fs.find
struct FindArgs {
  std::vector<std::string> roots;
  std::optional<Globs> glob;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::vector<std::string>> ignore;
  std::optional<bool> gitignore;
  std::optional<std::uint64_t> max_file_bytes;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> cursor;

  static auto json_record() {
    using S = FindArgs;
    return record<S>("FindArgs", field("roots", &S::roots), field("glob", &S::glob), field("maxDepth", &S::max_depth),
                     field("ignore", &S::ignore), field("gitignore", &S::gitignore),
                     field("maxFileBytes", &S::max_file_bytes), field("limit", &S::limit), field("cursor", &S::cursor));
  }
};

// fs.append, fs.write
struct WriteArgs {
  std::string path;
  std::string content;

  static auto json_record() {
    using S = WriteArgs;
    return record<S>("WriteArgs", field("path", &S::path), field("content", &S::content));
  }
};

// fs.copy, fs.rename
struct MoveArgs {
  std::string path;
  std::string to;

  static auto json_record() {
    using S = MoveArgs;
    return record<S>("MoveArgs", field("path", &S::path), field("to", &S::to));
  }
};

// fs.exists, fs.listDir, fs.stat
struct ListArgs {
  std::string path;

  static auto json_record() {
    using S = ListArgs;
    return record<S>("ListArgs", field("path", &S::path));
  }
};

// fs.mkdir, fs.remove, fs.touch
struct PathArgs {
  std::string path;
  std::optional<bool> recursive;

  static auto json_record() {
    using S = PathArgs;
    return record<S>("PathArgs", field("path", &S::path), field("recursive", &S::recursive));
  }
};

// fs.patch
struct PatchArgs {
  std::string path;
  std::string find;
  std::string replace;
  std::optional<bool> all;

  static auto json_record() {
    using S = PatchArgs;
    return record<S>("PatchArgs", field("path", &S::path), field("find", &S::find), field("replace", &S::replace),
                     field("all", &S::all));
  }
};

// fs.read
struct ReadArgs {
  std::string path;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = ReadArgs;
    return record<S>("ReadArgs", field("path", &S::path), field("offset", &S::offset), field("limit", &S::limit));
  }
};

// fs.search
struct SearchArgs {
  FindArgs find;
  Needle text;
  std::optional<bool> case_sensitive;
  std::optional<std::uint64_t> context_lines;
  std::optional<std::uint64_t> max_matches_per_file;

  static auto json_record() {
    using S = SearchArgs;
    return record<S>("SearchArgs", flatten(&S::find), field("text", &S::text),
                     field("caseSensitive", &S::case_sensitive), field("contextLines", &S::context_lines),
                     field("maxMatchesPerFile", &S::max_matches_per_file));
  }
};

}  // namespace orvex_wm_types::args::fs

namespace orvex_wm_types::args::inbox {

// inbox.post, the Inbox port verb post, agent re-sends and alert rounds, and the inbox relay's
// refusals and releases.
using PostArgs = orvex_wm_types::post::PostArgs;

// inbox.breaches
struct BreachesArgs {
  std::optional<std::string> workspace_id;

  static auto json_record() {
    using S = BreachesArgs;
    return record<S>("Args", field("workspaceId", &S::workspace_id));
  }
};

// inbox.duplicates
struct DuplicatesArgs {
  std::optional<std::string> workspace_id;

  static auto json_record() {
    using S = DuplicatesArgs;
    return record<S>("DuplicatesArgs", field("workspaceId", &S::workspace_id));
  }
};

// inbox.get, inbox.claim, inbox.defer, inbox.release, inbox.done, inbox.failed, inbox.lifecycle, agents.resend
struct IdArgs {
  std::string id;
  std::optional<std::string> owner;
  std::optional<std::string> outcome;
  std::optional<std::string> reason;
  std::optional<std::string> until;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id), field("owner", &S::owner), field("outcome", &S::outcome),
                     field("reason", &S::reason), field("until", &S::until));
  }
};

// inbox.list
struct ListArgs {
  std::optional<std::string> state;
  std::optional<std::string> kind;
  std::optional<std::string> to;
  std::optional<std::string> from;
  std::optional<std::string> workspace_id;
  std::optional<std::string> since;
  std::uint64_t limit = 20;
  std::uint64_t offset = 0;
  bool full = false;

  static auto json_record() {
    using S = ListArgs;
    return record<S>("ListArgs", field("state", &S::state), field("kind", &S::kind), field("to", &S::to),
                     field("from", &S::from), field("workspaceId", &S::workspace_id), field("since", &S::since),
                     field("limit", &S::limit, 20), field("offset", &S::offset, 0), field("full", &S::full, false));
  }
};

// inbox.mailbox
struct MailboxArgs {
  std::optional<std::string> address;
  std::optional<std::string> workspace_id;

  static auto json_record() {
    using S = MailboxArgs;
    return record<S>("Args", field("address", &S::address), field("workspaceId", &S::workspace_id));
  }
};

// inbox.simulate
struct SimulateArgs {
  std::string from;
  std::string to;

  static auto json_record() {
    using S = SimulateArgs;
    return record<S>("SimulateArgs", field("from", &S::from), field("to", &S::to));
  }
};

// inbox.summary
struct SummaryArgs {
  std::string to = "system";
  std::optional<std::string> workspace_id;

  static auto json_record() {
    using S = SummaryArgs;
    return record<S>("SummaryArgs", field("to", &S::to, "system"), field("workspaceId", &S::workspace_id));
  }
};

}  // namespace orvex_wm_types::args::inbox

namespace orvex_wm_types::args::input {

// input.chord
struct ChordArgs {
  std::string keys;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = ChordArgs;
    return record<S>("Args", field("keys", &S::keys), field("mode", &S::mode));
  }
};

// input.click
struct ClickArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  std::optional<std::string> button;
  std::uint64_t count = 1;
  std::optional<bool> focus_first;
  std::optional<bool> require_trusted;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = ClickArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y),
                     field("button", &S::button), field("count", &S::count, 1), field("focusFirst", &S::focus_first),
                     field("requireTrusted", &S::require_trusted), field("mode", &S::mode));
  }
};

// input.clickAt
struct ClickAtArgs {
  double x = 0;
  double y = 0;

  static auto json_record() {
    using S = ClickAtArgs;
    return record<S>("Args", field("x", &S::x), field("y", &S::y));
  }
};

// input.clickControl
struct ClickControlArgs {
  std::string window_id;
  std::string control;

  static auto json_record() {
    using S = ClickControlArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("control", &S::control));
  }
};

// input.controlPoint
struct ControlPointArgs {
  std::string window_id;
  std::string control;

  static auto json_record() {
    using S = ControlPointArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("control", &S::control));
  }
};

// input.down
struct DownArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  std::optional<std::string> button;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = DownArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y),
                     field("button", &S::button), field("mode", &S::mode));
  }
};

// input.drag
struct DragArgs {
  std::string window_id;
  std::pair<double, double> from;
  std::pair<double, double> to;
  std::optional<std::string> button;
  std::uint32_t steps = 20;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = DragArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("from", &S::from), field("to", &S::to),
                     field("button", &S::button), field("steps", &S::steps, 20), field("mode", &S::mode));
  }
};

// input.dragWindowTo
struct DragWindowToArgs {
  std::string window_id;
  std::string to;

  static auto json_record() {
    using S = DragWindowToArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("to", &S::to));
  }
};

// input.key
struct KeyArgs {
  std::string key;
  std::optional<std::vector<std::string>> mods;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = KeyArgs;
    return record<S>("Args", field("key", &S::key), field("mods", &S::mods), field("mode", &S::mode));
  }
};

// input.move
struct MoveArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = MoveArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y),
                     field("mode", &S::mode));
  }
};

// input.moveTo
struct MoveToArgs {
  double x = 0;
  double y = 0;

  static auto json_record() {
    using S = MoveToArgs;
    return record<S>("Args", field("x", &S::x), field("y", &S::y));
  }
};

// input.scroll
struct ScrollArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  double dy = 0;
  double dx = 0.0;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = ScrollArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y),
                     field("dy", &S::dy), field("dx", &S::dx, 0.0), field("mode", &S::mode));
  }
};

// input.type
struct TypeArgs {
  std::string text;
  std::optional<double> wpm;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = TypeArgs;
    return record<S>("Args", field("text", &S::text), field("wpm", &S::wpm), field("mode", &S::mode));
  }
};

// input.up
struct UpArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  std::optional<std::string> button;
  std::optional<std::string> mode;

  static auto json_record() {
    using S = UpArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y),
                     field("button", &S::button), field("mode", &S::mode));
  }
};

}  // namespace orvex_wm_types::args::input

namespace orvex_wm_types::args::jobs {

// jobs.get, jobs.result
struct IdArgs {
  std::string id;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

// jobs.status
struct StatusArgs {
  std::string id;

  static auto json_record() {
    using S = StatusArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

}  // namespace orvex_wm_types::args::jobs

namespace orvex_wm_types::args::log {

// log.write
struct WriteArgs {
  std::string level;
  std::string from;
  std::string text;

  static auto json_record() {
    using S = WriteArgs;
    return record<S>("Args", field("level", &S::level, orvex_json::defaulted),
                     field("from", &S::from, orvex_json::defaulted), field("text", &S::text));
  }
};

}  // namespace orvex_wm_types::args::log

namespace orvex_wm_types::args::mcp {

// mcp.call
struct CallArgs {
  std::string server;
  std::string tool;
  orvex_json::Object args;

  static auto json_record() {
    using S = CallArgs;
    return record<S>("CallArgs", field("server", &S::server), field("tool", &S::tool),
                     field("args", &S::args, orvex_json::defaulted));
  }
};

// mcp.remove
struct RemoveArgs {
  std::string id;

  static auto json_record() {
    using S = RemoveArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

// mcp.save
struct SaveArgs {
  orvex_json::Value server;

  static auto json_record() {
    using S = SaveArgs;
    return record<S>("SaveArgs", field("server", &S::server));
  }
};

// mcp.setSecret
struct SecretArgs {
  std::string id;
  std::string key;
  std::optional<std::string> value;

  static auto json_record() {
    using S = SecretArgs;
    return record<S>("SecretArgs", field("id", &S::id), field("key", &S::key), field("value", &S::value));
  }
};

// mcp.test
struct TestArgs {
  std::string id;

  static auto json_record() {
    using S = TestArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

}  // namespace orvex_wm_types::args::mcp

namespace orvex_wm_types::args::memory {

// memory.dag
struct DagArgs {
  std::uint64_t after = 0;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = DagArgs;
    return record<S>("DagArgs", field("after", &S::after, 0), field("limit", &S::limit));
  }
};

// memory.decide
struct DecideArgs {
  std::string note;
  bool approve = false;

  static auto json_record() {
    using S = DecideArgs;
    return record<S>("DecideArgs", field("note", &S::note), field("approve", &S::approve));
  }
};

// memory.node
struct IdArgs {
  std::string id;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

// memory.notes
struct NotesArgs {
  bool all = false;

  static auto json_record() {
    using S = NotesArgs;
    return record<S>("NotesArgs", field("all", &S::all, false));
  }
};

// memory.rename
struct NameArgs {
  std::string name;

  static auto json_record() {
    using S = NameArgs;
    return record<S>("NameArgs", field("name", &S::name));
  }
};

// memory.restore
struct EntryArgs {
  std::string entry;

  static auto json_record() {
    using S = EntryArgs;
    return record<S>("EntryArgs", field("entry", &S::entry));
  }
};

// memory.suggest
struct SuggestArgs {
  std::string viewer;
  std::string note;
  std::optional<std::string> source;

  static auto json_record() {
    using S = SuggestArgs;
    return record<S>("SuggestArgs", field("viewer", &S::viewer), field("note", &S::note), field("source", &S::source));
  }
};

// memory.trace, memory.forget
struct ClaimArgs {
  std::string claim;

  static auto json_record() {
    using S = ClaimArgs;
    return record<S>("ClaimArgs", field("claim", &S::claim));
  }
};

}  // namespace orvex_wm_types::args::memory

namespace orvex_wm_types::args::op {

// One item of an operation's plan (`items` of op.begin).
struct BeginItem {
  std::string key;
  orvex_json::Value plan;

  static auto json_record() {
    using S = BeginItem;
    return record<S>("BeginItem", field("key", &S::key), field("plan", &S::plan, orvex_json::defaulted));
  }
};

// op.begin
struct BeginArgs {
  std::string id;
  std::string kind;
  orvex_json::Value plan;
  std::vector<BeginItem> items;

  static auto json_record() {
    using S = BeginArgs;
    return record<S>("BeginArgs", field("id", &S::id), field("kind", &S::kind),
                     field("plan", &S::plan, orvex_json::defaulted), field("items", &S::items, orvex_json::defaulted));
  }
};

// op.finish
struct FinishArgs {
  std::string id;
  std::optional<std::string> status;

  static auto json_record() {
    using S = FinishArgs;
    return record<S>("FinishArgs", field("id", &S::id), field("status", &S::status));
  }
};

// op.get
struct IdArgs {
  std::string id;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

// op.list
struct ListArgs {
  std::optional<std::string> kind;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = ListArgs;
    return record<S>("ListArgs", field("kind", &S::kind), field("limit", &S::limit));
  }
};

// op.mark
struct MarkArgs {
  std::string id;
  std::string key;
  std::string status;
  std::optional<std::string> note;

  static auto json_record() {
    using S = MarkArgs;
    return record<S>("MarkArgs", field("id", &S::id), field("key", &S::key), field("status", &S::status),
                     field("note", &S::note));
  }
};

// op.step
struct StepArgs {
  std::string id;
  std::string key;
  std::string step;
  std::string outcome;
  orvex_json::Value detail;

  static auto json_record() {
    using S = StepArgs;
    return record<S>("StepArgs", field("id", &S::id), field("key", &S::key), field("step", &S::step),
                     field("outcome", &S::outcome), field("detail", &S::detail, orvex_json::defaulted));
  }
};

}  // namespace orvex_wm_types::args::op

namespace orvex_wm_types::args::palette {

// palette.open
struct OpenArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = OpenArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// palette.run
struct RunArgs {
  std::string snippet;
  std::optional<orvex_json::Object> args;

  static auto json_record() {
    using S = RunArgs;
    return record<S>("Args", field("snippet", &S::snippet), field("args", &S::args));
  }
};

}  // namespace orvex_wm_types::args::palette

namespace orvex_wm_types::args::policy {

// policy.check
struct CheckArgs {
  std::string command;
  std::optional<std::string> lane;
  std::optional<orvex_json::Value> call_args;
  std::optional<bool> read_only;

  static auto json_record() {
    using S = CheckArgs;
    return record<S>("Args", field("command", &S::command), field("lane", &S::lane), field("callArgs", &S::call_args),
                     field("readOnly", &S::read_only));
  }
};

// policy.effective
struct EffectiveArgs {
  std::optional<std::string> lane;

  static auto json_record() {
    using S = EffectiveArgs;
    return record<S>("Args", field("lane", &S::lane));
  }
};

}  // namespace orvex_wm_types::args::policy

namespace orvex_wm_types::args::prompt {

// prompt.open
struct OpenArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = OpenArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// prompt.resize
struct ResizeArgs {
  double height = 0;

  static auto json_record() {
    using S = ResizeArgs;
    return record<S>("Args", field("height", &S::height));
  }
};

}  // namespace orvex_wm_types::args::prompt

namespace orvex_wm_types::args::providers {

// How hard a lane's model thinks.
enum class Effort : std::uint8_t { Low, Medium, High };

inline auto json_words(std::type_identity<Effort>) {
  return orvex_json::words<Effort>({{Effort::Low, "low"}, {Effort::Medium, "medium"}, {Effort::High, "high"}});
}

// providers.select
struct ProviderSelectArgs {
  std::string provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> base_url;
  std::optional<bool> demo;

  static auto json_record() {
    using S = ProviderSelectArgs;
    return record<S>("ProviderSelectArgs", field("providerId", &S::provider_id), field("modelId", &S::model_id),
                     field("baseUrl", &S::base_url), field("demo", &S::demo));
  }
};

// providers.setLane
struct SetLaneArgs {
  std::string lane;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<Effort> effort;

  static auto json_record() {
    using S = SetLaneArgs;
    return record<S>("Args", field("lane", &S::lane), field("providerId", &S::provider_id),
                     field("modelId", &S::model_id), field("effort", &S::effort))
        .refuse_unknown();
  }
};

}  // namespace orvex_wm_types::args::providers

namespace orvex_wm_types::args::schedule {

// The schedule commands decode these themselves and answer what does not decode with
// "bad_request".

// schedule.create
struct CreateArgs {
  std::string title;
  std::string brief;
  std::optional<orvex_desktop_model::Owner> owner;
  std::optional<orvex_desktop_model::Autonomy> autonomy;
  std::optional<std::string> target_workspace;
  std::vector<std::string> labels;
  orvex_desktop_model::Timing timing;

  static auto json_record() {
    using S = CreateArgs;
    return record<S>("CreateArgs", field("title", &S::title), field("brief", &S::brief, std::string()),
                     field("owner", &S::owner), field("autonomy", &S::autonomy),
                     field("targetWorkspace", &S::target_workspace),
                     field("labels", &S::labels, orvex_json::defaulted), field("timing", &S::timing));
  }
};

// schedule.update: only the keys given change; a null or absent targetWorkspace keeps the stored one;
// a key that is none of these is refused
struct UpdateArgs {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> brief;
  std::optional<orvex_desktop_model::Owner> owner;
  std::optional<orvex_desktop_model::Autonomy> autonomy;
  std::optional<std::string> target_workspace;
  std::optional<std::vector<std::string>> labels;
  std::optional<orvex_desktop_model::Timing> timing;

  static auto json_record() {
    using S = UpdateArgs;
    // A key of no schedule (a `recur` outside `timing`, say) is refused: skipped, the update
    // would answer ok and change nothing.
    return record<S>("UpdateArgs", field("id", &S::id), field("title", &S::title),
                     field("brief", &S::brief), field("owner", &S::owner),
                     field("autonomy", &S::autonomy), field("targetWorkspace", &S::target_workspace),
                     field("labels", &S::labels), field("timing", &S::timing))
        .refuse_unknown();
  }
};

// schedule.occurrences
struct OccurrencesArgs {
  std::optional<std::string> id;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::uint64_t> cap;

  static auto json_record() {
    using S = OccurrencesArgs;
    return record<S>("OccurrencesArgs", field("id", &S::id), field("from", &S::from),
                     field("to", &S::to), field("cap", &S::cap));
  }
};

// schedule.remove
struct IdArgs {
  std::string id;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

// schedule.skip
struct OccurrenceArgs {
  std::string id;
  std::string occurrence;

  static auto json_record() {
    using S = OccurrenceArgs;
    return record<S>("OccurrenceArgs", field("id", &S::id), field("occurrence", &S::occurrence));
  }
};

// schedule.reschedule
struct RescheduleArgs {
  std::string id;
  std::string occurrence;
  std::string start;

  static auto json_record() {
    using S = RescheduleArgs;
    return record<S>("RescheduleArgs", field("id", &S::id), field("occurrence", &S::occurrence),
                     field("start", &S::start));
  }
};

}  // namespace orvex_wm_types::args::schedule

namespace orvex_wm_types::args::security {

// security.narrow
struct NarrowArgs {
  std::string id;

  static auto json_record() {
    using S = NarrowArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

// security.request
struct RequestArgs {
  std::string capability;
  std::string subject;
  std::optional<std::string> reason;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = RequestArgs;
    return record<S>("Args", field("capability", &S::capability), field("subject", &S::subject),
                     field("reason", &S::reason), field("scopes", &S::scopes), field("windowId", &S::window_id));
  }
};

// security.resolve. `scope` is read as a permission scope by the command (null: none).
struct ResolveArgs {
  std::string id;
  bool granted = false;
  std::optional<orvex_json::Value> scope;

  static auto json_record() {
    using S = ResolveArgs;
    return record<S>("Args", field("id", &S::id), field("granted", &S::granted), field("scope", &S::scope));
  }
};

// security.revoke
struct RevokeArgs {
  std::string id;

  static auto json_record() {
    using S = RevokeArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

// security.setEnabled
struct SetEnabledArgs {
  std::string id;
  bool enabled = false;

  static auto json_record() {
    using S = SetEnabledArgs;
    return record<S>("Args", field("id", &S::id), field("enabled", &S::enabled));
  }
};

// security.voiceAnswer
struct VoiceAnswerArgs {
  std::string id;
  std::string said;

  static auto json_record() {
    using S = VoiceAnswerArgs;
    return record<S>("Args", field("id", &S::id), field("said", &S::said));
  }
};

}  // namespace orvex_wm_types::args::security

namespace orvex_wm_types::args::sourcebook {

// One file handed to sourcebook.add: its name and its bytes in Base64.
struct FileArgs {
  std::string name;
  std::string base64;

  static auto json_record() {
    using S = FileArgs;
    return record<S>("FileArgs", field("name", &S::name), field("base64", &S::base64));
  }
};

// sourcebook.add
struct AddArgs {
  std::string book;
  std::vector<std::string> links;
  std::vector<std::string> paths;
  std::vector<FileArgs> files;

  static auto json_record() {
    using S = AddArgs;
    return record<S>("AddArgs", field("book", &S::book), field("links", &S::links, orvex_json::defaulted),
                     field("paths", &S::paths, orvex_json::defaulted),
                     field("files", &S::files, orvex_json::defaulted));
  }
};

// sourcebook.create
struct NameArgs {
  std::string name;

  static auto json_record() {
    using S = NameArgs;
    return record<S>("NameArgs", field("name", &S::name));
  }
};

// sourcebook.dag
struct DagArgs {
  std::string book;
  std::uint64_t after = 0;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = DagArgs;
    return record<S>("DagArgs", field("book", &S::book), field("after", &S::after, 0), field("limit", &S::limit));
  }
};

// sourcebook.page
struct PageArgs {
  std::string book;
  std::string page;

  static auto json_record() {
    using S = PageArgs;
    return record<S>("PageArgs", field("book", &S::book), field("page", &S::page));
  }
};

// sourcebook.passages
struct PassageArgs {
  std::optional<std::string> book;
  std::optional<std::string> query;
  std::optional<std::string> source;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = PassageArgs;
    return record<S>("PassageArgs", field("book", &S::book), field("query", &S::query), field("source", &S::source),
                     field("limit", &S::limit));
  }
};

// sourcebook.retry, sourcebook.removeSource
struct SourceArgs {
  std::string book;
  std::string source;

  static auto json_record() {
    using S = SourceArgs;
    return record<S>("SourceArgs", field("book", &S::book), field("source", &S::source));
  }
};

// sourcebook.search
struct SearchArgs {
  std::optional<std::string> book;
  std::string query;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = SearchArgs;
    return record<S>("SearchArgs", field("book", &S::book), field("query", &S::query), field("limit", &S::limit));
  }
};

// sourcebook.status
struct MaybeBook {
  std::optional<std::string> book;

  static auto json_record() {
    using S = MaybeBook;
    return record<S>("MaybeBook", field("book", &S::book));
  }
};

// sourcebook.use
struct UseArgs {
  std::vector<std::string> books;

  static auto json_record() {
    using S = UseArgs;
    return record<S>("UseArgs", field("books", &S::books));
  }
};

// sourcebook.wiki, sourcebook.sources, sourcebook.removeBook
struct BookArgs {
  std::string book;

  static auto json_record() {
    using S = BookArgs;
    return record<S>("BookArgs", field("book", &S::book));
  }
};

}  // namespace orvex_wm_types::args::sourcebook

namespace orvex_wm_types::args::storage {

// storage.clean
struct CleanArgs {
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> confirm_shared;

  static auto json_record() {
    using S = CleanArgs;
    return record<S>("Args", field("ids", &S::ids), field("confirmShared", &S::confirm_shared));
  }
};

// storage.plan
struct PlanArgs {
  std::optional<std::vector<std::string>> ids;

  static auto json_record() {
    using S = PlanArgs;
    return record<S>("Args", field("ids", &S::ids));
  }
};

}  // namespace orvex_wm_types::args::storage

namespace orvex_wm_types::args::store {

// store.permissions, app.installFromGit
struct SourceArgs {
  std::string source;
  std::optional<std::string> url;
  std::optional<std::string> git_ref;
  std::optional<std::string> path;

  static auto json_record() {
    using S = SourceArgs;
    return record<S>("SourceArgs", field("source", &S::source), field("url", &S::url), field("gitRef", &S::git_ref),
                     field("path", &S::path));
  }
};

// store.addRegistry
struct AddRegistryArgs {
  std::string name;
  std::string url;

  static auto json_record() {
    using S = AddRegistryArgs;
    return record<S>("Args", field("name", &S::name), field("url", &S::url));
  }
};

// store.installApproved
struct InstallApprovedArgs {
  SourceArgs source;
  std::vector<std::string> approved;
  std::vector<std::string> tools;

  static auto json_record() {
    using S = InstallApprovedArgs;
    return record<S>("Args", flatten(&S::source), field("approved", &S::approved, orvex_json::defaulted),
                     field("tools", &S::tools, orvex_json::defaulted));
  }
};

// store.removeRegistry
struct RemoveRegistryArgs {
  std::string url;

  static auto json_record() {
    using S = RemoveRegistryArgs;
    return record<S>("Args", field("url", &S::url));
  }
};

}  // namespace orvex_wm_types::args::store

namespace orvex_wm_types::args::system {

// system.bind
struct BindArgs {
  std::string keys;
  std::optional<std::string> script;
  std::optional<std::string> command;
  std::optional<orvex_json::Object> args;
  std::optional<std::string> title;

  static auto json_record() {
    using S = BindArgs;
    return record<S>("Args", field("keys", &S::keys), field("script", &S::script), field("command", &S::command),
                     field("args", &S::args), field("title", &S::title));
  }
};

// system.brief
struct BriefArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = BriefArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// system.chrome
struct ChromeArgs {
  std::string action;

  static auto json_record() {
    using S = ChromeArgs;
    return record<S>("Args", field("action", &S::action));
  }
};

// system.console
struct ConsoleArgs {
  std::optional<bool> open;
  std::optional<std::string> tab;

  static auto json_record() {
    using S = ConsoleArgs;
    return record<S>("ConsoleArgs", field("open", &S::open), field("tab", &S::tab));
  }
};

// system.consoleFullscreen
struct ConsoleFullscreenArgs {
  std::optional<bool> on;

  static auto json_record() {
    using S = ConsoleFullscreenArgs;
    return record<S>("Args", field("on", &S::on));
  }
};

// system.consoleHeight
struct ConsoleHeightArgs {
  double fraction = 0;

  static auto json_record() {
    using S = ConsoleHeightArgs;
    return record<S>("ConsoleHeightArgs", field("fraction", &S::fraction));
  }
};

// system.crashReport
struct CrashReportArgs {
  std::string id;

  static auto json_record() {
    using S = CrashReportArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

// system.diagnose
struct DiagnoseArgs {
  std::optional<bool> deep;
  std::optional<std::uint64_t> trace;

  static auto json_record() {
    using S = DiagnoseArgs;
    return record<S>("DiagnoseArgs", field("deep", &S::deep), field("trace", &S::trace));
  }
};

// system.factoryReset
struct FactoryResetArgs {
  std::string confirm;
  bool include_models = false;
  // The token of the reset plan the person was shown: the reset goes ahead only while it matches.
  std::optional<std::string> plan;

  static auto json_record() {
    using S = FactoryResetArgs;
    return record<S>("Args", field("confirm", &S::confirm, orvex_json::defaulted),
                     field("includeModels", &S::include_models, false), field("plan", &S::plan));
  }
};

// system.finishOnboarding
struct FinishOnboardingArgs {
  std::optional<bool> skipped;

  static auto json_record() {
    using S = FinishOnboardingArgs;
    return record<S>("Args", field("skipped", &S::skipped));
  }
};

// system.fullscreen
struct FullscreenArgs {
  std::optional<bool> on;

  static auto json_record() {
    using S = FullscreenArgs;
    return record<S>("FullscreenArgs", field("on", &S::on));
  }
};

// system.hitTest
struct HitTestArgs {
  double x = 0;
  double y = 0;

  static auto json_record() {
    using S = HitTestArgs;
    return record<S>("Args", field("x", &S::x), field("y", &S::y));
  }
};

// system.inbox
struct InboxArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = InboxArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// system.latency
struct LatencyArgs {
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = LatencyArgs;
    return record<S>("Args", field("limit", &S::limit));
  }
};

// system.launcher
struct LauncherArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = LauncherArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// system.logs
struct LogsArgs {
  std::optional<std::uint64_t> after;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = LogsArgs;
    return record<S>("Args", field("after", &S::after), field("limit", &S::limit));
  }
};

// system.onboardingMark
struct OnboardingMarkArgs {
  std::string id;

  static auto json_record() {
    using S = OnboardingMarkArgs;
    return record<S>("Args", field("id", &S::id));
  }
};

// system.pickPath
struct PickPathArgs {
  std::optional<std::string> kind;
  std::optional<std::string> start_dir;

  static auto json_record() {
    using S = PickPathArgs;
    return record<S>("Args", field("kind", &S::kind), field("startDir", &S::start_dir));
  }
};

// system.previewPrompt
struct PreviewPromptArgs {
  std::optional<std::string> system_template;

  static auto json_record() {
    using S = PreviewPromptArgs;
    return record<S>("Args", field("systemTemplate", &S::system_template));
  }
};

// system.reportCrash
struct ReportCrashArgs {
  std::string surface;
  std::string message;
  std::optional<std::string> stack;

  static auto json_record() {
    using S = ReportCrashArgs;
    return record<S>("Args", field("surface", &S::surface, orvex_json::defaulted), field("message", &S::message),
                     field("stack", &S::stack));
  }
};

// system.requestAccess
struct RequestAccessArgs {
  std::optional<std::string> path;
  std::optional<std::string> reason;
  std::optional<std::string> kind;
  std::optional<std::string> access;

  static auto json_record() {
    using S = RequestAccessArgs;
    return record<S>("Args", field("path", &S::path), field("reason", &S::reason), field("kind", &S::kind),
                     field("access", &S::access));
  }
};

// system.screenshot
struct ScreenshotArgs {
  std::optional<std::string> path;

  static auto json_record() {
    using S = ScreenshotArgs;
    return record<S>("ScreenshotArgs", field("path", &S::path));
  }
};

// system.setLogLevel
struct SetLogLevelArgs {
  std::string level;

  static auto json_record() {
    using S = SetLogLevelArgs;
    return record<S>("Args", field("level", &S::level));
  }
};

// system.setPrompt
struct SetPromptArgs {
  std::optional<std::string> system_template;
  std::optional<std::string> context_template;
  std::optional<std::vector<std::string>> disabled_sections;

  static auto json_record() {
    using S = SetPromptArgs;
    return record<S>("Args", field("systemTemplate", &S::system_template),
                     field("contextTemplate", &S::context_template), field("disabledSections", &S::disabled_sections));
  }
};

// system.setPublicMode
struct PublicModeChange {
  std::optional<bool> on;
  std::optional<std::string> strictness;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::uint32_t> reveal_seconds;

  static auto json_record() {
    using S = PublicModeChange;
    return record<S>("Change", field("on", &S::on), field("strictness", &S::strictness),
                     field("categories", &S::categories), field("revealSeconds", &S::reveal_seconds));
  }
};

// system.setSearch
struct SetSearchArgs {
  std::optional<std::string> provider;
  std::optional<std::string> key;
  std::optional<std::string> key_for;
  std::optional<std::string> instance_url;

  static auto json_record() {
    using S = SetSearchArgs;
    return record<S>("Args", field("provider", &S::provider), field("key", &S::key), field("keyFor", &S::key_for),
                     field("instanceUrl", &S::instance_url));
  }
};

// system.sidebar
struct SidebarArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = SidebarArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// system.testCrash
struct TestCrashArgs {
  std::string site;
  std::optional<std::string> label;

  static auto json_record() {
    using S = TestCrashArgs;
    return record<S>("Args", field("site", &S::site), field("label", &S::label));
  }
};

// system.unbind
struct UnbindArgs {
  std::string keys;

  static auto json_record() {
    using S = UnbindArgs;
    return record<S>("Args", field("keys", &S::keys));
  }
};

}  // namespace orvex_wm_types::args::system

namespace orvex_wm_types::args::tabs {

// tabs.activate, tabs.close, window.close
struct TabArgs {
  std::string tab_id;
  std::optional<std::string> window_id;
  bool force = false;

  static auto json_record() {
    using S = TabArgs;
    return record<S>("TabArgs", field("tabId", &S::tab_id), field("windowId", &S::window_id),
                     field("force", &S::force, false));
  }
};

// tabs.capture
struct CaptureArgs {
  std::string tab_id;
  std::optional<double> scale;

  static auto json_record() {
    using S = CaptureArgs;
    return record<S>("CaptureArgs", field("tabId", &S::tab_id), field("scale", &S::scale));
  }
};

// tabs.list
struct ListArgs {
  std::optional<std::string> host_id;
  std::optional<std::string> app_id;
  std::optional<std::string> kind;

  static auto json_record() {
    using S = ListArgs;
    return record<S>("ListArgs", field("hostId", &S::host_id), field("appId", &S::app_id), field("kind", &S::kind));
  }
};

// tabs.move
struct MoveArgs {
  std::string tab_id;
  std::optional<std::string> host_id;
  std::optional<bool> new_window;
  std::optional<std::uint64_t> index;

  static auto json_record() {
    using S = MoveArgs;
    return record<S>("MoveArgs", field("tabId", &S::tab_id), field("hostId", &S::host_id),
                     field("newWindow", &S::new_window), field("index", &S::index));
  }
};

// tabs.open
struct OpenArgs {
  std::optional<std::string> app_id;
  std::optional<std::string> kind;
  std::optional<std::string> host_id;
  std::optional<orvex_json::Value> params;
  std::optional<bool> activate;
  std::optional<bool> new_window;

  static auto json_record() {
    using S = OpenArgs;
    return record<S>("OpenArgs", field("appId", &S::app_id), field("kind", &S::kind), field("hostId", &S::host_id),
                     field("params", &S::params), field("activate", &S::activate), field("newWindow", &S::new_window));
  }
};

// tabs.sidebar
struct SidebarArgs {
  std::string window_id;
  std::optional<bool> toggle;
  std::optional<bool> open;
  std::optional<bool> peek;
  std::optional<std::string> hover;
  std::optional<bool> snapshot;
  std::optional<orvex_json::Value> press;

  static auto json_record() {
    using S = SidebarArgs;
    return record<S>("SidebarArgs", field("windowId", &S::window_id), field("toggle", &S::toggle),
                     field("open", &S::open), field("peek", &S::peek), field("hover", &S::hover),
                     field("snapshot", &S::snapshot), field("press", &S::press));
  }
};

}  // namespace orvex_wm_types::args::tabs

namespace orvex_wm_types::args::terminal {

// terminal.exec
struct ExecArgs {
  std::string window_id;
  std::string command;
  std::optional<std::uint64_t> timeout_ms;

  static auto json_record() {
    using S = ExecArgs;
    return record<S>("ExecArgs", field("windowId", &S::window_id), field("command", &S::command),
                     field("timeoutMs", &S::timeout_ms));
  }
};

// terminal.paste
struct PasteArgs {
  std::string window_id;
  std::optional<std::string> text;

  static auto json_record() {
    using S = PasteArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("text", &S::text));
  }
};

// terminal.resize
struct TermResizeArgs {
  std::string window_id;
  std::optional<std::uint16_t> cols;
  std::uint16_t rows = 0;

  static auto json_record() {
    using S = TermResizeArgs;
    return record<S>("TermResizeArgs", field("windowId", &S::window_id), field("cols", &S::cols),
                     field("rows", &S::rows));
  }
};

// terminal.write
struct TermWriteArgs {
  std::string window_id;
  std::string data;

  static auto json_record() {
    using S = TermWriteArgs;
    return record<S>("TermWriteArgs", field("windowId", &S::window_id), field("data", &S::data));
  }
};

}  // namespace orvex_wm_types::args::terminal

namespace orvex_wm_types::args::tools {

// tools.install
struct InstallArgs {
  std::string id;
  std::optional<std::string> version;
  std::optional<std::string> reason;

  static auto json_record() {
    using S = InstallArgs;
    return record<S>("Args", field("id", &S::id), field("version", &S::version), field("reason", &S::reason))
        .refuse_unknown();
  }
};

// tools.list
struct ListArgs {
  bool installed = false;

  static auto json_record() {
    using S = ListArgs;
    return record<S>("Args", field("installed", &S::installed, false)).refuse_unknown();
  }
};

// tools.remove
struct RemoveArgs {
  std::string id;
  std::optional<std::string> version;
  bool force = false;

  static auto json_record() {
    using S = RemoveArgs;
    return record<S>("Args", field("id", &S::id), field("version", &S::version), field("force", &S::force, false))
        .refuse_unknown();
  }
};

// tools.status
struct IdArgs {
  std::string id;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id)).refuse_unknown();
  }
};

// tools.update
struct UpdateArgs {
  std::optional<std::string> id;

  static auto json_record() {
    using S = UpdateArgs;
    return record<S>("Args", field("id", &S::id)).refuse_unknown();
  }
};

// tools.which
struct WhichArgs {
  std::string id;
  std::string range = "*";
  std::optional<std::string> program;

  static auto json_record() {
    using S = WhichArgs;
    return record<S>("Args", field("id", &S::id), field("range", &S::range, "*"), field("program", &S::program))
        .refuse_unknown();
  }
};

}  // namespace orvex_wm_types::args::tools

namespace orvex_wm_types::args::viewer {

// viewer.show
struct ViewerShowArgs {
  std::string window_id;
  orvex_json::Value content;

  static auto json_record() {
    using S = ViewerShowArgs;
    return record<S>("ViewerShowArgs", field("windowId", &S::window_id), field("content", &S::content));
  }
};

}  // namespace orvex_wm_types::args::viewer

namespace orvex_wm_types::args::voice {

// voice.configure
struct ConfigureArgs {
  std::optional<std::string> voice;
  std::optional<bool> process_microphone;
  std::optional<std::string> language;
  std::optional<std::uint32_t> silence_ms;
  std::optional<double> wait_seconds;
  std::optional<bool> local_stt;
  std::optional<bool> local_tts;
  std::optional<std::string> local_voice;
  std::optional<orvex_json::Value> advanced;
  std::optional<orvex_json::Value> wake;
  std::optional<std::vector<orvex_json::Value>> pronunciations;

  static auto json_record() {
    using S = ConfigureArgs;
    return record<S>(
        "Args", field("voice", &S::voice), field("processMicrophone", &S::process_microphone),
        field("language", &S::language), field("silenceMs", &S::silence_ms), field("waitSeconds", &S::wait_seconds),
        field("localStt", &S::local_stt), field("localTts", &S::local_tts), field("localVoice", &S::local_voice),
        field("advanced", &S::advanced), field("wake", &S::wake), field("pronunciations", &S::pronunciations));
  }
};

// voice.forgetPronunciation
struct ForgetPronunciationArgs {
  std::string word;

  static auto json_record() {
    using S = ForgetPronunciationArgs;
    return record<S>("Args", field("word", &S::word));
  }
};

// voice.health
struct HealthArgs {
  std::optional<bool> write;

  static auto json_record() {
    using S = HealthArgs;
    return record<S>("Args", field("write", &S::write));
  }
};

// voice.heard
struct HeardArgs {
  std::string text;

  static auto json_record() {
    using S = HeardArgs;
    return record<S>("Args", field("text", &S::text));
  }
};

// voice.installModels
struct InstallModelsArgs {
  std::optional<std::vector<std::string>> assets;

  static auto json_record() {
    using S = InstallModelsArgs;
    return record<S>("Args", field("assets", &S::assets));
  }
};

// voice.prepareSpeaker
struct PrepareSpeakerArgs {
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = PrepareSpeakerArgs;
    return record<S>("Args", field("windowId", &S::window_id));
  }
};

// voice.pronounce
struct PronounceArgs {
  std::string word;
  std::optional<std::string> say_as;
  std::optional<std::string> phonemes;

  static auto json_record() {
    using S = PronounceArgs;
    return record<S>("Args", field("word", &S::word), field("sayAs", &S::say_as), field("phonemes", &S::phonemes));
  }
};

// voice.pronunciation
struct PronunciationArgs {
  std::string text;
  std::optional<std::string> engine;

  static auto json_record() {
    using S = PronunciationArgs;
    return record<S>("Args", field("text", &S::text), field("engine", &S::engine));
  }
};

// voice.removeModels
struct RemoveModelsArgs {
  std::optional<std::vector<std::string>> assets;

  static auto json_record() {
    using S = RemoveModelsArgs;
    return record<S>("Args", field("assets", &S::assets));
  }
};

// voice.sample
struct SampleArgs {
  std::optional<std::string> voice;
  std::optional<std::string> local_voice;
  std::optional<std::string> delivery;
  std::optional<float> speed;
  std::optional<std::string> text;

  static auto json_record() {
    using S = SampleArgs;
    return record<S>("Args", field("voice", &S::voice), field("localVoice", &S::local_voice),
                     field("delivery", &S::delivery), field("speed", &S::speed), field("text", &S::text));
  }
};

// voice.saveKey
struct ProviderKeyArgs {
  std::string key;

  static auto json_record() {
    using S = ProviderKeyArgs;
    return record<S>("ProviderKeyArgs", field("key", &S::key));
  }
};

// voice.speak
struct SpeakArgs {
  std::string text;

  static auto json_record() {
    using S = SpeakArgs;
    return record<S>("Args", field("text", &S::text));
  }
};

// voice.trace
struct TraceArgs {
  std::string rows;

  static auto json_record() {
    using S = TraceArgs;
    return record<S>("Args", field("rows", &S::rows));
  }
};

// voice.transcribe
struct Audio {
  std::string base64;
  std::optional<std::uint32_t> sample_rate;
  std::string mime;

  static auto json_record() {
    using S = Audio;
    return record<S>("Audio", field("base64", &S::base64), field("sampleRate", &S::sample_rate),
                     field("mime", &S::mime, orvex_json::defaulted));
  }
};

}  // namespace orvex_wm_types::args::voice

namespace orvex_wm_types::args::web {

// web.fetch
struct FetchArgs {
  std::string url;
  std::optional<bool> raw;
  std::optional<std::uint64_t> max_bytes;

  static auto json_record() {
    using S = FetchArgs;
    return record<S>("FetchArgs", field("url", &S::url), field("raw", &S::raw), field("maxBytes", &S::max_bytes));
  }
};

// web.search
struct SearchArgs {
  std::string query;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> provider;

  static auto json_record() {
    using S = SearchArgs;
    return record<S>("SearchArgs", field("query", &S::query), field("limit", &S::limit),
                     field("provider", &S::provider));
  }
};

}  // namespace orvex_wm_types::args::web

namespace orvex_wm_types::args::wiki {

// wiki.index
struct PathArgs {
  std::optional<std::string> path;

  static auto json_record() {
    using S = PathArgs;
    return record<S>("PathArgs", field("path", &S::path));
  }
};

// wiki.read
struct PageArgs {
  std::string page;
  std::optional<std::string> path;
  std::optional<std::string> slug;

  static auto json_record() {
    using S = PageArgs;
    return record<S>("PageArgs", field("page", &S::page), field("path", &S::path), field("slug", &S::slug));
  }
};

// wiki.search
struct SearchArgs {
  std::string query;
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using S = SearchArgs;
    return record<S>("SearchArgs", field("query", &S::query), field("limit", &S::limit));
  }
};

}  // namespace orvex_wm_types::args::wiki

namespace orvex_wm_types::args::window {

// window.capture
struct CaptureArgs {
  std::string window_id;
  std::optional<std::string> path;

  static auto json_record() {
    using S = CaptureArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("path", &S::path));
  }
};

// window.gadget
struct GadgetArgs {
  std::optional<std::string> window_id;
  std::optional<bool> on;

  static auto json_record() {
    using S = GadgetArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("on", &S::on));
  }
};

// window.list
struct ListArgs {
  std::optional<std::string> workspace_id;
  std::optional<std::string> app_id;

  static auto json_record() {
    using S = ListArgs;
    return record<S>("Args", field("workspaceId", &S::workspace_id), field("appId", &S::app_id));
  }
};

// window.maximize
struct MaximizeArgs {
  std::optional<std::string> window_id;

  static auto json_record() {
    using S = MaximizeArgs;
    return record<S>("Args", field("windowId", &S::window_id));
  }
};

// window.move
struct MoveArgs {
  std::string window_id;
  std::optional<double> x;
  double y = 0;

  static auto json_record() {
    using S = MoveArgs;
    return record<S>("MoveArgs", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y));
  }
};

// window.open, and the Windows port verb open
struct OpenArgs {
  std::string kind;
  std::optional<std::string> url;
  bool is_private = false;
  bool quiet = false;

  static auto json_record() {
    using S = OpenArgs;
    return record<S>("OpenArgs", field("kind", &S::kind), field("url", &S::url),
                     field("private", &S::is_private, false), field("quiet", &S::quiet, false));
  }
};

// window.resize
struct ResizeArgs {
  std::string window_id;
  double width = 0;
  double height = 0;

  static auto json_record() {
    using S = ResizeArgs;
    return record<S>("ResizeArgs", field("windowId", &S::window_id), field("width", &S::width),
                     field("height", &S::height));
  }
};

// window.setRect
struct SetRectArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static auto json_record() {
    using S = SetRectArgs;
    return record<S>("SetRectArgs", field("windowId", &S::window_id), field("x", &S::x), field("y", &S::y),
                     field("width", &S::width), field("height", &S::height));
  }
};

// window.sticky
struct StickyArgs {
  std::optional<std::string> window_id;
  std::optional<bool> on;

  static auto json_record() {
    using S = StickyArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("on", &S::on));
  }
};

}  // namespace orvex_wm_types::args::window

namespace orvex_wm_types::args::work {

// The `workspaceId` every work command but work.providers and work.refresh takes is read
// leniently by the commands themselves, not by these records.

// work.add
struct AddArgs {
  std::string title;
  std::string description;
  std::optional<orvex_desktop_model::WorkStatus> status;
  std::optional<std::string> priority;
  std::vector<std::string> labels;
  std::optional<std::string> assignee;
  std::vector<orvex_desktop_model::ChecklistItem> checklist;
  std::optional<std::string> url;
  std::optional<orvex_desktop_model::WorkSource> source;
  std::optional<std::string> source_rev;
  bool activate = false;

  static auto json_record() {
    using S = AddArgs;
    return record<S>("AddArgs", field("title", &S::title), field("description", &S::description, std::string()),
                     field("status", &S::status), field("priority", &S::priority),
                     field("labels", &S::labels, orvex_json::defaulted), field("assignee", &S::assignee),
                     field("checklist", &S::checklist, orvex_json::defaulted), field("url", &S::url),
                     field("source", &S::source), field("sourceRev", &S::source_rev),
                     field("activate", &S::activate, false));
  }
};

// work.activate, work.remove
struct IdArgs {
  std::string id;

  static auto json_record() {
    using S = IdArgs;
    return record<S>("IdArgs", field("id", &S::id));
  }
};

// work.setStatus
struct StatusArgs {
  std::string id;
  orvex_desktop_model::WorkStatus status = orvex_desktop_model::WorkStatus::Todo;

  static auto json_record() {
    using S = StatusArgs;
    return record<S>("StatusArgs", field("id", &S::id), field("status", &S::status));
  }
};

// work.edit: a key that is absent or null leaves its field as it is.
struct EditArgs {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> assignee;
  std::optional<std::string> url;

  static auto json_record() {
    using S = EditArgs;
    return record<S>("EditArgs", field("id", &S::id), field("title", &S::title), field("description", &S::description),
                     field("priority", &S::priority), field("labels", &S::labels), field("assignee", &S::assignee),
                     field("url", &S::url));
  }
};

// work.checklist
struct ChecklistArgs {
  std::string id;
  std::uint64_t index = 0;
  bool done = false;

  static auto json_record() {
    using S = ChecklistArgs;
    return record<S>("ChecklistArgs", field("id", &S::id), field("index", &S::index), field("done", &S::done));
  }
};

// work.reorder
struct ReorderArgs {
  std::string id;
  std::uint64_t to_index = 0;

  static auto json_record() {
    using S = ReorderArgs;
    return record<S>("ReorderArgs", field("id", &S::id), field("toIndex", &S::to_index));
  }
};

}  // namespace orvex_wm_types::args::work

namespace orvex_wm_types::args::workspace {

// workspace.addSource, workspace.setFolder
struct WorkspaceSourceArgs {
  std::string id;
  std::string folder;

  static auto json_record() {
    using S = WorkspaceSourceArgs;
    return record<S>("WorkspaceSourceArgs", field("id", &S::id), field("folder", &S::folder));
  }
};

// workspace.close, workspace.closePlan, workspace.trash, workspace.trashPlan
struct CloseArgs {
  std::string id;
  bool force = false;
  bool stop = false;
  std::optional<std::string> confirm;

  static auto json_record() {
    using S = CloseArgs;
    return record<S>("Args", field("id", &S::id, orvex_json::defaulted), field("force", &S::force, false),
                     field("stop", &S::stop, false), field("confirm", &S::confirm));
  }
};

// workspace.create
struct WorkspaceCreateArgs {
  std::optional<std::string> name;
  std::string folder;
  std::optional<std::string> worktree;
  std::optional<std::string> base;
  std::optional<std::string> from;

  static auto json_record() {
    using S = WorkspaceCreateArgs;
    return record<S>("WorkspaceCreateArgs", field("name", &S::name), field("folder", &S::folder),
                     field("worktree", &S::worktree), field("base", &S::base), field("from", &S::from));
  }
};

// workspace.inspect
struct WorkspaceFolderArgs {
  std::string folder;

  static auto json_record() {
    using S = WorkspaceFolderArgs;
    return record<S>("WorkspaceFolderArgs", field("folder", &S::folder));
  }
};

// workspace.newSheet
struct NewSheetArgs {
  std::optional<bool> open;

  static auto json_record() {
    using S = NewSheetArgs;
    return record<S>("Args", field("open", &S::open));
  }
};

// workspace.rename
struct RenameArgs {
  std::string id;
  std::string name;

  static auto json_record() {
    using S = RenameArgs;
    return record<S>("Args", field("id", &S::id), field("name", &S::name));
  }
};

// workspace.resolve
struct ResolveArgs {
  std::string query;

  static auto json_record() {
    using S = ResolveArgs;
    return record<S>("Args", field("query", &S::query));
  }
};

// workspace.switch
struct WorkspaceIdArgs {
  std::string id;

  static auto json_record() {
    using S = WorkspaceIdArgs;
    return record<S>("WorkspaceIdArgs", field("id", &S::id));
  }
};

}  // namespace orvex_wm_types::args::workspace

namespace orvex_wm_types::args::ports::apps {

// Apps port: appDir
struct AppDirArgs {
  std::string app_id;

  static auto json_record() {
    using S = AppDirArgs;
    return record<S>("Args", field("appId", &S::app_id));
  }
};

// Apps port: install
struct InstallArgs {
  std::string from;

  static auto json_record() {
    using S = InstallArgs;
    return record<S>("Args", field("from", &S::from));
  }
};

// Apps port: link
struct LinkArgs {
  std::string path;
  bool flow = false;

  static auto json_record() {
    using S = LinkArgs;
    return record<S>("Args", field("path", &S::path), field("flow", &S::flow, false));
  }
};

// Apps port: registry.contentDigest
struct ContentDigestArgs {
  std::string dir;

  static auto json_record() {
    using S = ContentDigestArgs;
    return record<S>("Args", field("dir", &S::dir));
  }
};

// Apps port: registry.permissionKeys, registry.permissionLines
struct ManifestArgs {
  orvex_json::Value manifest;

  static auto json_record() {
    using S = ManifestArgs;
    return record<S>("ManifestArgs", field("manifest", &S::manifest));
  }
};

// Apps port: seedStamp.rememberCopy, seedStamp.contentChanged
struct StampArgs {
  std::string id;
  std::string bundled;
  std::string installed;
  std::string stamps;

  static auto json_record() {
    using S = StampArgs;
    return record<S>("StampArgs", field("id", &S::id), field("bundled", &S::bundled), field("installed", &S::installed),
                     field("stamps", &S::stamps));
  }
};

}  // namespace orvex_wm_types::args::ports::apps

namespace orvex_wm_types::args::ports::diagnostics {

// Diagnostics port: storage.preflight
struct StoragePreflightArgs {
  std::string op;
  std::string target;

  static auto json_record() {
    using S = StoragePreflightArgs;
    return record<S>("Args", field("op", &S::op), field("target", &S::target));
  }
};

// Diagnostics port: trace
struct TraceArgs {
  std::string boundary;
  std::string event;
  std::optional<orvex_json::Value> detail;

  static auto json_record() {
    using S = TraceArgs;
    return record<S>("Args", field("boundary", &S::boundary), field("event", &S::event), field("detail", &S::detail));
  }
};

}  // namespace orvex_wm_types::args::ports::diagnostics

namespace orvex_wm_types::args::ports::windows {

// Windows port: close, focus, dirty, gadget.is, gadget.set, sticky.set
struct WindowArgs {
  std::string window_id;
  std::optional<bool> on;

  static auto json_record() {
    using S = WindowArgs;
    return record<S>("WindowArgs", field("windowId", &S::window_id), field("on", &S::on));
  }
};

// Windows port: gadget.adopt
struct GadgetAdoptArgs {
  std::string window_id;
  orvex_json::Value normal;

  static auto json_record() {
    using S = GadgetAdoptArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("normal", &S::normal));
  }
};

// Windows port: placeStored
struct PlaceStoredArgs {
  std::string window_id;
  orvex_json::Value rect;

  static auto json_record() {
    using S = PlaceStoredArgs;
    return record<S>("Args", field("windowId", &S::window_id), field("rect", &S::rect));
  }
};

// Windows port: sticky.rehome
struct WorkspaceArgs {
  std::string workspace_id;

  static auto json_record() {
    using S = WorkspaceArgs;
    return record<S>("WorkspaceArgs", field("workspaceId", &S::workspace_id));
  }
};

}  // namespace orvex_wm_types::args::ports::windows
