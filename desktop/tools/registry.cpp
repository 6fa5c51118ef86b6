#include "desktop/tools/registry.h"

#include <array>
#include <tuple>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_tools::registry {
namespace {

namespace manifest = orvex_wm_types::manifest;

constexpr std::string_view kCode = "signature_invalid";

constexpr std::array<std::string_view, 9> kPermissive = {
    "MIT", "Apache-2.0", "BSD-2-Clause", "BSD-3-Clause", "ISC", "Unlicense", "0BSD", "Zlib", "MPL-2.0"};

ApiError violation(std::string text) { return ApiError(kCode, "tool registry: " + text); }

bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool plain_program_name(std::string_view s) {
  if (s.empty() || s.size() > 64 || s.front() == '-' || s == "." || s == "..") return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}


std::string_view trim_parens(std::string_view s) {
  while (!s.empty() && (s.front() == '(' || s.front() == ')')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '(' || s.back() == ')')) s.remove_suffix(1);
  return s;
}

std::string permissive_list() {
  std::string out;
  for (std::size_t i = 0; i < kPermissive.size(); ++i) {
    if (i) out += ", ";
    out += kPermissive[i];
  }
  return out;
}

// The time reader says only whether a text reads, so the reason is the rule it must follow.
std::optional<std::string> check_time(std::string_view text) {
  if (orvex_clock::parse_rfc3339(text)) return std::nullopt;
  return orvex_json::quoted(text) +
         " is not an RFC 3339 time: input is not a date, \"T\", a time and \"Z\" or an offset";
}

template <class Place>
std::optional<std::string> check_licence(const Place& p, const Tool& tool, const ToolVersion& v) {
  std::string_view expr = orvex_text::trim(v.licence.spdx);
  if (expr.empty()) return p() + " names no licence";
  if (orvex_text::ascii_icontains(expr, "AGPL"))
    return p() + " is AGPL, which Orvex never lists";
  if (tool.tier == 1) {
    std::string_view rest = expr;
    while (true) {
      std::size_t cut = rest.find(" OR ");
      std::string_view part = trim_parens(orvex_text::trim(rest.substr(0, cut)));
      bool known = false;
      for (std::string_view id : kPermissive) known = known || part == id;
      if (!known)
        return p() + " is tier 1 but " + std::string(part) + " is not a permissive licence (" +
               permissive_list() + ")";
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 4);
    }
  }
  return std::nullopt;
}

// The messages name the place they are about ("jq 1.8.2 linux-x64"), built only for a failure:
// a document that passes makes no text at all.
std::optional<std::string> check_artifact(const std::string& id, const std::string& key, const std::string& arch,
                                          const Tool& tool, const Artifact& art) {
  const auto at = [&] { return id + " " + key + " " + arch; };
  if (auto m = check_url(art.url)) return at() + " url " + *m;
  if (art.url.find("/latest/") != std::string::npos) return at() + " points at a moving latest URL";
  if (!hex64(art.sha256)) return at() + " sha256 is not 64 lowercase hex digits";
  if (art.size == 0) return at() + " has no size";
  for (const std::string& name : tool.programs) {
    auto found = art.files.find(name);
    if (found == art.files.end()) return at() + " does not say where " + name + " is";
    const ProgramFile& file = found->second;
    if (!relative_path(file.path)) return at() + " " + name + " path " + orvex_json::quoted(file.path) + " escapes";
    if (file.sha256 && !hex64(*file.sha256)) return at() + " " + name + " sha256 is malformed";
    if (tool.tier == 2 && (!file.sha256 || !file.signature))
      return at() + " " + name + " is tier 2 and must pin its own sha256 and signature";
  }
  return std::nullopt;
}

std::optional<std::string> check_version(const std::string& id, const std::string& key, const Tool& tool,
                                         const ToolVersion& v) {
  const auto p = [&] { return id + " " + key; };
  if (key.find_first_of("+-") != std::string::npos || !manifest::parse_semver(key))
    return p() + ": the version is not MAJOR.MINOR.PATCH";
  if (auto m = check_licence(p, tool, v)) return m;
  if (auto m = check_url(v.licence.text)) return p() + " licence text " + *m;
  if (auto m = check_url(v.source.url)) return p() + " source " + *m;
  if (orvex_text::trim(v.builder).empty()) return p() + " names no builder";
  if (v.artifacts.empty()) return p() + " has no artifacts";
  if (tool.tier == 2 && !v.source.configure && !v.source.build_script)
    return p() + " is tier 2 and names neither its configure line nor its build script";
  for (const auto& [arch, art] : v.artifacts)
    if (auto m = check_artifact(id, key, arch, tool, art)) return m;
  return std::nullopt;
}

std::optional<std::string> check_tool(const std::string& id, const Tool& tool) {
  if (!manifest::tools::valid_id(id)) return orvex_json::quoted(id) + " is not a tool id";
  if (manifest::tools::builtin(id)) return id + " is a system built-in and is never downloaded";
  if (tool.tier != 1 && tool.tier != 2)
    return id + " has tier " + std::to_string(tool.tier) + "; only 1 and 2 exist";
  bool plain = !tool.programs.empty();
  for (const std::string& name : tool.programs) plain = plain && plain_program_name(name);
  if (!plain) return id + " must name its programs by plain names";
  if (auto m = check_url(tool.homepage)) return id + " homepage " + *m;
  for (const auto& [key, version] : tool.versions)
    if (auto m = check_version(id, key, tool, version)) return m;
  if (tool.tier == 2 && (!tool.patents || orvex_text::trim(*tool.patents).empty()))
    return id + " is tier 2 and must carry a patents line, even \"none known\"";
  return std::nullopt;
}

}  // namespace

Result<Index> Index::parse(std::string_view text) {
  auto decoded = orvex_json::from_text<Index>(text);
  if (!decoded)
    return std::unexpected(
        ApiError(kCode, "the tool registry is not a schema-1 index: " + decoded.error().to_string()));
  if (auto ok = decoded->validate(); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*decoded);
}

std::expected<void, ApiError> Index::validate() const {
  if (schema != 1)
    return std::unexpected(violation("schema " + std::to_string(schema) + " is not 1; update Orvex"));
  if (auto m = check_time(generated)) return std::unexpected(violation(*m));
  if (auto m = check_time(expires)) return std::unexpected(violation(*m));
  for (const auto& [id, tool] : tools)
    if (auto m = check_tool(id, tool)) return std::unexpected(violation(*m));
  return {};
}

std::optional<std::string> Index::revoked(std::string_view tool, std::string_view version) const {
  for (const Revoked& r : revocations)
    if (r.tool == tool && r.version == version) return r.reason;
  return std::nullopt;
}

std::optional<std::pair<std::string, const ToolVersion*>> Index::best(
    std::string_view tool, const manifest::tools::VersionRange& range) const {
  auto found = tools.find(std::string(tool));
  if (found == tools.end()) return std::nullopt;
  // A key that does not parse ranks below every key that does.
  using Rank = std::tuple<bool, manifest::Version>;
  std::optional<std::pair<Rank, std::pair<std::string, const ToolVersion*>>> chosen;
  for (const auto& [key, version] : found->second.versions) {
    if (!range.matches_str(key) || revoked(tool, key)) continue;
    auto parsed = manifest::parse_semver(key);
    Rank rank{parsed.has_value(), parsed.value_or(manifest::Version{})};
    if (!chosen || rank >= chosen->first) chosen.emplace(rank, std::pair{key, &version});
  }
  if (!chosen) return std::nullopt;
  return chosen->second;
}

std::optional<std::string> check_url(std::string_view text) {
  auto url = orvex_url::parse(text);
  if (!url) return orvex_json::quoted(text) + " is not a URL: " + url.error();
  if (url->scheme() == "https") return std::nullopt;
  if (url->scheme() == "http" && url->host() && orvex_url::is_loopback_host(*url->host())) return std::nullopt;
  return orvex_json::quoted(text) + " is not https";
}

bool relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/') return false;
  while (true) {
    std::size_t cut = text.find('/');
    std::string_view part = text.substr(0, cut);
    if (part.empty() || part == "." || part == "..") return false;
    if (cut == std::string_view::npos) return true;
    text.remove_prefix(cut + 1);
  }
}

std::string_view this_arch() {
#if defined(__aarch64__)
  return "linux-arm64";
#elif defined(__x86_64__)
  return "linux-x64";
#else
#error "the tools registry knows no architecture key for this build"
#endif
}

std::string_view compiled_in() { return embedded::embedded_file("tools.json").value(); }

}  // namespace orvex_tools::registry
