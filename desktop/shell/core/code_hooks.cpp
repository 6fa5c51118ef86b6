// Code mode's hooks as the wiring serves them. Those this build has no subsystem for keep code
// mode's defaults: no review gate, no terminal grants, no stored grants, nobody to ask, and no
// notice of a finished detached run (there is no inbox to post it to).
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat/jobs.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/wiring.h"

namespace orvex_desktop::wiring {
namespace {

// The core behind `host` as the chat's environment, or null (after `core_of`'s log line) when the
// host is not this program's core or the core is being torn down.
std::shared_ptr<orvex_chat::core::ChatCore> chat_of(orvex_host::host::Host& host) {
  api::Core* core = core_of(host);
  return core != nullptr ? core->chat_env() : nullptr;
}

orvex_chat::jobs::Outcome outcome_of(const orvex_codemode_host::codemode::RunOutcome& outcome) {
  if (outcome) return *outcome;
  return orvex_chat::jobs::JobError{outcome.error().code, outcome.error().message};
}

}  // namespace

std::uint64_t Wired::person_turn() {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? core->conversation().person_turn() : 0;
}

void Wired::job_started(Host& host, std::string_view job_id, const Caller& caller, std::string_view preview) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([env, id = std::string(job_id), caller, preview = std::string(preview)] {
    orvex_chat::jobs::started(*env, id, caller, preview);
  });
}

void Wired::job_parked(Host& host, std::string_view job_id, std::string_view capability, std::string_view subject) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([env, id = std::string(job_id), capability = std::string(capability),
                      subject = std::string(subject)] { orvex_chat::jobs::parked(*env, id, capability, subject); });
}

void Wired::job_resumed(Host& host, std::string_view job_id) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([env, id = std::string(job_id)] { orvex_chat::jobs::resumed(*env, id); });
}

void Wired::job_settled(Host& host, std::string_view job_id, const orvex_codemode_host::codemode::RunOutcome& outcome,
                        const std::vector<std::string>& logs, const orvex_json::Value& calls, bool cancelled) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([env, id = std::string(job_id), outcome = outcome_of(outcome), logs, calls, cancelled] {
    orvex_chat::jobs::settled(*env, id, outcome, logs, calls, cancelled);
  });
}

}  // namespace orvex_desktop::wiring
