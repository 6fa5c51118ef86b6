// `app.devTest`: a package's own tests (`main.test.ts` under deno) and the package kit's API check
// (its check script under bash, against a fresh copy of the kit), each a child program with a
// time limit, answered as a verdict with the tail of each program's output. The children run the
// package's own code, so they start from an empty environment with only what they need: none of
// this program's secrets (the command port's token, provider keys) reaches them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_test {

// How long each child may run before it is stopped with its process group.
inline constexpr std::chrono::seconds kLimit{180};
// How much of a run's output an answer keeps: its last bytes.
inline constexpr std::size_t kTailBytes = 6000;

// The whole flow for the package `package_id`: its folder ("not_found" for no package, also when
// deno is missing), then the missing-program answer when there is no deno, else `run_checks`.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> test_with(std::string package_id);

// The tests (or {"ok": true, "skipped": "no main.test.ts"}), then the API check against a kit
// written into a private temporary folder that is removed afterwards: {"ok", "folder", "deno",
// "tests", "api", "say"}. Fails only when the kit cannot be written.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> run_checks(std::filesystem::path folder,
                                                                                std::filesystem::path deno);

// Runs `program` with `args` in `working`, the folder of `tool` first on its PATH, from an empty
// environment (PATH, HOME, USER, TMPDIR, the locale, NO_COLOR=1, DENO_NO_UPDATE_CHECK=1, then
// `extra` in order), for at most `limit`: {"ok", "exitCode", "output"} (exitCode null when a
// signal ended it), or {"ok": false, "error"} when it could not start or ran too long. Standard
// output then standard error, read as they come, decoded as UTF-8 and cut to their tail.
orvex_engine::Task<orvex_json::Value> run(std::filesystem::path working, std::filesystem::path tool, std::string program,
                                          std::vector<std::string> args,
                                          std::vector<std::pair<std::string, std::string>> extra,
                                          std::chrono::milliseconds limit = kLimit);

// The deno program: the first "deno" that is a regular file (links followed) in the entries of
// PATH, then /usr/local/bin, then ~/.deno/bin; none when there is none.
std::optional<std::filesystem::path> find_deno();
std::optional<std::filesystem::path> find_deno_in(std::optional<std::string_view> path,
                                                  std::optional<std::string_view> home);

// The package's folder: its linked folder, else its folder in the apps folder; "not_found"
// "no package <id> at <folder>" when that holds no manifest.json.
orvex_wm_types::error::Result<std::filesystem::path> folder_of(std::string_view package_id);

// The kit written into `folder`: where its check script and its runtime folder are.
struct StagedKit {
  std::filesystem::path check_script;
  std::filesystem::path runtime;
};
orvex_wm_types::error::Result<StagedKit> stage_kit(const std::filesystem::path& folder);

// `text` cut to its last `kTailBytes` bytes, from a character boundary, with "…" in front; a
// text that short kept whole.
std::string tail(std::string_view text);

// The answer when deno is not installed: {"ok": false, "missing", "install", "otherwise", "folder",
// "say"}.
orvex_json::Value deno_missing(const std::filesystem::path& folder);

}  // namespace orvex_apps::dev_test
