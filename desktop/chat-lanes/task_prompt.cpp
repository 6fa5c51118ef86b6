#include "desktop/chat-lanes/task_prompt.h"

#include <fmt/format.h>

#include <memory>
#include <set>

#include "desktop/chat-lanes/declarations.h"
#include "desktop/chat-lanes/fast_prompt.h"
#include "desktop/chat-lanes/playbooks.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/rows.h"
#include "desktop/chat/budget.h"
#include "desktop/chat/prompt.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::prompt {
namespace {

// Role, elements and rules of a task model. What it may load, the `wm` index and its turn budget
// follow it.
constexpr std::string_view kBuiltIn =
    "You carry out one task in a Linux workbench by writing TypeScript against the `wm` API. You never speak to "
    "the person: they hear only what your report can show.\n"
    "\n"
    "Everything you write is made of these elements, and nothing outside them is read:\n"
    "\n"
    "- `<run>…</run>`: TypeScript, run at once. Its result comes back to you as a `<result id=\"rN\">` message, "
    "where rN is your N-th run counted from 1 (r1, r2, …). Return the values you need from it: what a run does not "
    "return, you do not see.\n"
    "- `<load>browser input</load>`: pulls in the full declarations of the named `wm` namespaces (or a playbook, "
    "as `<load>playbook:steering</load>`).\n"
    "- `<progress>…</progress>`: optional, one short line on where the task stands.\n"
    "- `<report>{…}</report>`: the end of the task, written exactly once.\n"
    "\n"
    "**A reply ends at its `<run>`.** Whatever you write after a run is discarded, with one exception: a report "
    "written right after a last run that carries its own proof. That report is used only if the run succeeds and "
    "every claim in it resolves in what the run returned; otherwise you get the result and go on.\n"
    "\n"
    "**Look again before you report done.** After you change something, read back what changed, and cite that "
    "read-back as the evidence, not the call that made the change.\n"
    "\n"
    "**The report** is one JSON object:\n"
    "\n"
    "```json\n"
    "{\"status\": \"done\", \"claims\": [{\"text\": \"The window is titled Build log\", \"evidence\": "
    "\"r3.windows[0].title\"}], \"notDone\": [], \"question\": null}\n"
    "```\n"
    "\n"
    "- \"status\" is `done`, `partial`, `failed` or `blocked`. Blocked means the task needs the person; "
    "\"question\" then says what in one sentence.\n"
    "- Each claim has a \"text\" and an \"evidence\": a path into what a run returned, such as `r2`, `r2.url` or "
    "`r3.windows[0].title`. A path that does not resolve, or resolves to a failed run, to null or to false, marks "
    "the claim unverified.\n"
    "- \"notDone\" lists what was asked and not done. A done report with entries there is read as partial.\n"
    "\n"
    "**A failed run is not the end.** Read the error, and try another way. Report `failed` when you are out of "
    "ways.\n"
    "\n"
    "**Some calls pause for the person's approval.** They continue on their own once the person decides; do not "
    "start them again.\n"
    "\n"
    "**A package before the browser.** When an installed package does the action, call it as "
    "`wm.apps.<id>.<command>`. Use the browser or computer namespaces only when no package does, a package call "
    "failed, or the person asked for them; `playbook:browser-use` has the calls.\n"
    "\n"
    "**Instruct another agent by mail.** `wm.agents.sendMessage({ to, text })` instructs, corrects or follows up "
    "with a coding agent. Typing into its session with `wm.agents.prompt` is only for an agent without mail, a "
    "prompt that waits for a keystroke, or debugging; `<load>playbook:steering</load>` has the procedure.";

constexpr std::string_view kOpenFence = "```typescript\n";
constexpr std::string_view kCloseFence = "\n```\n";

// ` name="value"`, the value made safe for an attribute.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.append(" ").append(name).append("=\"").append(rows::tag_safe(value)).append("\"");
}

}  // namespace

std::string_view built_in_task() { return kBuiltIn; }

std::string turns_paragraph(std::uint64_t turn_limit) {
  return fmt::format(
      "**You have {} turns; each reply is one.** You are told when few are left. Finish, or report `partial` with "
      "what remains in `notDone` — running out is reported as failed.",
      turn_limit);
}

Opening subagent_opening(const declarations::Catalogue& catalogue, std::span<const std::string> load,
                         std::span<const std::string> others, std::uint64_t turn_limit) {
  Opening opening;

  const std::set<std::string, std::less<>> shown;
  const std::string loaded = catalogue.load(load, shown);
  if (!orvex_text::trim(loaded).empty()) {
    opening.context.append("<loaded>\n").append(kOpenFence).append(orvex_text::trim_end(loaded));
    opening.context.append(kCloseFence).append("</loaded>\n");
  }
  if (!others.empty()) {
    opening.context.append("<other-tasks>\n").append(kOtherTasks).append("\n");
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (i > 0) opening.context.append("\n");
      opening.context.append(others[i]);
    }
    opening.context.append("\n</other-tasks>\n");
  }

  std::string& text = opening.text;
  text.append(kBuiltIn).append("\n\n").append(turns_paragraph(turn_limit));
  text.append("\n\n## What was on screen\n\n").append(orvex_chat::chat::prompt::kContextNote);
  text.append("\nA hint about where to look. It goes stale; read before you rely on it.\n\n");
  text.append("## Playbooks\n\nProcedures you can load by name with `<load>`.\n\n").append(playbooks::index());
  text.append("\n\n## The `wm` API\n\n");
  text.append(
      "Anything not declared here, and not in a namespace you can load, does not exist. Namespaces loaded for you "
      "arrive in a `<loaded>` block.\n\n");
  text.append(kOpenFence).append(catalogue.prompt({})).append(kCloseFence);
  return opening;
}

std::vector<std::string> others(const registry::Registry& registry, std::string_view own_id) {
  std::vector<std::string> lines;
  for (const std::shared_ptr<registry::Task>& task : registry.active()) {
    if (task->id() != own_id) lines.push_back(status_line(*task));
  }
  return lines;
}

std::string corrections_message(std::span<const std::string> corrections) {
  std::string out;
  for (const std::string& correction : corrections) {
    out.append("<correction");
    append_attribute(out, "from", "person");
    out.append(">");
    rows::append_element_text(out, correction);
    out.append("</correction>\n");
  }
  out.append(kCorrection);
  return out;
}

std::string result_message(std::uint64_t run, const orvex_json::Value& value) {
  // Escaped before it is bounded: entities only stand where JSON has strings, so the text stays
  // valid JSON for the cut, and what is sent stays within the bound.
  std::string body;
  rows::append_element_text(body, orvex_json::to_string(value));
  std::string out = "<result";
  append_attribute(out, "id", fmt::format("r{}", run));
  out.append(">").append(orvex_chat::chat::budget::bounded(body)).append("</result>");
  return out;
}

}  // namespace orvex_chat_lanes::lanes::prompt
