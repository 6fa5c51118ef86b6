#include "desktop/agents/restore.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/lib.h"
#include "desktop/agents/state.h"

namespace orvex_agents::continuity {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value not_kept() {
  Array out;
  for (std::string_view text : kNotKept) out.emplace_back(text);
  return Value(std::move(out));
}

// A record that holds only the app, the role and the workspace has nothing to restore.
bool worth_restoring(const Record& record) {
  return record.task || record.handoff || !record.scratchpad.paths.empty() ||
         !record.scratchpad.memory_subjects.empty() || record.awaiting;
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// The member of the record's file form, or null.
Value member_or_null(const Value& form, std::string_view key) {
  const Value* found = form.find(key);
  return found != nullptr ? *found : Value();
}

// Registers the answer the agent still owes, when its event is done and nothing is registered.
void rearm(env::AgentsHost& host, std::string_view name, const Awaited& awaited) {
  const std::expected<Value, orvex_wm_types::error::ApiError> event = host.inbox_get(awaited.event_id);
  if (!event) return;
  const std::string* state = event->string_at("state");
  if (state == nullptr || *state != "done") return;
  awaiting::Awaiting& registry = host.agent_state().awaiting.get();
  if (registry.get(name)) return;
  registry.set(name, awaited.event_id, awaited.from, "");
}

// The session facts read from a session report.
struct Facts {
  std::optional<bool> continued;
  bool expected = false;
  std::optional<std::string> reason;
  std::optional<bool> pending;
};

Facts facts_of(const std::optional<Value>& report) {
  Facts facts;
  if (!report) return facts;
  const Value* session = report->find("session");
  if (session == nullptr || !session->is_object()) return facts;
  if (const Value* v = session->find("continued"); v != nullptr && v->is_bool()) facts.continued = v->as_bool();
  if (const Value* v = session->find("expected"); v != nullptr && v->is_bool()) facts.expected = v->as_bool();
  if (const std::string* v = session->string_at("reason")) facts.reason = *v;
  if (const Value* v = session->find("pending"); v != nullptr && v->is_bool()) facts.pending = v->as_bool();
  return facts;
}

}  // namespace

std::optional<std::string> prompt_line(const Record& record) {
  std::vector<std::string> parts;
  if (record.task) parts.push_back("You were working on \"" + record.task->text + "\"");
  if (record.handoff) {
    const Line& handoff = *record.handoff;
    parts.push_back("your last handoff was message " + handoff.event_id.value_or("?") + " to " +
                    handoff.with.value_or("someone") + " (\"" + handoff.text + "\")");
  }
  std::vector<std::string> entries = record.scratchpad.paths;
  for (const std::string& subject : record.scratchpad.memory_subjects) entries.push_back("memory:" + subject);
  if (!entries.empty()) {
    std::string part = "your scratchpad: ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) part += ", ";
      part += entries[i];
    }
    parts.push_back(std::move(part));
  }
  if (record.awaiting) {
    parts.push_back("you still owe " + record.awaiting->from + " an answer to " + record.awaiting->event_id);
  }
  if (parts.empty()) return std::nullopt;
  std::string line = "[Continuity after a restart] ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += "; ";
    line += parts[i];
  }
  line += ". Screen output was not kept.";
  return line;
}

Value for_open(env::AgentsHost& host, std::string_view name, std::string_view app_id,
               std::optional<std::string> role, std::optional<std::string> workspace_id) {
  const std::optional<Record> before = get(host, name);
  opened(host, name, app_id, std::move(role), std::move(workspace_id));
  if (!before || !worth_restoring(*before)) {
    return Value(Object{{"restored", Value(false)}, {"notKept", not_kept()}});
  }
  if (before->awaiting) rearm(host, name, *before->awaiting);

  std::optional<std::string> resend;
  if (before->last_instruction && before->last_instruction->state == "failed") {
    resend = before->last_instruction->event_id;
  }
  const Value form = to_json(*before);
  Value awaiting_value;
  if (before->awaiting) {
    awaiting_value = Value(Object{{"eventId", Value(before->awaiting->event_id)},
                                  {"from", Value(before->awaiting->from)},
                                  {"at", Value(before->awaiting->at)}});
  }
  Object out;
  out.push_back("restored", Value(true));
  out.push_back("role", optional_text(before->role));
  out.push_back("workspaceId", optional_text(before->workspace_id));
  out.push_back("task", member_or_null(form, "task"));
  out.push_back("handoff", member_or_null(form, "handoff"));
  out.push_back("scratchpad", member_or_null(form, "scratchpad"));
  out.push_back("awaiting", std::move(awaiting_value));
  out.push_back("line", optional_text(prompt_line(*before)));
  out.push_back("resend", optional_text(resend));
  out.push_back("notKept", not_kept());
  return Value(std::move(out));
}

health::Restored restored_of(const Value& restore) {
  health::Restored out;
  out.restored.emplace_back("the role and workspace");
  const auto is_object = [&](std::string_view key) {
    const Value* found = restore.find(key);
    return found != nullptr && found->is_object();
  };
  if (is_object("task")) out.restored.emplace_back("what it was working on");
  if (is_object("handoff")) out.restored.emplace_back("its last handoff");
  std::size_t references = 0;
  if (const Value* scratchpad = restore.find("scratchpad")) {
    for (std::string_view key : {"paths", "memorySubjects"}) {
      const Value* list = scratchpad->find(key);
      if (list != nullptr && list->is_array()) references += list->as_array().size();
    }
  }
  if (references > 0) out.restored.push_back(std::to_string(references) + " scratchpad reference(s)");
  if (is_object("awaiting")) out.restored.emplace_back("who it owes an answer");
  if (const std::string* resend = restore.string_at("resend")) out.resend = *resend;
  return out;
}

std::optional<Value> for_window(env::AgentsHost& host, std::string_view window_id) {
  std::optional<Instance> found;
  for (Instance& instance : all_instances(host)) {
    if (instance.window_id == window_id) {
      found = std::move(instance);
      break;
    }
  }
  if (!found) return std::nullopt;
  std::optional<std::string> workspace = host.workspace_of_window(window_id);
  Value value = for_open(host, found->name, found->package_id, found->role, std::move(workspace));
  const Value* restored = value.find("restored");
  if (restored != nullptr && restored->is_bool() && restored->as_bool()) {
    host.agent_state().health.get().restored_with(window_id, restored_of(value));
  }
  return value;
}

health::Continuity describe(const std::optional<Value>& session, const std::optional<health::Restored>& restored) {
  const Facts facts = facts_of(session);
  health::Continuity out;
  if (facts.continued) {
    out.session = *facts.continued ? "continued" : "new";
  } else if (facts.pending && *facts.pending) {
    out.session = "resuming";
  }
  out.reason = facts.reason;
  const bool lost_conversation = facts.continued && !*facts.continued && facts.expected;
  if (!restored || (!lost_conversation && !restored->resend)) return out;

  orvex_desktop_model::ContinuityNotice notice;
  notice.restored = restored->restored;
  if (facts.continued && *facts.continued) notice.restored.emplace_back("the conversation");
  notice.lost.emplace_back(kNotKept[0]);
  if (lost_conversation) {
    notice.lost.push_back("the conversation: " + facts.reason.value_or("it could not be resumed"));
  }
  if (restored->resend) notice.lost.emplace_back("the last instruction, which was never accepted");
  notice.resend = restored->resend;
  out.notice = std::move(notice);
  return out;
}

}  // namespace orvex_agents::continuity
