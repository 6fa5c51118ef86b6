#include "libs/platform/http/native_watch.h"

#include <cerrno>
#include <utility>

namespace orvex_http::native_watch {

namespace {

using orvexcode_util::suspend_clock::Sampler;
using orvexcode_util::suspend_clock::Source;

// A watch that begins at `first`, as if bytes had just come.
Watch starting_at(const std::optional<Sample>& first, std::optional<std::chrono::nanoseconds> stall_limit) {
  Watch watch{.last = first, .stall_limit = stall_limit};
  if (first) watch.last_bytes = first->awake;
  return watch;
}

// Cancels the transfer now rather than when the caller lets go of the task.
void drop(Response& response) noexcept { Response gone(std::move(response)); }

}  // namespace

std::string_view to_string(Interruption interruption) noexcept {
  switch (interruption) {
    case Interruption::SystemResumed:
      return "The system resumed during the request";
    case Interruption::StreamStalled:
      return "The connected stream stopped sending bytes";
  }
  return "";
}

std::string_view debug_name(Interruption interruption) noexcept {
  switch (interruption) {
    case Interruption::SystemResumed:
      return "SystemResumed";
    case Interruption::StreamStalled:
      return "StreamStalled";
  }
  return "";
}

std::string WatchError::to_string() const {
  if (const Interruption* i = interruption()) return std::string(native_watch::to_string(*i));
  return std::get<Error>(value).text;
}

std::optional<Interruption> Watch::check(std::optional<Sample> sample, bool got_bytes) {
  if (!sample) return std::nullopt;
  if (last && Sample::resumed_since(*sample, *last)) return Interruption::SystemResumed;
  last = sample;
  if (got_bytes) last_bytes = sample->awake;
  if (last_bytes && stall_limit && sample->awake >= *last_bytes && sample->awake - *last_bytes >= *stall_limit) {
    return Interruption::StreamStalled;
  }
  return std::nullopt;
}

orvex_engine::Task<std::expected<Answered, WatchError>> patient(Response response, bool watch,
                                                                std::shared_ptr<const Source> source) {
  if (!watch) {
    std::expected<Head, Error> head = co_await response.head();
    if (!head) co_return std::unexpected(WatchError{std::move(head.error())});
    co_return Answered{std::move(response), std::move(*head)};
  }
  const Sampler sampler(std::move(source));
  Watch state = starting_at(sampler.sample(), std::nullopt);
  for (;;) {
    std::optional<std::expected<Head, Error>> head =
        co_await response.head_until(std::chrono::steady_clock::now() + kTick);
    // Every tick, and the head or the error when it comes, is judged by a fresh sample.
    if (const std::optional<Interruption> interruption = state.check(sampler.sample(), false)) {
      drop(response);
      // Made in place: moving a WatchError that holds an interruption draws a false
      // maybe-uninitialized warning from GCC 12 (in the sanitizer build).
      co_return std::expected<Answered, WatchError>(std::unexpect, *interruption);
    }
    if (!head) continue;
    if (!*head) co_return std::unexpected(WatchError{std::move(head->error())});
    co_return Answered{std::move(response), std::move(**head)};
  }
}

Body::Body(Response response, bool watch, std::shared_ptr<const Source> source)
    : response_(std::make_unique<Response>(std::move(response))), watched_(watch) {
  if (watched_) {
    sampler_.emplace(std::move(source));
    watch_ = starting_at(sampler_->sample(), kStallLimit);
  }
}

orvex_engine::Task<std::optional<std::expected<std::string_view, WatchError>>> Body::next() {
  using Item = std::optional<std::expected<std::string_view, WatchError>>;
  if (response_ == nullptr) co_return std::nullopt;  // ended
  for (;;) {
    std::optional<Chunk> chunk;
    if (watched_) {
      chunk = co_await response_->next_chunk_until(std::chrono::steady_clock::now() + kTick);
      if (chunk && chunk->is_end()) break;
      const bool got_bytes = chunk && chunk->is_bytes() && !chunk->bytes().empty();
      if (const std::optional<Interruption> interruption = watch_.check(sampler_->sample(), got_bytes)) {
        response_.reset();  // with the item that came, if any
        co_return Item(std::in_place, std::unexpect, *interruption);
      }
      if (!chunk) continue;  // a tick: go on waiting for the same item
    } else {
      chunk = co_await response_->next_chunk();
    }
    if (chunk->is_end()) break;
    if (chunk->is_error()) {
      WatchError error{chunk->error()};
      response_.reset();
      co_return std::unexpected(std::move(error));
    }
    co_return chunk->bytes();
  }
  response_.reset();
  co_return std::nullopt;
}

Body bytes(Response response, bool watch, std::shared_ptr<const Source> source) {
  return Body(std::move(response), watch, std::move(source));
}

bool definitely_unsent(const Error& error, bool native) noexcept {
  if (!native || !error.is_connect()) return false;
  if (error.is_timeout()) return true;
  switch (error.os_errno) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOTCONN:
    case EADDRNOTAVAIL:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace orvex_http::native_watch
