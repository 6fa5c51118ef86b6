// Media jobs for packages: video generation, video editing and music generation on fal's queue.
// `start` checks the request, routes it, submits it and answers the job's id at once; the job then
// runs on its own (polling, download, a kept copy of the file, the package's blob) until it ends
// or the package stops. Its outcome is published once, through a cell the process-wide live table
// holds, and filed with the job ledger; `delivered` hands a finished value back with its blobs
// still held.
//
// Job ids read "ai-<word>-<hex nanoseconds since the epoch>-<sequence>".
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ai/image.h"
#include "desktop/ai/media_calls.h"
#include "desktop/ai/services.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::media {

inline constexpr std::string_view kLogTarget = "orvex_ai::media";
// Past this many entries the live table forgets the finished ones before it takes another.
inline constexpr std::size_t kLiveKept = 255;

// The routing task of a kind (video for both video kinds).
task::Task routing_task(Kind kind);
// The key its routes are stored under: "video", "video.edit", "music".
std::string_view route_key(Kind kind);
// The key of its output in fal's result and in the job's value: "video" or "audio".
std::string_view output_key(Kind kind);
// "video/mp4" or "audio/mpeg".
std::string_view default_media_type(Kind kind);
// "video" for both video kinds, "music".
std::string_view id_word(Kind kind);

std::expected<MediaRequest, AiError> check(Kind kind, const orvex_json::Value& args);
// A video edit's not_configured error names the kind "video edit"; anything else as it is.
AiError named(Kind kind, AiError error);

// A new id of that kind, read from `clock`'s wall time.
std::string new_id(Kind kind, const orvex_clock::Clock& clock);
image::MediaEndpoint endpoint(orvex_host::host::Host& host);
// The error of a job whose package stopped.
AiError stopped();

// The file reference among a fal result's values: under `key`, key + "_file" or key + "_url",
// else any top-level value, in order.
std::optional<orvex_json::Value> output_file(const orvex_json::Value& result, std::string_view key);
namespace output {
// A text that is an http(s) or data address; an object with a text "url"; the first object of an
// array that is one.
std::optional<orvex_json::Value> file(const orvex_json::Value& value);
}  // namespace output

// One job's outcome, written once by its job and read by any number of readers.
class Cell {
 public:
  void publish(Outcome outcome);
  // The writer went without publishing (its task was freed).
  void abandon();
  // Whether it was published or abandoned.
  bool finished() const;
  std::optional<Outcome> value() const;
  orvex_engine::Task<void> ended() const;

  struct State;
  Cell();

 private:
  std::shared_ptr<State> state_;
};

// Files the job's cell under its id for `owner`, first forgetting every finished entry when the
// table holds more than `kLiveKept` (running ones are never forgotten).
void remember(std::string_view job_id, std::string_view owner, Cell cell);
// The job when the table holds it for `owner`.
std::unique_ptr<LiveJob> live_job(std::string_view owner, std::string_view job_id);
// How many jobs the table holds.
std::size_t live_count();

// Submits the job and answers its id; every failure before the job runs is audited here, the job
// audits its own end. `stop` is the package's stop signal.
orvex_engine::Task<AiResult<std::string>> start(std::string package_id, orvex_json::Value args,
                                                std::shared_ptr<orvex_host::host::Host> host,
                                                std::shared_ptr<JobLedger> ledger, orvex_engine::CancelToken stop,
                                                bool allowed, Kind kind,
                                                std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

// The finished value with each "video" and "audio" blob held by the package: kept as it is while
// the blob store still has it, else stored again from the kept result file; "state": "done" set.
AiResult<orvex_json::Value> delivered(orvex_host::host::Host& host, std::string_view package_id,
                                      std::string_view job_id, orvex_json::Value value);

}  // namespace orvex_ai::media
