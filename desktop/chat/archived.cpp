#include "desktop/chat/archived.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "libs/platform/log/log.h"

namespace orvex_chat::chat {

namespace archived {

namespace {

// Reads the archive's said messages in [from, to) in chunks of at most 500, stopping early at an
// empty answer; answers how many were read.
template <class Visit>
std::uint64_t read_chunks(const record::Record& archive, std::uint64_t from, std::uint64_t to, Visit&& visit) {
  std::uint64_t read = 0;
  for (std::uint64_t chunk = from; chunk < to;) {
    const std::uint64_t end = to - chunk > kChunk ? chunk + kChunk : to;
    std::vector<record::Said> said = archive.messages(chunk, end);
    if (said.empty()) break;
    read += said.size();
    for (record::Said& one : said) visit(one);
    chunk = end;
  }
  return read;
}

}  // namespace

ToolCall call_of(const record::Call& call) {
  ToolCall out;
  out.call_id = kNoIndex;
  out.id = call.id;
  out.at = call.at.value_or(kNoIndex);
  out.name = call.name;
  out.input = call.input;
  out.stamp = call.stamp;
  out.started = call.started < 0 ? 0 : call.started / 1000;
  out.started_ms = call.started;
  if (!call.finished) {
    out.outcome = record::Outcome::failed(std::string(kDidNotFinish));
    return out;
  }
  if (call.finished->ms) {
    std::int64_t end = 0;
    const auto ran = static_cast<std::int64_t>(std::min<std::uint64_t>(*call.finished->ms, std::numeric_limits<std::int64_t>::max()));
    out.finished_ms = __builtin_add_overflow(call.started, ran, &end) ? std::numeric_limits<std::int64_t>::max() : end;
  }
  record::Held kept = record::held_outcome(call.finished->outcome);
  out.outcome = std::move(kept.outcome);
  out.held = kept.held;
  out.full_len = kept.full_len;
  return out;
}

std::pair<Window, std::vector<ToolCall>> newest(const record::Record& archive) {
  const std::uint64_t n = archive.len();
  Window window;
  window.first_index = n > Chat::kKeptWindow ? n - Chat::kKeptWindow : 0;
  read_chunks(archive, window.first_index, n, [&](record::Said& said) {
    window.messages.push_back(std::move(said.message));
    window.ids.push_back(said.id);
    window.stamps.push_back(std::move(said.stamp));
  });
  std::vector<ToolCall> open;
  for (const record::Call& call : archive.calls(window.first_index, n)) open.push_back(call_of(call));
  for (const record::Call& call : archive.waiting_calls()) open.push_back(call_of(call));
  return {std::move(window), std::move(open)};
}

}  // namespace archived

std::shared_ptr<record::Record> Chat::attached_record() const {
  std::shared_lock lock(archive_mu_);
  return archive_;
}

bool Chat::attach_record(std::shared_ptr<record::Record> offered) {
  std::uint64_t length = 0;
  std::optional<record::Notes> notes;
  {
    std::lock_guard window(window_mu_);
    std::lock_guard calls(calls_mu_);
    Window restored;
    std::vector<ToolCall> open;
    {
      std::unique_lock slot(archive_mu_);
      // A second archive changes nothing; it is released once the locks are.
      if (archive_ != nullptr || offered == nullptr) return false;
      // The archive is read while the chat holds its locks: it never calls back into the chat.
      std::tie(restored, open) = archived::newest(*offered);
      notes = offered->notes();
      archive_ = std::move(offered);
    }
    window_ = std::move(restored);
    calls_.open = std::move(open);
    length = window_.len();
  }
  // The request records and timings of the answers the archive gave back.
  if (notes) {
    {
      std::lock_guard lock(exchanges_mu_);
      exchanges_.clear();
      for (auto& [index, request] : notes->requests) exchanges_.push_back(Exchange{index, std::move(request)});
      while (exchanges_.size() > kMaxExchanges) exchanges_.erase(exchanges_.begin());
    }
    std::lock_guard lock(usage_mu_);
    for (auto& [index, timing] : notes->timings) usage_.record(index, std::move(timing));
  }
  reset_revisions(length);
  return length != 0;
}

std::optional<std::uint64_t> Chat::observed_upto() const {
  std::shared_ptr<record::Record> archive = attached_record();
  if (archive == nullptr) return std::nullopt;
  return archive->observed_upto();
}

std::expected<void, ApiError> Chat::flush() const {
  std::shared_ptr<record::Record> archive = attached_record();
  if (archive == nullptr) return {};
  std::expected<void, std::string> flushed = archive->flush();
  if (!flushed) return std::unexpected(ApiError(orvex_wm_types::error::code::internal, "chat: " + flushed.error()));
  return {};
}

void Chat::commit() const {
  std::expected<void, ApiError> flushed = flush();
  if (!flushed) ORVEX_LOG_ERROR("orvex_chat::chat::archived", "{}", flushed.error().message);
}

archived::Page Chat::page(std::uint64_t from, std::uint64_t to) const {
  std::uint64_t length = 0;
  std::uint64_t first = 0;
  {
    std::lock_guard window(window_mu_);
    length = window_.len();
    first = window_.first_index;
  }
  archived::Page page;
  to = std::min(to, length);
  page.start = std::min(from, to);

  std::set<Uuid> in_page;
  if (page.start < first) {
    if (std::shared_ptr<record::Record> archive = attached_record()) {
      const std::uint64_t bound = std::min(to, first);
      const std::uint64_t read = archived::read_chunks(
          *archive, page.start, bound, [&](record::Said& said) { page.messages.push_back(std::move(said.message)); });
      std::set<Uuid> open_ids;
      {
        std::lock_guard calls(calls_mu_);
        for (const ToolCall& call : calls_.open) open_ids.insert(call.id);
      }
      for (const record::Call& call : archive->calls(page.start, bound)) {
        if (open_ids.contains(call.id)) continue;  // the live copy wins
        page.calls.push_back(archived::call_of(call));
        in_page.insert(call.id);
      }
      if (read < bound - page.start) {
        // The archive answered short: the page starts where the window does.
        page.messages.clear();
        page.calls.clear();
        in_page.clear();
        page.start = bound;
      }
    }
  }

  {
    std::lock_guard window(window_mu_);
    std::lock_guard calls(calls_mu_);
    const std::uint64_t i = page.start + page.messages.size();
    if (i >= window_.first_index) {
      const std::uint64_t end = std::min(to, window_.len());
      for (std::uint64_t k = i; k < end; ++k) page.messages.push_back(window_.messages[k - window_.first_index]);
    }
    for (const ToolCall& call : calls_.open) {
      if (call.at < page.start || call.at >= to || in_page.contains(call.id)) continue;
      page.calls.push_back(call);
    }
  }
  return page;
}

ToolCall Chat::resolved(const ToolCall& call) const {
  ToolCall out = call;
  if (!call.held) return out;
  std::shared_ptr<record::Record> archive = attached_record();
  if (archive == nullptr) return out;
  if (std::optional<record::Outcome> full = archive->call_result(call.id)) {
    out.outcome = std::move(*full);
    out.held = false;
  }
  return out;
}

}  // namespace orvex_chat::chat
