// The diagram reader on any bytes: nothing crashes, recurses without end or trips a sanitizer; the
// tokens cover the source in order, each with its own bytes, and every error lies inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/diagrams/parser/lexer.h"
#include "libs/diagrams/parser/parser.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  std::size_t after = 0;
  for (const auto& token : orvex_diagrams_parser::lexer::tokenize(source)) {
    check(token.start >= after && token.start < token.end && token.end <= source.size());
    check(source.substr(token.start, token.end - token.start) == token.text);
    // Only blanks and tabs lie between tokens.
    for (std::size_t i = after; i < token.start; ++i) check(source[i] == ' ' || source[i] == '\t');
    after = token.end;
  }
  for (std::size_t i = after; i < source.size(); ++i) check(source[i] == ' ' || source[i] == '\t');
  const auto parsed = orvex_diagrams_parser::parser::parse(source);
  for (const auto& error : parsed.errors) check(error.start <= error.end && error.end <= source.size());
  return 0;
}
