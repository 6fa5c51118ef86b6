// What the fuzz targets of the model reply readers share: a body cut into the lines that a line
// reader hands its decoder, and the checks that every stream of items passes whatever the reply.
#pragma once

#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace fuzz_stream {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The lines of a reply body as the line readers deliver them: cut at line feeds, one carriage
// return before a line feed dropped, a last line without one kept when it is not empty. A line
// that is not valid UTF-8 ends the reply (the readers end it with a read error there), so no
// decoder is ever given one.
inline std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    const std::size_t feed = body.find('\n');
    std::string_view line = body.substr(0, feed);
    body = feed == std::string_view::npos ? std::string_view() : body.substr(feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!orvex_json::valid_utf8(line)) break;
    lines.push_back(line);
  }
  return lines;
}

// Every text an item carries is valid UTF-8: the readers take texts only from JSON strings of
// UTF-8 lines, and what they join of them is cut at character boundaries.
inline void check_texts(const orvexcode_message::stream::StreamChunk& chunk) {
  std::visit(
      [](const auto& item) {
        using orvex_json::valid_utf8;
        if constexpr (requires { item.provider; }) check(valid_utf8(item.provider));
        if constexpr (requires { item.delta; }) check(valid_utf8(item.delta));
        if constexpr (requires { item.id; }) check(valid_utf8(item.id));
        if constexpr (requires { item.name; }) check(valid_utf8(item.name));
        if constexpr (requires { item.arguments; }) check(valid_utf8(item.arguments));
        if constexpr (requires { item.input; }) check(valid_utf8(item.input));
        if constexpr (requires { item.output; }) check(valid_utf8(item.output));
        if constexpr (requires { item.message; }) check(valid_utf8(item.message));
      },
      chunk);
}

// Text and reasoning blocks as a decoder that keeps them in order opens and closes them: a start
// only while its block is closed, a delta and an end only while it is open.
class BlockOrder {
 public:
  void see(const orvexcode_message::stream::StreamChunk& chunk) {
    namespace item = orvexcode_message::stream::stream_chunk;
    if (std::holds_alternative<item::TextStart>(chunk)) {
      check(!text_open_);
      text_open_ = true;
    } else if (std::holds_alternative<item::TextDelta>(chunk)) {
      check(text_open_);
    } else if (std::holds_alternative<item::TextEnd>(chunk)) {
      check(text_open_);
      text_open_ = false;
    } else if (std::holds_alternative<item::ReasoningStart>(chunk)) {
      check(!reasoning_open_);
      reasoning_open_ = true;
    } else if (std::holds_alternative<item::ReasoningDelta>(chunk)) {
      check(reasoning_open_);
    } else if (std::holds_alternative<item::ReasoningEnd>(chunk)) {
      check(reasoning_open_);
      reasoning_open_ = false;
    }
  }

  bool text_open() const { return text_open_; }

 private:
  bool text_open_ = false;
  bool reasoning_open_ = false;
};

}  // namespace fuzz_stream
