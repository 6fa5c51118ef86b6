#include "desktop/codemode/job_status.h"

#include "desktop/codemode/code_mode.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/white_space.h"

namespace orvex_codemode_host::codemode::job_status {

namespace {

constexpr std::string_view kAnotherAgent = "another agent";

// The trimmed text, when the value is text with something besides white space.
std::optional<std::string> name_in(const orvex_json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> agent_named(std::string_view preview) {
  auto parsed = orvex_json::read(preview);
  if (!parsed) return std::nullopt;
  const orvex_json::Value& value = *parsed;
  if (value.is_string()) return name_in(&value);
  if (const orvex_json::Array* list = value.if_array()) {
    if (list->empty()) return std::nullopt;
    return name_in(&list->front());
  }
  if (auto address = name_in(value.find("address"))) return address;
  return name_in(value.find("to"));
}

}  // namespace

std::string_view JobStatus::word() const noexcept {
  struct Words {
    std::string_view operator()(const Running&) const { return "running"; }
    std::string_view operator()(const AwaitingPermission&) const { return "awaiting_permission"; }
    std::string_view operator()(const Waiting& w) const {
      return std::holds_alternative<Timer>(w.wait) ? "waiting_timer" : "waiting_agent";
    }
    std::string_view operator()(const Done&) const { return "done"; }
    std::string_view operator()(const Failed&) const { return "failed"; }
    std::string_view operator()(const Cancelled&) const { return "cancelled"; }
    std::string_view operator()(const TimedOut&) const { return "timed_out"; }
  };
  return std::visit(Words{}, state_);
}

std::optional<orvex_json::Value> JobStatus::awaiting() const {
  const auto* awaiting = std::get_if<AwaitingPermission>(&state_);
  if (awaiting == nullptr) return std::nullopt;
  return orvex_json::Value(orvex_json::Object{{"capability", awaiting->capability}, {"subject", awaiting->subject}});
}

std::optional<orvex_json::Value> JobStatus::waiting() const {
  const auto* waiting = std::get_if<Waiting>(&state_);
  if (waiting == nullptr) return std::nullopt;
  if (const auto* timer = std::get_if<Timer>(&waiting->wait)) {
    return orvex_json::Value(orvex_json::Object{{"kind", "timer"}, {"untilMs", timer->until_ms}});
  }
  return orvex_json::Value(orvex_json::Object{{"kind", "agent"}, {"agent", std::get<Agent>(waiting->wait).name}});
}

void set_awaiting(CodeMode& table, std::string_view job_id, std::string capability, std::string subject) {
  table.with_job(job_id, [&](Job& job) {
    if (job.finished) return;
    job.status = AwaitingPermission{std::move(capability), std::move(subject)};
  });
}

void clear_awaiting(CodeMode& table, std::string_view job_id) {
  table.with_job(job_id, [](Job& job) {
    if (job.status.is<AwaitingPermission>()) job.status = Running{};
  });
}

void set_waiting(CodeMode& table, std::string_view job_id, Wait wait) {
  table.with_job(job_id, [&](Job& job) {
    if (job.finished || !job.status.is<Running>()) return;
    job.status = Waiting{std::move(wait)};
  });
}

void clear_waiting(CodeMode& table, std::string_view job_id) {
  table.with_job(job_id, [](Job& job) {
    if (job.status.is<Waiting>()) job.status = Running{};
  });
}

Wait wait_of(const std::optional<LastCall>& last, std::uint64_t until_ms) {
  if (last && (last->command.starts_with("agents.") || last->command.starts_with("inbox."))) {
    return Agent{agent_named(last->args_preview).value_or(std::string(kAnotherAgent))};
  }
  return Timer{until_ms};
}

}  // namespace orvex_codemode_host::codemode::job_status
