#include "desktop/agents/summary.h"

#include <algorithm>
#include <utility>

#include "desktop/agents/env.h"
#include "desktop/agents/list.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::summary {

namespace {

namespace agent_status = orvex_desktop_model::agent_status;
using agent_status::Status;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kShown = 3;

std::optional<std::string> text_at(const Value& value, std::string_view key) {
  const std::string* text = value.string_at(key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

Summary summarize(const std::vector<Named>& statuses) {
  Summary out;
  out.total = statuses.size();
  for (const auto& [name, status] : statuses) {
    if (status.waits_on_agent()) {
      ++out.waiting;
    } else if (status.needs_attention()) {
      Blocker blocker{.name = name,
                      .label = status.label,
                      .blocker = agent_status::blocker(status).value_or(std::string()),
                      .holding_up = {},
                      .next = status.next};
      for (const auto& [other, other_status] : statuses) {
        if (other_status.waiting_on && other_status.waiting_on->agent == name) blocker.holding_up.push_back(other);
      }
      out.blockers.push_back(std::move(blocker));
    } else if (status.state == agent_status::AgentState::Working) {
      ++out.running;
    }
  }
  out.blocked = out.blockers.size();
  out.idle = out.total - out.waiting - out.running - out.blocked;

  std::stable_sort(out.blockers.begin(), out.blockers.end(), [](const Blocker& a, const Blocker& b) {
    if (a.holding_up.size() != b.holding_up.size()) return a.holding_up.size() > b.holding_up.size();
    const bool a_error = a.label == "Error";
    const bool b_error = b.label == "Error";
    if (a_error != b_error) return a_error;
    return a.name < b.name;
  });
  if (out.blockers.size() > kShown) out.blockers.resize(kShown);

  if (out.total == 0) {
    out.text = "No agents.";
    return out;
  }
  std::string& text = out.text;
  text = std::to_string(out.total) + (out.total == 1 ? " agent: " : " agents: ") + std::to_string(out.running) +
         " running, " + std::to_string(out.waiting) + " waiting on another agent, " + std::to_string(out.blocked) +
         " blocked, " + std::to_string(out.idle) + " idle.";
  if (out.blockers.empty()) {
    text += " Nothing is blocked.";
    return out;
  }
  for (const Blocker& blocker : out.blockers) {
    text += " " + blocker.name + ": " + blocker.label;
    if (!blocker.holding_up.empty()) text += ", holding up " + orvex_text::join(blocker.holding_up, ", ");
    if (blocker.next) text += "; next: " + *blocker.next;
    text += ".";
  }
  return out;
}

Value to_json(const Summary& summary) {
  Array blockers;
  blockers.reserve(summary.blockers.size());
  for (const Blocker& blocker : summary.blockers) {
    Array holding;
    for (const std::string& name : blocker.holding_up) holding.emplace_back(name);
    Object entry;
    entry.push_back("name", Value(blocker.name));
    entry.push_back("label", Value(blocker.label));
    entry.push_back("blocker", Value(blocker.blocker));
    entry.push_back("holdingUp", Value(std::move(holding)));
    if (blocker.next) entry.push_back("next", Value(*blocker.next));
    blockers.emplace_back(std::move(entry));
  }
  Object out;
  out.push_back("total", Value(static_cast<std::uint64_t>(summary.total)));
  out.push_back("running", Value(static_cast<std::uint64_t>(summary.running)));
  out.push_back("waiting", Value(static_cast<std::uint64_t>(summary.waiting)));
  out.push_back("blocked", Value(static_cast<std::uint64_t>(summary.blocked)));
  out.push_back("idle", Value(static_cast<std::uint64_t>(summary.idle)));
  out.push_back("topBlockers", Value(std::move(blockers)));
  out.push_back("say", Value(summary.text));
  return Value(std::move(out));
}

Status status_from_value(const Value& value) {
  Status status;
  if (const std::string* state = value.string_at("state")) {
    status.state = agent_status::parse_agent_state(*state).value_or(agent_status::AgentState::Idle);
  }
  status.label = text_at(value, "label").value_or(std::string());
  status.reason = text_at(value, "reason");
  status.next = text_at(value, "next");
  if (const Value* waiting = value.find("waitingOn"); waiting != nullptr && waiting->is_object()) {
    agent_status::WaitingOn on;
    on.agent = text_at(*waiting, "agent").value_or(std::string());
    on.label = text_at(*waiting, "label").value_or(std::string());
    if (const Value* blocked = waiting->find("blocked"); blocked != nullptr && blocked->is_bool()) {
      on.blocked = blocked->as_bool();
    }
    status.waiting_on = std::move(on);
  }
  if (const Value* stale = value.find("taskStale"); stale != nullptr && stale->is_bool()) {
    status.task_stale = stale->as_bool();
  }
  return status;
}

Value summarize_values(const std::vector<std::pair<std::string, Value>>& statuses) {
  std::vector<Named> named;
  named.reserve(statuses.size());
  for (const auto& [name, value] : statuses) named.emplace_back(name, status_from_value(value));
  return to_json(summarize(named));
}

}  // namespace orvex_agents::summary

namespace orvex_agents::roster {

namespace {

using orvex_json::Value;

constexpr std::string_view kStayWithin =
    "Stay within it. Work that falls outside your role is not yours to do alone — hand it to whichever agent below "
    "it belongs to, using `send_message`, rather than taking it on yourself.";

constexpr std::string_view kParagraphs[] = {
    "Use the `orvex` MCP tools to talk to them. `send_message` takes an address exactly as written above — an "
    "agent's own name, `amber`, not `Amber` and not `claude/amber`. `list_agents` gives the current list, which is "
    "worth calling before you send: this one was written when your session started and an agent opened since will "
    "not be in it. It also carries each agent's role, so it is how you decide who a piece of work belongs to.",
    "These tools are how you reach anybody. Claude Code's own subagent messaging talks to agents *you* spawned and "
    "cannot see the workbench's, so it will tell you nobody by that name is reachable — that is a different "
    "address space, not a missing agent.",
    "When someone sends you an instruction, answer them with `send_message`. Printing to your terminal reaches "
    "nobody: whoever asked is in another window. Say when you are blocked, and when you are done, the same way — "
    "that is what is kept in the workbench history.",
    "Talk to other agents only by `send_message`, never by typing into their terminals: a message is queued until "
    "they are free and recorded where everyone can see it. A follow-up is another message; do not restart an agent "
    "to change what it is doing.",
};

std::string words_joined(std::string_view text) {
  std::string out;
  for (std::string_view word : orvex_text::words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

}  // namespace

std::string roster_of(const Value& rows, std::string_view name) {
  const orvex_json::Array empty;
  const orvex_json::Array& list = rows.is_array() ? rows.as_array() : empty;

  std::vector<std::string> lines;
  for (const Value& row : list) {
    const std::string* kind = row.string_at("kind");
    if (kind != nullptr && *kind == "package") continue;
    const std::string* address = row.string_at("address");
    if (address == nullptr || *address == name) continue;
    std::string_view description;
    if (const std::string* role = row.string_at("role"); role != nullptr && !blank(*role)) {
      description = *role;
    } else if (const std::string* help = row.string_at("help")) {
      description = *help;
    }
    std::string line = "- `" + *address + "`";
    if (!description.empty()) line += " — " + words_joined(description);
    lines.push_back(std::move(line));
  }

  std::string role_block;
  for (const Value& row : list) {
    const std::string* address = row.string_at("address");
    if (address == nullptr || *address != name) continue;
    if (const std::string* role = row.string_at("role"); role != nullptr && !blank(*role)) {
      role_block = "Your role here is:\n\n" + std::string(orvex_text::trim(*role)) + "\n\n" + std::string(kStayWithin) +
                   "\n\n";
    }
    break;
  }

  std::string text = "You are `" + std::string(name) + "` in an Orvex workbench, and you are not alone in it.\n\n";
  text += role_block;
  text += "Others you can reach right now:\n";
  text += lines.empty() ? std::string("- (nobody else yet)") : orvex_text::join(lines, "\n");
  for (std::string_view paragraph : kParagraphs) {
    text += "\n\n";
    text += paragraph;
  }
  return text;
}

std::string roster_for(env::AgentsHost& host, std::string_view name) {
  const Value listed = orvex_agents::list(host);
  const Value* rows = listed.find("agents");
  return roster_of(rows != nullptr ? *rows : Value(), name);
}

}  // namespace orvex_agents::roster
