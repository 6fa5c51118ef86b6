// Code mode's hooks as the wiring serves them. Those this build has no subsystem for keep code
// mode's defaults: no review gate, no terminal grants, no stored grants and nobody to ask.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/task_commands.h"
#include "desktop/chat/jobs.h"
#include "desktop/consent/gates.h"
#include "desktop/inbox/inbox.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/wiring.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {
namespace {

// The core behind `host` as the chat's environment, or null (after `core_of`'s log line) when the
// host is not this program's core or the core is being torn down.
std::shared_ptr<orvex_chat::core::ChatCore> chat_of(orvex_host::host::Host& host) {
  api::Core* core = core_of(host);
  return core != nullptr ? core->chat_env() : nullptr;
}

// The queued writes hold the core weakly: the queue is the core's own, so a strong hold would keep
// the core alive for as long as a write waits, and for ever when its engine stops first. A write
// that finds the core gone is dropped.
using WeakChat = std::weak_ptr<orvex_chat::core::ChatCore>;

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
  job_records_->post([weak = WeakChat(env), id = std::string(job_id), caller, preview = std::string(preview)] {
    if (const auto env = weak.lock()) orvex_chat::jobs::started(*env, id, caller, preview);
  });
}

void Wired::job_parked(Host& host, std::string_view job_id, std::string_view capability, std::string_view subject) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id), capability = std::string(capability),
                      subject = std::string(subject)] {
    if (const auto env = weak.lock()) orvex_chat::jobs::parked(*env, id, capability, subject);
  });
}

void Wired::job_resumed(Host& host, std::string_view job_id) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id)] {
    if (const auto env = weak.lock()) orvex_chat::jobs::resumed(*env, id);
  });
}

void Wired::job_settled(Host& host, std::string_view job_id, const orvex_codemode_host::codemode::RunOutcome& outcome,
                        const std::vector<std::string>& logs, const orvex_json::Value& calls, bool cancelled) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id), outcome = outcome_of(outcome), logs, calls,
                      cancelled] {
    if (const auto env = weak.lock()) orvex_chat::jobs::settled(*env, id, outcome, logs, calls, cancelled);
  });
}

void Wired::job_done_detached(Host& host, std::string_view job_id, std::uint64_t person_turn,
                              const orvex_codemode_host::codemode::RunOutcome& outcome) {
  if (orvex_chat_lanes::lanes::is_task_run(job_id)) return;
  api::Core* found = core_of(host);
  std::shared_ptr<api::Core> core = found != nullptr ? api::Core::arc(*found) : nullptr;
  std::shared_ptr<orvex_chat::core::ChatCore> env = core ? core->chat_env() : nullptr;
  if (!env) return;
  job_records_->post([weak_core = std::weak_ptr<api::Core>(core), weak = WeakChat(env), id = std::string(job_id),
                      person_turn, outcome = outcome_of(outcome)] {
    const std::shared_ptr<api::Core> core = weak_core.lock();
    const std::shared_ptr<orvex_chat::core::ChatCore> env = weak.lock();
    if (!core || !env) return;
    const orvex_chat::jobs::Notice notice = orvex_chat::jobs::notice(*env, id, person_turn, outcome);
    orvex_wm_types::post::PostArgs args;
    args.kind = "job_done";
    args.to = "system";
    args.subject = "background job " + id + (notice.ok ? " finished" : " failed");
    args.body = notice.text;
    args.payload = notice.metadata;
    if (auto posted = orvex_inbox::inbox::post(*core, "orvex", args); !posted) {
      ORVEX_LOG_ERROR("orvex_desktop::wiring", "the notice of background job {} was not posted: {}", id,
                      posted.error().message);
    }
  });
}

orvex_codemode_host::codemode::hooks::CommandTask Wired::carrying(
    std::optional<orvex_codemode_host::codemode::hooks::Origin> origin,
    orvex_codemode_host::codemode::hooks::CommandTask command) {
  return orvex_consent::gates::carrying(std::move(origin), std::move(command));
}

}  // namespace orvex_desktop::wiring
