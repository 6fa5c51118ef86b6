#include "libs/sourcebook/sb-embed/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <system_error>

#include "libs/platform/clock/clock.h"
#include "libs/platform/download/download_client.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/url/url.h"

namespace sb_embed::model_files {
namespace {

namespace fs = std::filesystem;
namespace download = orvex_download::download_client;

constexpr std::string_view kTarget = "sb_embed::model_files";
constexpr std::string_view kRecordName = "files.json";

// The pins of the models' files, by repository: filled in by the owner from the hub's published
// digests and sizes; an empty digest leaves a file unpinned.
struct Pins {
  std::string_view repository;
  std::optional<std::uint64_t> model_size;
  std::string_view model_sha256;
  std::optional<std::uint64_t> tokenizer_size;
  std::string_view tokenizer_sha256;
};
constexpr std::array<Pins, 3> kPins{{
    {"Xenova/paraphrase-multilingual-MiniLM-L12-v2", std::nullopt, "", std::nullopt, ""},
    {"Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q", std::nullopt, "", std::nullopt, ""},
    {"intfloat/multilingual-e5-small", std::nullopt, "", std::nullopt, ""},
}};

struct Recorded {
  std::string sha256;
  std::uint64_t size = 0;
  // The file's stamp when its digest was last found to be `sha256`: while the file keeps it, the
  // file is that one and is not read through again.
  std::optional<orvex_fs::FileStamp> checked;
};

constexpr std::array<std::string_view, 5> kStampFields{"device", "inode", "size", "modified_ns", "changed_ns"};

std::optional<orvex_fs::FileStamp> stamp_of(const orvex_json::Value* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  std::array<std::optional<std::int64_t>, kStampFields.size()> fields;
  for (std::size_t i = 0; i < kStampFields.size(); ++i) {
    const orvex_json::Value* field = value->find(kStampFields[i]);
    if (field == nullptr || !(fields[i] = field->to_i64())) return std::nullopt;
  }
  return orvex_fs::FileStamp{static_cast<std::uint64_t>(*fields[0]), static_cast<std::uint64_t>(*fields[1]), *fields[2],
                             *fields[3], *fields[4]};
}

orvex_json::Object stamp_json(const orvex_fs::FileStamp& stamp) {
  const std::array<std::int64_t, kStampFields.size()> fields{
      static_cast<std::int64_t>(stamp.device), static_cast<std::int64_t>(stamp.inode), stamp.size, stamp.modified_ns,
      stamp.changed_ns};
  orvex_json::Object out;
  for (std::size_t i = 0; i < kStampFields.size(); ++i) out.set(std::string(kStampFields[i]), orvex_json::Value(fields[i]));
  return out;
}
using Record = std::map<std::string, Recorded>;

std::string now_stamp() { return orvex_clock::utc_file_stamp(std::chrono::system_clock::now()); }

// What files.json records; a file that does not read as a record is kept aside and counts as empty.
Record read_record(const fs::path& file) {
  Record record;
  auto text = orvex_fs::read_file(file);
  if (!text) return record;
  auto value = orvex_json::read(*text);
  const orvex_json::Value* files = value && value->is_object() ? value->find("files") : nullptr;
  if (files == nullptr || !files->is_object()) {
    ORVEX_LOG_WARN(kTarget, "{} does not read as a record of the model's files; kept aside", file.string());
    (void)orvex_fs::keep_aside(file, ".corrupt-" + now_stamp());
    return record;
  }
  for (const auto& [path, entry] : files->as_object()) {
    const std::string* sha256 = entry.string_at("sha256");
    const orvex_json::Value* size = entry.find("size");
    if (sha256 == nullptr || size == nullptr || !size->to_u64()) continue;
    record[path] = Recorded{*sha256, *size->to_u64(), stamp_of(entry.find("checked"))};
  }
  return record;
}

std::expected<void, std::string> write_record(const fs::path& file, const Record& record) {
  orvex_json::Object files;
  for (const auto& [path, entry] : record) {
    orvex_json::Object fields{{"sha256", orvex_json::Value(entry.sha256)}, {"size", orvex_json::Value(entry.size)}};
    if (entry.checked) fields.set("checked", stamp_json(*entry.checked));
    files.set(path, std::move(fields));
  }
  const std::string text = orvex_json::to_pretty_string(orvex_json::Object{{"files", std::move(files)}}) + "\n";
  if (auto written = orvex_fs::write_file_atomic(file, text, 0600); !written) {
    return std::unexpected("could not write " + file.string() + ": " + written.error().error.message());
  }
  return {};
}

std::expected<void, std::string> private_folder(const fs::path& folder) {
  if (auto made = orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten); !made) {
    return std::unexpected("could not make the folder " + folder.string() + ": " + made.error().message());
  }
  return {};
}

// Whether the file in place is the one pinned or recorded; a file that is not is kept aside. A file
// that still has the stamp it had when its digest was last found right is not read again; one read
// through now has its stamp noted in the record (`noted` is then set).
bool sound(const fs::path& target, const File& file, Record& record, bool& noted) {
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  std::string_view expected = file.sha256;
  const auto recorded = record.find(std::string(file.path));
  if (expected.empty() && recorded != record.end()) expected = recorded->second.sha256;
  if (!expected.empty()) {
    // Taken before the read: a change after it gives another stamp, whatever the read saw.
    const std::optional<orvex_fs::FileStamp> stamp = orvex_fs::settled_stamp(target);
    const bool as_recorded = recorded != record.end() && orvex_text::ascii_iequal(recorded->second.sha256, expected);
    if (stamp && as_recorded && recorded->second.checked == stamp) return true;
    auto digest = download::sha256_file(target);
    if (digest && orvex_text::ascii_iequal(*digest, expected)) {
      if (stamp && as_recorded) {
        recorded->second.checked = stamp;
        noted = true;
      }
      return true;
    }
  }
  // Changed since its download, or in place without a record of it.
  auto kept = orvex_fs::keep_aside(target, ".changed-" + now_stamp());
  ORVEX_LOG_WARN(kTarget, "{} is not the file downloaded; kept aside as {}, to be fetched again", target.string(),
                 kept ? kept->string() : std::string("(could not move it)"));
  return false;
}

std::atomic<bool> never_cancelled{false};

// Fetches one file into its ".part" file and answers the digest.
std::expected<std::string, std::string> fetch(const std::string& hub, std::string_view repository, const File& file,
                                              const fs::path& target, const orvex_http::Client& client,
                                              orvex_engine::Engine& engine) {
  const fs::path part = download::part_path(target);
  // Made private before the downloader opens it; it keeps the mode when it appends or truncates.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("could not make " + part.string() + ": " + std::system_category().message(errno));
  (void)::fchmod(fd, 0600);
  ::close(fd);

  const std::string url = hub + "/" + std::string(repository) + "/resolve/main/" + std::string(file.path);
  const std::string label = std::string(repository) + "/" + std::string(file.path);
  std::string digest;
  download::Request request{
      .expected_size = file.size,
      .url = url,
      .expected_sha256 = file.sha256.empty() ? std::nullopt : std::optional<std::string_view>(file.sha256),
      .client = client,
      .part_path = part,
      .label = label,
      .cancel = never_cancelled,
      .max_size = file.sha256.empty() ? std::optional<std::uint64_t>(kUnpinnedLimit) : std::nullopt,
      .sha256_out = &digest,
  };
  ORVEX_LOG_INFO(kTarget, "fetching {}", url);
  auto fetched = orvex_engine::spawn(engine, download::fetch_pinned(std::move(request))).get();
  if (!fetched) return std::unexpected(std::move(fetched.error().message));
  return digest;
}

}  // namespace

ModelFiles files_of(const fast::ModelChoice& choice) {
  ModelFiles files{choice.repository, File{choice.file, std::nullopt, ""}, File{"tokenizer.json", std::nullopt, ""}};
  for (const Pins& pins : kPins) {
    if (pins.repository != choice.repository) continue;
    files.model.size = pins.model_size;
    files.model.sha256 = pins.model_sha256;
    files.tokenizer.size = pins.tokenizer_size;
    files.tokenizer.sha256 = pins.tokenizer_sha256;
  }
  return files;
}

fs::path folder_of(const fs::path& models_folder, std::string_view repository) {
  std::string name;
  for (char c : repository) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return models_folder / name;
}

std::expected<std::string, std::string> hub_base() {
  const char* named = ::getenv("ORVEX_SOURCEBOOKS_MODEL_HUB");
  std::string base = named != nullptr && *named != '\0' ? named : std::string(kDefaultHub);
  while (base.ends_with('/')) base.pop_back();
  auto url = orvex_url::parse(base);
  if (!url) return std::unexpected("the model hub address " + base + " is not a URL: " + url.error());
  if (url->scheme() == "https") return base;
  if (url->scheme() == "http" && url->host() && orvex_url::is_loopback_host(*url->host())) return base;
  return std::unexpected("the model hub address " + base +
                         " is not https (plain http is accepted only on a loopback address)");
}

std::expected<InPlace, std::string> ensure(const ModelFiles& files, const fs::path& models_folder,
                                           orvex_engine::Engine& engine) {
  const fs::path folder = folder_of(models_folder, files.repository);
  if (auto made = private_folder(models_folder); !made) return std::unexpected(made.error());
  if (auto made = private_folder(folder); !made) return std::unexpected(made.error());
  auto lock = orvex_fs::FileLock::acquire(folder);
  if (!lock) return std::unexpected("could not lock " + folder.string() + ": " + lock.error().message());

  const fs::path record_file = folder / kRecordName;
  orvex_fs::sweep_leftovers(record_file);
  Record record = read_record(record_file);
  std::optional<orvex_http::Client> client;
  std::optional<std::string> hub;

  // The tokenizer first: the model file in place means everything is.
  bool noted = false;
  for (const File* file : {&files.tokenizer, &files.model}) {
    const fs::path target = folder / file->path;
    if (sound(target, *file, record, noted)) continue;
    if (!hub) {
      auto base = hub_base();
      if (!base) return std::unexpected(std::move(base.error()));
      hub = std::move(*base);
    }
    if (!client) {
      auto made = download::client();
      if (!made) return std::unexpected(std::move(made.error()));
      client.emplace(std::move(*made));
    }
    if (auto made = private_folder(target.parent_path()); !made) return std::unexpected(made.error());
    auto digest = fetch(*hub, files.repository, *file, target, *client, engine);
    if (!digest) return std::unexpected(std::move(digest.error()));
    const fs::path part = download::part_path(target);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(part, ec);
    record[std::string(file->path)] = Recorded{std::move(*digest), ec ? 0 : static_cast<std::uint64_t>(size), {}};
    if (auto written = write_record(record_file, record); !written) return std::unexpected(written.error());
    noted = false;  // written with the record
    fs::rename(part, target, ec);
    if (ec) return std::unexpected("could not move " + part.string() + " into place: " + ec.message());
  }
  if (noted) {
    // Only spares the next use a read of the files: a failure to note it is no failure of this one.
    if (auto written = write_record(record_file, record); !written) ORVEX_LOG_WARN(kTarget, "{}", written.error());
  }
  return InPlace{folder / files.model.path, folder / files.tokenizer.path};
}

}  // namespace sb_embed::model_files
