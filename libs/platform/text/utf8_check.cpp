#include "libs/platform/text/utf8_check.h"

#include "libs/platform/json/utf8.h"

namespace orvex_text {
namespace {

// The length of the sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the bytes are the start of a well-formed sequence that the end cut short.
bool cut_short(const unsigned char* p, const unsigned char* end) {
  const auto n = static_cast<std::size_t>(end - p);
  return n < sequence_length(*p) && orvex_json::utf8_invalid_stretch(p, end) == n;
}

}  // namespace

bool Utf8Check::feed(std::string_view piece) {
  if (failed_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* end = p + piece.size();
  if (carried_ > 0) {
    const std::size_t need = sequence_length(carry_[0]);
    while (carried_ < need && p < end) carry_[carried_++] = *p++;
    if (carried_ < need) {
      failed_ = !cut_short(carry_.data(), carry_.data() + carried_);
      return !failed_;
    }
    if (orvex_json::utf8_sequence_length(carry_.data(), carry_.data() + carried_) != need) {
      failed_ = true;
      return false;
    }
    carried_ = 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
  const std::size_t valid = orvex_json::utf8_valid_up_to(rest);
  if (valid == rest.size()) return true;
  if (!cut_short(p + valid, end)) {
    failed_ = true;
    return false;
  }
  for (const unsigned char* q = p + valid; q < end; ++q) carry_[carried_++] = *q;
  return true;
}

}  // namespace orvex_text
