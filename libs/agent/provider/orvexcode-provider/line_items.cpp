#include "libs/agent/provider/orvexcode-provider/line_items.h"

#include <utility>

namespace orvexcode_provider::chat_completion_wire {

using error::ProviderError;
namespace pe = error::provider_error;

orvex_engine::Task<std::optional<StreamItem>> LineItemStream::next() {
  for (;;) {
    if (taken_ < pending_.size()) co_return StreamItem(std::move(pending_[taken_++]));
    if (failure_) {
      ProviderError failure = std::move(*failure_);
      failure_.reset();
      co_return StreamItem(std::unexpected(std::move(failure)));
    }
    if (ended_) co_return std::nullopt;
    pending_.clear();
    taken_ = 0;
    auto line = co_await lines_.next();
    if (!line) {
      ended_ = true;
      if (auto closed = finish(pending_); !closed) failure_ = std::move(closed.error());
      continue;
    }
    if (!*line) {
      ended_ = true;
      co_return StreamItem(std::unexpected(read_failed(std::move(line->error()))));
    }
    if (cancel_ && cancel_->cancelled()) {
      ended_ = true;
      if (std::optional<ProviderError> last = cancelled()) co_return StreamItem(std::unexpected(std::move(*last)));
      co_return std::nullopt;
    }
    if (auto decoded = decode(**line, pending_); !decoded) {
      ended_ = true;
      failure_ = std::move(decoded.error());
    }
  }
}

std::expected<void, ProviderError> LineItemStream::finish(std::vector<StreamChunk>&) { return {}; }

std::optional<ProviderError> LineItemStream::cancelled() { return ProviderError{pe::Cancelled{}}; }

ProviderError LineItemStream::read_failed(error::IoError error) { return ProviderError{pe::Io{std::move(error)}}; }

}  // namespace orvexcode_provider::chat_completion_wire
