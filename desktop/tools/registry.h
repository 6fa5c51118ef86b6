// The tools registry document (tools.json): the pinned command-line programs the workbench may
// download for packages, how the document decodes, the rules it must pass before anything
// believes it, the lookups made on it, and the copy compiled into the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/wm-types/error.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/json/record.h"

namespace orvex_tools::registry {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

enum class Format : std::uint8_t { Raw, Gz, TarGz, TarXz, Zip };
enum class SignatureKind : std::uint8_t { DeveloperId, Adhoc };
enum class WildcardPolicy : std::uint8_t { Any, WorkspacePaths };

inline auto json_words(std::type_identity<Format>) {
  return orvex_json::words<Format>({{Format::Raw, "raw"},
                                    {Format::Gz, "gz"},
                                    {Format::TarGz, "tar.gz"},
                                    {Format::TarXz, "tar.xz"},
                                    {Format::Zip, "zip"}});
}
inline auto json_words(std::type_identity<SignatureKind>) {
  return orvex_json::words<SignatureKind>(
      {{SignatureKind::DeveloperId, "developer-id"}, {SignatureKind::Adhoc, "adhoc"}});
}
inline auto json_words(std::type_identity<WildcardPolicy>) {
  return orvex_json::words<WildcardPolicy>(
      {{WildcardPolicy::Any, "any"}, {WildcardPolicy::WorkspacePaths, "workspace-paths"}});
}

struct ArgPolicy {
  WildcardPolicy wildcards = WildcardPolicy::Any;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ArgPolicy>("ArgPolicy", field("wildcards", &ArgPolicy::wildcards));
  }
};

// Where one program lies inside the unpacked download, and optionally its own pins.
struct ProgramFile {
  std::string path;
  std::optional<std::string> sha256;
  std::optional<SignatureKind> signature;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ProgramFile>("ProgramFile", field("path", &ProgramFile::path),
                                           field("sha256", &ProgramFile::sha256),
                                           field("signature", &ProgramFile::signature));
  }
};

// One architecture's download of one version.
struct Artifact {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  Format format = Format::Raw;
  std::map<std::string, ProgramFile> files;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Artifact>("Artifact", field("url", &Artifact::url),
                                        field("sha256", &Artifact::sha256), field("size", &Artifact::size),
                                        field("format", &Artifact::format), field("files", &Artifact::files));
  }
};

struct Licence {
  std::string spdx;
  std::string text;
  std::optional<std::string> summary;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Licence>("Licence", field("spdx", &Licence::spdx), field("text", &Licence::text),
                                       field("summary", &Licence::summary));
  }
};

struct SourcePointer {
  std::string url;
  std::optional<std::string> build_script;
  std::optional<std::string> configure;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<SourcePointer>("SourcePointer", field("url", &SourcePointer::url),
                                             field("buildScript", &SourcePointer::build_script),
                                             field("configure", &SourcePointer::configure));
  }
};

struct ToolVersion {
  Licence licence;
  SourcePointer source;
  std::string builder;
  std::optional<std::string> checksums;
  // Architecture key ("linux-x64", "linux-arm64", ...) to its download.
  std::map<std::string, Artifact> artifacts;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolVersion>("ToolVersion", field("licence", &ToolVersion::licence),
                                           field("source", &ToolVersion::source),
                                           field("builder", &ToolVersion::builder),
                                           field("checksums", &ToolVersion::checksums),
                                           field("artifacts", &ToolVersion::artifacts));
  }
};

struct Tool {
  std::string name;
  std::string summary;
  std::string homepage;
  std::uint8_t tier = 0;
  std::vector<std::string> programs;
  std::map<std::string, ToolVersion> versions;
  std::optional<std::string> patents;
  std::optional<ArgPolicy> arg_policy;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Tool>("Tool", field("name", &Tool::name), field("summary", &Tool::summary),
                                    field("homepage", &Tool::homepage), field("tier", &Tool::tier),
                                    field("programs", &Tool::programs), field("versions", &Tool::versions),
                                    field("patents", &Tool::patents), field("argPolicy", &Tool::arg_policy));
  }
};

struct Revoked {
  std::string tool;
  std::string version;
  std::string reason;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Revoked>("Revoked", field("tool", &Revoked::tool),
                                       field("version", &Revoked::version), field("reason", &Revoked::reason));
  }
};

// The whole document. Immutable once validated and shared read-only.
struct Index {
  std::uint32_t schema = 0;
  std::uint64_t serial = 0;
  std::string generated;
  std::string expires;
  std::map<std::string, Tool> tools;
  std::vector<Revoked> revocations;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Index>("Index", field("schema", &Index::schema), field("serial", &Index::serial),
                                     field("generated", &Index::generated), field("expires", &Index::expires),
                                     field("tools", &Index::tools),
                                     field("revoked", &Index::revocations, orvex_json::defaulted));
  }

  // Decodes the text and validates it; every failure has the code "signature_invalid".
  static Result<Index> parse(std::string_view text);
  // The first rule the document breaks, or nothing.
  std::expected<void, ApiError> validate() const;
  // The reason of the first revocation naming exactly this tool and version.
  std::optional<std::string> revoked(std::string_view tool, std::string_view version) const;
  // The highest version of the tool that the range allows and that is not revoked.
  std::optional<std::pair<std::string, const ToolVersion*>> best(
      std::string_view tool, const orvex_wm_types::manifest::tools::VersionRange& range) const;
};

// Nothing when the text is an https URL (or http to this machine), else why not.
std::optional<std::string> check_url(std::string_view text);
// Non-empty, not absolute, and every "/"-separated part non-empty and neither "." nor "..".
bool relative_path(std::string_view text);
// The architecture key of this build: "linux-x64" or "linux-arm64". Other keys decode but never match.
std::string_view this_arch();
// The registry document compiled into the program.
std::string_view compiled_in();

namespace embedded {
// The files built into the program at build time, by name ("tools.json").
std::optional<std::string_view> embedded_file(std::string_view key);
}  // namespace embedded

}  // namespace orvex_tools::registry
