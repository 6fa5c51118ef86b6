#include "desktop/chat-lanes/subagent_settle.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/declarations.h"
#include "desktop/chat-lanes/task_prompt.h"
#include "desktop/chat-lanes/task_repository.h"
#include "libs/platform/log/log.h"

namespace orvex_chat_lanes::lanes::subagent {

namespace {

constexpr std::string_view target = "orvex_chat_lanes::lanes::subagent";

namespace protocol = orvex_desktop_protocol::protocol;
namespace model = rurodi_model::model;

bool last_run_ok(std::span<const orvex_json::Value> runs) {
  if (runs.empty()) return false;
  const orvex_json::Value* ok = runs.back().find("ok");
  return ok != nullptr && ok->is_bool() && ok->as_bool();
}

}  // namespace

bool settle(core::LanesCore& env, registry::Task& task, const report::Report& report) {
  report::CheckedReport checked =
      task.results.with([&](const std::vector<orvex_json::Value>& runs) { return report::check(report, runs); });
  const std::size_t verified =
      static_cast<std::size_t>(std::count_if(checked.claims.begin(), checked.claims.end(),
                                             [](const report::Checked& claim) { return claim.verified(); }));
  ORVEX_LOG_INFO(target, "lanes: task {} reported {} ({} claim(s), {} verified){}", task.id(),
                 report::status_name(checked.status), checked.claims.size(), verified,
                 checked.downgraded ? ", downgraded" : "");

  const report::Status status = checked.status;
  task.set_report(std::move(checked));
  task_repository::finish(env, task);
  task.set_state(registry::State::finished(status));
  const std::vector<std::string> loaded = task.loaded.get();
  declarations::remember(loaded);

  if (task.quiet.load()) {
    ORVEX_LOG_INFO(target, "lanes: task {} ended quietly", task.id());
    return false;
  }
  return true;
}

std::optional<report::Report> accept_tentative(std::string_view text, std::span<const orvex_json::Value> runs) {
  const bool ran_ok = last_run_ok(runs);
  std::expected<report::Report, std::string> parsed = report::Report::parse(text);
  if (!parsed) return std::nullopt;
  const report::CheckedReport checked = report::check(*parsed, runs);
  const bool all_resolved = std::all_of(checked.claims.begin(), checked.claims.end(),
                                        [](const report::Checked& claim) { return claim.verified(); });
  if (parsed->claims.empty() || !all_resolved || !ran_ok || checked.status != report::Status::done ||
      checked.downgraded) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::vector<protocol::Element> up_to_first_run(std::span<const protocol::Element> tags) {
  std::vector<protocol::Element> kept;
  for (const protocol::Element& tag : tags) {
    if (std::holds_alternative<protocol::Result>(tag)) continue;
    kept.push_back(tag);
    if (std::holds_alternative<protocol::Run>(tag)) break;
  }
  return kept;
}

void deliver_corrections(registry::Task& task) {
  const std::vector<std::string> taken = task.take_corrections();
  if (taken.empty()) return;
  const std::string message = prompt::corrections_message(taken);
  task.messages.with([&](std::vector<model::Message>& conversation) { note_budget(conversation, message); });
  ORVEX_LOG_INFO(target, "lanes: task {} read {} correction(s) at this step", task.id(), taken.size());
}

void deliver_promoted(registry::Task& task) {
  const std::vector<checkpoint::Promotion> taken = task.take_promoted();
  if (taken.empty()) return;
  std::string note;
  for (const checkpoint::Promotion& promotion : taken) {
    if (!note.empty()) note += '\n';
    note += promotion.element();
  }
  task.messages.with([&](std::vector<model::Message>& conversation) { note_budget(conversation, note); });
}

void note_budget(std::vector<model::Message>& conversation, std::string_view text) {
  if (!conversation.empty()) {
    if (auto* plain = std::get_if<model::UserMessage>(&conversation.back())) {
      plain->content += '\n';
      plain->content += text;
      return;
    }
  }
  conversation.emplace_back(model::UserMessage{std::string(text)});
}

}  // namespace orvex_chat_lanes::lanes::subagent
