// The translation of one Claude command-line run: each line of its stream-json output becomes
// stream items as it arrives. Text pieces of the partial-message events are handed on at once;
// the whole assistant message that closes each model turn only adds what those pieces did not
// carry. The result line ends the turn with its usage, which the adapter's session accumulates.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/claude_cli_format.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider::claude_cli {

inline constexpr std::string_view kAdapterLogTarget = "orvexcode_provider::claude_cli::inference_adapter";

// A value shared by an adapter and its output streams behind a reader-writer lock, which is only
// ever held for a copy or an update, never across a wait.
template <class T>
struct Locked {
  mutable std::shared_mutex mutex;
  T value{};

  T get() const {
    std::shared_lock lock(mutex);
    return value;
  }
};

// The adapter's totals for its session with the program.
struct AccumulatedUsage {
  std::uint64_t accumulated_input = 0;   // the turns' input tokens without cache reads
  std::uint64_t accumulated_output = 0;  // the turns' output tokens
  double accumulated_cost = 0;           // the last total cost reported (not a sum)
  std::uint32_t num_turns = 0;           // result lines counted
  friend bool operator==(const AccumulatedUsage&, const AccumulatedUsage&) = default;
};

using SessionHolder = std::shared_ptr<Locked<std::optional<std::string>>>;
using UsageHolder = std::shared_ptr<Locked<AccumulatedUsage>>;

// The latest turn's token figures.
struct UsageFigures {
  std::uint64_t context_input = 0;  // input, cache creation and cache read tokens
  std::uint64_t delta_input = 0;    // input and cache creation tokens
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
  std::optional<double> turn_cost;
  friend bool operator==(const UsageFigures&, const UsageFigures&) = default;
};

class Translator {
 public:
  // What the reading does after a line.
  enum class Step : std::uint8_t {
    more,    // read the next line
    done,    // the result line was handled: the turn is over
    failed,  // the program reported an error: the stream ends with the last item
  };

  explicit Translator(UsageHolder usage) : usage_(std::move(usage)) {}

  // Handles one output line (without its line end), appending the items it makes to `out`. A line
  // that is blank or not a message makes nothing.
  Step line(std::string_view line, std::vector<StreamItem>& out);

  // Handles one decoded message.
  Step message(CliMessage&& message, std::vector<StreamItem>& out);

  // The first session id this run reported.
  const std::optional<std::string>& captured_session_id() const noexcept { return captured_session_id_; }
  const UsageFigures& figures() const noexcept { return figures_; }

 private:
  void capture(const std::optional<std::string>& id, std::string_view event);
  void record(const MessageUsage& usage);
  void emit(std::string_view piece, bool from_assistant, std::uint32_t index, std::vector<StreamItem>& out);
  void end_text(std::vector<StreamItem>& out);
  void assistant(cli_message::Assistant&& line, std::vector<StreamItem>& out);
  void text_block(const std::string& text, std::uint32_t index, std::vector<StreamItem>& out);
  void tool_use(content_block::ToolUse&& use, std::uint32_t index, std::vector<StreamItem>& out);
  void user(cli_message::User&& line, std::vector<StreamItem>& out);
  void event(StreamEventData&& event, std::vector<StreamItem>& out);
  Step result(cli_message::Result&& line, std::vector<StreamItem>& out);

  struct OpenTool {
    std::string id;
    std::string name;
    std::string input;
  };

  UsageHolder usage_;
  bool text_started_ = false;
  std::string total_text_;
  std::set<std::uint32_t> streamed_indices_;
  std::set<std::uint32_t> streamed_tool_indices_;
  std::map<std::uint32_t, OpenTool> open_tool_blocks_;
  std::optional<std::string> captured_session_id_;
  UsageFigures figures_;
};

}  // namespace orvexcode_provider::claude_cli
