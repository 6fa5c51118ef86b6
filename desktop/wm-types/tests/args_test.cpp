#include "desktop/wm-types/args.h"

#include <gtest/gtest.h>

#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types::args {
namespace {

using error::ApiError;
using orvex_json::Value;

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

// Decodes an argument value with a command's record and writes the record back, so that a test
// sees both which keys the record read and in which order it keeps them.
using Decode = std::expected<Value, ApiError> (*)(Value);

template <class T>
std::expected<Value, ApiError> decode(Value args) {
  auto rec = error::parse<T>(std::move(args));
  if (!rec) return std::unexpected(std::move(rec.error()));
  return orvex_json::to_value(*rec);
}

// The decoder's failure message, or "" when the value decodes. Every failure must be
// "invalid_args".
std::string failure(Decode d, Value args) {
  auto out = d(std::move(args));
  if (out) return "";
  EXPECT_EQ(out.error().code, "invalid_args");
  return out.error().message;
}

constexpr bool kRefuses = true;
constexpr bool kIgnores = false;

struct Row {
  const char* command;  // the first command the record decodes
  const char* name;     // the name decoding failures quote; "" for the record that takes any object
  const char* keys;     // the keys in declaration order, required ones marked with a trailing '!'
  bool refuses;         // whether an unknown key fails
  const char* full;     // an object giving every key a valid value
  Decode decode;
};

struct Key {
  std::string name;
  bool required;
};

std::vector<Key> keys_of(const Row& row) {
  std::vector<Key> keys;
  std::istringstream in(row.keys);
  for (std::string word; in >> word;) {
    const bool required = word.back() == '!';
    if (required) word.pop_back();
    keys.push_back({word, required});
  }
  return keys;
}

// The unknown-field message written out as callers read it.
std::string unknown_field(const std::vector<Key>& keys) {
  std::string text = "unknown field `zzz`, expected ";
  if (keys.size() > 2) text += "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += keys.size() == 2 ? " or " : ", ";
    text += "`" + keys[i].name + "`";
  }
  return text;
}

// One row per argument record, in the order of the command namespaces; the host port verbs last.
const Row kRows[] = {
    {"agents.deliveryMetrics", "Args", "workspaceId limit", kIgnores, R"({"workspaceId":"x","limit":7})",
     &decode<agents::DeliveryMetricsArgs>},
    {"agents.owed", "AddressArgs", "address!", kIgnores, R"({"address":"x"})", &decode<agents::AddressArgs>},
    {"agents.rename", "RenameArgs", "address! name!", kIgnores, R"({"address":"x","name":"x"})",
     &decode<agents::RenameArgs>},
    {"agents.sendMessage", "SendArgs",
     "to text subject wake replyTo expectReply noReply onBehalfOf deliver dedupeKey expect from", kIgnores,
     R"({"to":"x","text":"x","subject":"x","wake":true,"replyTo":"x","expectReply":true,"noReply":true,"onBehalfOf":"x","deliver":"whenIdle","dedupeKey":"x","expect":{"ticket":"T-1"},"from":"x"})",
     &decode<agents::SendArgs>},
    {"agents.setNames", "SetNamesArgs", "set custom", kIgnores, R"({"set":"x","custom":["x"]})",
     &decode<agents::SetNamesArgs>},
    {"agents.setRole", "RoleArgs", "address! role", kIgnores, R"({"address":"x","role":"x"})",
     &decode<agents::RoleArgs>},
    {"agents.setStatus", "StatusArgs", "address state! task note ticket waitingOn", kRefuses,
     R"({"address":"x","state":"working","task":"x","note":"x","ticket":"x","waitingOn":"x"})", &decode<agents::StatusArgs>},
    {"agents.status", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<agents::MessageStatusArgs>},
    {"ai.setRoute", "Args", "task! tier! providerId modelId", kRefuses,
     R"({"task":"x","tier":"x","providerId":"x","modelId":"x"})", &decode<ai::SetRouteArgs>},
    {"annotations.clear", "", "", kIgnores, R"({"resource":"https://a.test/","id":"n1"})",
     &decode<annotations::ClearArgs>},
    {"annotations.get", "AnnotationIdArgs", "id! reopen", kIgnores, R"({"id":"x","reopen":true})",
     &decode<annotations::AnnotationIdArgs>},
    {"annotations.list", "Which", "resource windowId", kIgnores, R"({"resource":"x","windowId":"x"})",
     &decode<annotations::Which>},
    {"app.config", "AppIdArgs", "appId!", kIgnores, R"({"appId":"x"})", &decode<app::AppIdArgs>},
    {"app.configure", "Args", "appId! values restart", kIgnores, R"({"appId":"x","values":{"a":1},"restart":true})",
     &decode<app::ConfigureArgs>},
    {"app.devCommit", "CommitArgs", "message appId path paths", kRefuses,
     R"({"message":"x","appId":"x","path":"x","paths":["x"]})", &decode<app::CommitArgs>},
    {"app.devFork", "Target", "path appId id name", kIgnores, R"({"path":"x","appId":"x","id":"x","name":"x"})",
     &decode<app::Target>},
    {"app.devOpen", "OpenArgs", "source path into link agent brief fork id name", kIgnores,
     R"({"source":"x","path":"x","into":"x","link":true,"agent":"x","brief":"x","fork":true,"id":"x","name":"x"})",
     &decode<app::OpenArgs>},
    {"app.devStart", "StartArgs", "id name description parent remote agent", kIgnores,
     R"({"id":"x","name":"x","description":"x","parent":"x","remote":"x","agent":"x"})", &decode<app::StartArgs>},
    {"app.inspector", "Args", "appId", kIgnores, R"({"appId":"x"})", &decode<app::InspectorArgs>},
    {"app.install", "AppInstallArgs", "path!", kIgnores, R"({"path":"x"})", &decode<app::AppInstallArgs>},
    {"app.open", "AppOpenArgs", "appId! role", kIgnores, R"({"appId":"x","role":"x"})", &decode<app::AppOpenArgs>},
    {"app.requestApproval", "Args", "appId!", kIgnores, R"({"appId":"x"})", &decode<app::RequestApprovalArgs>},
    {"app.send", "AppSendArgs", "appId! input! text! windowId", kIgnores,
     R"({"appId":"x","input":"x","text":"x","windowId":"x"})", &decode<app::AppSendArgs>},
    {"app.setPermissions", "Args", "appId! approved", kIgnores, R"({"appId":"x","approved":["x"]})",
     &decode<app::SetPermissionsArgs>},
    {"app.setSecret", "Args", "appId! name! value!", kIgnores, R"({"appId":"x","name":"x","value":"x"})",
     &decode<app::SetSecretArgs>},
    {"app.shortcut", "Args", "keys!", kIgnores, R"({"keys":"x"})", &decode<app::ShortcutArgs>},
    {"app.reload", "Args",
     "appId path parent report deep clear key registry git link name description topic offset fork id root", kIgnores,
     R"({"appId":"x","path":"x","parent":"x","report":true,"deep":true,"clear":true,"key":"x","registry":"x","git":{"a":1},"link":true,"name":"x","description":"x","topic":"x","offset":7,"fork":true,"id":"x","root":true})",
     &decode<app::DevArgs>},
    {"ask.answer", "Args", "id! answer", kIgnores, R"({"id":"x","answer":{"a":1}})", &decode<ask::AnswerArgs>},
    {"ask.cancel", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<ask::CancelArgs>},
    {"ask.raise", "Args", "title! fields windowId", kIgnores, R"({"title":"x","fields":{"a":1},"windowId":"x"})",
     &decode<ask::RaiseArgs>},
    {"audio.configure", "Args", "voiceOutput mediaOutput", kIgnores, R"({"voiceOutput":"x","mediaOutput":"x"})",
     &decode<audio::ConfigureArgs>},
    {"background.clear", "BackgroundClearArgs", "global", kIgnores, R"({"global":true})",
     &decode<background::BackgroundClearArgs>},
    {"background.set", "BackgroundSetArgs", "source! kind global", kIgnores,
     R"({"source":"x","kind":"x","global":true})", &decode<background::BackgroundSetArgs>},
    {"brief.resize", "Args", "dx width", kIgnores, R"({"dx":1.5,"width":1.5})", &decode<brief::ResizeArgs>},
    {"browser.annotate", "Args", "windowId on", kIgnores, R"({"windowId":"x","on":true})",
     &decode<browser::AnnotateArgs>},
    {"browser.click", "Args", "windowId! target! button count requireTrusted timeoutMs mode", kIgnores,
     R"({"windowId":"x","target":{"a":1},"button":"x","count":7,"requireTrusted":true,"timeoutMs":7,"mode":"x"})",
     &decode<browser::ClickArgs>},
    {"browser.comment", "CommentArgs", "windowId! action! selector text id url all", kIgnores,
     R"({"windowId":"x","action":"x","selector":"x","text":"x","id":{"a":1},"url":"x","all":true})",
     &decode<browser::CommentArgs>},
    {"browser.eval", "EvalArgs", "windowId! script!", kIgnores, R"({"windowId":"x","script":"x"})",
     &decode<browser::EvalArgs>},
    {"browser.history", "HistoryArgs", "windowId! dir!", kIgnores, R"({"windowId":"x","dir":"x"})",
     &decode<browser::HistoryArgs>},
    {"browser.locate", "Args", "windowId! target!", kIgnores, R"({"windowId":"x","target":{"a":1}})",
     &decode<browser::LocateArgs>},
    {"browser.navigate", "NavigateArgs", "windowId! url!", kIgnores, R"({"windowId":"x","url":"x"})",
     &decode<browser::NavigateArgs>},
    {"browser.reload", "WindowIdArgs", "windowId!", kIgnores, R"({"windowId":"x"})", &decode<browser::WindowIdArgs>},
    {"browser.snapshot", "Args", "windowId! max", kIgnores, R"({"windowId":"x","max":7})",
     &decode<browser::SnapshotArgs>},
    {"browser.type", "Args", "windowId! target! text! mode", kIgnores,
     R"({"windowId":"x","target":{"a":1},"text":"x","mode":"x"})", &decode<browser::TypeArgs>},
    {"browser.waitFor", "Args", "windowId! cond! timeoutMs", kIgnores,
     R"({"windowId":"x","cond":{"a":1},"timeoutMs":7})", &decode<browser::WaitForArgs>},
    {"cdp.evalJs", "CdpEvalArgs", "script!", kIgnores, R"({"script":"x"})", &decode<cdp::CdpEvalArgs>},
    {"cdp.goto", "CdpGotoArgs", "url!", kIgnores, R"({"url":"x"})", &decode<cdp::CdpGotoArgs>},
    {"cdp.queryDom", "CdpQueryArgs", "selector!", kIgnores, R"({"selector":"x"})", &decode<cdp::CdpQueryArgs>},
    {"cdp.screenshot", "CdpScreenshotArgs", "windowId", kIgnores, R"({"windowId":"x"})",
     &decode<cdp::CdpScreenshotArgs>},
    {"chat.call", "Args", "turn! index!", kIgnores, R"({"turn":7,"index":7})", &decode<chat::CallArgs>},
    {"chat.cancelTask", "Args", "id! light", kIgnores, R"({"id":"x","light":true})", &decode<chat::CancelTaskArgs>},
    {"chat.history", "HistoryArgs", "limit before since all", kIgnores,
     R"({"limit":7,"before":7,"since":7,"all":true})", &decode<chat::HistoryArgs>},
    {"chat.openTask", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<chat::OpenTaskArgs>},
    {"chat.recall", "Args", "from to", kIgnores, R"({"from":7,"to":7})", &decode<chat::RecallArgs>},
    {"chat.request", "Args", "turn!", kIgnores, R"({"turn":7})", &decode<chat::RequestArgs>},
    {"chat.send", "Args", "message! attachments", kIgnores, R"({"message":"x","attachments":["x"]})",
     &decode<chat::SendArgs>},
    {"chat.setBehavior", "Change",
     "responseMode streamMode recap styles bubbles name personas activePersona legacyNames lockPersona "
     "viewersCanSwitch backstory",
     kRefuses,
     R"({"responseMode":"x","streamMode":"x","recap":"x","styles":{"brief":"short","long":null},"bubbles":true,"name":"x","personas":[{"a":1}],"activePersona":"x","legacyNames":["x"],"lockPersona":true,"viewersCanSwitch":true,"backstory":"x"})",
     &decode<chat::BehaviorChange>},
    {"chat.steerTask", "Args", "id! text!", kIgnores, R"({"id":"x","text":"x"})", &decode<chat::SteerTaskArgs>},
    {"clipboard.write", "Args", "text!", kIgnores, R"({"text":"x"})", &decode<clipboard::WriteArgs>},
    {"code.cancel", "CodeCancelArgs", "runId!", kIgnores, R"({"runId":"x"})", &decode<code::CodeCancelArgs>},
    {"code.run", "CodeRunArgs", "source! timeoutMs runId", kIgnores, R"({"source":"x","timeoutMs":7,"runId":"x"})",
     &decode<code::CodeRunArgs>},
    {"fs.append", "WriteArgs", "path! content!", kIgnores, R"({"path":"x","content":"x"})", &decode<fs::WriteArgs>},
    {"fs.copy", "MoveArgs", "path! to!", kIgnores, R"({"path":"x","to":"x"})", &decode<fs::MoveArgs>},
    {"fs.exists", "ListArgs", "path!", kIgnores, R"({"path":"x"})", &decode<fs::ListArgs>},
    {"fs.find", "FindArgs", "roots! glob maxDepth ignore gitignore maxFileBytes limit cursor", kIgnores,
     R"({"roots":["x"],"glob":["*.md"],"maxDepth":7,"ignore":["x"],"gitignore":true,"maxFileBytes":7,"limit":7,"cursor":"x"})",
     &decode<fs::FindArgs>},
    {"fs.mkdir", "PathArgs", "path! recursive", kIgnores, R"({"path":"x","recursive":true})", &decode<fs::PathArgs>},
    {"fs.patch", "PatchArgs", "path! find! replace! all", kIgnores,
     R"({"path":"x","find":"x","replace":"x","all":true})", &decode<fs::PatchArgs>},
    {"fs.read", "ReadArgs", "path! offset limit", kIgnores, R"({"path":"x","offset":7,"limit":7})",
     &decode<fs::ReadArgs>},
    {"fs.search", "SearchArgs",
     "roots! glob maxDepth ignore gitignore maxFileBytes limit cursor text! caseSensitive contextLines "
     "maxMatchesPerFile",
     kIgnores,
     R"({"roots":["x"],"glob":["*.md"],"maxDepth":7,"ignore":["x"],"gitignore":true,"maxFileBytes":7,"limit":7,"cursor":"x","text":{"regex":"a.c"},"caseSensitive":true,"contextLines":7,"maxMatchesPerFile":7})",
     &decode<fs::SearchArgs>},
    {"inbox.breaches", "Args", "workspaceId", kIgnores, R"({"workspaceId":"x"})", &decode<inbox::BreachesArgs>},
    {"inbox.duplicates", "DuplicatesArgs", "workspaceId", kIgnores, R"({"workspaceId":"x"})",
     &decode<inbox::DuplicatesArgs>},
    {"inbox.get", "IdArgs", "id! owner outcome reason until", kIgnores,
     R"({"id":"x","owner":"x","outcome":"x","reason":"x","until":"x"})", &decode<inbox::IdArgs>},
    {"inbox.list", "ListArgs", "state kind to from workspaceId since limit offset full", kIgnores,
     R"({"state":"x","kind":"x","to":"x","from":"x","workspaceId":"x","since":"x","limit":7,"offset":7,"full":true})",
     &decode<inbox::ListArgs>},
    {"inbox.mailbox", "Args", "address workspaceId", kIgnores, R"({"address":"x","workspaceId":"x"})",
     &decode<inbox::MailboxArgs>},
    {"inbox.post", "PostArgs", "kind to! subject body payload wake hops dedupeKey replyTo workspaceId expectReply",
     kIgnores,
     R"({"kind":"alert","to":"ann","subject":"s","body":"b","payload":{"a":1},"wake":true,"hops":3,"dedupeKey":"d","replyTo":"r","workspaceId":"ws-1","expectReply":false})",
     &decode<inbox::PostArgs>},
    {"inbox.simulate", "SimulateArgs", "from! to!", kIgnores, R"({"from":"x","to":"x"})", &decode<inbox::SimulateArgs>},
    {"inbox.summary", "SummaryArgs", "to workspaceId", kIgnores, R"({"to":"x","workspaceId":"x"})",
     &decode<inbox::SummaryArgs>},
    {"input.chord", "Args", "keys! mode", kIgnores, R"({"keys":"x","mode":"x"})", &decode<input::ChordArgs>},
    {"input.click", "Args", "windowId! x! y! button count focusFirst requireTrusted mode", kIgnores,
     R"({"windowId":"x","x":1.5,"y":1.5,"button":"x","count":7,"focusFirst":true,"requireTrusted":true,"mode":"x"})",
     &decode<input::ClickArgs>},
    {"input.clickAt", "Args", "x! y!", kIgnores, R"({"x":1.5,"y":1.5})", &decode<input::ClickAtArgs>},
    {"input.clickControl", "Args", "windowId! control!", kIgnores, R"({"windowId":"x","control":"x"})",
     &decode<input::ClickControlArgs>},
    {"input.controlPoint", "Args", "windowId! control!", kIgnores, R"({"windowId":"x","control":"x"})",
     &decode<input::ControlPointArgs>},
    {"input.down", "Args", "windowId! x! y! button mode", kIgnores,
     R"({"windowId":"x","x":1.5,"y":1.5,"button":"x","mode":"x"})", &decode<input::DownArgs>},
    {"input.drag", "Args", "windowId! from! to! button steps mode", kIgnores,
     R"({"windowId":"x","from":[1,2],"to":[1,2],"button":"x","steps":7,"mode":"x"})", &decode<input::DragArgs>},
    {"input.dragWindowTo", "Args", "windowId! to!", kIgnores, R"({"windowId":"x","to":"x"})",
     &decode<input::DragWindowToArgs>},
    {"input.key", "Args", "key! mods mode", kIgnores, R"({"key":"x","mods":["x"],"mode":"x"})",
     &decode<input::KeyArgs>},
    {"input.move", "Args", "windowId! x! y! mode", kIgnores, R"({"windowId":"x","x":1.5,"y":1.5,"mode":"x"})",
     &decode<input::MoveArgs>},
    {"input.moveTo", "Args", "x! y!", kIgnores, R"({"x":1.5,"y":1.5})", &decode<input::MoveToArgs>},
    {"input.scroll", "Args", "windowId! x! y! dy! dx mode", kIgnores,
     R"({"windowId":"x","x":1.5,"y":1.5,"dy":1.5,"dx":1.5,"mode":"x"})", &decode<input::ScrollArgs>},
    {"input.type", "Args", "text! wpm mode", kIgnores, R"({"text":"x","wpm":1.5,"mode":"x"})",
     &decode<input::TypeArgs>},
    {"input.up", "Args", "windowId! x! y! button mode", kIgnores,
     R"({"windowId":"x","x":1.5,"y":1.5,"button":"x","mode":"x"})", &decode<input::UpArgs>},
    {"jobs.get", "IdArgs", "id!", kIgnores, R"({"id":"x"})", &decode<jobs::IdArgs>},
    {"jobs.status", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<jobs::StatusArgs>},
    {"log.write", "Args", "level from text!", kIgnores, R"({"level":"x","from":"x","text":"x"})",
     &decode<log::WriteArgs>},
    {"mcp.call", "CallArgs", "server! tool! args", kIgnores, R"({"server":"x","tool":"x","args":{"a":1}})",
     &decode<mcp::CallArgs>},
    {"mcp.remove", "IdArgs", "id!", kIgnores, R"({"id":"x"})", &decode<mcp::RemoveArgs>},
    {"mcp.save", "SaveArgs", "server!", kIgnores, R"({"server":{"a":1}})", &decode<mcp::SaveArgs>},
    {"mcp.setSecret", "SecretArgs", "id! key! value", kIgnores, R"({"id":"x","key":"x","value":"x"})",
     &decode<mcp::SecretArgs>},
    {"mcp.test", "IdArgs", "id!", kIgnores, R"({"id":"x"})", &decode<mcp::TestArgs>},
    {"memory.dag", "DagArgs", "after limit", kIgnores, R"({"after":7,"limit":7})", &decode<memory::DagArgs>},
    {"memory.decide", "DecideArgs", "note! approve!", kIgnores, R"({"note":"x","approve":true})",
     &decode<memory::DecideArgs>},
    {"memory.node", "IdArgs", "id!", kIgnores, R"({"id":"x"})", &decode<memory::IdArgs>},
    {"memory.notes", "NotesArgs", "all", kIgnores, R"({"all":true})", &decode<memory::NotesArgs>},
    {"memory.rename", "NameArgs", "name!", kIgnores, R"({"name":"x"})", &decode<memory::NameArgs>},
    {"memory.restore", "EntryArgs", "entry!", kIgnores, R"({"entry":"x"})", &decode<memory::EntryArgs>},
    {"memory.suggest", "SuggestArgs", "viewer! note! source", kIgnores, R"({"viewer":"x","note":"x","source":"x"})",
     &decode<memory::SuggestArgs>},
    {"memory.trace", "ClaimArgs", "claim!", kIgnores, R"({"claim":"x"})", &decode<memory::ClaimArgs>},
    {"op.begin", "BeginArgs", "id! kind! plan items", kIgnores,
     R"({"id":"x","kind":"x","plan":{"a":1},"items":[{"key":"k"}]})", &decode<op::BeginArgs>},
    {"op.finish", "FinishArgs", "id! status", kIgnores, R"({"id":"x","status":"x"})", &decode<op::FinishArgs>},
    {"op.get", "IdArgs", "id!", kIgnores, R"({"id":"x"})", &decode<op::IdArgs>},
    {"op.list", "ListArgs", "kind limit", kIgnores, R"({"kind":"x","limit":7})", &decode<op::ListArgs>},
    {"op.mark", "MarkArgs", "id! key! status! note", kIgnores, R"({"id":"x","key":"x","status":"x","note":"x"})",
     &decode<op::MarkArgs>},
    {"op.step", "StepArgs", "id! key! step! outcome! detail", kIgnores,
     R"({"id":"x","key":"x","step":"x","outcome":"x","detail":{"a":1}})", &decode<op::StepArgs>},
    {"palette.open", "Args", "open", kIgnores, R"({"open":true})", &decode<palette::OpenArgs>},
    {"palette.run", "Args", "snippet! args", kIgnores, R"({"snippet":"x","args":{"a":1}})", &decode<palette::RunArgs>},
    {"policy.check", "Args", "command! lane callArgs readOnly", kIgnores,
     R"({"command":"x","lane":"x","callArgs":{"a":1},"readOnly":true})", &decode<policy::CheckArgs>},
    {"policy.effective", "Args", "lane", kIgnores, R"({"lane":"x"})", &decode<policy::EffectiveArgs>},
    {"prompt.open", "Args", "open", kIgnores, R"({"open":true})", &decode<prompt::OpenArgs>},
    {"prompt.resize", "Args", "height!", kIgnores, R"({"height":1.5})", &decode<prompt::ResizeArgs>},
    {"providers.select", "ProviderSelectArgs", "providerId! modelId baseUrl demo", kIgnores,
     R"({"providerId":"x","modelId":"x","baseUrl":"x","demo":true})", &decode<providers::ProviderSelectArgs>},
    {"providers.setLane", "Args", "lane! providerId modelId effort", kRefuses,
     R"({"lane":"x","providerId":"x","modelId":"x","effort":"high"})", &decode<providers::SetLaneArgs>},
    {"security.narrow", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<security::NarrowArgs>},
    {"security.request", "Args", "capability! subject! reason scopes windowId", kIgnores,
     R"({"capability":"x","subject":"x","reason":"x","scopes":["x"],"windowId":"x"})", &decode<security::RequestArgs>},
    {"security.resolve", "Args", "id! granted! scope", kIgnores, R"({"id":"x","granted":true,"scope":"x"})",
     &decode<security::ResolveArgs>},
    {"security.revoke", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<security::RevokeArgs>},
    {"security.setEnabled", "Args", "id! enabled!", kIgnores, R"({"id":"x","enabled":true})",
     &decode<security::SetEnabledArgs>},
    {"security.voiceAnswer", "Args", "id! said!", kIgnores, R"({"id":"x","said":"x"})",
     &decode<security::VoiceAnswerArgs>},
    {"sourcebook.add", "AddArgs", "book! links paths files", kIgnores,
     R"({"book":"x","links":["x"],"paths":["x"],"files":[{"name":"a.txt","base64":"YQ=="}]})",
     &decode<sourcebook::AddArgs>},
    {"sourcebook.create", "NameArgs", "name!", kIgnores, R"({"name":"x"})", &decode<sourcebook::NameArgs>},
    {"sourcebook.dag", "DagArgs", "book! after limit", kIgnores, R"({"book":"x","after":7,"limit":7})",
     &decode<sourcebook::DagArgs>},
    {"sourcebook.page", "PageArgs", "book! page!", kIgnores, R"({"book":"x","page":"x"})",
     &decode<sourcebook::PageArgs>},
    {"sourcebook.passages", "PassageArgs", "book query source limit", kIgnores,
     R"({"book":"x","query":"x","source":"x","limit":7})", &decode<sourcebook::PassageArgs>},
    {"sourcebook.retry", "SourceArgs", "book! source!", kIgnores, R"({"book":"x","source":"x"})",
     &decode<sourcebook::SourceArgs>},
    {"sourcebook.search", "SearchArgs", "book query! limit", kIgnores, R"({"book":"x","query":"x","limit":7})",
     &decode<sourcebook::SearchArgs>},
    {"sourcebook.status", "MaybeBook", "book", kIgnores, R"({"book":"x"})", &decode<sourcebook::MaybeBook>},
    {"sourcebook.use", "UseArgs", "books!", kIgnores, R"({"books":["x"]})", &decode<sourcebook::UseArgs>},
    {"sourcebook.wiki", "BookArgs", "book!", kIgnores, R"({"book":"x"})", &decode<sourcebook::BookArgs>},
    {"storage.clean", "Args", "ids confirmShared", kIgnores, R"({"ids":["x"],"confirmShared":"x"})",
     &decode<storage::CleanArgs>},
    {"storage.plan", "Args", "ids", kIgnores, R"({"ids":["x"]})", &decode<storage::PlanArgs>},
    {"store.addRegistry", "Args", "name! url!", kIgnores, R"({"name":"x","url":"x"})", &decode<store::AddRegistryArgs>},
    {"store.installApproved", "Args", "source! url gitRef path approved tools", kIgnores,
     R"({"source":"x","url":"x","gitRef":"x","path":"x","approved":["x"],"tools":["x"]})",
     &decode<store::InstallApprovedArgs>},
    {"store.permissions", "SourceArgs", "source! url gitRef path", kIgnores,
     R"({"source":"x","url":"x","gitRef":"x","path":"x"})", &decode<store::SourceArgs>},
    {"store.removeRegistry", "Args", "url!", kIgnores, R"({"url":"x"})", &decode<store::RemoveRegistryArgs>},
    {"system.bind", "Args", "keys! script command args title", kIgnores,
     R"({"keys":"x","script":"x","command":"x","args":{"a":1},"title":"x"})", &decode<system::BindArgs>},
    {"system.brief", "Args", "open", kIgnores, R"({"open":true})", &decode<system::BriefArgs>},
    {"system.chrome", "Args", "action!", kIgnores, R"({"action":"x"})", &decode<system::ChromeArgs>},
    {"system.console", "ConsoleArgs", "open tab", kIgnores, R"({"open":true,"tab":"x"})", &decode<system::ConsoleArgs>},
    {"system.consoleFullscreen", "Args", "on", kIgnores, R"({"on":true})", &decode<system::ConsoleFullscreenArgs>},
    {"system.consoleHeight", "ConsoleHeightArgs", "fraction!", kIgnores, R"({"fraction":1.5})",
     &decode<system::ConsoleHeightArgs>},
    {"system.crashReport", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<system::CrashReportArgs>},
    {"system.diagnose", "DiagnoseArgs", "deep trace", kIgnores, R"({"deep":true,"trace":7})",
     &decode<system::DiagnoseArgs>},
    {"system.factoryReset", "Args", "confirm includeModels", kIgnores, R"({"confirm":"x","includeModels":true})",
     &decode<system::FactoryResetArgs>},
    {"system.finishOnboarding", "Args", "skipped", kIgnores, R"({"skipped":true})",
     &decode<system::FinishOnboardingArgs>},
    {"system.fullscreen", "FullscreenArgs", "on", kIgnores, R"({"on":true})", &decode<system::FullscreenArgs>},
    {"system.hitTest", "Args", "x! y!", kIgnores, R"({"x":1.5,"y":1.5})", &decode<system::HitTestArgs>},
    {"system.inbox", "Args", "open", kIgnores, R"({"open":true})", &decode<system::InboxArgs>},
    {"system.latency", "Args", "limit", kIgnores, R"({"limit":7})", &decode<system::LatencyArgs>},
    {"system.launcher", "Args", "open", kIgnores, R"({"open":true})", &decode<system::LauncherArgs>},
    {"system.logs", "Args", "after limit", kIgnores, R"({"after":7,"limit":7})", &decode<system::LogsArgs>},
    {"system.onboardingMark", "Args", "id!", kIgnores, R"({"id":"x"})", &decode<system::OnboardingMarkArgs>},
    {"system.pickPath", "Args", "kind startDir", kIgnores, R"({"kind":"x","startDir":"x"})",
     &decode<system::PickPathArgs>},
    {"system.previewPrompt", "Args", "systemTemplate", kIgnores, R"({"systemTemplate":"x"})",
     &decode<system::PreviewPromptArgs>},
    {"system.reportCrash", "Args", "surface message! stack", kIgnores, R"({"surface":"x","message":"x","stack":"x"})",
     &decode<system::ReportCrashArgs>},
    {"system.requestAccess", "Args", "path reason kind access", kIgnores,
     R"({"path":"x","reason":"x","kind":"x","access":"x"})", &decode<system::RequestAccessArgs>},
    {"system.screenshot", "ScreenshotArgs", "path", kIgnores, R"({"path":"x"})", &decode<system::ScreenshotArgs>},
    {"system.setLogLevel", "Args", "level!", kIgnores, R"({"level":"x"})", &decode<system::SetLogLevelArgs>},
    {"system.setPrompt", "Args", "systemTemplate contextTemplate disabledSections", kIgnores,
     R"({"systemTemplate":"x","contextTemplate":"x","disabledSections":["x"]})", &decode<system::SetPromptArgs>},
    {"system.setPublicMode", "Change", "on strictness categories revealSeconds", kIgnores,
     R"({"on":true,"strictness":"x","categories":["x"],"revealSeconds":7})", &decode<system::PublicModeChange>},
    {"system.setSearch", "Args", "provider key keyFor instanceUrl", kIgnores,
     R"({"provider":"x","key":"x","keyFor":"x","instanceUrl":"x"})", &decode<system::SetSearchArgs>},
    {"system.sidebar", "Args", "open", kIgnores, R"({"open":true})", &decode<system::SidebarArgs>},
    {"system.testCrash", "Args", "site! label", kIgnores, R"({"site":"x","label":"x"})",
     &decode<system::TestCrashArgs>},
    {"system.unbind", "Args", "keys!", kIgnores, R"({"keys":"x"})", &decode<system::UnbindArgs>},
    {"tabs.activate", "TabArgs", "tabId! windowId force", kIgnores, R"({"tabId":"x","windowId":"x","force":true})",
     &decode<tabs::TabArgs>},
    {"tabs.capture", "CaptureArgs", "tabId! scale", kIgnores, R"({"tabId":"x","scale":1.5})",
     &decode<tabs::CaptureArgs>},
    {"tabs.list", "ListArgs", "hostId appId kind", kIgnores, R"({"hostId":"x","appId":"x","kind":"x"})",
     &decode<tabs::ListArgs>},
    {"tabs.move", "MoveArgs", "tabId! hostId newWindow index", kIgnores,
     R"({"tabId":"x","hostId":"x","newWindow":true,"index":7})", &decode<tabs::MoveArgs>},
    {"tabs.open", "OpenArgs", "appId kind hostId params activate newWindow", kIgnores,
     R"({"appId":"x","kind":"x","hostId":"x","params":{"a":1},"activate":true,"newWindow":true})",
     &decode<tabs::OpenArgs>},
    {"tabs.sidebar", "SidebarArgs", "windowId! toggle open peek hover snapshot press", kIgnores,
     R"({"windowId":"x","toggle":true,"open":true,"peek":true,"hover":"x","snapshot":true,"press":{"a":1}})",
     &decode<tabs::SidebarArgs>},
    {"terminal.exec", "ExecArgs", "windowId! command! timeoutMs", kIgnores,
     R"({"windowId":"x","command":"x","timeoutMs":7})", &decode<terminal::ExecArgs>},
    {"terminal.paste", "Args", "windowId! text", kIgnores, R"({"windowId":"x","text":"x"})",
     &decode<terminal::PasteArgs>},
    {"terminal.resize", "TermResizeArgs", "windowId! cols rows!", kIgnores, R"({"windowId":"x","cols":7,"rows":7})",
     &decode<terminal::TermResizeArgs>},
    {"terminal.write", "TermWriteArgs", "windowId! data!", kIgnores, R"({"windowId":"x","data":"x"})",
     &decode<terminal::TermWriteArgs>},
    {"tools.install", "Args", "id! version reason", kRefuses, R"({"id":"x","version":"x","reason":"x"})",
     &decode<tools::InstallArgs>},
    {"tools.list", "Args", "installed", kRefuses, R"({"installed":true})", &decode<tools::ListArgs>},
    {"tools.remove", "Args", "id! version force", kRefuses, R"({"id":"x","version":"x","force":true})",
     &decode<tools::RemoveArgs>},
    {"tools.status", "IdArgs", "id!", kRefuses, R"({"id":"x"})", &decode<tools::IdArgs>},
    {"tools.update", "Args", "id", kRefuses, R"({"id":"x"})", &decode<tools::UpdateArgs>},
    {"tools.which", "Args", "id! range program", kRefuses, R"({"id":"x","range":"x","program":"x"})",
     &decode<tools::WhichArgs>},
    {"viewer.show", "ViewerShowArgs", "windowId! content!", kIgnores, R"({"windowId":"x","content":{"a":1}})",
     &decode<viewer::ViewerShowArgs>},
    {"voice.configure", "Args",
     "voice processMicrophone language silenceMs waitSeconds localStt localTts localVoice advanced wake pronunciations",
     kIgnores,
     R"({"voice":"x","processMicrophone":true,"language":"x","silenceMs":7,"waitSeconds":1.5,"localStt":true,"localTts":true,"localVoice":"x","advanced":{"a":1},"wake":{"a":1},"pronunciations":[{"a":1}]})",
     &decode<voice::ConfigureArgs>},
    {"voice.forgetPronunciation", "Args", "word!", kIgnores, R"({"word":"x"})",
     &decode<voice::ForgetPronunciationArgs>},
    {"voice.health", "Args", "write", kIgnores, R"({"write":true})", &decode<voice::HealthArgs>},
    {"voice.heard", "Args", "text!", kIgnores, R"({"text":"x"})", &decode<voice::HeardArgs>},
    {"voice.installModels", "Args", "assets", kIgnores, R"({"assets":["x"]})", &decode<voice::InstallModelsArgs>},
    {"voice.prepareSpeaker", "Args", "windowId", kIgnores, R"({"windowId":"x"})", &decode<voice::PrepareSpeakerArgs>},
    {"voice.pronounce", "Args", "word! sayAs phonemes", kIgnores, R"({"word":"x","sayAs":"x","phonemes":"x"})",
     &decode<voice::PronounceArgs>},
    {"voice.pronunciation", "Args", "text! engine", kIgnores, R"({"text":"x","engine":"x"})",
     &decode<voice::PronunciationArgs>},
    {"voice.removeModels", "Args", "assets", kIgnores, R"({"assets":["x"]})", &decode<voice::RemoveModelsArgs>},
    {"voice.sample", "Args", "voice localVoice delivery speed text", kIgnores,
     R"({"voice":"x","localVoice":"x","delivery":"x","speed":1.5,"text":"x"})", &decode<voice::SampleArgs>},
    {"voice.saveKey", "ProviderKeyArgs", "key!", kIgnores, R"({"key":"x"})", &decode<voice::ProviderKeyArgs>},
    {"voice.speak", "Args", "text!", kIgnores, R"({"text":"x"})", &decode<voice::SpeakArgs>},
    {"voice.trace", "Args", "rows!", kIgnores, R"({"rows":"x"})", &decode<voice::TraceArgs>},
    {"voice.transcribe", "Audio", "base64! sampleRate mime", kIgnores, R"({"base64":"x","sampleRate":7,"mime":"x"})",
     &decode<voice::Audio>},
    {"web.fetch", "FetchArgs", "url! raw maxBytes", kIgnores, R"({"url":"x","raw":true,"maxBytes":7})",
     &decode<web::FetchArgs>},
    {"web.search", "SearchArgs", "query! limit provider", kIgnores, R"({"query":"x","limit":7,"provider":"x"})",
     &decode<web::SearchArgs>},
    {"wiki.index", "PathArgs", "path", kIgnores, R"({"path":"x"})", &decode<wiki::PathArgs>},
    {"wiki.read", "PageArgs", "page! path slug", kIgnores, R"({"page":"x","path":"x","slug":"x"})",
     &decode<wiki::PageArgs>},
    {"wiki.search", "SearchArgs", "query! limit", kIgnores, R"({"query":"x","limit":7})", &decode<wiki::SearchArgs>},
    {"window.capture", "Args", "windowId! path", kIgnores, R"({"windowId":"x","path":"x"})",
     &decode<window::CaptureArgs>},
    {"window.gadget", "Args", "windowId on", kIgnores, R"({"windowId":"x","on":true})", &decode<window::GadgetArgs>},
    {"window.list", "Args", "workspaceId appId", kIgnores, R"({"workspaceId":"x","appId":"x"})",
     &decode<window::ListArgs>},
    {"window.maximize", "Args", "windowId", kIgnores, R"({"windowId":"x"})", &decode<window::MaximizeArgs>},
    {"window.move", "MoveArgs", "windowId! x y!", kIgnores, R"({"windowId":"x","x":1.5,"y":1.5})",
     &decode<window::MoveArgs>},
    {"window.open", "OpenArgs", "kind! url private quiet", kIgnores,
     R"({"kind":"x","url":"x","private":true,"quiet":true})", &decode<window::OpenArgs>},
    {"window.resize", "ResizeArgs", "windowId! width! height!", kIgnores,
     R"({"windowId":"x","width":1.5,"height":1.5})", &decode<window::ResizeArgs>},
    {"window.setRect", "SetRectArgs", "windowId! x! y! width! height!", kIgnores,
     R"({"windowId":"x","x":1.5,"y":1.5,"width":1.5,"height":1.5})", &decode<window::SetRectArgs>},
    {"window.sticky", "Args", "windowId on", kIgnores, R"({"windowId":"x","on":true})", &decode<window::StickyArgs>},
    {"workspace.addSource", "WorkspaceSourceArgs", "id! folder!", kIgnores, R"({"id":"x","folder":"x"})",
     &decode<workspace::WorkspaceSourceArgs>},
    {"workspace.close", "Args", "id force stop confirm", kIgnores,
     R"({"id":"x","force":true,"stop":true,"confirm":"x"})", &decode<workspace::CloseArgs>},
    {"workspace.create", "WorkspaceCreateArgs", "name folder! worktree base from", kIgnores,
     R"({"name":"x","folder":"x","worktree":"x","base":"x","from":"x"})", &decode<workspace::WorkspaceCreateArgs>},
    {"workspace.inspect", "WorkspaceFolderArgs", "folder!", kIgnores, R"({"folder":"x"})",
     &decode<workspace::WorkspaceFolderArgs>},
    {"workspace.newSheet", "Args", "open", kIgnores, R"({"open":true})", &decode<workspace::NewSheetArgs>},
    {"workspace.rename", "Args", "id! name!", kIgnores, R"({"id":"x","name":"x"})", &decode<workspace::RenameArgs>},
    {"workspace.resolve", "Args", "query!", kIgnores, R"({"query":"x"})", &decode<workspace::ResolveArgs>},
    {"workspace.switch", "WorkspaceIdArgs", "id!", kIgnores, R"({"id":"x"})", &decode<workspace::WorkspaceIdArgs>},
    {"Apps port appDir", "Args", "appId!", kIgnores, R"({"appId":"x"})", &decode<ports::apps::AppDirArgs>},
    {"Apps port install", "Args", "from!", kIgnores, R"({"from":"x"})", &decode<ports::apps::InstallArgs>},
    {"Apps port link", "Args", "path! flow", kIgnores, R"({"path":"x","flow":true})", &decode<ports::apps::LinkArgs>},
    {"Apps port registry.contentDigest", "Args", "dir!", kIgnores, R"({"dir":"x"})",
     &decode<ports::apps::ContentDigestArgs>},
    {"Apps port registry.permissionKeys", "ManifestArgs", "manifest!", kIgnores, R"({"manifest":{"a":1}})",
     &decode<ports::apps::ManifestArgs>},
    {"Apps port seedStamp.rememberCopy", "StampArgs", "id! bundled! installed! stamps!", kIgnores,
     R"({"id":"x","bundled":"x","installed":"x","stamps":"x"})", &decode<ports::apps::StampArgs>},
    {"Diagnostics port storage.preflight", "Args", "op! target!", kIgnores, R"({"op":"x","target":"x"})",
     &decode<ports::diagnostics::StoragePreflightArgs>},
    {"Diagnostics port trace", "Args", "boundary! event! detail", kIgnores,
     R"({"boundary":"x","event":"x","detail":{"a":1}})", &decode<ports::diagnostics::TraceArgs>},
    {"Windows port close", "WindowArgs", "windowId! on", kIgnores, R"({"windowId":"x","on":true})",
     &decode<ports::windows::WindowArgs>},
    {"Windows port gadget.adopt", "Args", "windowId! normal!", kIgnores, R"({"windowId":"x","normal":{"a":1}})",
     &decode<ports::windows::GadgetAdoptArgs>},
    {"Windows port placeStored", "Args", "windowId! rect!", kIgnores, R"({"windowId":"x","rect":{"a":1}})",
     &decode<ports::windows::PlaceStoredArgs>},
    {"Windows port sticky.rehome", "WorkspaceArgs", "workspaceId!", kIgnores, R"({"workspaceId":"x"})",
     &decode<ports::windows::WorkspaceArgs>},
};

TEST(ArgsTable, EmptyObjectNamesTheFirstRequiredKey) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.command);
    std::string expected;
    for (const Key& k : keys_of(row)) {
      if (k.required) {
        expected = "missing field `" + k.name + "`";
        break;
      }
    }
    EXPECT_EQ(failure(row.decode, json("{}")), expected);
  }
}

TEST(ArgsTable, NullFailsNamingTheRecord) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.command);
    const std::string expecting = *row.name ? std::string("struct ") + row.name : "a map";
    EXPECT_EQ(failure(row.decode, Value()), "invalid type: null, expected " + expecting);
  }
}

TEST(ArgsTable, UnknownKeyIsSkippedOrRefusedWithEveryKeyListed) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.command);
    const std::vector<Key> keys = keys_of(row);
    // The required keys with their valid values, then a key no record knows.
    Value full = json(row.full);
    orvex_json::Object args;
    for (const Key& k : keys) {
      if (k.required) args.push_back(k.name, *full.as_object().find(k.name));
    }
    args.push_back("zzz", Value(1));
    EXPECT_EQ(failure(row.decode, Value(std::move(args))), row.refuses ? unknown_field(keys) : "");
  }
}

TEST(ArgsTable, EveryKeyGivenDecodesAndIsKeptInDeclarationOrder) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.command);
    const Value full = json(row.full);
    auto written = row.decode(full);
    ASSERT_TRUE(written) << written.error();
    std::vector<std::string> got;
    for (const auto& [key, value] : written->as_object()) got.push_back(key);
    std::vector<std::string> want;
    if (*row.name) {
      for (const Key& k : keys_of(row)) want.push_back(k.name);
    } else {
      for (const auto& [key, value] : full.as_object()) want.push_back(key);
    }
    EXPECT_EQ(got, want);
  }
}

TEST(ArgsCases, SetRectDecodesPositionallyFromAnArray) {
  auto rect = error::parse<window::SetRectArgs>(json(R"(["w-3", 10, 20.5, 300, 200])"));
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(rect->window_id, "w-3");
  EXPECT_EQ(rect->x, 10);
  EXPECT_EQ(rect->y, 20.5);
  EXPECT_EQ(rect->width, 300);
  EXPECT_EQ(rect->height, 200);

  EXPECT_EQ(failure(&decode<window::SetRectArgs>, json(R"(["w-3", 10, 20])")),
            "invalid length 3, expected struct SetRectArgs with 5 elements");
}

// The developer commands' records read as arrays by position, in the order of their keys.
TEST(ArgsCases, DeveloperRecordsReadArraysByPositionInTheirKeyOrder) {
  struct Case {
    const char* record;
    Decode decode;
    const char* array;
    const char* object;  // what the array reads as, written back
  };
  const Case cases[] = {
      {"Target", &decode<app::Target>, R"(["/p", "notes", "notes-2", "Notes 2"])",
       R"({"path":"/p","appId":"notes","id":"notes-2","name":"Notes 2"})"},
      {"Target", &decode<app::Target>, R"(["/p", "", null, null])", R"({"path":"/p","appId":""})"},
      {"Args", &decode<app::DevArgs>,
       R"(["a", "p", "par", true, true, true, "k", "r", {"g":1}, true, "n", "d", "t", 7, true, "i", true])",
       R"({"appId":"a","path":"p","parent":"par","report":true,"deep":true,"clear":true,"key":"k","registry":"r",)"
       R"("git":{"g":1},"link":true,"name":"n","description":"d","topic":"t","offset":7,"fork":true,"id":"i","root":true})"},
      {"OpenArgs", &decode<app::OpenArgs>, R"(["s", "p", "i", false, "none", "b", true, "id", "n"])",
       R"({"source":"s","path":"p","into":"i","link":false,"agent":"none","brief":"b","fork":true,"id":"id","name":"n"})"},
      {"StartArgs", &decode<app::StartArgs>, R"(["id", "n", "d", "par", "rem", "none"])",
       R"({"id":"id","name":"n","description":"d","parent":"par","remote":"rem","agent":"none"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    auto read = c.decode(json(c.array));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(orvex_json::to_string(*read), c.object);
  }
  EXPECT_EQ(failure(&decode<app::Target>, json(R"(["/p", "", "a", "n", "extra"])")),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(failure(&decode<app::Target>, json(R"({"id": "a", "newId": "b"})")), "duplicate field `id`");
  auto renamed = error::parse<app::Target>(json(R"({"newId": "b"})"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->id, "b");
}

TEST(ArgsCases, ToolsInstallRefusesAnExtraKeyNamingItsThreeKeys) {
  EXPECT_EQ(failure(&decode<tools::InstallArgs>, json(R"({"id":"uv","why":"builds"})")),
            "unknown field `why`, expected one of `id`, `version`, `reason`");
}

TEST(ArgsCases, FsSearchReadsFindKeysBesideTheNeedle) {
  auto args = error::parse<fs::SearchArgs>(json(R"({"roots":["/src"],"glob":"*.md","text":"TODO"})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->find.roots, std::vector<std::string>{"/src"});
  EXPECT_EQ(args->find.glob, (fs::Globs{{"*.md"}, true}));
  EXPECT_EQ(args->text, (fs::Needle{"TODO", false}));

  args = error::parse<fs::SearchArgs>(json(R"({"roots":["/src"],"text":{"regex":"fo+","flags":"i"}})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->text, (fs::Needle{"fo+", true}));
}

TEST(ArgsCases, FsSearchRefusesOtherShapesOfTextAndGlob) {
  const std::string needle = "data did not match any variant of untagged enum Needle";
  const std::string globs = "data did not match any variant of untagged enum Globs";
  struct Case {
    const char* args;
    std::string message;
  } cases[] = {
      {R"({"roots":["/"],"text":5})", needle},
      {R"({"roots":["/"],"text":null})", needle},
      {R"({"roots":["/"],"text":["TODO"]})", needle},
      {R"({"roots":["/"],"text":{"pattern":"x"}})", needle},
      {R"({"roots":["/"],"text":{"regex":5}})", needle},
      {R"({"roots":["/"],"glob":["*.md","*.txt"],"text":"x"})", ""},
      {R"({"roots":["/"],"glob":["*.md",3],"text":"x"})", globs},
      {R"({"roots":["/"],"glob":true,"text":"x"})", globs},
      {R"({"roots":["/"],"glob":"*.md"})", "missing field `text`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(&decode<fs::SearchArgs>, json(c.args)), c.message) << c.args;
  }
}

TEST(ArgsCases, AnnotationsClearTakesAnyObjectAsItIs) {
  auto args = error::parse<annotations::ClearArgs>(json(R"({"z":[1,{"b":null}],"a":"x"})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(orvex_json::to_json(*args), R"({"z":[1,{"b":null}],"a":"x"})");

  EXPECT_EQ(failure(&decode<annotations::ClearArgs>, json("[]")), "invalid type: sequence, expected a map");
}

TEST(ArgsCases, NullArgumentReadsAsEmptyOnlyThroughOptional) {
  struct Case {
    const char* command;
    Decode decode;
    bool through_optional;
    std::string message;
  } cases[] = {
      {"tools.list", &decode<tools::ListArgs>, true, ""},
      {"tools.list", &decode<tools::ListArgs>, false, "invalid type: null, expected struct Args"},
      {"fs.read", &decode<fs::ReadArgs>, false, "invalid type: null, expected struct ReadArgs"},
      {"tools.status", &decode<tools::IdArgs>, true, "missing field `id`"},
  };
  for (const Case& c : cases) {
    Value args = c.through_optional ? error::optional(Value()) : Value();
    EXPECT_EQ(failure(c.decode, std::move(args)), c.message) << c.command;
  }
  auto listed = error::parse<tools::ListArgs>(error::optional(Value()));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->installed);
}

TEST(ArgsCases, WrongValueNamesWhatWasFoundAndWhatWasExpected) {
  struct Case {
    const char* command;
    Decode decode;
    const char* args;
    const char* message;
  } cases[] = {
      {"chat.call", &decode<chat::CallArgs>, R"({"turn":"5","index":1})", R"(invalid type: string "5", expected u64)"},
      {"terminal.resize", &decode<terminal::TermResizeArgs>, R"({"windowId":"t1","rows":70000})",
       "invalid value: integer `70000`, expected u16"},
      {"window.setRect", &decode<window::SetRectArgs>, R"({"windowId":"w","x":"1","y":0,"width":1,"height":1})",
       R"(invalid type: string "1", expected f64)"},
      {"security.resolve", &decode<security::ResolveArgs>, R"({"id":"r1","granted":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"sourcebook.use", &decode<sourcebook::UseArgs>, R"({"books":"b1"})",
       R"(invalid type: string "b1", expected a sequence)"},
      {"input.drag", &decode<input::DragArgs>, R"({"windowId":"w","from":[1],"to":[2,3]})",
       "invalid length 1, expected a tuple of size 2"},
      {"op.begin", &decode<op::BeginArgs>, R"({"id":"o1","kind":"k","items":[{"plan":1}]})", "missing field `key`"},
      {"agents.sendMessage", &decode<agents::SendArgs>, R"({"text":"hi","expect":"T-1"})",
       R"(invalid type: string "T-1", expected struct Expect)"},
      {"agents.sendMessage", &decode<agents::SendArgs>, R"({"text":"hi","deliver":"later"})",
       "unknown variant `later`, expected `immediate` or `whenIdle`"},
      {"providers.setLane", &decode<providers::SetLaneArgs>, R"({"lane":"fast","effort":"max"})",
       "unknown variant `max`, expected one of `low`, `medium`, `high`"},
      {"app.reload", &decode<app::DevArgs>, R"({"appId":"a","report":null})", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.decode, json(c.args)), c.message) << c.command;
  }
}

TEST(ArgsCases, AbsentKeysTakeTheirStatedDefaults) {
  struct Case {
    const char* command;
    Decode decode;
    const char* args;
    const char* written;  // the record written back: defaults in, absent optional keys out
  } cases[] = {
      {"browser.click", &decode<browser::ClickArgs>, R"({"windowId":"w","target":"#go"})",
       R"({"windowId":"w","target":"#go","count":1,"timeoutMs":5000})"},
      {"browser.waitFor", &decode<browser::WaitForArgs>, R"({"windowId":"w","cond":{}})",
       R"({"windowId":"w","cond":{},"timeoutMs":10000})"},
      {"input.drag", &decode<input::DragArgs>, R"({"windowId":"w","from":[0,0],"to":[5,5]})",
       R"({"windowId":"w","from":[0.0,0.0],"to":[5.0,5.0],"steps":20})"},
      {"input.scroll", &decode<input::ScrollArgs>, R"({"windowId":"w","x":1,"y":2,"dy":3})",
       R"({"windowId":"w","x":1.0,"y":2.0,"dy":3.0,"dx":0.0})"},
      {"chat.history", &decode<chat::HistoryArgs>, "{}", R"({"limit":100})"},
      {"inbox.list", &decode<inbox::ListArgs>, "{}", R"({"limit":20,"offset":0,"full":false})"},
      {"inbox.summary", &decode<inbox::SummaryArgs>, "{}", R"({"to":"system"})"},
      {"tools.which", &decode<tools::WhichArgs>, R"({"id":"uv"})", R"({"id":"uv","range":"*"})"},
      {"window.open", &decode<window::OpenArgs>, R"({"kind":"browser"})",
       R"({"kind":"browser","private":false,"quiet":false})"},
      {"voice.transcribe", &decode<voice::Audio>, R"({"base64":"QQ=="})", R"({"base64":"QQ==","mime":""})"},
      {"op.step", &decode<op::StepArgs>, R"({"id":"o","key":"k","step":"s","outcome":"ok"})",
       R"({"id":"o","key":"k","step":"s","outcome":"ok","detail":null})"},
      {"app.reload", &decode<app::DevArgs>, "{}",
       R"({"appId":"","path":"","report":false,"deep":false,"clear":false,"key":"","link":false,"offset":0,)"
       R"("fork":false,"root":false})"},
  };
  for (const Case& c : cases) {
    auto written = c.decode(json(c.args));
    ASSERT_TRUE(written) << c.command << ": " << written.error();
    EXPECT_EQ(orvex_json::to_json(*written), c.written) << c.command;
  }
}

}  // namespace
}  // namespace orvex_wm_types::args
