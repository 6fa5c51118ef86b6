#include "desktop/provider/build_identity.h"

#include <cstddef>
#include <system_error>
#include <utility>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::build_identity {

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::string_view kPlatform = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kPlatform = "linux-aarch64";
#else
constexpr std::string_view kPlatform = "linux-unknown";
#endif

// Build files are a few hundred bytes; anything larger is not one.
constexpr std::size_t kMaxBuildFileBytes = 64 * 1024;

constexpr std::size_t kShortRevisionChars = 10;

// Contents/Resources/build.json inside the bundle, share/orvex-desktop/build.json inside an
// install folder.
struct BuildFile {
  std::optional<std::string> revision;
  std::optional<std::string> channel;
  bool dirty = false;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<BuildFile>("BuildFile",
                                         field("revision", &BuildFile::revision),
                                         field("channel", &BuildFile::channel),
                                         field("dirty", &BuildFile::dirty, false));
  }
};

// The whole build file, or nothing when it is missing, unreadable or too large.
std::optional<std::string> read_build_file(const fs::path& resources) {
  auto text = orvex_fs::read_file(resources / "build.json", kMaxBuildFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace

std::optional<fs::path> app_bundle(const fs::path& program) {
  const fs::path macos = program.parent_path();
  if (macos.filename() != "MacOS") return std::nullopt;
  const fs::path contents = macos.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  fs::path bundle = contents.parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

std::optional<fs::path> install_folder(const fs::path& program) {
  const fs::path bin = program.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  fs::path folder = bin.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder / "share" / "orvex-desktop", ec)) return std::nullopt;
  return folder;
}

std::optional<fs::path> resources_folder(const fs::path& program) {
  if (auto bundle = app_bundle(program)) return *bundle / "Contents" / "Resources";
  if (auto folder = install_folder(program)) return *folder / "share" / "orvex-desktop";
  return std::nullopt;
}

std::optional<std::string> channel_from_endpoint(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  while (url.ends_with('/')) url.remove_suffix(1);

  const std::size_t last_slash = url.rfind('/');
  if (last_slash == std::string_view::npos) return std::nullopt;
  if (url.substr(last_slash + 1) != "latest.json") return std::nullopt;

  std::string_view before = url.substr(0, last_slash);
  const std::size_t slash = before.rfind('/');
  const std::string_view channel = slash == std::string_view::npos ? before : before.substr(slash + 1);
  if (channel == "beta" || channel == "staging" || channel == "stable") return std::string(channel);
  return std::nullopt;
}

BuildIdentity BuildIdentity::resolve(std::string_view version, const std::optional<fs::path>& program,
                                     std::optional<std::string_view> build_file,
                                     std::optional<std::string_view> endpoint) {
  BuildIdentity id;
  id.version = std::string(version);
  id.platform = std::string(kPlatform);
  id.provenance = Provenance::Development;

  if (!program || !resources_folder(*program)) return id;

  auto endpoint_channel = [&]() -> std::optional<std::string> {
    if (!endpoint) return std::nullopt;
    return channel_from_endpoint(*endpoint);
  };

  std::optional<BuildFile> file;
  if (build_file) {
    if (auto decoded = orvex_json::from_text<BuildFile>(*build_file)) file = std::move(*decoded);
  }
  if (!file) {
    id.provenance = Provenance::Packaged;
    id.channel = endpoint_channel();
    return id;
  }

  id.provenance = Provenance::Release;
  id.dirty = file->dirty;
  const std::string_view channel = file->channel ? orvex_text::trim(*file->channel) : std::string_view();
  id.channel = channel.empty() ? endpoint_channel() : std::string(channel);
  const std::string_view revision = file->revision ? orvex_text::trim(*file->revision) : std::string_view();
  if (!revision.empty() && revision != "unknown") id.revision = std::string(revision);
  return id;
}

BuildIdentity BuildIdentity::for_program(std::string_view version, const std::optional<fs::path>& program,
                                         std::optional<std::string_view> endpoint) {
  std::optional<std::string> text;
  if (program) {
    if (auto resources = resources_folder(*program)) text = read_build_file(*resources);
  }
  std::optional<std::string_view> view;
  if (text) view = *text;
  return resolve(version, program, view, endpoint);
}

BuildIdentity BuildIdentity::current(std::string_view version, std::optional<std::string_view> endpoint) {
  return for_program(version, running_program(), endpoint);
}

std::optional<std::string> BuildIdentity::short_revision() const {
  if (!revision) return std::nullopt;
  std::string out = revision->substr(0, orvex_json::utf8_prefix_bytes(*revision, kShortRevisionChars));
  if (dirty) out += "-dirty";
  return out;
}

std::string BuildIdentity::summary() const {
  std::string build;
  if (auto short_rev = short_revision()) {
    build = "build " + *short_rev;
  } else if (provenance == Provenance::Development) {
    build = "development build";
  } else {
    build = "build unknown";
  }
  return version + " (" + channel.value_or("unknown channel") + ", " + build + ")";
}

orvex_json::Value BuildIdentity::to_json() const {
  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? orvex_json::Value(*s) : orvex_json::Value();
  };
  orvex_json::Object o;
  o.reserve(8);
  o.push_back("version", orvex_json::Value(version));
  o.push_back("channel", text_or_null(channel));
  o.push_back("revision", text_or_null(revision));
  o.push_back("shortRevision", text_or_null(short_revision()));
  o.push_back("dirty", orvex_json::Value(dirty));
  o.push_back("provenance", orvex_json::Value(orvex_json::word_of(provenance)));
  o.push_back("platform", orvex_json::Value(platform));
  o.push_back("summary", orvex_json::Value(summary()));
  return orvex_json::Value(std::move(o));
}

}  // namespace orvex_provider::build_identity
