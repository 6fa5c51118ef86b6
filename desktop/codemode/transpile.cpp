#include "desktop/codemode/transpile.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/esbuild/transform.h"
#include "libs/platform/url/url.h"

namespace orvex_codemode_host::codemode::transpile {
namespace {

// The source goes to esbuild as the body of this function and comes back without it: esbuild
// reads a file with a top-level `await` as a module, where a top-level `return` is refused.
constexpr std::string_view kHead = "(async () => {\n";
constexpr std::string_view kTail = "\n});";
// How esbuild prints the function around the body it transpiled.
constexpr std::string_view kPrintedHead = "(async () => {\n";
constexpr std::string_view kPrintedTail = "});\n";

std::string_view loader_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (extension == "tsx") return "--loader=tsx";
  if (extension == "js" || extension == "mjs" || extension == "cjs") return "--loader=js";
  if (extension == "jsx") return "--loader=jsx";
  return "--loader=ts";
}

std::uint32_t line_count(std::string_view text) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

std::expected<std::string, std::string> transpile_typescript_with_specifier(std::string_view source,
                                                                           std::string_view specifier) {
  const auto url = orvex_url::parse(specifier);
  if (!url) return std::unexpected("failed to create TypeScript specifier: " + url.error());

  std::string wrapped;
  wrapped.reserve(kHead.size() + source.size() + kTail.size());
  wrapped.append(kHead).append(source).append(kTail);
  const std::vector<std::string> flags = {std::string(loader_for(url->path())), "--target=es2022",
                                          "--charset=utf8", "--log-level=silent", "--sourcefile=" + url->href()};
  auto emitted = orvex_esbuild::shared().transform(wrapped, flags);
  if (!emitted) {
    const orvex_esbuild::Error& error = emitted.error();
    if (error.kind != orvex_esbuild::ErrorKind::syntax) {
      return std::unexpected("TypeScript transpile error: " + error.message);
    }
    // Lines as the source counts them. An error in the function's closing line means the source
    // ended too soon (an unclosed brace, say): it is placed after the source's last character.
    const std::uint32_t lines = line_count(source);
    std::string_view message = error.message;
    std::uint32_t line = error.line > 1 ? error.line - 1 : 1;
    std::uint32_t column = error.column + 1;
    if (line > lines) {
      message = "Unexpected end of file";
      line = lines;
      const auto last = source.rfind('\n');
      column = static_cast<std::uint32_t>(source.size() - (last == std::string_view::npos ? 0 : last + 1)) + 1;
    }
    return std::unexpected(
        fmt::format("TypeScript parse error: {} at {}:{}:{}", message, url->href(), line, column));
  }
  std::string& js = *emitted;
  if (!js.starts_with(kPrintedHead) || !js.ends_with(kPrintedTail) ||
      js.size() < kPrintedHead.size() + kPrintedTail.size()) {
    return std::unexpected(std::string("TypeScript transpile error: esbuild printed the script in a form not known"));
  }
  return js.substr(kPrintedHead.size(), js.size() - kPrintedHead.size() - kPrintedTail.size());
}

}  // namespace orvex_codemode_host::codemode::transpile
