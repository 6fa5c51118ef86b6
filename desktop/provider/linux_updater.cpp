#include "desktop/provider/linux_updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <utility>

#include "libs/platform/download/download_client.h"
#include "desktop/shell/run_context/shell_config.h"
#include "desktop/shell/run_context/version.h"
#include "desktop/telemetry/shutdown.h"
#include "desktop/tools/install.h"
#include "desktop/tools/signature.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::updates::linux_updater {
namespace {

namespace fs = std::filesystem;
using orvex_desktop::run_context::SemanticVersion;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kTarget = "orvex_provider::updates";
constexpr std::string_view kHandOverFile = "update-handover.json";
// What the hand-over record is read to: it holds two versions, a pid, an outcome and a path.
constexpr std::size_t kHandOverBytes = 64 * 1024;

struct PlatformEntry {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PlatformEntry>("PlatformEntry", field("url", &PlatformEntry::url),
                                             field("size", &PlatformEntry::size),
                                             field("sha256", &PlatformEntry::sha256),
                                             field("signature", &PlatformEntry::signature));
  }
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformEntry> platforms;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Manifest>("Manifest", field("version", &Manifest::version),
                                        field("notes", &Manifest::notes), field("pubDate", &Manifest::pub_date),
                                        field("platforms", &Manifest::platforms));
  }
};

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) out.push_back(kHex[device() & 0xF]);
  return out;
}

std::string staging_prefix(const fs::path& install_folder) {
  return "." + install_folder.filename().string() + ".update-";
}

fs::path previous_of(const fs::path& install_folder) {
  return install_folder.parent_path() / ("." + install_folder.filename().string() + ".previous");
}

std::expected<void, std::string> exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

std::optional<orvex_tools::registry::Format> format_of(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (url.ends_with(".tar.xz") || url.ends_with(".txz")) return orvex_tools::registry::Format::TarXz;
  if (url.ends_with(".tar.gz") || url.ends_with(".tgz")) return orvex_tools::registry::Format::TarGz;
  return std::nullopt;
}

// The file's bytes when it holds at most `limit`; none otherwise or when it cannot be read.
std::optional<std::string> read_small(const fs::path& path, std::size_t limit) {
  auto text = orvex_fs::read_file(path, limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void write_record(const fs::path& settings_file, const Value& record) {
  std::string text;
  orvex_json::write_value(text, record);
  const fs::path file = settings_file.parent_path() / kHandOverFile;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto written = orvex_fs::write_file_atomic(file, text); !written) {
    ORVEX_LOG_WARN(kTarget, "update: the hand-over record {} could not be written: {}", file.string(),
                   written.error().error.message());
  }
}

// The tree the archive unpacked to, checked: one top folder, a native program, a configuration
// naming the offered version.
std::expected<fs::path, std::string> checked_tree(const fs::path& unpacked, std::string_view version) {
  std::error_code ec;
  std::vector<fs::path> top;
  for (const auto& entry : fs::directory_iterator(unpacked, ec)) top.push_back(entry.path());
  if (ec) return std::unexpected("the unpacked update cannot be read: " + ec.message());
  if (top.size() != 1 || !fs::is_directory(fs::symlink_status(top.front(), ec))) {
    return std::unexpected(std::string("the archive must hold exactly one top-level folder"));
  }
  const fs::path tree = top.front();
  const fs::path program = tree / "bin" / "orvex-desktop";
  if (!fs::is_regular_file(fs::symlink_status(program, ec))) {
    return std::unexpected(std::string("the archive has no bin/orvex-desktop"));
  }
  if (!orvex_tools::install::is_native_program(program)) {
    return std::unexpected(std::string("bin/orvex-desktop is not a program for this machine"));
  }
  const auto config_text = read_small(tree / "share" / "orvex-desktop" / "orvex.conf.json", kManifestLimit);
  if (!config_text) return std::unexpected(std::string("the archive has no share/orvex-desktop/orvex.conf.json"));
  auto config = orvex_desktop::run_context::ShellConfig::parse(*config_text);
  if (!config) return std::unexpected("its orvex.conf.json cannot be read: " + config.error().to_string());
  if (config->version.value_or("") != version) {
    return std::unexpected("its orvex.conf.json names version " + config->version.value_or("none") + ", not " +
                           std::string(version));
  }
  return tree;
}

// The hand-over of one installed update, run by the old process once the new one was started.
class LinuxHandOver final : public HandOver {
 public:
  LinuxHandOver(Config config, fs::path install_folder, std::string to)
      : config_(std::move(config)), folder_(std::move(install_folder)), to_(std::move(to)) {}

  fs::path program() const override { return folder_ / "bin" / "orvex-desktop"; }

  orvex_engine::Task<void> settle(pid_t child) override {
    const auto deadline = std::chrono::steady_clock::now() + config_.hand_over_wait;
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;  // the new program ended
      if (co_await answers(child)) {
        answered = true;
        break;
      }
      co_await orvex_engine::sleep_for(std::chrono::milliseconds(100));
    }
    std::error_code ec;
    if (answered) {
      fs::remove_all(previous_of(folder_), ec);
      fs::remove(config_.settings_file.parent_path() / kHandOverFile, ec);
      ORVEX_LOG_WARN(kTarget, "update: Orvex {} answers from {}; the old version was removed", to_, folder_.string());
      co_return;
    }
    ::kill(child, SIGKILL);
    (void)::waitpid(child, nullptr, 0);
    const fs::path previous = previous_of(folder_);
    if (auto back = exchange(previous, folder_); !back) {
      ORVEX_LOG_ERROR(kTarget, "update: Orvex {} did not answer and the old version could not be put back: {}", to_,
                      back.error());
      co_return;
    }
    fs::remove_all(previous, ec);
    write_record(config_.settings_file,
                 Value(Object{{"from", Value(config_.current_version)}, {"to", Value(to_)},
                              {"installFolder", Value(orvex_json::path_text(folder_))},
                              {"previous", Value(orvex_json::path_text(previous))},
                              {"outcome", Value("rolledBack")}}));
    ORVEX_LOG_ERROR(kTarget, "update: Orvex {} did not answer within {} s; the old version is back", to_,
                    config_.hand_over_wait.count());
    const std::vector<std::string> none;
    if (auto started = orvex_telemetry::shutdown::relaunch(program(), none); !started) {
      ORVEX_LOG_ERROR(kTarget, "update: the old version could not be started again: {}", started.error().message());
    }
  }

 private:
  // Whether the command port file names `child` and its port answers "system.ping".
  orvex_engine::Task<bool> answers(pid_t child) {
    const auto text = read_small(config_.command_api_file, 64 * 1024);
    if (!text) co_return false;
    auto document = orvex_json::read(*text);
    if (!document || !document->is_object()) co_return false;
    const Object& object = document->as_object();
    const Value* pid = object.find("pid");
    const Value* port = object.find("port");
    const Value* token = object.find("token");
    if (pid == nullptr || port == nullptr || token == nullptr || !token->is_string()) co_return false;
    if (pid->to_u64() != static_cast<std::uint64_t>(child) || !port->to_u64()) co_return false;
    auto client = orvex_http::Client::create();
    if (!client) co_return false;
    orvex_http::Request request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(*port->to_u64()) + "/command";
    request.headers = {{"Authorization", "Bearer " + token->as_string()}, {"Content-Type", "application/json"}};
    request.body = R"({"cmd":"system.ping"})";
    request.transfer_timeout = std::chrono::seconds(2);
    orvex_http::Response response = client->send(std::move(request));
    auto head = co_await response.head();
    co_return head.has_value() && head->status == 200;
  }

  Config config_;
  fs::path folder_;
  std::string to_;
};

class LinuxUpdater final : public SelfUpdater {
 public:
  LinuxUpdater(Config config, fs::path install_folder, SemanticVersion running)
      : config_(std::move(config)), folder_(std::move(install_folder)), running_(std::move(running)) {}

  orvex_engine::Task<std::expected<std::optional<Update>, std::string>> check() override {
    sweep_staging(folder_);
    auto manifest = co_await fetch_manifest();
    if (!manifest) co_return std::unexpected(std::move(manifest.error()));
    auto offered = SemanticVersion::parse(orvex_text::trim(manifest->version));
    if (!offered) co_return std::unexpected("the manifest's version is not a version: " + offered.error());
    if (orvex_desktop::run_context::precedence(*offered, running_) <= 0) co_return std::optional<Update>();
    const auto entry = manifest->platforms.find(config_.platform);
    if (entry == manifest->platforms.end()) co_return std::optional<Update>();
    entry_ = entry->second;
    co_return std::optional<Update>(Update{.version = manifest->version, .notes = manifest->notes, .url = entry->second.url});
  }

  orvex_engine::Task<std::expected<std::shared_ptr<HandOver>, std::string>> download_and_install(
      const Update& update, std::function<void()> downloaded) override {
    if (!entry_ || entry_->url != update.url) co_return std::unexpected(std::string("check for the update first"));
    const PlatformEntry entry = *entry_;
    if (!allowed_address(entry.url)) co_return std::unexpected("the archive's address is not https: " + entry.url);
    const auto format = format_of(entry.url);
    if (!format) co_return std::unexpected("the archive is neither tar.gz nor tar.xz: " + entry.url);
    const fs::path parent = folder_.parent_path();
    if (::access(parent.c_str(), W_OK) != 0) {
      co_return std::unexpected("cannot write " + parent.string() + ": " + std::strerror(errno));
    }
    const fs::path staging = parent / (staging_prefix(folder_) + random_token());
    if (::mkdir(staging.c_str(), 0700) != 0) {
      co_return std::unexpected("cannot make " + staging.string() + ": " + std::strerror(errno));
    }
    auto installed = co_await stage_and_swap(staging, entry, *format, update, std::move(downloaded));
    std::error_code ec;
    fs::remove_all(staging, ec);
    co_return installed;
  }

 private:
  orvex_engine::Task<std::expected<Manifest, std::string>> fetch_manifest() {
    auto client = orvex_http::Client::create();
    if (!client) co_return std::unexpected("could not start the HTTP client: " + client.error());
    orvex_http::Request request;
    request.url = config_.endpoint;
    request.transfer_timeout = kManifestTime;
    request.max_redirects = 0;
    orvex_http::Response response = client->send(std::move(request));
    auto head = co_await response.head();
    if (!head) co_return std::unexpected(head.error().text);
    if (head->status != 200) co_return std::unexpected("the update service answered " + std::to_string(head->status));
    auto body = co_await orvex_http::read_bounded(response, kManifestLimit,
                                                  std::chrono::steady_clock::now() + kManifestTime);
    if (!body) co_return std::unexpected(body.error().text);
    if (body->cut) co_return std::unexpected(std::string("the manifest is over 1 MiB"));
    auto manifest = orvex_json::from_text<Manifest>(body->bytes);
    if (!manifest) co_return std::unexpected("the manifest cannot be read: " + manifest.error().to_string());
    co_return std::move(*manifest);
  }

  orvex_engine::Task<std::expected<std::shared_ptr<HandOver>, std::string>> stage_and_swap(
      const fs::path& staging, const PlatformEntry& entry, orvex_tools::registry::Format format, const Update& update,
      std::function<void()> downloaded) {
    auto client = orvex_download::download_client::client();
    if (!client) co_return std::unexpected(std::move(client.error()));
    const fs::path archive = staging / "update.archive";
    const fs::path part = orvex_download::download_client::part_path(archive);
    const std::atomic<bool> never{false};
    auto fetched = co_await orvex_download::download_client::fetch_pinned(
        {.expected_size = entry.size, .url = entry.url, .expected_sha256 = entry.sha256, .client = *client,
         .part_path = part, .label = "the update", .cancel = never});
    if (!fetched) co_return std::unexpected(std::move(fetched.error().message));
    std::error_code ec;
    fs::rename(part, archive, ec);
    if (ec) co_return std::unexpected("cannot keep the download: " + ec.message());
    downloaded();
    // The signature is checked before anything is unpacked.
    const auto bytes = read_small(archive, entry.size);
    if (!bytes) co_return std::unexpected(std::string("the download cannot be read back"));
    if (auto verified = orvex_tools::signature::verify(*bytes, entry.signature, config_.pubkey); !verified) {
      co_return std::unexpected("the signature does not match: " + verified.error().message);
    }
    const fs::path unpacked = staging / "tree";
    fs::create_directory(unpacked, ec);
    if (ec) co_return std::unexpected("cannot unpack: " + ec.message());
    orvex_tools::registry::Artifact artifact;
    artifact.format = format;
    if (auto done = orvex_tools::install::unpack(archive, unpacked, artifact); !done) {
      co_return std::unexpected(std::move(done.error().message));
    }
    auto tree = checked_tree(unpacked, update.version);
    if (!tree) co_return std::unexpected(std::move(tree.error()));
    if (auto swapped = exchange(*tree, folder_); !swapped) {
      co_return std::unexpected("this file system cannot exchange folders: " + swapped.error());
    }
    // From here D is the new tree; the old one goes beside it until the new program answers.
    const fs::path previous = previous_of(folder_);
    fs::remove_all(previous, ec);
    fs::rename(*tree, previous, ec);
    if (ec) ORVEX_LOG_WARN(kTarget, "update: the old version could not be kept at {}: {}", previous.string(), ec.message());
    write_record(config_.settings_file,
                 Value(Object{{"from", Value(config_.current_version)},
                              {"to", Value(update.version)},
                              {"installFolder", Value(orvex_json::path_text(folder_))},
                              {"previous", Value(orvex_json::path_text(previous))},
                              {"at", Value(static_cast<std::uint64_t>(::time(nullptr)))},
                              {"pid", Value(static_cast<std::uint64_t>(::getpid()))}}));
    co_return std::make_shared<LinuxHandOver>(config_, folder_, update.version);
  }

  Config config_;
  fs::path folder_;
  SemanticVersion running_;
  std::optional<PlatformEntry> entry_;
};

}  // namespace

bool allowed_address(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;
  std::string_view host = rest;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

void sweep_staging(const fs::path& install_folder) {
  const std::string prefix = staging_prefix(install_folder);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install_folder.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::error_code gone;
      fs::remove_all(entry.path(), gone);
    }
  }
}

std::optional<std::string> settle_previous(const fs::path& settings_file) {
  const fs::path file = settings_file.parent_path() / kHandOverFile;
  const auto text = orvex_fs::read_file(file, kHandOverBytes);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    // What stands there is left for the person to look at; this start goes on without it.
    return "update: the hand-over record " + file.string() + " cannot be read: " + text.error().message();
  }
  auto record = orvex_json::read(*text);
  std::error_code ec;
  if (!record || !record->is_object()) {
    fs::remove(file, ec);
    return "update: an unreadable hand-over record was removed";
  }
  const Object& object = record->as_object();
  // The program that installed this one still waits for it to answer: the record is its own.
  if (const Value* pid = object.find("pid"); pid != nullptr && pid->to_u64() == static_cast<std::uint64_t>(::getppid())) {
    return std::nullopt;
  }
  fs::remove(file, ec);
  const auto text_of = [&](std::string_view key) {
    const Value* v = object.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  if (text_of("outcome") == "rolledBack") {
    return "update: Orvex " + text_of("to") + " did not start, so " + text_of("from") + " was put back";
  }
  // A hand-over whose old process ended before it could tidy up: the new version runs now.
  if (const std::string previous = text_of("previous"); !previous.empty()) fs::remove_all(previous, ec);
  return "update: Orvex " + text_of("to") + " replaced " + text_of("from");
}

std::expected<std::unique_ptr<SelfUpdater>, std::string> build(Config config) {
  if (config.endpoint.empty()) return std::unexpected(std::string("the shell configuration names no update endpoint"));
  if (!allowed_address(config.endpoint)) {
    return std::unexpected("the update endpoint is not https: " + config.endpoint);
  }
  auto running = SemanticVersion::parse(config.current_version);
  if (!running) return std::unexpected("the running version is not a version: " + running.error());
  auto folder = build_identity::install_folder(config.program);
  if (!folder) return std::unexpected(std::string("this program is not in an install folder"));
  return std::make_unique<LinuxUpdater>(std::move(config), std::move(*folder), std::move(*running));
}

}  // namespace orvex_provider::updates::linux_updater
