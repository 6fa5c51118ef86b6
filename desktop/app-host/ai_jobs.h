// Long AI jobs for packages: `app.ai.video.generate`, `app.ai.video.edit` and
// `app.ai.music.generate` start a background job and answer its id once the provider has accepted
// it; `app.ai.result` later answers how the job stands, its error, or its finished media.
//
// The media services run the jobs themselves; this side gives each job a stop token that fires
// when the package's isolate ends, and files each job in the workbench's job store (`JobTable`),
// so that a finished job still reads after the media services have let it go. A host without a job
// store files jobs in the process's in-memory ledger instead.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ai/services.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/host/host.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::ai_jobs {

// The isolate's AI stop token, kept in its op state. Dropping it (with the op state, at the end of
// the isolate) fires the token, and with it every job's token handed out by `child`.
class Stop {
 public:
  Stop() = default;
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // A new token, fired when this one is.
  orvex_engine::CancelToken child();

 private:
  struct Fire {
    mutable orvex_engine::CancelToken child;
    void operator()() const noexcept { child.cancel(); }
  };

  orvex_engine::CancelToken token_ = orvex_engine::CancelToken::make();
  // The watches of the children; dropped after the token has fired.
  std::vector<std::unique_ptr<std::stop_callback<Fire>>> children_;
};

// A job token of the isolate: a child of its `Stop`, which is put into the op state when none is
// there. On the isolate's thread.
orvex_engine::CancelToken stop_token(orvex_v8::OpState& state);

// The job ledger over the workbench's job store, reached through the code-mode hooks the host
// keeps (hooks that do nothing when it keeps none). A job is filed under the package caller of its
// owner.
class JobTable final : public orvex_ai::media::JobLedger {
 public:
  explicit JobTable(std::shared_ptr<orvex_host::host::Host> host) : host_(std::move(host)) {}

  // Files the job as running, its preview the kind's command label.
  void started(std::string_view job_id, std::string_view owner, orvex_ai::media::Kind kind) override;
  // Settles the job: {"result": value} for a result, the error's code and message otherwise; one
  // call entry {"command": the kind's command label, "ok"}; not cancelled.
  void settled(std::string_view job_id, orvex_ai::media::Kind kind, const orvex_ai::media::Outcome& outcome) override;
  // "jobs.get" as the system: the record when its "owner" is `owner`, with "ok" set to whether its
  // "state" is "done"; none for any other answer and for an error.
  orvex_engine::Task<std::optional<orvex_json::Value>> record(std::string job_id, std::string owner) override;

 private:
  std::shared_ptr<orvex_host::host::Host> host_;
};

// A `JobTable` over the host when it keeps code-mode hooks; the process's in-memory ledger
// otherwise.
std::shared_ptr<orvex_ai::media::JobLedger> ledger(orvex_host::host::Host& host);

// The ops' tasks, made on the isolate's thread from what they take of its context; each answers
// JSON text (its failures too, as error answers). `request` is the job's request as JSON text.
orvex_engine::Task<orvex_v8::OpResult> op_app_ai_job_start(orvex_v8::OpState& state, std::string_view kind,
                                                           std::string_view request);
// {"state": ...} while the job runs, its error, or its result as the media services deliver it;
// `wait` waits for a job the process still runs to end.
orvex_engine::Task<orvex_v8::OpResult> op_app_ai_result(orvex_v8::OpState& state, std::string job_id, bool wait);

void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::ai_jobs
