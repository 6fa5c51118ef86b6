#include "desktop/surface/builtin.h"

#include <algorithm>
#include <array>
#include <optional>

#include "desktop/surface/generate.h"
#include "desktop/wm-types/effect.h"
#include "libs/platform/text/white_space.h"

namespace orvex_surface {
namespace {

using orvex_wm_types::effect::Effect;

constexpr std::string_view kHead = R"(
  /** Wait `ms` milliseconds without blocking the isolate: other work of the script goes on. */
  sleep(ms: number): Promise<void>;

  /** Dispatch any command by name, the escape hatch for commands not declared here. */
  call(command: string, args?: Record<string, unknown>): Promise<any>;

  /** Print this surface into the console; a namespace name as `topic` prints that namespace alone. */
  help(topic?: string): void;

  /** Every installed package's commands, resolved when called: `wm.apps.<id>.<command>(args)`. */
  apps: Record<string, Record<string, (args?: Record<string, unknown>) => Promise<any>>>;
)";

constexpr std::string_view kComputerSummary =
    "the computer_* tool family under its tool names (background tools under app); arguments as those tools define them";
constexpr std::string_view kBrowserSummary =
    "the browser tools, camelCased, one args object each as those tools define it (tabsContext first; tabId from it; "
    "refs from readPage/find)";

struct Undeclared {
  std::string_view wire;
  std::string_view reason;
};

// Why each is not on the surface, by the kind of thing it is.
constexpr std::string_view kSeat = "Reached through the MCP tools of a coding agent that shares a window with the person.";
constexpr std::string_view kAi = "Belongs to Settings, where the person picks models and routes for each task.";
constexpr std::string_view kLanes = "Belongs to Settings; scripts choose a provider with providers.select.";
constexpr std::string_view kWake = "The wake word's own controls, driven by the voice pill.";
constexpr std::string_view kLexicon = "Belongs to Settings, where the person edits how words are pronounced.";
constexpr std::string_view kAgentNames = "Belongs to Settings, where the person names the agents.";
constexpr std::string_view kLimits = "Belongs to Settings, where the person sets how long turns and tasks may run.";
constexpr std::string_view kResend = "The person's button on an undelivered message in the agents view.";
constexpr std::string_view kPerfPanel = "Read by the performance panel itself; scripts use perf.traces and perf.live.";
constexpr std::string_view kSurfaceEval = "Reached through the MCP tools of a coding agent that develops the shell.";
constexpr std::string_view kSidebarRows = "Feeds the rows the sidebar draws.";
constexpr std::string_view kPlayback = "The play and pause button of a moving background.";
constexpr std::string_view kSecurity = "The person's side of permissions: cards and Settings that only the person answers.";
constexpr std::string_view kPackageGrants = "The person's fields on a package's settings page.";
constexpr std::string_view kMcpSettings = "Belongs to Settings; scripts reach MCP tools with mcp.list and mcp.call.";
constexpr std::string_view kAskCard = "The person's side of a question card; agents raise questions with ask.raise.";
constexpr std::string_view kAccounts = "Belongs to Settings, where the person manages sign-ins and the routes packages keep.";
constexpr std::string_view kPanels = "The shell's own panels, opened and sized by the person's buttons and shortcuts.";
constexpr std::string_view kFrame = "The person's window-frame controls and window switcher.";
constexpr std::string_view kAnnotate = "The annotation tool in a browser window's toolbar, used by the person.";
constexpr std::string_view kPill = "The voice pill's own calls while a call is live.";
constexpr std::string_view kPrompt = "Belongs to Settings, where the person edits the assistant's system prompt.";
constexpr std::string_view kAudio = "Belongs to Settings, where the person picks microphones and speakers.";
constexpr std::string_view kOnboarding = "Drives the first-run screens the person goes through once.";
constexpr std::string_view kReset = "Erasing the workbench is the person's decision in Settings, never an agent's.";
constexpr std::string_view kModels = "Belongs to Settings, where the person manages the on-device speech models.";
constexpr std::string_view kCode = "Scripts are the surface: a script does not start or stop scripts.";
constexpr std::string_view kActivity = "Reached through the MCP tools of a coding agent, which report their own activity.";
constexpr std::string_view kJobsPanel = "The jobs panel's own views; scripts read jobs with jobs.get, jobs.result and jobs.recent.";
constexpr std::string_view kLogs = "Belongs to the log viewer in Settings.";
constexpr std::string_view kLogWrite = "Written by the shell's own page for its log lines.";
constexpr std::string_view kChatPane = "The chat pane's own controls.";
constexpr std::string_view kProjects = "The person's project management in the workspace switcher: opening, closing and trashing projects is theirs.";
constexpr std::string_view kTaskCards = "The chat pane's task cards, which the person opens, steers and cancels.";
constexpr std::string_view kCrashes = "Belongs to the crash reporter in Settings.";
constexpr std::string_view kUpdates = "Updating the program is the person's decision in Settings.";
constexpr std::string_view kTabSidebar = "Feeds the rows the tab sidebar draws.";
constexpr std::string_view kShortcuts = "A package's keyboard shortcuts, run by the shell when the person presses them.";
constexpr std::string_view kMemory = "Belongs to the memory browser, where the person inspects and edits what is remembered.";

constexpr auto kUndeclared = std::to_array<Undeclared>({
    {"seat.open", kSeat}, {"seat.handover", kSeat}, {"seat.reveal", kSeat},
    {"ai.settings", kAi}, {"ai.setRoute", kAi}, {"ai.useSuggested", kAi}, {"ai.capabilities", kAi},
    {"providers.lanes", kLanes}, {"providers.setLane", kLanes},
    {"voice.sleep", kWake}, {"voice.wakeLog", kWake}, {"voice.wake", kWake},
    {"voice.pronounce", kLexicon}, {"voice.forgetPronunciation", kLexicon}, {"voice.lexicon", kLexicon},
    {"voice.pronunciation", kLexicon},
    {"agents.names", kAgentNames}, {"agents.setNames", kAgentNames},
    {"chat.turnLimits", kLimits}, {"chat.setTurnLimits", kLimits}, {"chat.taskLimits", kLimits},
    {"chat.setTaskLimits", kLimits},
    {"agents.resend", kResend},
    {"perf.startup", kPerfPanel}, {"perf.frames", kPerfPanel},
    {"system.surfaceEval", kSurfaceEval},
    {"ui.sidebarRows", kSidebarRows},
    {"background.playback", kPlayback},
    {"security.request", kSecurity}, {"security.pending", kSecurity}, {"security.grants", kSecurity},
    {"security.resolve", kSecurity}, {"security.revoke", kSecurity},
    {"app.setPermissions", kPackageGrants}, {"app.setSecret", kPackageGrants},
    {"security.narrow", kSecurity}, {"security.setEnabled", kSecurity}, {"security.autoApproveStatus", kSecurity},
    {"security.autoApproveSet", kSecurity}, {"security.autoApproveRevoke", kSecurity},
    {"security.reviewGatesSet", kSecurity}, {"security.autoApproveRestore", kSecurity},
    {"mcp.servers", kMcpSettings}, {"mcp.save", kMcpSettings}, {"mcp.remove", kMcpSettings},
    {"mcp.setSecret", kMcpSettings}, {"mcp.test", kMcpSettings},
    {"security.voiceAnswer", kSecurity},
    {"ask.pending", kAskCard}, {"ask.answer", kAskCard},
    {"oauth.accounts", kAccounts}, {"oauth.disconnect", kAccounts}, {"routes.list", kAccounts},
    {"routes.remove", kAccounts},
    {"ask.cancel", kAskCard},
    {"system.sidebar", kPanels}, {"system.inbox", kPanels}, {"system.brief", kPanels}, {"brief.resize", kPanels},
    {"brief.raise", kPanels},
    {"window.maximize", kFrame}, {"window.sticky", kFrame},
    {"browser.annotate", kAnnotate},
    {"window.exposeSelect", kFrame}, {"window.exposeShots", kFrame}, {"window.cycle", kFrame},
    {"system.consoleFullscreen", kPanels},
    {"voice.report", kPill}, {"voice.hover", kPill}, {"voice.tasks", kPill},
    {"prompt.resize", kPanels},
    {"voice.audioEndpoint", kPill}, {"voice.diagnose", kPill},
    {"system.prompt", kPrompt}, {"system.setPrompt", kPrompt}, {"system.previewPrompt", kPrompt},
    {"system.promptSections", kPrompt},
    {"audio.status", kAudio}, {"audio.configure", kAudio},
    {"system.onboarding", kOnboarding}, {"system.finishOnboarding", kOnboarding},
    {"system.onboardingStatus", kOnboarding}, {"system.onboardingMark", kOnboarding},
    {"system.setupStatus", kOnboarding},
    {"system.factoryReset", kReset}, {"system.resetPlan", kReset},
    {"voice.models", kModels}, {"voice.installModels", kModels}, {"voice.cancelModelInstall", kModels},
    {"voice.removeModels", kModels}, {"voice.sample", kModels},
    {"code.run", kCode}, {"code.cancel", kCode},
    {"agent.activity", kActivity},
    {"jobs.list", kJobsPanel}, {"jobs.status", kJobsPanel},
    {"voice.trace", kPill},
    {"system.logs", kLogs}, {"system.clearLogs", kLogs}, {"system.setLogLevel", kLogs},
    {"log.write", kLogWrite},
    {"voice.prepareSpeaker", kPill},
    {"chat.stop", kChatPane}, {"chat.request", kChatPane},
    {"workspace.setFolder", kProjects}, {"workspace.close", kProjects}, {"workspace.closePlan", kProjects},
    {"workspace.closed", kProjects}, {"workspace.trashPlan", kProjects}, {"workspace.trash", kProjects},
    {"workspace.reopen", kProjects},
    {"chat.tasks", kTaskCards}, {"chat.task", kTaskCards}, {"chat.cancelTask", kTaskCards},
    {"chat.steerTask", kTaskCards}, {"chat.openTask", kTaskCards},
    {"system.testCrash", kCrashes}, {"system.crashes", kCrashes}, {"system.crashReport", kCrashes},
    {"system.clearCrashes", kCrashes}, {"system.crashSurfaces", kCrashes}, {"system.reportCrash", kCrashes},
    {"system.checkForUpdates", kUpdates}, {"system.installUpdate", kUpdates},
    {"tabs.sidebar", kTabSidebar},
    {"app.shortcut", kShortcuts}, {"app.shortcuts", kShortcuts},
    {"memory.catalogue", kMemory}, {"memory.dag", kMemory}, {"memory.node", kMemory}, {"memory.notes", kMemory},
    {"memory.forget", kMemory}, {"memory.rename", kMemory}, {"memory.decide", kMemory},
    {"memory.restore", kMemory},
});

// The items of a parameter list: split at ", " outside brackets of any kind.
std::vector<std::string_view> items(std::string_view list) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    else if ((c == '}' || c == ']' || c == ')' || c == '>') && !(c == '>' && i > 0 && list[i - 1] == '=')) --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(orvex_text::trim(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (const std::string_view last = orvex_text::trim(list.substr(start)); !last.empty() || !out.empty()) {
    out.push_back(last);
  }
  return out;
}

const ts::Member* member(const std::vector<ts::Member>& members, std::string_view key) {
  const auto it = std::ranges::find(members, key, &ts::Member::key);
  return it == members.end() ? nullptr : &*it;
}

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

struct Built {
  std::vector<std::string> signatures;
  std::vector<CatalogueEntry> catalogue;
  std::vector<UndeclaredWire> undeclared;
  std::array<std::string_view, 6> shared{};
  std::vector<std::string> problems;
  Surface surface;
};

Built build() {
  Built b;
  const std::array<areas::Area, 6> shared{areas::windows(),  areas::workspaces(), areas::chat(),
                                            areas::providers(), areas::system(),    areas::packages()};
  const areas::Area computer = areas::computer();
  const areas::Area browser = areas::browser();
  std::vector<const areas::Spec*> specs;
  for (std::size_t i = 0; i < shared.size(); ++i) {
    b.shared[i] = shared[i].types;
    for (const areas::Spec& s : shared[i].specs) specs.push_back(&s);
  }
  for (const areas::Area* area : {&computer, &browser}) {
    for (const areas::Spec& s : area->specs) specs.push_back(&s);
  }
  b.signatures.reserve(specs.size());
  for (const areas::Spec* s : specs) b.signatures.push_back(areas::signature(*s, &b.problems));
  b.catalogue.reserve(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const areas::Spec& s = *specs[i];
    const std::optional<Effect> effect = orvex_wm_types::effect::of(s.wire);
    if (!effect) b.problems.push_back(quoted(s.wire) + " is not a command the dispatcher classifies");
    if (s.shape == Shape::field && s.field.empty()) b.problems.push_back(quoted(s.wire) + " returns a field but names none");
    b.catalogue.push_back({s.shape, s.field, s.wire, s.name.empty() ? s.wire : s.name, b.signatures[i], s.summary,
                           effect.value_or(Effect::PersonOnly)});
  }
  b.undeclared.reserve(kUndeclared.size());
  for (const Undeclared& u : kUndeclared) {
    const std::optional<Effect> effect = orvex_wm_types::effect::of(u.wire);
    if (!effect) b.problems.push_back(quoted(u.wire) + " is not a command the dispatcher classifies");
    b.undeclared.push_back({u.wire, effect.value_or(Effect::PersonOnly), u.reason});
  }
  b.surface = Surface{b.shared,
                      {CompactNamespace{"computer", computer.types, kComputerSummary},
                       CompactNamespace{"browser", browser.types, kBrowserSummary}},
                      kHead,
                      b.catalogue,
                      b.undeclared};
  return b;
}

const Built& built() {
  static const Built b = build();
  return b;
}

}  // namespace

namespace areas {

std::string signature(const Spec& spec, std::vector<std::string>* problems) {
  const auto problem = [&](std::string text) {
    if (problems != nullptr) problems->push_back(quoted(spec.name.empty() ? spec.wire : spec.name) + ": " + text);
  };
  const std::string tail = "): " + std::string(spec.reply);
  if (spec.record == nullptr) return "(" + std::string(spec.params) + tail;

  const std::vector<ts::Member> members = spec.record();
  std::vector<std::string_view> declared;  // keys a caller can pass, or the method fills in
  // One parameter naming a record key: "key", "key!", "key: T", "key?: T" or "key!: T". The key is
  // counted as declared; none when the record has no such key.
  const auto parameter = [&](std::string_view item) -> std::optional<ts::Member> {
    const std::size_t colon = item.find(':');
    std::string_view key = orvex_text::trim(item.substr(0, colon));
    const char mark = key.ends_with('?') || key.ends_with('!') ? key.back() : '\0';
    if (mark != '\0') key.remove_suffix(1);
    const ts::Member* m = member(members, key);
    if (m == nullptr) {
      problem("its parameter " + quoted(key) + " is not a key of its record");
      return std::nullopt;
    }
    declared.push_back(m->key);  // a view of `members`, which outlives every use
    ts::Member out = *m;
    if (colon != std::string_view::npos) out.type = orvex_text::trim(item.substr(colon + 1));
    if (mark == '!') {
      if (!m->optional) problem("its parameter " + quoted(key) + " is required in its record already: drop the \"!\"");
      out.optional = false;
    } else if (mark == '?' && colon == std::string_view::npos) {
      problem("its parameter " + quoted(key) + " takes its optionality from the record: drop the \"?\"");
    } else if (mark == '?' && !m->optional) {
      problem("its parameter " + quoted(key) + " is required in its record");
    }
    return out;
  };
  const auto write = [](std::string& out, const ts::Member& m) {
    out.append(m.key).append(m.optional ? "?: " : ": ").append(m.type);
  };

  for (std::string_view set : items(spec.sets)) {
    if (member(members, set) == nullptr) problem("sets " + quoted(set) + ", which its record does not have");
    declared.push_back(set);
  }
  const std::vector<std::string_view> list = items(spec.params);
  // Positional parameters first: an options object takes the keys they leave.
  std::vector<std::optional<ts::Member>> positional;
  for (std::string_view item : list) positional.push_back(item.starts_with("...") ? std::nullopt : parameter(item));

  std::string out = "(";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    const std::string_view item = list[i];
    if (!item.starts_with("...")) {
      if (positional[i]) write(out, *positional[i]);
      else out.append(item);
      continue;
    }
    std::string_view name = item.substr(3);
    std::vector<ts::Member> chosen;
    if (const std::size_t open = name.find('('); open != std::string_view::npos && name.ends_with(')')) {
      for (std::string_view key : items(name.substr(open + 1, name.size() - open - 2))) {
        if (auto m = parameter(key)) chosen.push_back(std::move(*m));
      }
      name = name.substr(0, open);
    } else {
      const std::vector<std::string_view> taken = declared;
      for (const ts::Member& m : members) {
        if (std::ranges::find(taken, m.key) == taken.end()) chosen.push_back(*parameter(m.key));
      }
    }
    if (chosen.empty()) problem("its options object " + quoted(name) + " has no keys");
    const bool optional = std::ranges::none_of(chosen, [](const ts::Member& m) { return !m.optional; });
    out.append(name).append(optional ? "?: " : ": ").append(ts::object_text(chosen));
  }
  for (const ts::Member& m : members) {
    if (!m.optional && std::ranges::find(declared, m.key) == declared.end()) {
      problem("its record requires " + quoted(m.key) + ", which no parameter passes");
    }
  }
  return out + tail;
}

}  // namespace areas

const Surface& builtin() { return built().surface; }

std::vector<std::string> builtin_problems() { return built().problems; }

}  // namespace orvex_surface

namespace orvex_surface::generate {

std::string dts() { return render(builtin(), true); }

}  // namespace orvex_surface::generate
