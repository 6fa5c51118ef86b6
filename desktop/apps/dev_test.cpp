#include "desktop/apps/dev_test.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "desktop/apps/dev_kit.h"
#include "desktop/apps/lookup.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"

extern char** environ;

namespace orvex_apps::dev_test {
namespace {

namespace code = orvex_wm_types::error::code;
namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kInstall = "npm install -g deno";

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The variables of this process a child is given: where it lives, who runs it, where temporary
// files go, and the locale its messages are written in.
std::vector<std::pair<std::string, std::string>> kept_environment() {
  std::vector<std::pair<std::string, std::string>> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    const bool wanted = name == "HOME" || name == "USER" || name == "TMPDIR" || name == "LANG" ||
                        name == "LANGUAGE" || name.starts_with("LC_");
    if (wanted) kept.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
  }
  return kept;
}

Value run_answer(const std::expected<orvex_process::Collected, std::error_code>& ran, std::string_view program,
                 std::chrono::milliseconds limit) {
  if (!ran) {
    return Value(Object{{"ok", Value(false)},
                        {"error", Value(std::string(program) + " did not run: " + ran.error().message())}});
  }
  if (!ran->status) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return Value(Object{{"ok", Value(false)}, {"error", Value("stopped after " + std::to_string(seconds) + "s")}});
  }
  const int status = *ran->status;
  const bool exited = WIFEXITED(status);
  std::string output = orvex_json::lossy_utf8(ran->out);
  output += orvex_json::lossy_utf8(ran->err);
  return Value(Object{{"ok", Value(exited && WEXITSTATUS(status) == 0)},
                      {"exitCode", exited ? Value(WEXITSTATUS(status)) : Value()},
                      {"output", Value(tail(output))}});
}

}  // namespace

std::string tail(std::string_view text) {
  if (text.size() <= kTailBytes) return std::string(text);
  std::size_t from = text.size() - kTailBytes;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return "\u2026" + std::string(text.substr(from));
}

std::optional<fs::path> find_deno_in(std::optional<std::string_view> path, std::optional<std::string_view> home) {
  std::vector<fs::path> folders;
  if (path) {
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = path->find(':', start);
      folders.emplace_back(std::string(path->substr(start, colon == std::string_view::npos ? colon : colon - start)));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  folders.emplace_back("/usr/local/bin");
  if (home) folders.push_back(fs::path(std::string(*home)) / ".deno/bin");
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / "deno";
    if (regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_deno() { return find_deno_in(orvex_fs::env_text("PATH"), orvex_fs::env_text("HOME")); }

Result<fs::path> folder_of(std::string_view package_id) {
  const std::optional<fs::path> linked =
      orvex_wm_types::manifest::valid_id(package_id) ? dev::source_of(package_id) : std::nullopt;
  const fs::path folder = linked ? *linked : app_dir(package_id);
  // An id that is no package id names no folder: nothing of it is looked at.
  if (!orvex_wm_types::manifest::valid_id(package_id) || !regular_file(folder / "manifest.json")) {
    return std::unexpected(
        ApiError(code::not_found, "no package " + std::string(package_id) + " at " + folder.string()));
  }
  return folder;
}

Result<StagedKit> stage_kit(const fs::path& folder) {
  auto written = dev_kit::write_kit(folder);
  if (!written) return std::unexpected(std::move(written.error()));
  return StagedKit{folder / "scripts/check-package-api.sh", folder / "runtime"};
}

Value deno_missing(const fs::path& folder) {
  return Value(Object{
      {"ok", Value(false)},
      {"missing", Value("deno")},
      {"install", Value(kInstall)},
      // The one-line fetch of Deno's own install script waits for the address the owner gives.
      {"otherwise", Value()},
      {"folder", Value(folder.string())},
      {"say", Value("The package's tests need Deno, which is not installed. Install it with `" + std::string(kInstall) +
                    "`, then run the tests again.")},
  });
}

orvex_engine::Task<Value> run(fs::path working, fs::path tool, std::string program, std::vector<std::string> args,
                              std::vector<std::pair<std::string, std::string>> extra, std::chrono::milliseconds limit) {
  // The tool's folder first, then this program's own PATH; a folder that cannot be an entry
  // leaves the child no PATH to search.
  std::string path = tool.parent_path().string();
  if (path.find(':') != std::string::npos) {
    path.clear();
  } else if (const auto own = orvex_fs::env_text("PATH")) {
    path += ":";
    path += *own;
  }
  orvex_process::Spawn spawn{.program = program, .search_path = true, .search_in = path, .args = std::move(args)};
  spawn.env_only = true;
  spawn.working_dir = working.string();
  // Each name once: a later pair replaces an earlier one.
  const auto set = [&spawn](std::string name, std::string value) {
    for (auto& [known, was] : spawn.env) {
      if (known == name) {
        was = std::move(value);
        return;
      }
    }
    spawn.env.emplace_back(std::move(name), std::move(value));
  };
  for (auto& [name, value] : kept_environment()) set(std::move(name), std::move(value));
  set("PATH", path);
  set("NO_COLOR", "1");
  set("DENO_NO_UPDATE_CHECK", "1");
  for (auto& [name, value] : extra) set(std::move(name), std::move(value));
  auto collect = [spawn = std::move(spawn), limit]() mutable {
    return orvex_process::run_collecting(std::move(spawn), limit, orvex_process::Keep::tail);
  };
  const auto ran = co_await orvex_engine::blocking(std::move(collect));
  co_return run_answer(ran, program, limit);
}

orvex_engine::Task<Result<Value>> run_checks(fs::path folder, fs::path deno) {
  Value tests;
  if (!regular_file(folder / "main.test.ts")) {
    tests = Value(Object{{"ok", Value(true)}, {"skipped", Value("no main.test.ts")}});
  } else {
    std::vector<std::string> args{"test", "--allow-read=" + folder.string(), "--no-lock", "main.test.ts"};
    std::vector<std::pair<std::string, std::string>> none;
    tests = co_await run(folder, deno, deno.string(), std::move(args), std::move(none));
  }

  // A kit of this call's own, private to this user, gone afterwards.
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) co_return std::unexpected(ApiError(code::internal, "the temporary folder: " + ec.message()));
  const fs::path kit = temporary / ("orvex-kit-" + orvex_hash::Uuid::new_v4().to_string());
  if (::mkdir(kit.c_str(), 0700) != 0) {
    const std::error_code error(errno, std::system_category());
    co_return std::unexpected(ApiError(code::internal, "mkdir " + kit.string() + ": " + error.message()));
  }
  auto stage = [&kit] { return stage_kit(kit); };
  auto staged = co_await orvex_engine::blocking(std::move(stage));
  Value api;
  if (staged) {
    std::vector<std::string> args{staged->check_script.string(), folder.string()};
    std::vector<std::pair<std::string, std::string>> extra{{"ORVEX_RUNTIME_DIR", staged->runtime.string()},
                                                           {"ORVEX_REQUIRE_JS_CHECKS", "1"}};
    api = co_await run(folder, deno, "bash", std::move(args), std::move(extra));
  }
  fs::remove_all(kit, ec);
  if (!staged) co_return std::unexpected(std::move(staged.error()));

  const auto ok_of = [](const Value& answer) {
    const Value* ok = answer.as_object().find("ok");
    return ok != nullptr && ok->is_bool() && ok->as_bool();
  };
  const bool ok = ok_of(tests) && ok_of(api);
  const std::string_view say = ok ? "The package's tests and API check pass."
                                  : "Something failed: read `tests.output` and `api.output`, fix it, save, and run "
                                    "the tests again.";
  co_return Value(Object{{"ok", Value(ok)},
                         {"folder", Value(folder.string())},
                         {"deno", Value(deno.string())},
                         {"tests", std::move(tests)},
                         {"api", std::move(api)},
                         {"say", Value(say)}});
}

orvex_engine::Task<Result<Value>> test_with(std::string package_id) {
  struct Found {
    std::optional<fs::path> deno;
    Result<fs::path> folder;
  };
  auto look = [&package_id] { return Found{find_deno(), folder_of(package_id)}; };
  Found found = co_await orvex_engine::blocking(std::move(look));
  if (!found.folder) co_return std::unexpected(std::move(found.folder.error()));
  if (!found.deno) co_return deno_missing(*found.folder);
  co_return co_await run_checks(std::move(*found.folder), std::move(*found.deno));
}

}  // namespace orvex_apps::dev_test
