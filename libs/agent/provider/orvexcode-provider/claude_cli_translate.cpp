#include "libs/agent/provider/orvexcode-provider/claude_cli_translate.h"

#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::claude_cli {

namespace {

namespace item = orvexcode_message::stream::stream_chunk;
using orvexcode_message::stream::FinishReason;
using orvexcode_message::stream::SessionUsage;
using orvexcode_message::stream::Usage;

constexpr std::string_view kTarget = kAdapterLogTarget;
constexpr std::string_view kResultMarker = "\"type\":\"result\"";

// The first `count` characters of the text (whole characters, not bytes).
std::string_view preview(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, at);
}

}  // namespace

Translator::Step Translator::line(std::string_view line, std::vector<StreamItem>& out) {
  if (orvex_text::trim(line).empty()) return Step::more;
  ORVEX_LOG_TRACE(kTarget, "Received line from CLI line_len={} line_preview={}", line.size(), preview(line, 100));
  // The result line is logged raw. Which line it is shows once the line is decoded; a line that
  // does not decode is searched for the marker then, not every line before it is decoded.
  auto decoded = decode_line(line);
  if (decoded ? std::holds_alternative<cli_message::Result>(*decoded)
              : line.find(kResultMarker) != std::string_view::npos) {
    ORVEX_LOG_INFO(kTarget, "Received result message (raw) line_preview={}", preview(line, 500));
  }
  if (!decoded) {
    ORVEX_LOG_TRACE(kTarget, "Failed to parse JSON line (may be debug output) error={} line_preview={}",
                    decoded.error().to_string(), preview(line, 100));
    return Step::more;
  }
  return message(std::move(*decoded), out);
}

Translator::Step Translator::message(CliMessage&& message, std::vector<StreamItem>& out) {
  if (auto* system = std::get_if<cli_message::System>(&message)) {
    capture(system->session_id, "Captured CLI session ID from system message");
    ORVEX_LOG_DEBUG(kTarget, "Received system message");
  } else if (auto* assistant_line = std::get_if<cli_message::Assistant>(&message)) {
    assistant(std::move(*assistant_line), out);
  } else if (auto* user_line = std::get_if<cli_message::User>(&message)) {
    user(std::move(*user_line), out);
  } else if (auto* stream_event = std::get_if<cli_message::StreamEvent>(&message)) {
    event(std::move(stream_event->event), out);
  } else {
    return result(std::get<cli_message::Result>(std::move(message)), out);
  }
  return Step::more;
}

void Translator::capture(const std::optional<std::string>& id, std::string_view event) {
  if (captured_session_id_ || !id) return;
  captured_session_id_ = *id;
  ORVEX_LOG_DEBUG(kTarget, "{} session_id={}", event, *id);
}

void Translator::record(const MessageUsage& usage) {
  figures_.delta_input = usage.input_tokens.value_or(0) + usage.cache_creation_input_tokens.value_or(0);
  figures_.cache_read = usage.cache_read_input_tokens.value_or(0);
  figures_.context_input = figures_.delta_input + figures_.cache_read;
  if (usage.output_tokens) figures_.output = *usage.output_tokens;
}

void Translator::emit(std::string_view piece, bool from_assistant, std::uint32_t index, std::vector<StreamItem>& out) {
  if (!text_started_) {
    if (from_assistant) {
      ORVEX_LOG_TRACE(kTarget, "Starting text stream (from assistant message)");
    } else {
      ORVEX_LOG_TRACE(kTarget, "Starting text stream (late, from text_delta)");
    }
    out.emplace_back(item::TextStart{});
    text_started_ = true;
  }
  if (from_assistant) {
    ORVEX_LOG_TRACE(kTarget, "Yielding TextDelta (from assistant message) text_len={} text_preview={} block_index={}",
                    piece.size(), preview(piece, 20), index);
  } else {
    ORVEX_LOG_TRACE(kTarget, "Yielding TextDelta (from stream_event) text_len={} text_preview={} index={}",
                    piece.size(), preview(piece, 20), index);
  }
  total_text_.append(piece);
  out.emplace_back(item::TextDelta{std::string(piece)});
}

void Translator::end_text(std::vector<StreamItem>& out) {
  if (!text_started_) return;
  out.emplace_back(item::TextEnd{});
  text_started_ = false;
}

void Translator::assistant(cli_message::Assistant&& line, std::vector<StreamItem>& out) {
  ORVEX_LOG_TRACE(kTarget, "Parsed assistant message content_blocks={} session_id={}", line.message.content.size(),
                  line.session_id.value_or(""));
  capture(line.session_id, "Captured CLI session ID");
  std::uint32_t index = 0;
  for (ContentBlock& block : line.message.content) {
    if (const auto* text = std::get_if<content_block::Text>(&block)) {
      text_block(text->text, index, out);
    } else if (auto* use = std::get_if<content_block::ToolUse>(&block)) {
      tool_use(std::move(*use), index, out);
    } else {
      ORVEX_LOG_DEBUG(kTarget, "Got unknown content block type");
    }
    ++index;
  }
  if (line.message.usage) record(*line.message.usage);
}

void Translator::text_block(const std::string& text, std::uint32_t index, std::vector<StreamItem>& out) {
  if (streamed_indices_.contains(index)) {
    ORVEX_LOG_DEBUG(kTarget, "Skipping already-streamed text block (dedup) block_index={} text_len={} streamed_indices={}",
                    index, text.size(), streamed_indices_);
    return;
  }
  if (text.empty()) return;
  if (total_text_.empty()) {
    emit(text, true, index, out);
    return;
  }
  if (text == total_text_ || total_text_.ends_with(text)) {
    ORVEX_LOG_DEBUG(kTarget,
                    "Skipping duplicate assistant text block with mismatched stream index block_index={} text_len={} "
                    "total_text_len={} streamed_indices={}",
                    index, text.size(), total_text_.size(), streamed_indices_);
    return;
  }
  if (text.starts_with(total_text_)) {
    ORVEX_LOG_DEBUG(kTarget,
                    "Trimming already streamed prefix from assistant text block block_index={} text_len={} "
                    "total_text_len={} streamed_indices={}",
                    index, text.size(), total_text_.size(), streamed_indices_);
    const std::string rest = text.substr(total_text_.size());
    emit(rest, true, index, out);
    return;
  }
  ORVEX_LOG_WARN(kTarget,
                 "POTENTIAL DUPLICATE: Text block not in streamed_indices but total_text is non-empty block_index={} "
                 "text_len={} total_text_len={} streamed_indices={}",
                 index, text.size(), total_text_.size(), streamed_indices_);
  emit(text, true, index, out);
}

void Translator::tool_use(content_block::ToolUse&& use, std::uint32_t index, std::vector<StreamItem>& out) {
  if (streamed_tool_indices_.contains(index)) {
    ORVEX_LOG_TRACE(kTarget, "Skipping already-streamed tool_use block block_index={} tool_id={}", index, use.id);
    return;
  }
  ORVEX_LOG_DEBUG(kTarget, "Emitting ToolObserved for CLI tool use (from assistant message) id={} name={}", use.id,
                  use.name);
  end_text(out);
  out.emplace_back(item::ToolObserved{std::move(use.id), std::move(use.name), orvex_json::to_string(use.input)});
}

void Translator::user(cli_message::User&& line, std::vector<StreamItem>& out) {
  ORVEX_LOG_DEBUG(kTarget, "Received tool result from CLI content_count={} has_result={}", line.message.content.size(),
                  line.tool_use_result.has_value());
  if (line.message.content.empty()) return;
  ToolResultContent& first = line.message.content.front();
  std::optional<std::string> output;
  if (line.tool_use_result) output = extract_tool_result_output(*line.tool_use_result);
  if (!output) output = first.text_content();
  out.emplace_back(item::ToolObservedResult{std::move(first.tool_use_id), std::move(*output), !first.is_error});
}

void Translator::event(StreamEventData&& event, std::vector<StreamItem>& out) {
  const std::uint32_t index = event.index;
  const std::string& type = event.type;
  if (type == "message_start" || type == "message_delta" || type == "message_stop") {
    ORVEX_LOG_TRACE(kTarget, "Ignoring message-level stream event event_type={}", type);
  } else if (type == "content_block_start") {
    if (!event.content_block) return;
    StreamContentBlock& block = *event.content_block;
    if (block.type == "text") {
      if (!text_started_) {
        ORVEX_LOG_TRACE(kTarget, "Starting text stream (from stream_event) index={}", index);
        out.emplace_back(item::TextStart{});
        text_started_ = true;
      }
      streamed_indices_.insert(index);
    } else if (block.type == "tool_use") {
      OpenTool tool{block.id.value_or(""), block.name.value_or(""), {}};
      ORVEX_LOG_TRACE(kTarget, "Tool use block starting (from stream_event) index={} tool_id={} tool_name={}", index,
                      tool.id, tool.name);
      open_tool_blocks_.insert_or_assign(index, std::move(tool));
    } else {
      ORVEX_LOG_TRACE(kTarget, "Unknown content block type in stream_event block_type={} index={}", block.type, index);
    }
  } else if (type == "content_block_delta") {
    if (!event.delta) return;
    StreamDelta& delta = *event.delta;
    if (delta.type == "text_delta") {
      if (!delta.text || delta.text->empty()) return;
      streamed_indices_.insert(index);
      emit(*delta.text, false, index, out);
    } else if (delta.type == "input_json_delta") {
      if (!delta.partial_json) return;
      const auto open = open_tool_blocks_.find(index);
      if (open == open_tool_blocks_.end()) return;
      open->second.input.append(*delta.partial_json);
      ORVEX_LOG_TRACE(kTarget, "Accumulating tool input JSON index={} partial_len={} total_len={}", index,
                      delta.partial_json->size(), open->second.input.size());
    } else {
      ORVEX_LOG_TRACE(kTarget, "Unknown delta type in stream_event delta_type={} index={}", delta.type, index);
    }
  } else if (type == "content_block_stop") {
    ORVEX_LOG_TRACE(kTarget, "Content block stopped index={}", index);
    const auto open = open_tool_blocks_.find(index);
    if (open == open_tool_blocks_.end()) return;
    OpenTool tool = std::move(open->second);
    open_tool_blocks_.erase(open);
    end_text(out);
    if (tool.input.empty()) tool.input = "{}";
    ORVEX_LOG_DEBUG(kTarget, "Emitting ToolObserved from stream_event id={} name={} input_len={}", tool.id, tool.name,
                    tool.input.size());
    streamed_tool_indices_.insert(index);
    out.emplace_back(item::ToolObserved{std::move(tool.id), std::move(tool.name), std::move(tool.input)});
  } else {
    ORVEX_LOG_TRACE(kTarget, "Unknown stream event type event_type={}", type);
  }
}

Translator::Step Translator::result(cli_message::Result&& line, std::vector<StreamItem>& out) {
  ORVEX_LOG_DEBUG(kTarget,
                  "Claude CLI Result message received has_usage={} usage_input={} usage_output={} total_cost_usd={} "
                  "num_turns={}",
                  line.usage.has_value(), line.usage ? line.usage->input_tokens.value_or(0) : 0,
                  line.usage ? line.usage->output_tokens.value_or(0) : 0, line.total_cost_usd.value_or(0),
                  line.num_turns.value_or(0));
  capture(line.session_id, "Captured CLI session ID from result");
  if (line.is_error) {
    ORVEX_LOG_WARN(kTarget, "Claude CLI returned error error={}", line.result);
    end_text(out);
    out.emplace_back(std::unexpected(error::ProviderError::internal(line.result)));
    return Step::failed;
  }
  if (total_text_.empty() && !line.result.empty()) {
    if (!text_started_) {
      out.emplace_back(item::TextStart{});
      text_started_ = true;
    }
    ORVEX_LOG_DEBUG(kTarget, "Using result as text (no streaming) result_len={}", line.result.size());
    out.emplace_back(item::TextDelta{std::move(line.result)});
  }
  if (line.usage) {
    record(*line.usage);
    ORVEX_LOG_DEBUG(kTarget,
                    "Received CLI context sizes from Result input={} cache_creation={} cache_read={} total_context={} "
                    "delta_input={} output={}",
                    line.usage->input_tokens.value_or(0), line.usage->cache_creation_input_tokens.value_or(0),
                    figures_.cache_read, figures_.context_input, figures_.delta_input, figures_.output);
  } else {
    ORVEX_LOG_WARN(kTarget,
                   "No usage in Result message - using values from Assistant message cli_context_input_tokens={} "
                   "cli_delta_input_tokens={} cli_cache_read_tokens={} cli_output_tokens={}",
                   figures_.context_input, figures_.delta_input, figures_.cache_read, figures_.output);
  }
  figures_.turn_cost = line.total_cost_usd;
  end_text(out);
  {
    std::unique_lock lock(usage_->mutex);
    AccumulatedUsage& total = usage_->value;
    total.accumulated_input += figures_.delta_input;
    total.accumulated_output += figures_.output;
    if (figures_.turn_cost) total.accumulated_cost = *figures_.turn_cost;
    total.num_turns += 1;
    ORVEX_LOG_DEBUG(kTarget,
                    "Token usage computed (delta excludes cache reads) cli_context_input={} cli_delta_input={} "
                    "cli_output={} input_delta={} output_delta={} accumulated_input={} accumulated_output={} "
                    "num_turns={}",
                    figures_.context_input, figures_.delta_input, figures_.output, figures_.delta_input,
                    figures_.output, total.accumulated_input, total.accumulated_output, total.num_turns);
  }
  const AccumulatedUsage total = usage_->get();
  item::Finish finish;
  finish.context = SessionUsage{total.accumulated_input,  total.accumulated_output, figures_.cache_read, 0, 0,
                                total.accumulated_cost,   figures_.context_input,   figures_.output,
                                figures_.cache_read};
  finish.usage.input_tokens = static_cast<std::uint32_t>(figures_.delta_input);
  finish.usage.output_tokens = static_cast<std::uint32_t>(figures_.output);
  finish.usage.reported = true;
  finish.reason = FinishReason::EndTurn;
  out.emplace_back(std::move(finish));
  ORVEX_LOG_DEBUG(kTarget,
                  "Stream completed with token usage input_delta={} output_delta={} accumulated_input={} "
                  "accumulated_output={} accumulated_cost={}",
                  figures_.delta_input, figures_.output, total.accumulated_input, total.accumulated_output,
                  total.accumulated_cost);
  return Step::done;
}

}  // namespace orvexcode_provider::claude_cli
