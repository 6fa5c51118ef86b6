// The reply stream of the adapters whose replies are lines: each line of the body handed to a
// decoder, the items it gives handed out one at a time, the cancellation token looked at as each
// line arrives, and the decoder asked for its closing items at the end of the body. An adapter
// supplies the decoder and says what a cancellation and a read error become.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/cancel.h"

namespace orvexcode_provider::chat_completion_wire {

class LineItemStream : public ChunkStream {
 public:
  // The items of the lines in order. After an error, a cancellation or the end of the body the
  // stream has ended.
  orvex_engine::Task<std::optional<StreamItem>> next() final;

 protected:
  LineItemStream(LineStream lines, std::optional<orvex_engine::CancelToken> cancel)
      : lines_(std::move(lines)), cancel_(std::move(cancel)) {}

  // Appends the items of one line to `out` (empty when called). An error ends the stream after
  // the items appended before it.
  virtual std::expected<void, error::ProviderError> decode(std::string_view line, std::vector<StreamChunk>& out) = 0;
  // At the end of the body: appends the closing items, or fails the stream. Default: nothing.
  virtual std::expected<void, error::ProviderError> finish(std::vector<StreamChunk>& out);
  // What a cancellation seen at a line gives as the last item; none ends the stream without one.
  // Default: `Cancelled`. The line is not decoded.
  virtual std::optional<error::ProviderError> cancelled();
  // The last item after a failed read. Default: `Io` with the read error.
  virtual error::ProviderError read_failed(error::IoError error);

 private:
  LineStream lines_;
  std::optional<orvex_engine::CancelToken> cancel_;
  std::vector<StreamChunk> pending_;
  std::size_t taken_ = 0;
  std::optional<error::ProviderError> failure_;  // handed out after `pending_`
  bool ended_ = false;
};

}  // namespace orvexcode_provider::chat_completion_wire
