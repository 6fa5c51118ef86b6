// Checking UTF-8 text that arrives in pieces (read from a file a block at a time), without keeping
// the text: only a character cut by the end of a piece is carried over to the next.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvex_text {

class Utf8Check {
 public:
  // Takes the next piece of the text. False once the bytes so far cannot begin valid UTF-8 (the
  // check then stays failed, whatever follows).
  bool feed(std::string_view piece);
  // Whether everything fed is valid UTF-8 as one text: nothing invalid, no character left
  // unfinished at the end.
  bool valid() const noexcept { return !failed_ && carried_ == 0; }
  // Whether something invalid was met.
  bool failed() const noexcept { return failed_; }

 private:
  std::array<unsigned char, 4> carry_{};
  std::size_t carried_ = 0;
  bool failed_ = false;
};

}  // namespace orvex_text
