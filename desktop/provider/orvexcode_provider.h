// The task engine's model provider over one language-model adapter: every `generate` call turns
// the task engine's conversation into the adapter's, completes the system prompt with the task
// protocol and the `wm` declarations, offers the task-protocol tools in strict form and runs the
// call as hedged races of request copies inside the retry loop, under deadlines learned from the
// calls before it.
//
// A provider is made by `create` (or `over`, for a given adapter), tuned with the setters while
// its maker still holds it alone, then shared: calls may run on it at the same time, each with
// its own plan, race and retry state.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/provider/deadlines.h"
#include "desktop/provider/hedge.h"
#include "desktop/provider/orvexcode.h"
#include "desktop/provider/retry.h"
#include "desktop/provider/stream_sink.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/execution/rurodi-model/provider.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"
#include "libs/protocol/types/orvexcode-message/inference.h"

namespace orvex_provider::orvexcode {

// An image attached to the latest user message of every call: its media type and its data in
// base64.
struct Attachment {
  std::string media_type;
  std::string data;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Receives the records of a provider's calls: "request", "retry", "hedge", "attempt" and
// "response", each with its JSON record.
using RequestObserver = std::shared_ptr<const std::function<void(std::string_view kind, const orvex_json::Value&)>>;

using orvexcode_message::inference::ReasoningEffort;

class OrvexcodeProvider final : public rurodi_model::model::ModelProvider,
                                public std::enable_shared_from_this<OrvexcodeProvider> {
 public:
  // The provider for `provider_id` and `model_id` (after the ChatGPT catalogue check), on the
  // adapter that `build` picks, with the lane "main", the default deadlines and retry policy, the
  // process-wide stall board and samples, no observer and no effort. May block (it reads local
  // sign-in state): callers run it where blocking is allowed. Errors are the catalogue check's
  // or `build`'s text, unmasked.
  static std::expected<std::shared_ptr<OrvexcodeProvider>, std::string> create(
      std::string_view provider_id, std::string_view model_id, std::optional<std::string> api_key,
      std::optional<std::string> base_url, std::optional<model_runtime::StreamSink> sink,
      std::vector<Attachment> attachments, const BuildSources& from = {});

  // The provider over `model` answering `model_id`, with the same defaults as `create`.
  static std::shared_ptr<OrvexcodeProvider> over(orvexcode_provider::SharedLanguageModel model, std::string model_id,
                                                 std::optional<model_runtime::StreamSink> sink,
                                                 std::vector<Attachment> attachments);

  // Tuning, before the provider is shared.
  void set_lane(std::string lane) { lane_ = std::move(lane); }
  void set_deadlines(progress::EffortDeadlines deadlines) { deadlines_ = deadlines; }
  void set_effort(std::optional<ReasoningEffort> effort) { effort_ = effort; }
  void set_observer(RequestObserver observer) { observer_ = std::move(observer); }
  void set_retry_policy(retry::RetryPolicy policy) { policy_ = std::move(policy); }
  // The clock every wait and instant of the calls is taken on; it must outlive the provider.
  void set_clock(const orvex_clock::Clock& clock) { clock_ = &clock; }
  void set_progress(std::shared_ptr<progress::FirstProgress> samples, std::shared_ptr<progress::StallBoard> board) {
    samples_ = std::move(samples);
    board_ = std::move(board);
  }
  // Where the saved keys that masking hides come from.
  void set_sources(Sources sources) { sources_ = std::move(sources); }

  const std::string& lane() const { return lane_; }
  const progress::EffortDeadlines& deadlines() const { return deadlines_; }
  std::optional<ReasoningEffort> effort() const { return effort_; }
  const RequestObserver& observer() const { return observer_; }
  const std::vector<Attachment>& attachments() const { return attachments_; }
  const std::optional<model_runtime::StreamSink>& sink() const { return sink_; }
  const orvexcode_provider::SharedLanguageModel& model() const { return model_; }

  std::string model_id() const override { return model_id_; }

  orvex_engine::Task<rurodi_model::model::Generated> generate(rurodi_model::model::CallValue call,
                                                              std::string system_prompt, std::string task_prompt,
                                                              std::vector<rurodi_model::model::Message> conversation,
                                                              std::vector<std::string> tools) override;

 private:
  OrvexcodeProvider(orvexcode_provider::SharedLanguageModel model, std::string model_id,
                    std::optional<model_runtime::StreamSink> sink, std::vector<Attachment> attachments);

  // One attempt of a call: the hedged race of request copies, then the winner read to its end.
  // The plan's counts go on across the attempts of one call.
  orvex_engine::Task<retry::Outcome> attempt(std::vector<orvexcode_provider::Message> messages,
                                             orvexcode_provider::GenerateOptions options, progress::Plan& plan) const;
  // The reading half of `attempt`: the winner's buffered items, then its stream, each stream item
  // waited for at most the plan's idle limit.
  orvex_engine::Task<retry::Outcome> read(const hedge::Request& winner, hedge::Ready ready,
                                          const progress::Plan& plan) const;
  // Shows a notice for "hedge" and "retry" (when the sink's notices are on) and passes the record
  // to the observer.
  void report(std::string_view kind, const orvex_json::Value& record) const;
  // The message of an attempt error for the attempt record, masked.
  std::string attempt_text(const retry::Failure& error) const;
  // Emits "chat.notice" with `text` when the sink's notices are on.
  void notice(std::string text) const;
  std::string mask(std::string_view text) const;

  orvexcode_provider::SharedLanguageModel model_;
  std::string model_id_;
  std::vector<Attachment> attachments_;
  std::string lane_ = "main";
  progress::EffortDeadlines deadlines_{};
  retry::RetryPolicy policy_{};
  std::optional<model_runtime::StreamSink> sink_;
  std::shared_ptr<progress::StallBoard> board_;
  std::shared_ptr<progress::FirstProgress> samples_;
  RequestObserver observer_;
  std::optional<ReasoningEffort> effort_;
  const orvex_clock::Clock* clock_;  // the process's system clock unless set
  Sources sources_{};
};

}  // namespace orvex_provider::orvexcode
