// The language-model adapter of the provider "grok-cli": instead of calling an HTTP API it runs
// the locally installed Grok command-line program once per request in its headless mode, hands
// it the whole conversation as one prompt text and turns each line of the program's standard
// output into a text item. The person signs in to the program beforehand; no key is sent.
//
// The program is found once, when the adapter is made (`find_program`, which blocks); each
// `generate` answers a stream that starts its own run of the program on its first `next()`.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider::grok_cli {

inline constexpr std::string_view kProviderId = "grok-cli";
// The bare command name, looked up through the PATH.
inline constexpr std::string_view kProgramName = "grok";
// How long `grok --version` may take before the run counts as not started.
inline constexpr std::chrono::milliseconds kVersionLimit = std::chrono::seconds(10);

// Where the program is looked for: the PATH value and the home folder, passed in rather than read
// from the process environment at each use, so that tests choose them.
struct ProgramLookup {
  std::string path;                            // the PATH value
  std::optional<std::filesystem::path> home;   // none when unknown
  std::chrono::milliseconds version_limit = kVersionLimit;

  // PATH (the system's default search path when it is unset) and HOME (unknown when unset or
  // empty) of this process.
  static ProgramLookup from_environment();
};

// The program to run: "grok" when `grok --version`, looked up through `lookup.path`, starts and
// exits with status 0 within the limit (a run past the limit is killed, with everything it
// started, and counts as not started); else the copy at home + "/.grok/bin/grok" when it exists;
// else none. Blocks for as long as that run takes: call it where blocking is allowed (the
// engine's blocking pool, never an engine worker).
std::optional<std::string> find_program(const ProgramLookup& lookup);

// The conversation as the program takes it.
struct FlatPrompt {
  std::string system;
  std::string prompt;
  friend bool operator==(const FlatPrompt&, const FlatPrompt&) = default;
};

// The system text (the given system prompt, then the system messages) and the prompt text (the
// other messages, assistant and tool texts marked as such), parts separated by two line feeds.
// A message's text is its text parts joined by line feeds and trimmed; a message without text is
// skipped.
FlatPrompt flatten_prompt(std::span<const Message> conversation, std::optional<std::string_view> system_prompt);

// The arguments of one headless run (the program name excluded); the prompt and the system text
// are one argument each, whatever they hold.
std::vector<std::string> headless_argv(std::string_view model_id, std::string_view system, std::string_view prompt);

// The stream of one headless run of `program` (a path, or a name looked up in `search_path`)
// with `arguments`. The program starts on the first `next()` as the leader of a process group
// of its own, with standard input and standard error on the null device; dropping the stream
// before its end kills that group and reaps the program. Its `next()` must run on an engine.
ChunkStreamPtr headless_stream(std::string program, std::string search_path, std::vector<std::string> arguments);

class GrokCliProvider final : public LanguageModel {
  struct Private {};

 public:
  // Finds the program with `lookup` and takes over `model_info`; fails with `InvalidResponse`
  // "the Grok CLI was not found on PATH (install it, then run `grok login`)". Blocks as
  // `find_program` does.
  static std::expected<std::shared_ptr<GrokCliProvider>, error::ProviderError> create(ModelInfo model_info,
                                                                                      const ProgramLookup& lookup);

  GrokCliProvider(Private, ModelInfo model_info, std::string program, std::string search_path);

  // Fails with `InvalidResponse` "grok -p needs a prompt" when the conversation has no prompt
  // text, and "refusing to launch grok with an argv that would write ~/.grok" when an argument
  // is "mcp", "login" or "setup" or holds "GROK_HOME=" or "~/.grok"; nothing is started then.
  // Only the options' system prompt is used.
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  const ModelInfo& model_info() const override { return model_info_; }
  std::string_view provider_id() const override { return kProviderId; }

  // "grok", or the full path of the copy under the home folder.
  const std::string& program() const noexcept { return program_; }

 private:
  std::expected<ChunkStreamPtr, error::ProviderError> prepare(std::span<const Message> conversation,
                                                              const GenerateOptions& options) const;

  ModelInfo model_info_;
  std::string program_;
  std::string search_path_;  // the PATH value "grok" is looked up in
};

}  // namespace orvexcode_provider::grok_cli
