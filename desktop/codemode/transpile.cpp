#include "desktop/codemode/transpile.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/url/url.h"
#include "libs/platform/v8/typescript.h"

namespace orvex_codemode_host::codemode::transpile {
namespace {

namespace ts = orvex_v8::typescript;

// The process's transpiler, started on first use and kept for the life of the process (it is never
// destroyed: its thread may serve a caller until exit). While the compiler cannot be read, the
// error.
std::expected<ts::Transpiler*, std::string> shared_transpiler() {
  static std::mutex lock;
  static ts::Transpiler* transpiler = nullptr;
  const std::scoped_lock hold(lock);
  if (transpiler != nullptr) return transpiler;
  const std::filesystem::path path = ts::compiler_path();
  auto compiler = orvex_fs::read_file(path);
  if (!compiler) {
    return std::unexpected(fmt::format("cannot read the TypeScript compiler {}: {}", path.string(),
                                       compiler.error().message()));
  }
  transpiler = new ts::Transpiler(std::move(*compiler), path.string());
  return transpiler;
}

}  // namespace

std::expected<std::string, std::string> transpile_typescript_with_specifier(std::string_view source,
                                                                           std::string_view specifier) {
  const auto url = orvex_url::parse(specifier);
  if (!url) return std::unexpected("failed to create TypeScript specifier: " + url.error());
  const auto transpiler = shared_transpiler();
  if (!transpiler) return std::unexpected("TypeScript transpile error: " + transpiler.error());
  auto emitted = (*transpiler)->transpile(source, url->href());
  if (emitted) return std::move(*emitted);
  const ts::Error& error = emitted.error();
  if (error.kind == ts::ErrorKind::syntax) {
    return std::unexpected(
        fmt::format("TypeScript parse error: {} at {}:{}:{}", error.message, url->href(), error.line, error.column));
  }
  return std::unexpected("TypeScript transpile error: " + error.message);
}

}  // namespace orvex_codemode_host::codemode::transpile
