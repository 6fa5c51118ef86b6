#include "desktop/chat-lanes/judge.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "desktop/chat-lanes/promote.h"
#include "desktop/shared/protocol/lexer.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::fast_stream {

namespace protocol = orvex_desktop_protocol::protocol;

namespace {

// Whether the text is empty once trimmed; it stops at the first character that is not white.
bool blank(std::string_view text) { return orvex_text::trim_start(text).empty(); }

}  // namespace

bool is_handoff(const protocol::Element& element) {
  if (const auto* task = std::get_if<protocol::Task>(&element)) return !blank(task->body);
  if (const auto* run = std::get_if<protocol::Run>(&element)) return !blank(run->code) && !promote::parse(run->code);
  return false;
}

void Judge::keep(protocol::Element element) {
  if (is_handoff(element)) ++handoffs_;
  elements_.push_back(std::move(element));
}

bool Judge::new_token(std::size_t old) {
  // The look covers the text from the overlap before the chunk to its end, so that a token split
  // across chunks is found. Only a token that the chunk completes can be new: one that ended
  // before it lay inside the previous look, which found none. A token ends at its first ">" and
  // holds no "<" after its first byte, so the one candidate at each ">" of the chunk is the last
  // "<" before it with no ">" in between; it is tested when it lies inside the look.
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t look = old < kTokenOverlap ? 0 : old - kTokenOverlap;
  for (std::size_t from = old; from < size;) {
    const void* found = std::memchr(data + from, '>', size - from);
    if (!found) break;
    const std::size_t gt = static_cast<const char*>(found) - data;
    const std::size_t lo = last_gt_ == std::string::npos ? look : std::max(look, last_gt_ + 1);
    last_gt_ = gt;
    from = gt + 1;
    if (lo >= gt) continue;
    if (const void* lt = ::memrchr(data + lo, '<', gt - lo)) {
      if (protocol::model_token_at(text_, static_cast<const char*>(lt) - data)) return true;
    }
  }
  return false;
}

const Verdict& Judge::push(std::string_view chunk) {
  if (!is_open(verdict_)) return verdict_;
  const std::size_t old = text_.size();
  text_.append(chunk);
  const std::size_t now = text_.size();

  if (new_token(old)) {
    verdict_ = Failed{std::string(kModelTokens)};
    return verdict_;
  }
  if (now > kLengthCap) {
    verdict_ = Failed{std::string(kTooLong)};
    return verdict_;
  }

  for (protocol::Element& element : stream_.push(chunk)) {
    if (std::holds_alternative<protocol::Stray>(element) && strict_) {
      verdict_ = Failed{std::string(kLooseText)};
      break;
    }
    if (std::holds_alternative<protocol::Stop>(element)) {
      verdict_ = Stopped{now};
      keep(std::move(element));
      break;
    }
    keep(std::move(element));
  }
  return verdict_;
}

std::optional<std::string> degenerate(std::string_view text, bool strict) {
  if (protocol::has_model_tokens(text)) return std::string(kModelTokens);
  if (text.size() > kLengthCap) return std::string(kTooLong);
  const protocol::Reply reply = protocol::parse(text);
  if (!reply.is_well_formed()) return std::string(kNoElement);
  if (strict) {
    for (const protocol::Element& element : reply.elements) {
      if (std::holds_alternative<protocol::Stop>(element)) break;
      if (std::holds_alternative<protocol::Stray>(element)) return std::string(kLooseText);
    }
  }
  return std::nullopt;
}

bool Watched::on_chunk(std::string_view chunk) {
  bool handed_off = false;
  bool tell = false;
  bool failed = false;
  {
    std::lock_guard lock(mu_);
    const std::size_t before = judge_.handoffs();
    const Verdict& verdict = judge_.push(chunk);
    failed = is_failed(verdict);
    handed_off = judge_.handoffs() > before && !failed;
    if (!is_open(verdict) && !told_) tell = told_ = true;
  }
  if (handed_off) {
    timeline_->mark("task.closed");
    handoff_.notify_all();
  }
  if (tell) verdict_.notify_all();
  return !failed;
}

}  // namespace orvex_chat_lanes::lanes::fast_stream
