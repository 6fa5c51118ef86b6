// The one error of reading JSON text and of decoding JSON into typed records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvex_json {

struct Position {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // bytes since the start of the line, as the reader counts them
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  // The decoder's text without position ("missing field `id`", "trailing characters").
  std::string message;
  // Present when the failure was found while reading text.
  std::optional<Position> position;

  // The display form: the message, then " at line L column C" when there is a position.
  std::string to_string() const;
};

// The line and column of a byte offset of a text, as errors report them: the column counts the
// bytes from the start of the line up to the offset.
Position position_of(std::string_view text, std::size_t offset) noexcept;

}  // namespace orvex_json
