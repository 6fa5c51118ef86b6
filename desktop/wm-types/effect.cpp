#include "desktop/wm-types/effect.h"

#include <algorithm>
#include <array>

#include "libs/platform/text/white_space.h"

namespace orvex_wm_types::effect {
namespace {

// The built-in commands by class. Package commands ("app." + package id + "." + command) are not
// here: a package declares the effect of each of its commands.
// read (215)
inline constexpr std::string_view kRead[] = {
    "agent.activity", "agents.deliveryMetrics", "agents.inventory", "agents.list", "agents.muted",
    "agents.names", "agents.owed", "agents.read", "agents.routing", "agents.status",
    "ai.capabilities", "ai.settings", "annotations.export", "annotations.get", "annotations.list",
    "app.catalogue", "app.config", "app.devDiscover", "app.devDocs", "app.devPlan", "app.errors",
    "app.help", "app.inputs", "app.inspect", "app.list", "app.shortcuts", "ask.pending",
    "audio.status", "audit.list", "background.get", "browser.find", "browser.getPageText",
    "browser.listConnectedBrowsers", "browser.locate", "browser.readConsoleMessages",
    "browser.readNetworkRequests", "browser.readPage", "browser.reference", "browser.selectBrowser",
    "browser.shortcutsExecute", "browser.shortcutsList", "browser.snapshot",
    "browser.switchBrowser", "browser.tabsContext", "browser.waitFor", "cdp.content",
    "cdp.queryDom", "chat.behavior", "chat.call", "chat.history", "chat.instructions", "chat.mode",
    "chat.recall", "chat.request", "chat.task", "chat.taskLimits", "chat.tasks", "chat.transcript",
    "chat.turnLimits", "chat.window", "computer.appAxFind", "computer.appListWindows",
    "computer.appScreenshot", "computer.appZoom", "computer.cursorPosition", "computer.listApps",
    "computer.listGrantedApplications", "computer.reference", "computer.resolveAccess",
    "computer.screenshot", "computer.wait", "computer.zoom", "fs.exists", "fs.find", "fs.listDir",
    "fs.read", "fs.search", "fs.stat", "inbox.breaches", "inbox.duplicates", "inbox.get",
    "inbox.lifecycle", "inbox.list", "inbox.mailbox", "inbox.summary", "input.controlPoint",
    "input.cursor", "input.mode", "input.status", "jobs.get", "jobs.list", "jobs.recent",
    "jobs.result", "jobs.status", "mcp.list", "mcp.servers", "memory.catalogue", "memory.dag",
    "memory.followLink", "memory.getTurns", "memory.node", "memory.notes", "memory.related",
    "memory.searchTurns", "memory.trace", "oauth.accounts", "op.get", "op.list", "palette.list",
    "perf.diagnose", "perf.export", "perf.live", "perf.ops", "perf.overlay", "perf.settings",
    "perf.trace", "perf.traces", "permissions.audit", "permissions.get", "permissions.pending",
    "policy.catalogue", "policy.check", "policy.effective", "providers.lanes", "providers.list",
    "providers.signInStatus", "providers.status", "routes.list", "schedule.list",
    "schedule.occurrences", "schedule.providers", "seat.read", "seat.snapshot", "seat.status",
    "security.autoApproveStatus", "security.grants", "security.pending", "sourcebook.books",
    "sourcebook.dag", "sourcebook.lookup", "sourcebook.openArea", "sourcebook.openPage",
    "sourcebook.page", "sourcebook.passages", "sourcebook.readAround", "sourcebook.readPassages",
    "sourcebook.search", "sourcebook.searchSources", "sourcebook.searchWiki", "sourcebook.sources",
    "sourcebook.status", "sourcebook.wiki", "storage.plan", "storage.report", "store.permissions",
    "store.registries", "system.about", "system.bindings", "system.context", "system.crashReport",
    "system.crashSurfaces", "system.crashes", "system.diagnose", "system.healthTimeline",
    "system.help", "system.hitTest", "system.latency", "system.logs", "system.mailRecords",
    "system.onboardingStatus", "system.perf", "system.ping", "system.policy",
    "system.previewPrompt", "system.prompt", "system.promptSections", "system.publicMode",
    "system.resetPlan", "system.searchStatus", "system.setup", "system.setupStatus",
    "system.shortcuts", "system.stalls", "system.version", "system.viewport", "tabs.list",
    "tools.list", "tools.status", "tools.which", "voice.health",
    "voice.level", "voice.lexicon", "voice.models", "voice.pronunciation", "voice.state",
    "voice.status", "voice.wakeLog", "wiki.index", "wiki.read", "wiki.search",
    "window.list", "window.placement", "work.active", "work.list", "work.providers",
    "workspace.closePlan", "workspace.closed", "workspace.current", "workspace.inspect",
    "workspace.isolation", "workspace.layouts", "workspace.list", "workspace.resolve",
    "workspace.settings", "workspace.trashPlan"};

// read-net (5)
inline constexpr std::string_view kReadNet[] = {
    "mcp.test", "store.browse", "system.checkForUpdates", "web.fetch", "web.search"};

// read-capture (3)
inline constexpr std::string_view kReadCapture[] = {
    "system.screenshot", "tabs.capture", "window.capture"};

// local (102)
inline constexpr std::string_view kLocal[] = {
    "agents.rename", "agents.setRole", "agents.setStatus", "annotations.clear",
    "annotations.resolve", "app.configure", "app.create", "app.devCommit", "app.devFork",
    "app.devKit", "app.devStart", "app.install", "app.link", "app.publishKey", "app.uninstall",
    "app.unlink", "ask.cancel", "audio.configure", "background.playback", "chat.cancelTask",
    "chat.clear", "chat.copy", "chat.lookAt", "chat.setBehavior", "chat.setInstructions",
    "chat.setMode", "chat.steerTask", "chat.stop", "code.cancel", "fs.append", "fs.copy",
    "fs.mkdir", "fs.patch", "fs.remove", "fs.rename", "fs.touch", "fs.write", "inbox.claim",
    "inbox.defer", "inbox.done", "inbox.drop", "inbox.failed", "input.setCursor", "log.write",
    "memory.suggest", "op.begin", "op.finish", "op.mark", "op.step", "perf.frames",
    "perf.setSettings", "perf.startup", "providers.cancelTest", "providers.clearKey",
    "providers.saveKey", "providers.select", "providers.signOut", "schedule.create",
    "schedule.remove", "schedule.reschedule", "schedule.skip", "schedule.update", "sourcebook.add",
    "sourcebook.create", "sourcebook.retry", "sourcebook.use", "storage.clean", "store.addRegistry",
    "store.removeRegistry", "system.clearCrashes", "system.clearLogs", "system.finishOnboarding",
    "system.onboardingMark", "system.reportCrash", "system.setLogLevel", "system.setPrompt",
    "system.setPublicMode", "system.setSearch", "system.supportBundle", "system.unbind",
    "ui.sidebarRows", "voice.clearKey", "voice.configure", "voice.event",
    "voice.forgetPronunciation", "voice.hover", "voice.pronounce", "voice.report", "voice.saveKey",
    "voice.trace", "voice.transcript", "work.activate", "work.add", "work.checklist", "work.edit", "work.remove",
    "work.reorder", "workspace.addSource", "workspace.create", "workspace.delete",
    "workspace.rename", "workspace.saveLayout"};

// screen (90)
inline constexpr std::string_view kScreen[] = {
    "agents.close", "agents.interrupt", "agents.restart", "app.inspector", "app.open",
    "app.openSource", "app.reload", "app.start", "app.stop", "app.window", "background.clear",
    "background.set", "brief.raise", "brief.resize", "browser.annotate", "browser.batch",
    "browser.click", "browser.comment", "browser.computer", "browser.fileUpload",
    "browser.formInput", "browser.gifCreator", "browser.history", "browser.navigate",
    "browser.reload", "browser.resizeWindow", "browser.tabsClose", "browser.tabsCreate",
    "browser.type", "browser.uploadImage", "cdp.goto", "cdp.screenshot", "chat.openTask",
    "computer.appRelease", "computer.openApplication", "computer.releaseFullControl",
    "computer.releaseLock", "computer.requestAccess", "computer.requestFullControl",
    "computer.switchDisplay", "inbox.simulate", "palette.open", "perf.setOverlay",
    "permissions.focus", "prompt.open", "prompt.resize", "seat.act", "seat.lease", "seat.open",
    "seat.release", "system.brief", "system.chrome", "system.console", "system.consoleFullscreen",
    "system.consoleHeight", "system.fullscreen", "system.inbox", "system.launcher",
    "system.onboarding", "system.pickPath", "system.settings", "system.shutdown", "system.sidebar",
    "tabs.activate", "tabs.close", "tabs.move", "tabs.open", "tabs.sidebar", "viewer.show",
    "voice.end", "voice.mute", "voice.sample", "voice.tasks", "window.close", "window.cycle",
    "window.expose", "window.focus", "window.focusMode", "window.gadget", "window.maximize",
    "window.move", "window.open", "window.resize", "window.setRect", "window.sticky",
    "workspace.newSheet", "workspace.next", "workspace.prev", "workspace.resetLayout",
    "workspace.switch"};

// input (44)
inline constexpr std::string_view kInput[] = {
    "clipboard.clear", "clipboard.read", "clipboard.write", "computer.appBatch",
    "computer.appClick", "computer.appDrag", "computer.appFocus", "computer.appKey",
    "computer.appMenu", "computer.appScroll", "computer.appType", "computer.batch",
    "computer.doubleClick", "computer.holdKey", "computer.key", "computer.leftClick",
    "computer.leftClickDrag", "computer.leftMouseDown", "computer.leftMouseUp",
    "computer.middleClick", "computer.mouseMove", "computer.readClipboard", "computer.rightClick",
    "computer.scroll", "computer.tripleClick", "computer.type", "computer.writeClipboard",
    "input.chord", "input.click", "input.clickAt", "input.clickControl", "input.down", "input.drag",
    "input.dragWindowTo", "input.key", "input.move", "input.moveTo", "input.scroll",
    "input.setMode", "input.type", "input.up", "voice.prepareSpeaker", "voice.sleep", "voice.wake"};

// external (26)
inline constexpr std::string_view kExternal[] = {
    "agents.prompt", "agents.resend", "agents.sendMessage", "app.devOpen", "app.installFromGit",
    "app.publish", "app.requestApproval", "app.send", "app.update", "ask.raise", "inbox.post",
    "inbox.release", "mcp.call", "providers.discoverModels", "providers.signIn", "providers.test",
    "seat.handover", "security.request", "system.requestAccess", "voice.speak", "voice.start",
    "voice.test", "voice.toggle", "voice.transcribe", "work.refresh", "work.setStatus"};

// code (16)
inline constexpr std::string_view kCode[] = {
    "app.devTest", "app.shortcut", "browser.eval", "browser.javascript", "cdp.evalJs", "chat.send",
    "code.run", "palette.run", "system.surfaceEval", "terminal.exec", "terminal.paste",
    "terminal.resize", "terminal.write", "voice.diagnose", "voice.heard", "voice.run"};

// person-only (51)
inline constexpr std::string_view kPersonOnly[] = {
    "agents.setNames", "ai.setRoute", "ai.useSuggested", "app.setPermissions", "app.setSecret",
    "ask.answer", "chat.setTaskLimits", "chat.setTurnLimits", "mcp.remove", "mcp.save",
    "mcp.setSecret", "memory.decide", "memory.forget", "memory.rename", "memory.restore", "oauth.disconnect",
    "permissions.approve", "permissions.deny", "providers.setLane", "routes.remove", "seat.reveal",
    "seat.revoke", "security.autoApproveRestore", "security.autoApproveRevoke",
    "security.autoApproveSet", "security.narrow", "security.resolve", "security.reviewGatesSet",
    "security.revoke", "security.setEnabled", "security.voiceAnswer", "sourcebook.removeBook",
    "sourcebook.removeSource", "store.installApproved", "system.bind", "system.factoryReset",
    "system.installUpdate", "system.testCrash", "tools.install", "tools.remove", "tools.update",
    "voice.audioEndpoint", "voice.cancelModelInstall", "voice.installModels", "voice.removeModels", "window.exposeSelect",
    "window.exposeShots", "workspace.close", "workspace.reopen", "workspace.setFolder",
    "workspace.trash"};

template <std::size_t N>
constexpr void add(std::array<CommandEffect, 552>& rows, std::size_t& at, const std::string_view (&names)[N],
                   Effect e) {
  for (std::string_view n : names) rows[at++] = {n, e};
}

constexpr std::array<CommandEffect, 552> kTable = [] {
  std::array<CommandEffect, 552> rows{};
  std::size_t at = 0;
  add(rows, at, kRead, Effect::Read);
  add(rows, at, kReadNet, Effect::ReadNet);
  add(rows, at, kReadCapture, Effect::ReadCapture);
  add(rows, at, kLocal, Effect::Local);
  add(rows, at, kScreen, Effect::Screen);
  add(rows, at, kInput, Effect::Input);
  add(rows, at, kExternal, Effect::External);
  add(rows, at, kCode, Effect::Code);
  add(rows, at, kPersonOnly, Effect::PersonOnly);
  if (at != rows.size()) throw "the class lists and the table size disagree";
  std::sort(rows.begin(), rows.end(), [](const CommandEffect& a, const CommandEffect& b) { return a.name < b.name; });
  return rows;
}();

constexpr bool each_command_once() {
  for (std::size_t i = 1; i < kTable.size(); ++i) {
    if (!(kTable[i - 1].name < kTable[i].name)) return false;
  }
  return true;
}
static_assert(each_command_once(), "a command is listed in more than one place");

}  // namespace

namespace {

// Each class's name and the words a read-only policy refuses it with (none for reads), in the
// order of the classes.
struct ClassText {
  std::string_view label;
  std::string_view description;
};
constexpr ClassText kClassTexts[] = {
    {"read", ""},
    {"read-net", "reads over the network"},
    {"read-capture", "writes a capture file"},
    {"local", "changes Orvex's own state"},
    {"screen", "changes what is on screen"},
    {"input", "uses the keyboard, pointer, clipboard or microphone"},
    {"external", "sends something out or asks the person"},
    {"code", "runs code"},
    {"person-only", "is the person's alone"},
};
static_assert(std::size(kClassTexts) == static_cast<std::size_t>(Effect::PersonOnly) + 1);

}  // namespace

std::string_view label(Effect e) { return kClassTexts[static_cast<std::size_t>(e)].label; }

std::optional<std::string_view> description(Effect e) {
  if (e == Effect::Read) return std::nullopt;
  return kClassTexts[static_cast<std::size_t>(e)].description;
}

std::optional<Effect> of(std::string_view command) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), command,
                             [](const CommandEffect& row, std::string_view name) { return row.name < name; });
  if (it == kTable.end() || it->name != command) return std::nullopt;
  return it->effect;
}

std::span<const CommandEffect> command_table() { return kTable; }

std::optional<PackageEffect> parse_package_effect(std::string_view text) {
  return orvex_json::from_word<PackageEffect>(orvex_text::trim(text));
}

}  // namespace orvex_wm_types::effect

namespace orvex_wm_types::reply_expected {

orvex_json::Value Expectation::to_json() const {
  orvex_json::Object o;
  o.push_back("value", value);
  o.push_back("why", why);
  return o;
}

Expectation decide(std::string_view sender, std::optional<bool> stated) {
  if (stated == true) return {true, "the sender asked for an answer (expectReply: true)"};
  if (stated == false) return {false, "the sender said no answer is wanted (noReply)"};
  if (sender == "console" || sender == "external")
    return {true, "sent by a person without saying; a person's messages expect an answer"};
  if (sender == "system") return {true, "sent by the assistant without saying; its messages expect an answer"};
  return {false, "sent by an agent without expectReply; agent-to-agent mail is one-way"};
}

error::Result<std::optional<bool>> column(std::optional<bool> expect_reply, std::optional<bool> no_reply) {
  if (expect_reply == true && no_reply == true)
    return std::unexpected(error::ApiError(error::code::invalid_args,
                                           "expectReply: true and noReply: true contradict each other; pass one"));
  if (no_reply == true) return false;
  return expect_reply;
}

bool waived(const orvex_json::Value& args) {
  const orvex_json::Value* v = args.find("expectReply");
  return v && v->is_bool() && !v->as_bool();
}

}  // namespace orvex_wm_types::reply_expected
