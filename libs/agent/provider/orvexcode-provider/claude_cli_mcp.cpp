#include "libs/agent/provider/orvexcode-provider/claude_cli_mcp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::claude_cli {

namespace {

constexpr std::string_view kLogTarget = "orvexcode_provider::claude_cli";
constexpr std::string_view kDiscoveryPrompt =
    "List ONLY your tool names, one per line. No descriptions, no markdown, no bullets - just the exact tool names.";

error::ProviderError internal(std::string_view prefix, std::string_view text) {
  return error::ProviderError::internal(std::string(prefix) + std::string(text));
}

orvex_json::Object string_map(const std::unordered_map<std::string, std::string>& map) {
  orvex_json::Object object;
  for (const auto& [key, value] : map) object.set(key, orvex_json::Value(value));
  return object;
}

// Removes leading "-", "*", "•" and white space.
std::string_view strip_marks(std::string_view line) {
  constexpr std::string_view kBullet = "\u2022";
  for (;;) {
    const std::string_view before = line;
    line = orvex_text::trim(line);
    if (line.starts_with('-') || line.starts_with('*')) line.remove_prefix(1);
    if (line.starts_with(kBullet)) line.remove_prefix(kBullet.size());
    if (line == before) return line;
  }
}

bool tool_name(std::string_view line) {
  if (line.empty() || line.front() < 'A' || line.front() > 'Z') return false;
  for (char c : line) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// An empty folder of our own for the discovery run, removed with what it holds when it goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "orvexcode-discovery-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (path_) std::filesystem::remove_all(*path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::optional<std::string>& path() const { return path_; }

 private:
  std::optional<std::string> path_;
};

}  // namespace

std::string mcp_config_text(const McpCliConfig& config) {
  orvex_json::Object tools;
  tools.set("type", orvex_json::Value("sse"));
  tools.set("url", orvex_json::Value(config.url));
  if (!config.headers.empty()) tools.set("headers", orvex_json::Value(string_map(config.headers)));
  ORVEX_LOG_DEBUG(kLogTarget, "Generated MCP HTTP config url={} has_auth={}", config.url, !config.headers.empty());
  orvex_json::Object servers;
  servers.set("orvexcode-tools", orvex_json::Value(std::move(tools)));
  for (const auto& [name, server] : config.external_servers) {
    orvex_json::Object entry;
    entry.set("command", orvex_json::Value(server.command));
    orvex_json::Array args;
    for (const std::string& arg : server.args) args.emplace_back(arg);
    entry.set("args", orvex_json::Value(std::move(args)));
    entry.set("env", orvex_json::Value(string_map(server.env)));
    servers.set(name, orvex_json::Value(std::move(entry)));
    ORVEX_LOG_DEBUG(kLogTarget, "Added external stdio MCP server server_name={} command={} args={}", name,
                    server.command, fmt::join(server.args, " "));
  }
  orvex_json::Object root;
  root.set("mcpServers", orvex_json::Value(std::move(servers)));
  return orvex_json::to_string(orvex_json::Value(std::move(root)));
}

std::expected<std::filesystem::path, error::ProviderError> generate_mcp_config(const McpCliConfig& config,
                                                                               const std::filesystem::path& folder) {
  const std::string text = mcp_config_text(config);
  std::array<std::byte, 12> random{};
  orvex_hash::random_bytes(random);
  std::string name = fmt::format("orvexcode-mcp-{}-", ::getpid());
  for (std::byte b : random) name += fmt::format("{:02x}", static_cast<unsigned>(b));
  name += ".json";
  const std::filesystem::path path = folder / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(internal("Failed to write MCP config: ", orvex_fs::os_error_text(errno)));
  const bool written = orvex_fs::write_all(fd, text);
  const int error = written ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (!written || closed != 0) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(internal("Failed to write MCP config: ", orvex_fs::os_error_text(written ? closed : error)));
  }
  ORVEX_LOG_DEBUG(kLogTarget, "Generated MCP config path={}", path.string());
  return path;
}

std::string get_allowed_tools_pattern(const McpCliConfig* config) {
  std::string pattern = "ToolSearch,mcp__orvexcode-tools__*";
  if (config != nullptr) {
    for (const auto& [name, server] : config->external_servers) pattern += ",mcp__" + name + "__*";
  }
  return pattern;
}

std::vector<std::string> parse_tool_names(std::string_view result) {
  std::vector<std::string> names;
  while (!result.empty()) {
    const std::size_t feed = result.find('\n');
    std::string_view line = result.substr(0, feed);
    result = feed == std::string_view::npos ? std::string_view() : result.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = strip_marks(orvex_text::trim(line));
    while (line.ends_with('*')) line.remove_suffix(1);
    line = orvex_text::trim(line);
    if (tool_name(line)) names.emplace_back(line);
  }
  return names;
}

std::vector<std::string> fallback_tools() {
  std::vector<std::string> names;
  std::string_view rest = kFallbackTools;
  for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
    names.emplace_back(rest.substr(0, comma));
  }
  names.emplace_back(rest);
  return names;
}

std::expected<std::vector<std::string>, error::ProviderError> discover_tools_uncached(
    const std::optional<std::string>& program, std::chrono::milliseconds limit) {
  if (!program) return std::unexpected(error::ProviderError::internal("Claude CLI not found for tool discovery"));
  const ScratchFolder scratch;
  orvex_process::Spawn spawn{.program = *program,
                             .search_path = true,
                             .args = {"-p", std::string(kDiscoveryPrompt), "--output-format", "json", "--max-turns",
                                      "1", "--dangerously-skip-permissions"}};
  spawn.working_dir = scratch.path();
  const auto ran = orvex_process::run_collecting(std::move(spawn), limit);
  if (!ran) return std::unexpected(internal("Failed to run tool discovery: ", orvex_fs::os_error_text(ran.error())));
  if (!ran->status) return std::unexpected(internal("Tool discovery query failed: ", "timed out"));
  if (!(WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0)) {
    return std::unexpected(internal("Tool discovery query failed: ", orvex_json::lossy_utf8(ran->err)));
  }
  const auto reply = orvex_json::read(orvex_json::lossy_utf8(ran->out));
  if (!reply) return std::unexpected(internal("Failed to parse discovery response: ", reply.error().to_string()));
  const orvex_json::Value* result = reply->find("result");
  if (result == nullptr || !result->is_string()) {
    return std::unexpected(error::ProviderError::internal("No result in discovery response"));
  }
  std::vector<std::string> names = parse_tool_names(result->as_string());
  if (names.empty()) return std::unexpected(error::ProviderError::internal("No valid tool names found in discovery response"));
  ORVEX_LOG_DEBUG(kLogTarget, "Parsed tool names from discovery response count={}", names.size());
  return names;
}

std::vector<std::string> ToolCache::discover_builtin_tools(const std::optional<std::string>& program,
                                                           std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  if (!tools_) {
    auto found = discover_tools_uncached(program, limit);
    if (found) {
      ORVEX_LOG_INFO(kLogTarget, "Discovered Claude CLI built-in tools count={} tools={}", found->size(),
                     fmt::join(*found, ","));
      tools_ = std::move(*found);
    } else {
      ORVEX_LOG_WARN(kLogTarget, "Failed to discover tools dynamically, using hardcoded fallback error={}",
                     found.error().to_string());
      tools_ = fallback_tools();
    }
  }
  return *tools_;
}

const std::shared_ptr<ToolCache>& ToolCache::process_wide() {
  static const std::shared_ptr<ToolCache> cache = std::make_shared<ToolCache>();
  return cache;
}

}  // namespace orvexcode_provider::claude_cli
