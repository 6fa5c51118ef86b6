#include "desktop/tools/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "desktop/consent/paths.h"
#include "libs/platform/download/download_client.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/state.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/process/alive.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_tools::install {

namespace fs = std::filesystem;
using orvex_wm_types::manifest::tools::VersionRange;

namespace detail {
std::function<std::error_code(const fs::path&, const fs::path&)> rename_into_place;
}  // namespace detail

namespace {

std::unexpected<ApiError> failed(std::string message) {
  return std::unexpected(ApiError("install_failed", std::move(message)));
}
std::unexpected<ApiError> unpack_failed(std::string_view why) {
  return failed("could not unpack: " + std::string(why));
}

// The other architecture key of this system, when there is one.
std::optional<std::string_view> other_arch(std::string_view arch) {
  if (arch == "linux-x64") return "linux-arm64";
  if (arch == "linux-arm64") return "linux-x64";
  return std::nullopt;
}

// The keys of a map, in its order.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, _] : map) keys.push_back(key);
  return keys;
}

std::string_view kind_text(registry::SignatureKind kind) {
  return kind == registry::SignatureKind::DeveloperId ? "developer-id" : "adhoc";
}

// "the download unpacks to more than 1 GiB" (the bound in GiB when it is a whole number of them,
// else in bytes).
std::string unpacks_past(std::uint64_t bound) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::string size = bound >= kGiB && bound % kGiB == 0 ? std::to_string(bound / kGiB) + " GiB"
                                                               : std::to_string(bound) + " bytes";
  return "the download unpacks to more than " + size;
}

// The first program of the artifact in name order: where a "raw" or "gz" download goes.
const registry::ProgramFile* first_program(const registry::Artifact& artifact) {
  return artifact.files.empty() ? nullptr : &artifact.files.begin()->second;
}

Result<void> unpack_gz(const fs::path& download, const fs::path& target, std::uint64_t bound) {
  gzFile in = gzopen(download.c_str(), "rb");
  if (in == nullptr) return unpack_failed(std::error_code(errno ? errno : ENOMEM, std::generic_category()).message());
  std::unique_ptr<gzFile_s, decltype(&gzclose)> closer(in, &gzclose);
  gzbuffer(in, 32768);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out < 0) return unpack_failed(std::error_code(errno, std::generic_category()).message());
  std::unique_ptr<int, void (*)(int*)> out_closer(new int(out), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  // A failure leaves no part of the program behind.
  auto fail = [&target](std::string_view why) {
    std::error_code ec;
    fs::remove(target, ec);
    return unpack_failed(why);
  };
  std::vector<char> buffer(1 << 16);
  std::uint64_t written = 0;
  for (;;) {
    const int n = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      int code = 0;
      const char* text = gzerror(in, &code);
      if (code == Z_ERRNO) return fail(std::error_code(errno, std::generic_category()).message());
      return fail(text != nullptr ? text : "the gzip data is damaged");
    }
    if (n == 0) break;
    if (gzdirect(in) != 0) return fail("the download is not gzip data");
    // Nothing past the bound is written: a program cut there would be a different program.
    if (static_cast<std::uint64_t>(n) > bound - written) return fail(unpacks_past(bound));
    if (!orvex_fs::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return fail(std::error_code(errno, std::generic_category()).message());
    }
    written += static_cast<std::uint64_t>(n);
  }
  return {};
}

// What an archive member is, for the refusal of one that is none of a file, a folder or a link.
std::string_view member_kind(const archive_entry* entry) {
  if (archive_entry_hardlink(const_cast<archive_entry*>(entry)) != nullptr) return "a hard link";
  switch (archive_entry_filetype(const_cast<archive_entry*>(entry))) {
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFSOCK: return "a socket";
    default: return "of an unknown kind";
  }
}

Result<void> unpack_archive(const fs::path& download, const fs::path& files, registry::Format format,
                            std::uint64_t bound) {
  std::error_code ec;
  // Members are written below the resolved folder, so that the link check of every member's
  // path starts from a path without links.
  const fs::path root = fs::canonical(files, ec);
  if (ec) return unpack_failed(ec.message());

  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return unpack_failed("out of memory");
  switch (format) {
    case registry::Format::TarGz:
      archive_read_support_filter_gzip(in.get());
      archive_read_support_format_tar(in.get());
      break;
    case registry::Format::TarXz:
      archive_read_support_filter_xz(in.get());
      archive_read_support_format_tar(in.get());
      break;
    default: archive_read_support_format_zip(in.get()); break;
  }
  // No owners, permissions beyond the masked mode, times, access lists, attributes or flags are
  // restored; no member may climb out with "..", or pass through a link. Absolute member names are
  // refused below, before the folder is put in front of them.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  auto error_of = [](archive* a) {
    const char* text = archive_error_string(a);
    return std::string(text != nullptr ? text : "unknown error");
  };
  if (archive_read_open_filename(in.get(), download.c_str(), 1 << 16) != ARCHIVE_OK) {
    return unpack_failed(error_of(in.get()));
  }

  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(in.get(), &entry);
    if (header == ARCHIVE_EOF) break;
    if (header < ARCHIVE_WARN) return unpack_failed(error_of(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (name.empty()) return unpack_failed("a member has no name");
    if (name.front() == '/') return unpack_failed(name + ": the member's path is absolute");
    const auto type = archive_entry_filetype(entry);
    const bool allowed = archive_entry_hardlink(entry) == nullptr &&
                         (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
    if (!allowed) {
      return unpack_failed(name + " is " + std::string(member_kind(entry)) + ", which a tool download may not hold");
    }
    archive_entry_set_pathname(entry, (root / name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return unpack_failed(error_of(out.get()));
    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return unpack_failed(error_of(in.get()));
        total += size;
        if (total > bound) return unpack_failed(unpacks_past(bound));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return unpack_failed(error_of(out.get()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return unpack_failed(error_of(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return unpack_failed(error_of(out.get()));
  return {};
}

// Whether `inner` lies below `outer` (not `outer` itself); both resolved.
bool inside(const fs::path& inner, const fs::path& outer) {
  return inner != outer && orvex_policy::sets::is_within(inner, outer);
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

// Steps on the blocking pool after the download: unpack, check every program, write NOTICE and
// the receipt. The receipt, or the failure.
Result<installed::Receipt> finish_staging(const fs::path& staging, const Plan& plan, const std::string& installed_for,
                                          const Checks& checks) {
  const fs::path files = staging / "files";
  const fs::path download = staging / "download.part";
  const registry::Artifact& artifact = *plan.artifact;
  if (auto unpacked = unpack(download, files, artifact); !unpacked) return std::unexpected(unpacked.error());
  std::error_code ec;
  fs::remove(download, ec);

  const std::string label = plan.label();
  installed::Receipt receipt{
      .id = plan.id,
      .version = plan.version,
      .arch = plan.arch,
      .url = artifact.url,
      .sha256 = artifact.sha256,
      .size = artifact.size,
      .programs = {},
      .licence = plan.record->licence.spdx,
      .source = plan.record->source.url,
      .installed_at = {},
      .requested_by = installed_for,
  };
  const fs::path root = fs::canonical(files, ec);
  for (const auto& [name, entry] : artifact.files) {
    std::error_code resolve_error;
    const fs::path program = root.empty() ? fs::path() : fs::canonical(files / entry.path, resolve_error);
    if (root.empty() || resolve_error || !inside(program, root) || !fs::is_regular_file(program, resolve_error)) {
      return failed("the " + label + " download has no " + name + " at " + entry.path +
                    " (the registry entry is wrong)");
    }
    if (entry.sha256) {
      auto digest = orvex_download::download_client::sha256_file(program);
      if (!digest) return failed(digest.error());
      if (!orvex_text::ascii_iequal(*digest, *entry.sha256)) {
        return std::unexpected(
            ApiError("hash_mismatch", name + " in " + label + " is not the program pinned (sha256 " + *digest + ")"));
      }
    }
    if (auto made = make_executable(program); !made) return failed(system_text(made.error()));
    if (auto refused = check_signature(program, name, label, entry.signature, entry.sha256.has_value(), checks)) {
      return std::unexpected(std::move(*refused));
    }
    receipt.programs.emplace(name, entry.path);
  }

  if (auto written = orvex_fs::write_file_atomic(staging / "NOTICE", notice(plan), 0644); !written) {
    return failed(system_text(written.error().error));
  }
  receipt.installed_at = orvex_clock::utc_seconds_text(std::chrono::system_clock::now());
  const std::string text = orvex_json::to_pretty_string(orvex_json::to_value(receipt));
  if (auto written = orvex_fs::write_file_atomic(staging / "receipt.json", text, 0644); !written) {
    return failed(system_text(written.error().error));
  }
  return receipt;
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  if (detail::rename_into_place) return detail::rename_into_place(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Moves the finished staging folder to `final_dir`. An old install there is moved aside first and
// put back when the new one cannot take its place, so a failed move never loses it.
Result<void> move_into_place(const fs::path& staging, const fs::path& final_dir) {
  std::error_code ec;
  fs::create_directories(final_dir.parent_path(), ec);
  if (ec) return failed("could not create the tool folder: " + ec.message());
  const fs::path aside = staging.string() + ".old";
  bool moved_aside = false;
  if (fs::symlink_status(final_dir, ec).type() != fs::file_type::not_found) {
    fs::remove_all(aside, ec);
    fs::rename(final_dir, aside, ec);
    if (ec) return failed("could not replace the old install: " + ec.message());
    moved_aside = true;
  }
  if (auto moved = rename_path(staging, final_dir)) {
    if (moved_aside) {
      std::error_code back;
      fs::rename(aside, final_dir, back);
    }
    return failed("could not move the install into place: " + moved.message());
  }
  if (moved_aside) fs::remove_all(aside, ec);
  return {};
}

// The process id a staging entry is named for ("<id>-<version>-<pid>", and the same with ".old"
// for an old install moved aside), and whether it is such an aside.
struct StagingName {
  pid_t pid = 0;
  bool aside = false;
};
std::optional<StagingName> staging_name(std::string_view name) {
  StagingName out;
  if (name.ends_with(".old")) {
    out.aside = true;
    name.remove_suffix(4);
  }
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view digits = name.substr(dash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out.pid);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() || out.pid <= 0) {
    return std::nullopt;
  }
  return out;
}

// A single ordinary name, not hidden: what may stand for a folder of the tools folder.
bool plain_component(std::string_view text) {
  return !text.empty() && text.front() != '.' && text.find('/') == std::string_view::npos;
}

// Puts an old install that a replacement moved aside back where it was, when that place is empty
// (the process ended between the two renames). Whether it went back.
bool put_back(const fs::path& tools_dir, const fs::path& aside) {
  auto text = orvex_fs::read_file(aside / "receipt.json", installed::kReceiptBytes);
  if (!text) return false;
  auto receipt = orvex_json::from_text<installed::Receipt>(*text);
  if (!receipt || !plain_component(receipt->id) || !plain_component(receipt->version) ||
      !plain_component(receipt->arch) || !installed::read_install(aside, receipt->id)) {
    return false;
  }
  const fs::path place = paths::version_dir(tools_dir, receipt->id, receipt->version, receipt->arch);
  std::error_code ec;
  if (fs::symlink_status(place, ec).type() != fs::file_type::not_found) return false;
  fs::create_directories(place.parent_path(), ec);
  if (ec) return false;
  fs::rename(aside, place, ec);
  return !ec;
}

// The bytes of the files below `folder` (links not followed), as far as they can be read.
std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    if (it->is_regular_file(size_error)) {
      const std::uintmax_t size = it->file_size(size_error);
      if (!size_error) total += size;
    }
  }
  return total;
}

}  // namespace

std::uint64_t sweep_staging(const fs::path& tools_dir) {
  const fs::path staging = tools_dir / ".staging";
  std::uint64_t freed = 0;
  std::vector<fs::path> gone;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<StagingName> name = staging_name(it->path().filename().native());
    if (!name || name->pid == ::getpid() || orvex_process::alive(name->pid)) continue;
    gone.push_back(it->path());
    if (name->aside && put_back(tools_dir, gone.back())) gone.pop_back();
  }
  for (const fs::path& entry : gone) {
    freed += bytes_below(entry);
    std::error_code remove_error;
    fs::remove_all(entry, remove_error);
    if (remove_error) {
      ORVEX_LOG_WARN("orvex_tools::install", "could not remove the leftover install attempt {}: {}", entry.string(),
                     remove_error.message());
    }
  }
  return freed;
}

std::string Plan::label() const { return (tool != nullptr ? tool->name : id) + " " + version; }

ApiError unsupported(std::string_view id, std::string_view version, const registry::ToolVersion& record,
                     std::string_view arch) {
  return ApiError("arch_unsupported", std::string(id) + " " + std::string(version) + " has no build for " +
                                          std::string(arch) + " (it has " +
                                          orvex_text::join(keys_of(record.artifacts), ", ") + ")");
}

Result<Plan> plan(const registry::Index& index, std::string_view id, std::optional<std::string_view> range,
                  std::string_view arch, bool foreign_arch_runs) {
  if (orvex_wm_types::manifest::tools::builtin(id)) {
    return std::unexpected(
        ApiError("tool_builtin",
                 std::string(id) + " is part of the system; there is nothing to install, declare it in tools"));
  }
  const auto tool = index.tools.find(std::string(id));
  if (tool == index.tools.end()) {
    return std::unexpected(ApiError("tool_unknown", std::string(id) + " is not in Orvex's tool registry"));
  }
  const std::string_view range_text = range.value_or("*");
  auto parsed = VersionRange::parse(range_text);
  if (!parsed) return std::unexpected(parsed.error());
  auto best = index.best(id, *parsed);
  if (!best) {
    for (const auto& [version, record] : tool->second.versions) {
      if (!parsed->matches_str(version)) continue;
      if (auto reason = index.revoked(id, version)) {
        return std::unexpected(
            ApiError("tool_revoked", std::string(id) + " " + version + " is revoked (" + *reason + ")"));
      }
    }
    return std::unexpected(ApiError("version_unsatisfied",
                                    "the registry has no " + std::string(id) + " version in " +
                                        orvex_json::quoted(range_text) + " (it lists " +
                                        orvex_text::join(keys_of(tool->second.versions), ", ") + ")"));
  }
  const auto& [version, record] = *best;
  Plan chosen{.id = std::string(id),
              .version = version,
              .tool = &tool->second,
              .record = record,
              .arch = {},
              .artifact = nullptr};
  auto artifact = record->artifacts.find(std::string(arch));
  if (artifact == record->artifacts.end()) {
    const auto other = other_arch(arch);
    if (other && foreign_arch_runs) artifact = record->artifacts.find(std::string(*other));
  }
  if (artifact == record->artifacts.end()) return std::unexpected(unsupported(id, version, *record, arch));
  chosen.arch = artifact->first;
  chosen.artifact = &artifact->second;
  return chosen;
}

Result<Plan> plan_here(const registry::Index& index, std::string_view id, std::optional<std::string_view> range,
                       const Checks& checks) {
  const bool foreign = checks.foreign_arch_runs ? checks.foreign_arch_runs() : false;
  return plan(index, id, range, registry::this_arch(), foreign);
}

std::string notice(const Plan& plan) {
  const registry::ToolVersion& v = *plan.record;
  std::string text;
  auto line = [&text](std::string_view s) {
    text += s;
    text += '\n';
  };
  line(plan.label());
  line(plan.tool->summary);
  line("");
  line("Licence: " + v.licence.spdx + " (" + v.licence.text + ")");
  if (v.licence.summary) line(*v.licence.summary);
  line("Source: " + v.source.url);
  if (v.source.build_script) line("Build script: " + *v.source.build_script);
  if (v.source.configure) line("Configure: " + *v.source.configure);
  line("Built by: " + v.builder);
  line("Downloaded from: " + plan.artifact->url);
  line("sha256: " + plan.artifact->sha256);
  line("");
  line("Orvex did not build this program. It was downloaded from its builder when the person installed it, and "
       "checked against the fingerprint in Orvex's signed tool registry.");
  return text;
}

Result<void> unpack(const fs::path& download, const fs::path& files, const registry::Artifact& artifact,
                    std::uint64_t bound) {
  switch (artifact.format) {
    case registry::Format::TarGz:
    case registry::Format::TarXz:
    case registry::Format::Zip: return unpack_archive(download, files, artifact.format, bound);
    case registry::Format::Raw:
    case registry::Format::Gz: break;
  }
  const registry::ProgramFile* first = first_program(artifact);
  if (first == nullptr) return unpack_failed("the registry names no program");
  const fs::path target = files / first->path;
  if (artifact.format == registry::Format::Gz) return unpack_gz(download, target, bound);
  std::error_code ec;
  fs::rename(download, target, ec);
  if (ec) return unpack_failed(ec.message());
  return {};
}

std::expected<void, std::error_code> make_executable(const fs::path& path) {
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

bool is_native_program(const fs::path& path) {
  unsigned char header[EI_NIDENT + 4] = {};
  // A regular file only: a FIFO or a device in the program's place is no program, and is not waited on.
  const auto head = orvex_fs::read_head(path, sizeof header);
  if (!head || head->size() != sizeof header) return false;
  std::memcpy(header, head->data(), sizeof header);
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return false;
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (header[EI_CLASS] != kClass) return false;
  // e_machine follows e_type, in the file's byte order.
  unsigned machine = 0;
  if (header[EI_DATA] == ELFDATA2LSB) {
    machine = header[18] | (header[19] << 8);
  } else if (header[EI_DATA] == ELFDATA2MSB) {
    machine = (header[18] << 8) | header[19];
  } else {
    return false;
  }
#if defined(__x86_64__)
  return machine == EM_X86_64;
#elif defined(__aarch64__)
  return machine == EM_AARCH64;
#else
  return false;
#endif
}

std::optional<ApiError> check_signature(const fs::path& program, std::string_view name, std::string_view label,
                                        std::optional<registry::SignatureKind> pinned, bool sha_pinned,
                                        const Checks& checks) {
  const std::string who = std::string(name) + " in " + std::string(label) + " ";
  if (!is_native_program(program)) {
    if (!pinned) return std::nullopt;
    return ApiError("signature_invalid",
                    who + "should carry a " + std::string(kind_text(*pinned)) +
                        " signature but is not a signed program");
  }
  if (checks.code_signature) {
    if (auto kind = checks.code_signature(program)) {
      if (!pinned || *kind == registry::SignatureKind::DeveloperId || *pinned == registry::SignatureKind::Adhoc) {
        return std::nullopt;
      }
      return ApiError("signature_invalid", who + "is signed adhoc where the registry pins developer-id");
    }
  }
  // No signature this system can check: a pinned one stands only beside the program's own digest.
  if (!pinned || sha_pinned) return std::nullopt;
  return ApiError("signature_invalid",
                  who + "pins a code signature, which Linux cannot check, and no sha256 of its own");
}

std::optional<installed::Installed> already_installed(const fs::path& tools_dir, const Plan& plan) {
  for (installed::Installed& install : installed::versions(tools_dir, plan.id)) {
    if (install.receipt.version == plan.version && install.receipt.sha256 == plan.artifact->sha256) {
      return std::move(install);
    }
  }
  return std::nullopt;
}

orvex_engine::Task<Result<installed::Installed>> install(fs::path tools_dir, Plan plan, std::string installed_for,
                                                         Checks checks) {
  auto claim = Claim::take(tools_dir, plan.id);
  if (!claim) co_return std::unexpected(claim.error());
  const fs::path final_dir = paths::version_dir(tools_dir, plan.id, plan.version, plan.arch);
  const registry::Artifact& artifact = *plan.artifact;

  auto existing = co_await orvex_engine::blocking([&]() -> std::optional<installed::Installed> {
    std::optional<installed::Installed> have = already_installed(tools_dir, plan);
    if (have) (void)state::add_dependant(tools_dir, plan.id, plan.version, installed_for);
    return have;
  });
  if (existing) co_return std::move(*existing);

  const fs::path staging =
      tools_dir / ".staging" / (plan.id + "-" + plan.version + "-" + std::to_string(::getpid()));
  auto discard = [&staging] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  auto made = co_await orvex_engine::blocking([&]() -> std::expected<void, std::error_code> {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return orvex_fs::ensure_private_folder(staging / "files");
  });
  if (!made) {
    co_await orvex_engine::blocking(discard);
    co_return failed(made.error().message());
  }

  auto client = orvex_download::download_client::client();
  if (!client) {
    co_await orvex_engine::blocking(discard);
    co_return std::unexpected(ApiError("download_failed", client.error()));
  }
  const std::string label = plan.label();
  const fs::path part = staging / "download.part";
  const std::atomic<bool> cancel{false};
  auto fetched = co_await orvex_download::download_client::fetch_pinned({
      .expected_size = artifact.size,
      .url = artifact.url,
      .expected_sha256 = artifact.sha256,
      .client = *client,
      .part_path = part,
      .label = label,
      .cancel = cancel,
  });
  if (!fetched || *fetched != orvex_download::download_client::Outcome::done) {
    co_await orvex_engine::blocking(discard);
    if (!fetched) {
      using orvex_download::download_client::Kind;
      const bool mismatch = fetched.error().kind == Kind::size || fetched.error().kind == Kind::checksum;
      co_return std::unexpected(ApiError(mismatch ? "hash_mismatch" : "download_failed", fetched.error().message));
    }
    co_return std::unexpected(ApiError("download_failed", "the download of " + label + " was stopped"));
  }

  auto staged = co_await orvex_engine::blocking(
      [&]() -> Result<installed::Receipt> { return finish_staging(staging, plan, installed_for, checks); });
  if (!staged) {
    co_await orvex_engine::blocking(discard);
    co_return std::unexpected(staged.error());
  }
  auto placed = co_await orvex_engine::blocking([&]() -> Result<void> {
    auto moved = move_into_place(staging, final_dir);
    if (moved) (void)state::add_dependant(tools_dir, plan.id, plan.version, installed_for);
    return moved;
  });
  if (!placed) co_return std::unexpected(placed.error());
  co_return installed::Installed{.folder = final_dir, .receipt = std::move(*staged)};
}

}  // namespace orvex_tools::install
