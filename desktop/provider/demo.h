// The demo model: the scripted provider that answers when no real model can run. It walks a task
// or a chat turn through the workbench's own machinery without sending anything anywhere, and
// streams its canned text word by word as if a model were typing.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/provider/stream_sink.h"
#include "libs/execution/rurodi-model/provider.h"
#include "libs/platform/clock/clock.h"

namespace orvex_provider::model_runtime {

// The pause after each streamed piece of the demo's text.
inline constexpr std::chrono::milliseconds kDemoPause{25};

// The scripted turns. Stateless: the answer depends only on the conversation and the tools
// offered (by name), and it waits for nothing.
class DemoProvider {
 public:
  // A text, tool calls and zero usage; fails only when tools are offered but neither
  // "execute_typescript" nor "complete_task" is among them and no earlier rule applies.
  rurodi_model::model::Generated generate(const std::vector<rurodi_model::model::Message>& conversation,
                                          const std::vector<std::string>& tools) const;
};

// The text cut after every space: each piece keeps its trailing space, and the last piece is what
// follows the last space, left out when empty.
std::vector<std::string_view> stream_pieces(std::string_view text);

// The demo as the task engine's model ("demo"). With a sink, the text of every answer is handed
// to it piece by piece (`stream_pieces`), each piece followed by an asynchronous pause of
// `kDemoPause` on the clock; the answer itself is `DemoProvider`'s, unchanged.
class StreamingDemo final : public rurodi_model::model::ModelProvider {
 public:
  explicit StreamingDemo(
      std::optional<StreamSink> sink,
      std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>());

  std::string model_id() const override { return "demo"; }
  orvex_engine::Task<rurodi_model::model::Generated> generate(rurodi_model::model::CallValue call,
                                                              std::string system_prompt, std::string task_prompt,
                                                              std::vector<rurodi_model::model::Message> conversation,
                                                              std::vector<std::string> tools) override;

  const std::optional<StreamSink>& sink() const { return sink_; }

 private:
  std::optional<StreamSink> sink_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  DemoProvider script_;
};

}  // namespace orvex_provider::model_runtime
