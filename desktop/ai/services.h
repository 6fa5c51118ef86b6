// The AI media services behind packages' `app.ai`: chat turns that stream their answer,
// embeddings, image generation, editing and saving, and video and music jobs. What a package may
// ask is checked here (its permission, the request's fields); which provider serves it is the
// router's (router.h); no provider, model or key ever leaves these services.
//
// A build reaches them through the implementation kept in the host's state as
// `std::shared_ptr<Services>` (`installed`). A host without one has none of them: each entry point
// below answers none, and the caller reports that this build does not have the service yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/ai/error.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai {

using error::AiError;
template <class T>
using AiResult = std::expected<T, AiError>;

namespace chat {

// The final answer of a turn: "text", "finishReason" ("stop", "length", "content_filter",
// "cancelled", "other") and, when the provider told, "usage" {"inputTokens", "outputTokens"}.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};
struct ChatResult {
  std::string text;
  std::string finish_reason = "stop";
  std::optional<Usage> usage;
  friend bool operator==(const ChatResult&, const ChatResult&) = default;
};
// {"text", "finishReason", "usage"?}.
orvex_json::Value to_json(const ChatResult& result);

// What a stream yields: a piece of the answer's text, the final result, or the turn's error. The
// stream ends after the result or the error.
using ChatEvent = std::variant<std::string, ChatResult, AiError>;

// One started chat turn. Dropping the stream cancels the turn's work.
class ChatStream {
 public:
  virtual ~ChatStream() = default;
  // The next event; none once the stream has ended.
  virtual orvex_engine::Task<std::optional<ChatEvent>> next() = 0;
  // The next event when one is ready now; none otherwise (also once ended).
  virtual std::optional<ChatEvent> try_next() = 0;
  // The turn's cancel handle: cancelling it makes the turn end early (its stream then yields what
  // the cancelled work ends with).
  virtual orvex_engine::CancelToken canceller() = 0;
};

}  // namespace chat

namespace media {

// The job kinds: "video.generate", "video.edit", "music.generate".
enum class Kind : std::uint8_t { video_generate, video_edit, music_generate };
std::optional<Kind> parse_kind(std::string_view text);
std::string_view kind_name(Kind kind);
// The manifest task that permits the kind: "video" or "music".
std::string_view task_of(Kind kind);

// How a job ended: its result value, or its error.
using Outcome = std::expected<orvex_json::Value, AiError>;

// Where media jobs are filed; the three operations in their slot order.
class JobLedger {
 public:
  virtual ~JobLedger() = default;
  virtual void started(std::string_view job_id, std::string_view owner, Kind kind) = 0;
  virtual void settled(std::string_view job_id, Kind kind, const Outcome& outcome) = 0;
  // The job's record as the job store answers it for that owner, or none.
  virtual orvex_engine::Task<std::optional<orvex_json::Value>> record(std::string job_id, std::string owner) = 0;
};

// A job the process still runs or still holds the outcome of, handed to one reader; the reader
// is counted off when this is dropped.
class LiveJob {
 public:
  virtual ~LiveJob() = default;
  // Resumes once the job has ended (at once when it has).
  virtual orvex_engine::Task<void> ended() = 0;
  // None while it runs; its outcome once it has ended.
  virtual std::optional<Outcome> state() = 0;
};

}  // namespace media

// The services an implementation offers. Every operation may be called from any engine thread.
class Services {
 public:
  virtual ~Services() = default;

  // Starts a chat turn for `owner` (a package id); `permitted` is whether its manifest names
  // "chat". Refuses with "not_permitted" when not permitted and with "invalid_input" for a request
  // that does not read as a chat request (a member it does not declare is refused).
  virtual orvex_engine::Task<AiResult<std::unique_ptr<chat::ChatStream>>> chat_start(std::string owner, bool permitted,
                                                                                   orvex_json::Value request) = 0;
  // {"vectors", "dims"}.
  virtual orvex_engine::Task<AiResult<orvex_json::Value>> embed(std::string owner, bool permitted,
                                                                orvex_json::Value request) = 0;
  // The package-owned blob handles of the images.
  virtual orvex_engine::Task<AiResult<std::vector<std::string>>> image_generate(std::string owner, bool permitted,
                                                                               orvex_json::Value request) = 0;
  virtual orvex_engine::Task<AiResult<std::vector<std::string>>> image_edit(std::string owner, bool permitted,
                                                                           orvex_json::Value request) = 0;
  // Writes the chosen image into the workspace folder as a PNG, never over an existing file;
  // the saved record.
  virtual AiResult<orvex_json::Value> image_save(std::string_view owner, bool permitted,
                                                 const std::optional<std::filesystem::path>& workspace,
                                                 const orvex_json::Value& request) = 0;
  // Submits a media job, files it with `ledger` once the provider accepted it and answers its id;
  // the job runs on and is settled through `ledger`; cancelling `stop` cancels it.
  virtual orvex_engine::Task<AiResult<std::string>> media_start(std::shared_ptr<media::JobLedger> ledger,
                                                                std::string owner, bool permitted, media::Kind kind,
                                                                orvex_json::Value request,
                                                                orvex_engine::CancelToken stop) = 0;
  // The live job when the process holds it and `owner` owns it, counted as one more reader.
  virtual std::unique_ptr<media::LiveJob> live_job(std::string_view owner, std::string_view job_id) = 0;
  // The result value with each "video" and "audio" blob still held by the owner, or read back
  // from the job's result file into a new blob.
  virtual AiResult<orvex_json::Value> delivered(std::string_view owner, std::string_view job_id,
                                                orvex_json::Value result) = 0;
  // Whether this implementation serves the operation ("chat", "embed", "image", "media"); the
  // caller of one it does not serve answers that this build does not have it yet.
  virtual bool serves(std::string_view operation) const {
    (void)operation;
    return true;
  }
};

// The services kept in the host's state, or null when the host has none.
std::shared_ptr<Services> installed(orvex_host::host::Host& host);

}  // namespace orvex_ai
