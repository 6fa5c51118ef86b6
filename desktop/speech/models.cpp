#include "desktop/speech/models.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "libs/platform/download/download_client.h"
#include "desktop/speech/cloud.h"
#include "desktop/speech/model_pins.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_speech::models {
namespace {

namespace fs = std::filesystem;
namespace download = orvex_download::download_client;

constexpr std::string_view kTarget = "orvex_speech::models";

std::atomic<bool> g_installing{false};
std::atomic<bool> g_cancel{false};

struct Row {
  std::string_view relative;
  std::string_view path;  // inside its repository
  std::uint64_t size;
  bool derive_vocab = false;
};

constexpr std::array<Row, 4> kStt{{
    {"vocab.txt", "vocab.txt", 93'939},
    {"nemo128.onnx", "nemo128.onnx", 139'764},
    {"encoder-model.onnx", "@fp16/encoder-model.fp16.onnx", 1'238'960'452},
    {"decoder_joint-model.onnx", "@fp16/decoder_joint-model.fp16.onnx", 36'266'140},
}};
constexpr std::array<Row, 3> kTts{{
    {"model_q8f16.onnx", "onnx/model_q8f16.onnx", 86'033'585},
    {"vocab.json", "tokenizer.json", 3'497, true},
    {"voices/af_heart.bin", "voices/af_heart.bin", 522'240},
}};
constexpr std::array<std::string_view, 27> kVoices{
    "af_heart", "af_bella",   "af_nicole", "af_aoede", "af_kore",   "af_sarah",  "af_sky",    "af_nova",  "af_river",
    "af_jessica", "af_alloy", "am_adam",   "am_michael", "am_fenrir", "am_puck", "am_echo",   "am_eric",  "am_liam",
    "am_onyx",  "bf_emma",    "bf_isabella", "bf_alice", "bf_lily",   "bm_george", "bm_lewis", "bm_daniel", "bm_fable"};
constexpr std::uint64_t kVoiceSize = 522'240;

constexpr std::string_view kNoPin =
    " has no pinned download in this build; the on-device models cannot be installed until it has one";

struct Pin {
  std::string sha256;
  std::optional<std::uint64_t> size;
};
struct Pins {
  std::map<std::string, std::string, std::less<>> bases;
  std::map<std::string, Pin, std::less<>> files;
};

// One warning per distinct reason, however often the pins are read.
void warn_once(const std::string& text) {
  static std::mutex mu;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mu);
    if (!said.insert(text).second) return;
  }
  ORVEX_LOG_WARN(kTarget, "voice: {}", text);
}

std::optional<Pins> read_pins(std::string_view text, std::string_view where) {
  auto read = orvex_json::read(text);
  if (!read || !read->is_object()) {
    warn_once(std::string(where) + " is not a pins document; it is ignored");
    return std::nullopt;
  }
  Pins pins;
  if (const orvex_json::Value* bases = read->find("bases"); bases != nullptr && bases->is_object()) {
    for (const auto& [name, value] : bases->as_object()) {
      if (!value.is_string() || value.as_string().empty()) continue;
      std::string base = value.as_string();
      while (base.ends_with('/')) base.pop_back();
      if (!cloud::carries_secrets_safely(base)) {
        warn_once("the model address " + base + " in " + std::string(where) +
                  " is ignored: it must be https, or http to this machine");
        continue;
      }
      pins.bases.emplace(name, std::move(base));
    }
  }
  if (const orvex_json::Value* files = read->find("files"); files != nullptr && files->is_object()) {
    for (const auto& [key, value] : files->as_object()) {
      const orvex_json::Value* sha = value.find("sha256");
      const orvex_json::Value* size = value.find("size");
      Pin pin;
      if (sha != nullptr && sha->is_string()) pin.sha256 = sha->as_string();
      if (size != nullptr) pin.size = size->to_u64();
      pins.files.emplace(key, std::move(pin));
    }
  }
  return pins;
}

// The pins named by ORVEX_SPEECH_MODEL_PINS when that is a regular file of this user's that
// nobody else may write; else the built-in ones.
Pins pins() {
  if (const char* named = std::getenv("ORVEX_SPEECH_MODEL_PINS"); named != nullptr && *named != '\0') {
    struct stat st{};
    const bool trusted = ::lstat(named, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted) {
      warn_once(std::string("ORVEX_SPEECH_MODEL_PINS (") + named +
                ") is ignored: it must be a regular file of this user's that nobody else may write");
    } else if (auto text = orvex_fs::read_if_present(named); text && *text) {
      if (auto read = read_pins(**text, named)) return std::move(*read);
    } else {
      warn_once(std::string("ORVEX_SPEECH_MODEL_PINS (") + named + ") cannot be read; it is ignored");
    }
  }
  const std::optional<std::string_view> built_in = model_pins::embedded_file("model_pins.json");
  return read_pins(built_in.value_or("{}"), "the built-in pins").value_or(Pins{});
}

std::string base_of(const Pins& p, std::string_view name) {
  auto it = p.bases.find(name);
  return it == p.bases.end() ? std::string() : it->second;
}

AssetFile file_of(const Pins& p, std::string_view asset_id, std::string_view relative, std::string_view url_tail,
                  std::string_view base_name, std::uint64_t size, bool derive) {
  AssetFile file{.url = {}, .relative = std::string(relative), .sha256 = {}, .size = size, .derive_vocab = derive};
  const std::string base = base_of(p, base_name);
  if (!base.empty()) file.url = base + "/" + std::string(url_tail);
  if (auto it = p.files.find(std::string(asset_id) + "/" + std::string(relative)); it != p.files.end()) {
    file.sha256 = it->second.sha256;
    if (it->second.size) file.size = *it->second.size;
  }
  return file;
}

Asset build(std::string_view id, const Pins& p) {
  Asset out;
  out.id = std::string(id);
  if (id == "stt") {
    out.folder = stt_model_dir();
    out.label = "On-device listening model";
    for (const Row& row : kStt) {
      const bool half = row.path.starts_with("@fp16/");
      out.files.push_back(file_of(p, id, row.relative, half ? row.path.substr(6) : row.path,
                                  half ? "parakeetFp16" : "parakeet", row.size, row.derive_vocab));
    }
  } else if (id == "tts") {
    out.folder = tts_model_dir();
    out.label = "On-device speaking model";
    for (const Row& row : kTts) out.files.push_back(file_of(p, id, row.relative, row.path, "kokoro", row.size, row.derive_vocab));
  } else {
    out.folder = tts_model_dir() / "voices";
    out.label = "More on-device voices";
    for (std::string_view voice : kVoices) {
      const std::string name = std::string(voice) + ".bin";
      out.files.push_back(file_of(p, id, name, "voices/" + name, "kokoro", kVoiceSize, false));
    }
  }
  return out;
}

bool known(std::string_view id) { return id == "stt" || id == "tts" || id == "voices"; }

// Present: a regular file (links followed) that is not empty.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

std::string system_error(const std::error_code& ec) { return ec.message(); }

// Clears both flags however the install ends.
struct InstallingGuard {
  ~InstallingGuard() {
    g_cancel.store(false);
    g_installing.store(false);
  }
};

}  // namespace

fs::path home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || !orvex_json::valid_utf8(value)) return ".";
  return value;
}

fs::path stt_model_dir() {
  if (const char* set = std::getenv("ORVEX_STT_MODEL")) return set;
  return home() / ".orvex-desktop" / "models" / "parakeet-tdt-0.6b-v3";
}

fs::path tts_model_dir() {
  if (const char* set = std::getenv("ORVEX_TTS_MODEL")) return set;
  return home() / ".orvex-desktop" / "models" / "kokoro";
}

std::vector<std::string> requested(std::vector<std::string> ids) {
  if (ids.empty()) return {"stt", "tts", "voices"};
  return ids;
}

std::optional<Asset> asset(std::string_view id) {
  if (!known(id)) return std::nullopt;
  return build(id, pins());
}

AssetStatus status_of(const Asset& asset) {
  AssetStatus out{.id = asset.id, .label = asset.label, .installed = false, .files_present = 0,
                  .files_total = asset.files.size(), .bytes_total = 0, .bytes_present = 0,
                  .dir = asset.folder.string()};
  for (const AssetFile& file : asset.files) {
    out.bytes_total += file.size;
    if (present(asset.folder / file.relative)) {
      ++out.files_present;
      out.bytes_present += file.size;
    }
  }
  out.installed = out.files_present == out.files_total;
  return out;
}

std::vector<AssetStatus> status() {
  const Pins p = pins();
  std::vector<AssetStatus> out;
  for (std::string_view id : {"stt", "tts", "voices"}) out.push_back(status_of(build(id, p)));
  return out;
}

bool is_installed(std::string_view id) {
  const std::optional<Asset> found = asset(id);
  return found && status_of(*found).installed;
}

bool installing() { return g_installing.load(); }
void cancel() { g_cancel.store(true); }

std::expected<std::string, std::string> kokoro_vocab(std::string_view tokenizer) {
  auto read = orvex_json::read(tokenizer);
  if (!read) return std::unexpected("the Kokoro tokenizer is not valid JSON: " + read.error().to_string());
  const orvex_json::Value* model = read->find("model");
  const orvex_json::Value* vocab = model != nullptr ? model->find("vocab") : nullptr;
  if (vocab == nullptr) return std::unexpected(std::string("the Kokoro tokenizer has no model.vocab table"));
  if (!vocab->is_object() || vocab->as_object().empty()) {
    return std::unexpected(std::string("the Kokoro tokenizer's vocab table is empty"));
  }
  return orvex_json::to_string(*vocab);
}

std::expected<std::string, std::string> remove(const std::vector<std::string>& ids) {
  // Removing a ".part" file under a running download would fail that download.
  if (g_installing.load()) return std::unexpected(std::string("a model download is running; cancel it first"));
  const Pins p = pins();
  std::size_t removed = 0;
  for (const std::string& id : ids) {
    if (!known(id)) return std::unexpected("no such model: " + id);
    const Asset found = build(id, p);
    std::set<fs::path> folders;
    for (const AssetFile& file : found.files) {
      const fs::path path = found.folder / file.relative;
      std::error_code ec;
      if (fs::is_regular_file(path, ec) && fs::remove(path, ec)) ++removed;
      folders.insert(path.parent_path());
    }
    for (const fs::path& folder : folders) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".part") {
          std::error_code ignored;
          fs::remove(it->path(), ignored);
        }
      }
    }
  }
  return std::to_string(removed) + " file(s) removed";
}

orvex_engine::Task<std::expected<std::string, std::string>> install(std::vector<std::string> ids,
                                                                   std::function<void(const Progress&)> progress) {
  auto report = [&](const Progress& p) {
    if (progress) progress(p);
  };
  if (g_installing.exchange(true)) co_return std::unexpected(std::string("a model download is already running"));
  InstallingGuard guard;
  g_cancel.store(false);
  auto client = download::client();
  if (!client) co_return std::unexpected(client.error());

  // Another process's install holds the lock beside the models.
  const fs::path models = home() / ".orvex-desktop" / "models";
  if (auto made = orvex_fs::ensure_private_folder(models); !made) {
    co_return std::unexpected("could not create " + models.string() + ": " + system_error(made.error()));
  }
  auto lock = orvex_fs::FileLock::try_acquire(models);
  if (!lock) co_return std::unexpected("could not lock " + models.string() + ": " + system_error(lock.error()));
  if (!*lock) co_return std::unexpected(std::string("a model download is already running"));

  const Pins p = pins();
  std::size_t downloaded = 0;
  std::size_t already = 0;
  for (const std::string& id : ids) {
    if (!known(id)) co_return std::unexpected("no such model: " + id);
    const Asset found = build(id, p);
    std::uint64_t total = 0;
    for (const AssetFile& file : found.files) total += file.size;
    std::uint64_t done = 0;
    for (const AssetFile& file : found.files) {
      const fs::path path = found.folder / file.relative;
      if (auto made = orvex_fs::ensure_private_folder(path.parent_path()); !made) {
        co_return std::unexpected("could not create " + path.parent_path().string() + ": " +
                                  system_error(made.error()));
      }
      // The test status uses: an empty file is downloaded again.
      if (present(path)) {
        ++already;
        done += file.size;
        continue;
      }
      auto cancelled = [&]() -> std::string {
        report({id, file.relative, "cancelled", "Download cancelled.", done, total});
        return "cancelled after " + std::to_string(downloaded) + " file(s)";
      };
      if (g_cancel.load()) co_return cancelled();
      if (file.url.empty() || file.sha256.empty()) co_return std::unexpected(file.relative + std::string(kNoPin));
      report({id, file.relative, "downloading", "Downloading " + file.relative, done, total});
      const fs::path part = download::part_path(path);
      const std::uint64_t before = done;
      auto fetched = co_await download::fetch_pinned(
          {.expected_size = file.size,
           .url = file.url,
           .expected_sha256 = file.sha256,
           .client = *client,
           .part_path = part,
           .label = file.relative,
           .cancel = g_cancel,
           .progress = [&](std::uint64_t r) {
             const bool verifying = r >= file.size;
             report({id, file.relative, verifying ? "verifying" : "downloading",
                     (verifying ? "Checking " : "Downloading ") + file.relative, before + std::min(r, file.size),
                     total});
           }});
      if (!fetched) {
        report({id, file.relative, "failed", fetched.error().message, done, total});
        co_return std::unexpected(fetched.error().message);
      }
      if (*fetched == download::Outcome::cancelled) co_return cancelled();
      if (file.derive_vocab) {
        auto text = orvex_fs::read_if_present(part);
        if (!text || !*text) {
          const std::error_code ec = text ? std::make_error_code(std::errc::no_such_file_or_directory) : text.error();
          co_return std::unexpected("could not read " + part.string() + ": " + system_error(ec));
        }
        auto table = kokoro_vocab(**text);
        if (!table) co_return std::unexpected(table.error());
        if (auto written = orvex_fs::write_file_atomic(path, *table, 0600); !written) {
          co_return std::unexpected("could not install " + path.string() + ": " + system_error(written.error().error));
        }
        std::error_code ignored;
        fs::remove(part, ignored);
      } else {
        std::error_code ec;
        fs::rename(part, path, ec);
        if (!ec) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
        if (ec) co_return std::unexpected("could not install " + path.string() + ": " + system_error(ec));
      }
      ++downloaded;
      done += file.size;
    }
    report({id, "", "done", found.label + " ready.", total, total});
  }
  co_return std::to_string(downloaded) + " file(s) downloaded, " + std::to_string(already) + " already present";
}

}  // namespace orvex_speech::models
