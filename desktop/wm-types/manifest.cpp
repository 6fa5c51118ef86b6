#include "desktop/wm-types/manifest.h"

#include <algorithm>
#include <cstdio>

#include "desktop/wm-types/exec.h"
#include "desktop/wm-types/package_args.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_wm_types::manifest::media_surface {
namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Letters, digits and "-" in dot-separated labels, with at least one dot; no label empty or
// starting with "-".
bool host_suffix(std::string_view entry) {
  if (entry.empty() || entry.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = entry.find('.', start);
    const std::string_view label = entry.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label[0] == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A relative path that stays in the package: not empty, not absolute, no ".." segment (at "/" or "\").
bool inside_package(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = path.find_first_of("/\\", start);
    if (path.substr(start, sep == std::string_view::npos ? sep : sep - start) == "..") return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

}  // namespace

std::vector<std::string> MediaSurfaceSpec::host_list() const {
  std::vector<std::string> list;
  for (const std::string& h : hosts) list.push_back(orvex_text::ascii_lower(orvex_text::trim(h)));
  return sorted_unique(std::move(list));
}

std::vector<std::string> MediaSurfaceSpec::oauth_list() const {
  std::vector<std::string> list;
  for (const std::string& o : oauth) list.emplace_back(orvex_text::trim(o));
  return sorted_unique(std::move(list));
}

bool MediaSurfaceSpec::allows_host(std::string_view host) const {
  const std::string h = orvex_text::ascii_lower(host);
  for (const std::string& e : host_list()) {
    if (h == e || (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.')) return true;
  }
  return false;
}

bool MediaSurfaceSpec::safari_agent() const { return user_agent && orvex_text::trim(*user_agent) == "safari"; }

error::ApiError refuse(std::string_view reason) {
  return error::ApiError(error::code::invalid_args, "permissions.mediaSurface: " + std::string(reason));
}

// Checks a declared media surface against the manifest's OAuth providers.
std::expected<void, error::ApiError> validate(const MediaSurfaceSpec& spec,
                                              const std::map<std::string, OAuthProvider>& providers) {
  const auto hosts = spec.host_list();
  if (hosts.empty()) return std::unexpected(refuse("`hosts` must name at least one host"));
  for (const std::string& h : hosts) {
    if (!host_suffix(h))
      return std::unexpected(
          refuse(orvex_json::quoted(h) + " is not a host suffix (letters, digits, '-' and '.', with a dot)"));
  }
  auto url = orvex_url::parse(orvex_text::trim(spec.start_url));
  if (!url) return std::unexpected(refuse("`startUrl` is not a URL: " + url.error()));
  if (url->scheme() != "https") return std::unexpected(refuse("`startUrl` must be https"));
  if (url->has_credentials()) return std::unexpected(refuse("`startUrl` may not carry credentials"));
  const std::string host = url->host().value_or("");
  if (!spec.allows_host(host))
    return std::unexpected(refuse("`startUrl`'s host " + orvex_json::quoted(host) + " is not under `hosts`"));
  if (!inside_package(orvex_text::trim(spec.script)))
    return std::unexpected(refuse("`script` must be a file inside the package, by relative path"));
  if (spec.user_agent) {
    const std::string_view ua = orvex_text::trim(*spec.user_agent);
    if (ua != "webkit" && ua != "safari")
      return std::unexpected(refuse("`userAgent` " + orvex_json::quoted(*spec.user_agent) +
                                    " is not one of webkit, safari"));
  }
  for (const std::string& name : spec.oauth_list()) {
    if (!providers.contains(name))
      return std::unexpected(
          refuse("`oauth` names " + orvex_json::quoted(name) + ", which is not one of this package's oauth providers"));
  }
  return {};
}

}  // namespace orvex_wm_types::manifest::media_surface

namespace orvex_wm_types::manifest::tabs {

std::expected<void, error::ApiError> TabsSpec::check(std::string_view app_id, bool has_agent, bool has_ui) const {
  const std::string id = orvex_json::quoted(app_id);
  auto refuse = [](std::string message) {
    return std::unexpected(error::ApiError(error::code::invalid_args, std::move(message)));
  };
  if (has_agent)
    return refuse("app " + id +
                  " declares both \"agent\" and \"tabs\": an agent package cannot have tabs yet, because each agent "
                  "window carries its own name, lights and grants");
  if (!has_ui) return refuse("app " + id + " declares \"tabs\" but has no \"ui\": only a window can have tabs");
  if (max == 0 || max > kMaxTabs)
    return refuse("app " + id + " declares \"tabs\": { \"max\": " + std::to_string(max) +
                  " }; it must be between 1 and " + std::to_string(kMaxTabs));
  return {};
}

}  // namespace orvex_wm_types::manifest::tabs

namespace orvex_wm_types::manifest::oauth {

std::optional<std::uint16_t> fixed_loopback(std::string_view redirect_uri) {
  auto url = orvex_url::parse(redirect_uri);
  if (!url || url->scheme() != "http") return std::nullopt;
  const auto host = url->host();
  if (!host || (*host != "localhost" && *host != "127.0.0.1")) return std::nullopt;
  return url->port();
}

}  // namespace orvex_wm_types::manifest::oauth

namespace orvex_wm_types::manifest {

bool listed_trimmed(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& e : list) {
    if (orvex_text::trim(e) == name) return true;
  }
  return false;
}

namespace {

bool id_characters(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

bool valid_id(std::string_view id) { return !id.empty() && id.size() <= kMaxIdLength && id_characters(id); }

std::string default_entry() { return "main.ts"; }
std::string default_scope() { return "workspace"; }
std::string default_flow() { return "authorizationCode"; }
std::string default_redirect() { return "loopback"; }
std::string default_field_type() { return "string"; }

namespace {

constexpr std::string_view kEffects[] = {"read", "write", "external"};
constexpr std::string_view kReservedCommands[] = {"send", "inputs", "outputs"};

bool blank(const std::optional<std::string>& s) { return !s || orvex_text::trim(*s).empty(); }

std::unexpected<error::ApiError> invalid(std::string message) {
  return std::unexpected(error::ApiError(error::code::invalid_args, std::move(message)));
}

std::expected<void, error::ApiError> check_oauth(const AppManifest& m, const std::string& name,
                                                 const OAuthProvider& p) {
  const std::string q = orvex_json::quoted(name);
  if (!listed_trimmed(m.permissions.secrets, name))
    return invalid("oauth provider " + q + " must also be listed in permissions.secrets, since it stores a token");
  if (p.flow != "authorizationCode")
    return std::unexpected(error::ApiError(error::code::unsupported, "oauth " + q + " flow " + orvex_json::quoted(p.flow) +
                                                                         " is not supported yet (only \"authorizationCode\")"));
  if (!p.authorize_url || !p.authorize_url->starts_with("https://"))
    return invalid("oauth " + q + " authorizeUrl must be an https URL for the authorizationCode flow");
  if (!p.token_url || !p.token_url->starts_with("https://"))
    return invalid("oauth " + q + " tokenUrl must be an https URL for the authorizationCode flow");
  const bool declared_id_secret =
      p.client_id_secret && !p.client_id_secret->empty() && listed_trimmed(m.permissions.secrets, *p.client_id_secret);
  if (!declared_id_secret && blank(p.client_id)) return invalid("oauth " + q + " needs a clientId, or a declared clientIdSecret");
  if (p.client_secret_secret && !(!p.client_secret_secret->empty() &&
                                  listed_trimmed(m.permissions.secrets, *p.client_secret_secret)))
    return invalid("oauth " + q + " clientSecretSecret " + orvex_json::quoted(*p.client_secret_secret) +
                   " is not in permissions.secrets");
  if (p.revoke_url && !p.revoke_url->starts_with("https://")) return invalid("oauth " + q + " revokeUrl must be an https URL");
  for (const auto* list : {&p.scopes, &p.extra_scopes}) {
    for (const std::string& scope : *list) {
      // One word: not blank, and no white space anywhere.
      if (orvex_text::words(scope).size() != 1 || orvex_text::trim(scope) != scope)
        return invalid("oauth " + q + " scope " + orvex_json::quoted(scope) + " must be one word");
    }
  }
  if (p.redirect_uri && !oauth::fixed_loopback(*p.redirect_uri))
    return invalid("oauth " + q + " redirectUri " + orvex_json::quoted(*p.redirect_uri) +
                   " must be http://localhost or http://127.0.0.1 with a port");
  if (p.redirect != "loopback")
    return invalid("oauth " + q + " redirect " + orvex_json::quoted(p.redirect) + " is not supported (only \"loopback\")");
  return {};
}

// The first character of a name that a name may not hold: a control character (C0, DEL, C1) or
// one that turns the direction of the text around it (the marks, embeddings, overrides and
// isolates), which would make the name read otherwise than it is.
std::optional<char32_t> unfit_name_char(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(name, at);
    at += length;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool direction = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                           (c >= 0x2066 && c <= 0x2069);
    if (control || direction) return c;
  }
  return std::nullopt;
}

// "U+" and the character's number in four or more hex digits: a character that must not be
// shown as itself (it would turn the message around it) is named this way.
std::string code_point_text(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The checks that follow decoding, in order.
std::expected<void, error::ApiError> validate(const AppManifest& m) {
  const std::string id = orvex_json::quoted(m.id);
  if (m.id.empty()) return invalid("manifest id must not be empty");
  if (!id_characters(m.id)) return invalid("app " + id + " must be lowercase letters, digits or '-'");
  if (m.id.size() > kMaxIdLength) {
    return invalid("app id is " + std::to_string(m.id.size()) + " characters long: at most " +
                   std::to_string(kMaxIdLength) + " fit in the names of its folders");
  }
  if (m.name && m.name->size() > kMaxNameLength) {
    return invalid("app " + id + " has a name of " + std::to_string(m.name->size()) + " bytes: at most " +
                   std::to_string(kMaxNameLength) + ", as for its id");
  }
  if (m.name) {
    if (orvex_text::trim(*m.name).empty())
      return invalid("app " + id + " has an empty name: give it one, or leave \"name\" out to go by its id");
    if (const std::optional<char32_t> bad = unfit_name_char(*m.name))
      return invalid("app " + id + " has a name holding " + code_point_text(*bad) +
                     ", which a name may not hold (control and text-direction characters)");
  }
  if (blank(m.icon))
    return invalid("app " + id +
                   " has no icon: add \"icon\": \"icon.svg\" to its manifest, pointing at an SVG or PNG in the package");
  const std::string_view icon = orvex_text::trim(*m.icon);
  if (icon.starts_with('/') || icon.find("..") != std::string_view::npos)
    return invalid("icon " + orvex_json::quoted(icon) + " must be a relative path inside the package");
  const std::string lower_icon = orvex_text::ascii_lower(icon);
  if (!lower_icon.ends_with(".svg") && !lower_icon.ends_with(".png"))
    return invalid("icon " + orvex_json::quoted(icon) + " must be an .svg or .png");
  if (blank(m.description))
    return invalid("app " + id +
                   " has no description: add a one-line \"description\" saying what it is, which is the line the "
                   "catalogue shows under its name");
  if (blank(m.version)) return invalid("app " + id + " has no version: add a semver \"version\", e.g. \"0.1.0\"");
  const std::string_view version = orvex_text::trim(*m.version);
  if (!parse_semver(version))
    return invalid("version " + orvex_json::quoted(version) + " is not semver: expected MAJOR.MINOR.PATCH");
  if (m.annotations && !m.ui)
    return invalid("app " + id + " declares \"annotations\": true but has no \"ui\": only a window can be annotated");
  if (m.tabs) {
    if (auto r = m.tabs->check(m.id, m.agent.has_value(), m.ui.has_value()); !r) return r;
  }
  if (m.strict_args) {
    for (const auto& [name, cmd] : m.commands) {
      if (auto r = args::check_declared(name, cmd.args); !r) return r;
    }
  }
  for (const auto& [name, cmd] : m.commands) {
    const std::string q = orvex_json::quoted(name);
    if (cmd.effect && !cmd.declared_effect())
      return invalid("command " + q + " declares effect " + orvex_json::quoted(*cmd.effect) + ": expected one of " +
                     orvex_text::join({std::begin(kEffects), std::end(kEffects)}, ", "));
    if (name.find('.') != std::string::npos) return invalid("command " + q + " must not contain '.'");
    if (std::find(std::begin(kReservedCommands), std::end(kReservedCommands), name) != std::end(kReservedCommands))
      return invalid("command " + q + " is reserved (built-in verb)");
  }
  for (const std::string& task : m.permissions.ai) {
    if (std::find(std::begin(kAiTasks), std::end(kAiTasks), orvex_text::trim(task)) == std::end(kAiTasks))
      return invalid("permissions.ai names " + orvex_json::quoted(task) + ", which is not an AI task (expected one of " +
                     orvex_text::join({std::begin(kAiTasks), std::end(kAiTasks)}, ", ") + ")");
  }
  for (const std::string& entry : m.permissions.exec) {
    if (auto r = exec::ExecPattern::parse(entry); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tools::validate(m.tools); !r) return r;
  if (m.permissions.media_surface) {
    if (auto r = media_surface::validate(*m.permissions.media_surface, m.oauth); !r) return r;
  }
  for (const auto& [name, provider] : m.oauth) {
    if (auto r = check_oauth(m, name, provider); !r) return r;
  }
  return {};
}

}  // namespace

bool Permissions::ai_allows(std::string_view task) const { return listed_trimmed(ai, task); }

std::optional<effect::PackageEffect> CommandSpec::declared_effect() const {
  if (!effect) return std::nullopt;
  return effect::parse_package_effect(*effect);
}

error::Result<std::string> OAuthProvider::authorize_endpoint() const {
  if (!authorize_url) return invalid("oauth provider has no authorizeUrl");
  return *authorize_url;
}

error::Result<std::string> OAuthProvider::token_endpoint() const {
  if (!token_url) return invalid("oauth provider has no tokenUrl");
  return *token_url;
}

namespace {

// Decodes the text and runs the checks; with `name_cut_from`, a name over the bound is cut to it
// first and the length it had is kept there.
error::Result<AppManifest> decode_checked(std::string_view text, std::optional<std::size_t>* name_cut_from) {
  auto decoded = orvex_json::from_text<AppManifest>(text);
  if (!decoded) return invalid(decoded.error().to_string());
  if (name_cut_from != nullptr && decoded->name && decoded->name->size() > kMaxNameLength) {
    *name_cut_from = decoded->name->size();
    orvex_text::truncate_bytes_on_char_boundary(*decoded->name, kMaxNameLength);
  }
  if (auto r = validate(*decoded); !r) return std::unexpected(std::move(r.error()));
  return std::move(*decoded);
}

error::Result<AppManifest> read_manifest(const std::filesystem::path& dir, std::optional<std::size_t>* name_cut_from) {
  const std::filesystem::path path = dir / "manifest.json";
  // The file is outside input: never read past the folder or the size limit.
  auto text = orvex_fs::read_inside(dir, "manifest.json", kMaxManifestBytes);
  if (text && !orvex_json::valid_utf8(*text)) text = std::unexpected("stream did not contain valid UTF-8");
  if (!text) return std::unexpected(error::ApiError(error::code::not_found, "cannot read " + path.string() + ": " + text.error()));
  auto m = decode_checked(*text, name_cut_from);
  if (!m) return std::unexpected(error::ApiError(m.error().code, "bad manifest " + path.string() + ": " + m.error().message));
  return m;
}

}  // namespace

error::Result<AppManifest> AppManifest::load(const std::filesystem::path& dir) { return read_manifest(dir, nullptr); }

error::Result<AppManifest> AppManifest::load_installed(const std::filesystem::path& dir,
                                                       std::optional<std::size_t>& name_cut_from) {
  name_cut_from.reset();
  return read_manifest(dir, &name_cut_from);
}

error::Result<AppManifest> AppManifest::parse(std::string_view text) { return decode_checked(text, nullptr); }

std::expected<void, error::ApiError> AppManifest::api_compatible() const {
  if (api_version < kOldestApiVersion)
    return std::unexpected(error::ApiError(
        error::code::unsupported, id + " targets app API v" + std::to_string(api_version) +
                                      ", older than the oldest this Orvex serves (v" + std::to_string(kOldestApiVersion) +
                                      "): the package needs updating"));
  if (api_version > kCurrentApiVersion)
    return std::unexpected(error::ApiError(error::code::unsupported, id + " needs app API v" + std::to_string(api_version) +
                                                                         " but this Orvex provides v" +
                                                                         std::to_string(kCurrentApiVersion) +
                                                                         ": update Orvex"));
  return {};
}

bool AppManifest::http_allowed(std::string_view url) const {
  auto u = orvex_url::parse(url);
  if (!u || (u->scheme() != "http" && u->scheme() != "https") || !u->host()) return false;
  for (const std::string& entry : permissions.http) {
    if (orvex_text::ascii_iequal(orvex_text::trim(entry), *u->host())) return true;
  }
  return false;
}

bool AppManifest::secret_allowed(std::string_view name) const {
  return !name.empty() && listed_trimmed(permissions.secrets, name);
}

const OAuthProvider* AppManifest::oauth_provider(std::string_view name) const {
  auto it = oauth.find(std::string(name));
  return it == oauth.end() ? nullptr : &it->second;
}

bool AppManifest::exec_allowed(const std::vector<std::string>& argv) const {
  return exec::allowed(permissions.exec, argv);
}

bool AppManifest::is_global() const { return scope == "global"; }

bool AppManifest::config_needs_restart(std::string_view field) const {
  auto it = config.find(std::string(field));
  if (it == config.end()) return false;
  return config_restart || it->second.restart;
}

std::vector<std::string> AppManifest::declared_reads() const {
  std::vector<std::string> names;
  for (const auto& [name, cmd] : commands) {
    if (cmd.effect && orvex_text::trim(*cmd.effect) == "read") names.push_back(name);
  }
  return names;
}

void AppManifest::forget_declared_reads() {
  for (const std::string& name : declared_reads()) commands[name].effect.reset();
}

std::optional<orvex_json::Value> provider_entry(const AppManifest& m, ProviderKind kind) {
  const std::optional<ProviderSpec>& decl = kind == ProviderKind::WorkItems ? m.provider : m.schedule_provider;
  if (!decl) return std::nullopt;
  std::span<const std::string_view> needed =
      kind == ProviderKind::WorkItems ? std::span<const std::string_view>(kWorkItemVerbs) : kScheduleVerbs;
  bool complete = !needed.empty();
  for (std::string_view verb : needed) {
    complete = complete && std::find(decl->verbs.begin(), decl->verbs.end(), verb) != decl->verbs.end();
  }
  orvex_json::Object entry;
  entry.push_back("id", m.id);
  entry.push_back("label", decl->label ? *decl->label : m.name ? *m.name : m.id);
  entry.push_back("subsystems", orvex_json::to_value(decl->subsystems));
  entry.push_back("verbs", orvex_json::to_value(decl->verbs));
  entry.push_back("complete", complete);
  return orvex_json::Value(std::move(entry));
}

std::string with_tab_arg(const AppManifest& m, std::string_view signature) {
  if (!m.tabs) return std::string(signature);
  if (signature.size() > 1 && signature.ends_with(" }"))
    return std::string(signature.substr(0, signature.size() - 2)) + ", tabId?: string }";
  return "{ tabId?: string }";
}

std::string tab_arg_line() { return "tabId: the tab a command is about, from wm.tabs.list(); omit for the active tab."; }

}  // namespace orvex_wm_types::manifest
