#include "desktop/chat-lanes/judge.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "desktop/chat-lanes/promote.h"
#include "desktop/shared/protocol/angles.h"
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

bool Judge::new_token(std::size_t old) {
  // The look covers the text from the overlap before the chunk to its end, so that a token split
  // across chunks is found. Only a token that the chunk completes can be new: one that ended
  // before it lay inside the previous look, which found none. A token ends at its first ">" and
  // holds no "<" after its first byte, so the one candidate at each ">" of the chunk is the last
  // "<" before it with no ">" in between; it is tested when it lies inside the look. Every byte
  // of the text passes here once, so the last "<" is carried from chunk to chunk, and the chunk
  // is read in one pass, eight bytes at a time.
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t look = old < kTokenOverlap ? 0 : old - kTokenOverlap;
  // The angle at `at`: a "<" is remembered, a ">" tests the candidate before it.
  const auto angle = [&](std::size_t at) {
    if (data[at] == '<') {
      last_lt_ = at;
      return false;
    }
    const std::size_t lt = last_lt_;
    const bool candidate = lt != std::string::npos && (last_gt_ == std::string::npos || lt > last_gt_) && lt >= look;
    last_gt_ = at;
    return candidate && protocol::model_token_at(text_, lt).has_value();
  };
  std::size_t at = old;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    for (std::uint64_t found = protocol::angle_bytes(word); found != 0; found &= found - 1) {
      if (angle(at + static_cast<std::size_t>(std::countr_zero(found)) / 8)) return true;
    }
  }
  for (; at < size; ++at) {
    if ((data[at] == '<' || data[at] == '>') && angle(at)) return true;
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

  // The chunk's elements go straight to the kept ones; what follows a failing stray (the stray
  // with it) or a stop is dropped again.
  const std::size_t first = elements_.size();
  stream_.push_to(chunk, elements_);
  for (std::size_t i = first; i < elements_.size(); ++i) {
    const protocol::Element& element = elements_[i];
    if (std::holds_alternative<protocol::Stray>(element) && strict_) {
      verdict_ = Failed{std::string(kLooseText)};
      elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(i), elements_.end());
      break;
    }
    if (std::holds_alternative<protocol::Stop>(element)) {
      verdict_ = Stopped{now};
      elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(i + 1), elements_.end());
      break;
    }
    if (is_handoff(element)) ++handoffs_;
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
