// Packages running outside programs: `op_app_exec` runs one program to its end and answers its exit
// code and output; `op_app_tools_path` tells a package where a tool it declares is installed.
//
// A run goes ahead only for a command line the manifest's exec entries allow or the person
// approves, with a binary the host picks (exec_policy.h) and an environment the host builds: it
// starts empty, with the fixed PATH, the person's HOME, USER, LOGNAME, TMPDIR and locale, then the
// package's allowed variables; nothing else of the host's environment (the command port's token,
// provider keys) reaches the program. The program leads a process group of its own, and the whole
// group is killed when the time limit passes or the op is dropped (its isolate ended).
//
// The run is offloaded (offload.h): it waits for the person and for the program on the engine,
// never on the isolate's thread, and reads both outputs while it writes the input, so that a
// program that fills a pipe before it reads cannot stall it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::exec {

// The most bytes of each output a package is answered, before the truncation mark.
inline constexpr std::size_t kOutputCap = 262'144;
// What follows an output cut at the cap.
inline constexpr std::string_view kTruncatedMark = "\n\u2026 (truncated)";

// The options of one run; keys not listed are ignored.
struct ExecOpts {
  std::optional<std::string> cwd;                          // the program's working folder, as given
  std::optional<std::map<std::string, std::string>> env;  // variables added to its environment
  std::optional<std::string> stdin_text;                   // written to its input, which is then closed
  std::optional<std::uint64_t> timeout;                    // milliseconds; absent or 0: no limit

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ExecOpts>("ExecOpts", field("cwd", &ExecOpts::cwd), field("env", &ExecOpts::env),
                                        field("stdin", &ExecOpts::stdin_text),
                                        field("timeout", &ExecOpts::timeout));
  }
};

// What a run needs of the calling instance, copied from its context on the isolate's thread.
struct Instance {
  orvex_wm_types::manifest::AppManifest manifest;
  std::filesystem::path folder;
  std::optional<std::string> workspace_id;
  // The workspace's primary folder, when it is a folder now.
  std::optional<std::filesystem::path> workspace_folder;
  std::shared_ptr<env::AppHostEnv> env;

  static Instance of(const AppCtx& ctx);
};

// The argument vector's JSON text read: a non-empty array of texts, else the plain error
// "argv must be a string array: <reader's message>" or "argv must not be empty".
std::expected<std::vector<std::string>, orvex_v8::OpError> read_argv(std::string_view text);
// The options' JSON text read (text of white space alone: the defaults), else the plain error
// "exec opts must be an object: <reader's message>".
std::expected<ExecOpts, orvex_v8::OpError> read_opts(std::string_view text);

// An output as it is answered, from its first bytes (at least `kOutputCap` + 3 of them when more
// came, to finish a character cut at the cap): decoded as UTF-8, each invalid stretch as U+FFFD,
// and when that is longer than `kOutputCap` bytes, cut there on a character boundary and marked.
std::string output_text(std::string_view bytes);

// One run, from the environment check to the answer: {"code", "stdout", "stderr"} as JSON text,
// "code" null when a signal ended the program. The refusals of the policy are coded errors; a
// declined command line, a program that cannot start, the time limit and failed reads are plain.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> run(Instance instance,
                                                                      std::vector<std::string> argv, ExecOpts opts);

// The absolute path of the declared tool's program (its main one for an empty name), or the
// tools registry's coded error ("tool_unknown" for a tool the manifest does not declare).
std::expected<std::string, orvex_v8::OpError> op_app_tools_path(const AppCtx& ctx, std::string_view id,
                                                                std::string_view program);

// Gives `op_app_exec` and `op_app_tools_path` their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::exec
