// The language-model adapter of the provider "anthropic-cli": the model is the Claude
// command-line program. Each `generate` writes the conversation as one prompt (the images saved
// as files the program reads), starts the program once with it on its standard input, and
// translates its stream-json output. The program keeps its own conversation: the adapter stores
// the session id the program reports and resumes that session on the next call, which then only
// sends the newest user message. This is the one stateful adapter.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/claude_cli_locate.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli_mcp.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli_translate.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider::claude_cli {

inline constexpr std::string_view kProviderId = "anthropic-cli";

// Where a run finds the program and what it runs with, for an adapter made without the process's
// search (tests, or a caller that located the program itself).
struct ProgramSetup {
  std::string program;                                  // a path, or a name looked up in the PATH below
  LocateInputs inputs{};                                // for the enhanced PATH of every run
  std::optional<McpCliConfig> custom_tools{};           // the custom-tools configuration
  std::optional<std::filesystem::path> working_folder{};  // the program runs there; images go under it
  std::shared_ptr<ToolCache> tools = ToolCache::process_wide();
};

// Saved image files, in a folder private to one adapter: the files are removed at
// `reset_session` and, with a temporary folder of the adapter's own, that folder when it goes.
class ImageStore {
 public:
  explicit ImageStore(std::optional<std::filesystem::path> working_folder)
      : working_folder_(std::move(working_folder)) {}
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // Saves the message's base64 images, in part order; paths of those saved (others are logged).
  std::vector<std::string> extract_and_save_images(const Message& message);
  // The adapter's private temporary folder (0700), made on first use; the MCP files go there too.
  std::expected<std::filesystem::path, std::error_code> private_folder();
  // Removes every file saved so far.
  void remove_saved();

 private:
  std::expected<std::filesystem::path, std::error_code> image_folder();

  std::optional<std::filesystem::path> working_folder_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> temporary_;  // made by mkdtemp
  std::vector<std::filesystem::path> saved_;
};

class ClaudeCliProvider final : public LanguageModel {
  struct Private {};

 public:
  // Needs the program (found once per process); fails with `Internal` and `kNotFound` without it.
  static std::expected<std::shared_ptr<ClaudeCliProvider>, error::ProviderError> create(ModelInfo model_info);
  // An adapter that runs the given program.
  static std::shared_ptr<ClaudeCliProvider> with_setup(ModelInfo model_info, ProgramSetup setup);

  ClaudeCliProvider(Private, ModelInfo model_info, std::optional<ProgramSetup> setup);

  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  const ModelInfo& model_info() const override { return model_info_; }
  std::string_view provider_id() const override { return kProviderId; }
  bool is_stateful() const override { return true; }
  orvex_engine::Task<void> reset_session() const override;
  orvex_engine::Task<std::optional<std::string>> get_cli_session_id() const override;
  orvex_engine::Task<void> set_cli_session_id(std::optional<std::string> session_id) const override;
  std::optional<std::chrono::milliseconds> tool_timeout() const override { return std::chrono::seconds(45); }

  // The session's usage totals.
  AccumulatedUsage accumulated_usage() const { return usage_->get(); }

  // The prompt: fresh, every message with its role label; resuming, the newest user message
  // that has any part. Images are saved on the way.
  std::string build_prompt(std::span<const Message> conversation, bool resuming) const;
  // The arguments (the prompt goes to standard input, not here).
  std::vector<std::string> arguments(const std::optional<std::string>& session_id,
                                     const std::optional<std::filesystem::path>& mcp_config,
                                     const std::vector<std::string>& disallowed) const;

 private:
  static orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> run_generate(
      std::shared_ptr<const ClaudeCliProvider> self, std::vector<Message> conversation, GenerateOptions options);
  static orvex_engine::Task<void> run_reset(std::shared_ptr<const ClaudeCliProvider> self);

  ModelInfo model_info_;
  std::optional<ProgramSetup> setup_;  // none: the process's search and environment
  SessionHolder session_ = std::make_shared<Locked<std::optional<std::string>>>();
  UsageHolder usage_ = std::make_shared<Locked<AccumulatedUsage>>();
  std::unique_ptr<ImageStore> images_;
};

}  // namespace orvexcode_provider::claude_cli
