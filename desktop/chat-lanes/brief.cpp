#include "desktop/chat-lanes/brief.h"

#include <fmt/format.h>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/rows.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::brief {

namespace {

constexpr std::string_view kSeesOnlyRule =
    "You see this brief, what you load and what your runs return — not the conversation that handed this off. "
    "If something you need is not here, look it up or report it as a question.";
constexpr std::string_view kFindingsRule =
    "Your findings stay in this task. Only the voice can promote one to the conversation or to another task; "
    "do not copy them into memory or hand them on yourself.";
constexpr std::string_view kViewerRule =
    "This is a viewer's request from a live stream: only confetti, a Restream celebration or the music may be "
    "called, and anything else is refused before it runs.";
constexpr std::string_view kOtherTools = "load any other namespace or playbook by name";
constexpr std::string_view kEntrypoint =
    "wm.wiki.index() — what memory has filed from the conversation. For the workspace, read AGENTS.md, then the "
    "root index.md, then the nearest child index, then the focused docs or code, rather than searching "
    "everything.";

std::string budget_rule(std::uint64_t turns, std::uint64_t budget) {
  return fmt::format(
      "You have {} turns and a context budget of {} tokens. Older results are elided to stubs that name "
      "wm.jobs.result, and older steps are listed in a ledger; never run a listed step again.",
      turns, budget);
}

std::string origin_rule(const std::string& badge) {
  return "This request did not come from the person at the keyboard (" + badge +
         "): every run is judged by that origin, so do only what it plainly asks.";
}

// The heading on a line of its own, then a dash, a space and the item on a line for each item.
void append_list(std::string& out, std::string_view heading, const std::vector<std::string>& items) {
  out += heading;
  out += '\n';
  for (const std::string& item : items) {
    out += "- ";
    rows::append_element_text(out, item);
    out += '\n';
  }
}

// The task element of the opening message; its end is what the context window keeps as a pin.
void append_task_element(std::string& out, const registry::Task& task) {
  out += "<task id=\"";
  out += rows::tag_safe(task.id());
  out += "\">";
  rows::append_element_text(out, task.text());
  out += "</task>";
}

}  // namespace

Brief Brief::build(const registry::Task& task, const Input& input) {
  Brief b;
  b.task = task.id();
  b.goal = checkpoint::goal_of(task.text());

  b.rules.emplace_back(kSeesOnlyRule);
  b.rules.emplace_back(kFindingsRule);
  b.rules.push_back(budget_rule(input.turns, input.budget));
  if (task.is_viewer()) {
    b.rules.emplace_back(kViewerRule);
  } else if (const registry::Origin origin = task.origin(); !origin.is_host()) {
    b.rules.push_back(origin_rule(origin.badge()));
  }

  for (const std::string& ns : input.loaded) b.tools.push_back("wm." + ns + " (declared below)");
  for (const std::string& name : input.playbooks) b.tools.push_back("playbook:" + name);
  b.tools.emplace_back(kOtherTools);

  b.entrypoint = kEntrypoint;

  const std::size_t turn = task.turn.load();
  b.evidence.push_back(fmt::format("conversation turn {} (the hand-off): wm.chat.recall({{ from: {}, to: {} }})", turn,
                                   turn, turn + 1));
  for (const checkpoint::Promotion& p : input.promoted) b.evidence.push_back(pointer(p));

  if (std::optional<std::string> request = task.request()) {
    if (!orvex_text::trim(*request).empty()) b.request = checkpoint::clip(*request, kRequestChars);
  }
  return b;
}

std::string Brief::render() const {
  std::string out = "<brief task=\"";
  out += rows::tag_safe(task);
  out += "\">\ngoal: ";
  rows::append_element_text(out, goal);
  out += '\n';
  if (request) {
    out += "request: \"";
    rows::append_element_text(out, *request);
    out += "\"\n";
  }
  append_list(out, "rules:", rules);
  out += "tools: ";
  rows::append_element_text(out, orvex_text::join(tools, "; "));
  out += "\nentrypoint: ";
  rows::append_element_text(out, entrypoint);
  out += '\n';
  append_list(out, "evidence:", evidence);
  out += "</brief>";
  return out;
}

std::string pointer(const checkpoint::Promotion& promotion) {
  const checkpoint::Finding& f = promotion.finding;
  std::vector<std::string> cited = f.evidence;
  cited.insert(cited.end(), f.runs.begin(), f.runs.end());
  return "promoted from " + promotion.from + " " + f.id + " (" + (f.verified ? "verified" : "unverified") + "; " +
         orvex_text::join(cited, ", ") + "): " + checkpoint::clip(f.text, kFindingChars);
}

std::string first_message(std::string_view first, std::string_view second, const Brief& brief,
                          const registry::Task& task) {
  std::string out;
  out += first;
  out += second;
  out += brief.render();
  out += '\n';
  append_task_element(out, task);
  return out;
}

}  // namespace orvex_chat_lanes::lanes::brief
