#include "desktop/apps/dev_kit.h"

#include <sys/stat.h>

#include <array>
#include <expected>
#include <optional>
#include <system_error>

#include "desktop/apps/docs_texts.h"
#include "desktop/apps/lookup.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::dev_kit {
namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The range file names the one API version this build serves.
static_assert(orvex_wm_types::manifest::kOldestApiVersion == 1 && orvex_wm_types::manifest::kCurrentApiVersion == 1,
              "runtime/api-version.json names the served range");
constexpr std::string_view kApiVersion = "{\n  \"current\": 1,\n  \"oldest\": 1\n}\n";

constexpr std::string_view kDenoJson =
    "{\n"
    "  \"tasks\": {\n"
    "    \"test\": \"deno test --allow-read --no-lock main.test.ts\",\n"
    "    \"check\": \"ORVEX_RUNTIME_DIR=runtime scripts/check-package-api.sh .\",\n"
    "    \"ci\": \"deno task test && deno task check\"\n"
    "  }\n"
    "}\n";

constexpr std::string_view kClaude =
    "# Claude Code\n"
    "\n"
    "Everything you need is in `AGENTS.md`. Read it first.\n"
    "\n"
    "@AGENTS.md\n";

constexpr std::string_view kGitIgnore = ".DS_Store\nnode_modules/\n";

constexpr std::array<KitFile, 8> kFiles = {{
    {.path = "runtime/wm.d.ts", .file = "orvex-runtime/wm.d.ts"},
    {.path = "runtime/app.d.ts", .file = "orvex-runtime/app.d.ts"},
    {.path = "runtime/api-version.json", .text = kApiVersion},
    {.path = "scripts/check-package-api.sh", .file = "desktop/apps/kit/check-package-api.sh", .executable = true},
    {.path = "deno.json", .text = kDenoJson},
    {.path = "AGENTS.md", .file = "desktop/apps/kit/package-guide.md"},
    {.path = "CLAUDE.md", .text = kClaude},
    {.path = ".gitignore", .text = kGitIgnore},
}};


ApiError failed(std::string_view step, const fs::path& file, const std::error_code& error) {
  return ApiError(code::internal, std::string(step) + " " + orvex_json::path_text(file) + ": " + error.message());
}

Array texts(const std::vector<std::string>& items) {
  Array out;
  out.reserve(items.size());
  for (const std::string& item : items) out.emplace_back(item);
  return out;
}

}  // namespace

// Every file named is built in: the build fails on a missing one, and the tests compare each
// with its file.
std::string_view KitFile::content() const {
  if (file.empty()) return text;
  return docs_texts::embedded_file(file).value_or(std::string_view());
}

std::span<const KitFile> kit_files() { return kFiles; }

Result<KitReport> write_kit(const fs::path& folder) {
  KitReport report;
  for (const KitFile& file : kFiles) {
    const fs::path target = folder / file.path;
    const std::string_view content = file.content();
    const std::expected<std::string, std::error_code> current = orvex_fs::read_file(target);
    if (current && *current == content) {
      report.unchanged.emplace_back(file.path);
      continue;
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(failed("mkdir", target, error));
    const mode_t mode = file.executable ? 0755 : 0644;
    if (auto written = orvex_fs::write_file_atomic(target, content, mode); !written) {
      return std::unexpected(failed("write", target, written.error().error));
    }
    (current ? report.updated : report.added).emplace_back(file.path);
  }
  return report;
}

Result<Value> kit(std::string_view path) {
  if (orvex_text::trim(path).empty()) {
    return std::unexpected(ApiError(code::invalid_args, "kit needs the package's path"));
  }
  const fs::path folder = shellexpand_tilde(path);
  std::error_code error;
  if (!fs::is_regular_file(folder / "manifest.json", error)) {
    return std::unexpected(ApiError(code::not_found, orvex_json::path_text(folder) +
                                                         " has no manifest.json; wm.dev.kit refreshes the kit of an "
                                                         "existing package"));
  }
  Result<KitReport> report = write_kit(folder);
  if (!report) return std::unexpected(std::move(report.error()));
  Array kit_paths;
  for (const KitFile& file : kFiles) kit_paths.emplace_back(file.path);
  Object answer;
  answer.push_back("path", Value(orvex_json::path_text(folder)));
  answer.push_back("changed", Value(report->changed()));
  answer.push_back("added", Value(texts(report->added)));
  answer.push_back("updated", Value(texts(report->updated)));
  answer.push_back("unchanged", Value(texts(report->unchanged)));
  answer.push_back("kitFiles", Value(std::move(kit_paths)));
  return Value(std::move(answer));
}

}  // namespace orvex_apps::dev_kit
