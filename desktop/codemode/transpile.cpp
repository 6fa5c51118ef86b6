#include "desktop/codemode/transpile.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/url/url.h"
#include "libs/platform/v8/platform.h"
#include "libs/platform/v8/typescript.h"

namespace orvex_codemode_host::codemode::transpile {
namespace {

namespace ts = orvex_v8::typescript;

// The process's transpiler, started on first use and kept until the process exits; while the
// compiler cannot be read, the error. At exit it answers what is queued, stops its thread and
// disposes of its isolate, before V8's platform goes: the platform is set up before the transpiler
// is made, so it is torn down after it.
std::expected<ts::Transpiler*, std::string> shared_transpiler() {
  orvex_v8::initialize();
  static std::mutex lock;
  static std::unique_ptr<ts::Transpiler> transpiler;
  const std::scoped_lock hold(lock);
  if (transpiler != nullptr) return transpiler.get();
  const std::filesystem::path path = ts::compiler_path();
  auto compiler = orvex_fs::read_file(path);
  if (!compiler) {
    return std::unexpected(fmt::format("cannot read the TypeScript compiler {}: {}", path.string(),
                                       compiler.error().message()));
  }
  transpiler = std::make_unique<ts::Transpiler>(std::move(*compiler), path.string());
  return transpiler.get();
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
