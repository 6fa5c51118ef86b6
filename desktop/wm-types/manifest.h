// A package's manifest: what the package is, what it answers, what it may reach and how it is
// hosted; reading it from a package folder with its validation, and the questions the rest of the
// system asks of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "desktop/shared/model/palette.h"
#include "desktop/wm-types/effect.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::manifest::media_surface {

// A hidden web view that opens one https page, runs one script of the package in it and reaches
// only the declared hosts, so the package can play protected media through a service's player.
struct MediaSurfaceSpec {
  std::string start_url;
  std::string script;                     // relative to the package folder
  std::vector<std::string> hosts;         // host suffixes the surface may reach
  std::optional<std::string> user_agent;  // "webkit" (the default) or "safari"
  std::vector<std::string> oauth;         // providers whose token the surface may ask for

  // `hosts` trimmed, lower-cased, sorted, without repeats.
  std::vector<std::string> host_list() const;
  // `oauth` trimmed, sorted, without repeats.
  std::vector<std::string> oauth_list() const;
  // Whether the host is one of the listed hosts or below one of them.
  bool allows_host(std::string_view host) const;
  bool safari_agent() const;

  static auto json_record() {
    using orvex_json::field;
    using S = MediaSurfaceSpec;
    return orvex_json::record<S>("MediaSurfaceSpec", field("startUrl", &S::start_url), field("script", &S::script),
                                 field("hosts", &S::hosts), field("userAgent", &S::user_agent),
                                 field("oauth", &S::oauth, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const MediaSurfaceSpec&, const MediaSurfaceSpec&) = default;
};

// The refusal every media surface check gives: "permissions.mediaSurface: " + reason.
error::ApiError refuse(std::string_view reason);

}  // namespace orvex_wm_types::manifest::media_surface

namespace orvex_wm_types::manifest::tabs {

// What a package window's new-tab control does.
enum class NewTab : std::uint8_t { Blank, None };
inline auto json_words(std::type_identity<NewTab>) {
  return orvex_json::words<NewTab>({{NewTab::Blank, "blank"}, {NewTab::None, "none"}});
}

inline constexpr std::uint32_t kMaxTabs = 24;

// How a package's windows hold tabs.
struct TabsSpec {
  std::uint32_t max = 8;
  NewTab new_tab = NewTab::Blank;
  bool reorder = true;
  bool detach = true;
  std::optional<std::string> label;  // the word for one tab, such as "Document"

  // The manifest's checks on a tabs declaration.
  std::expected<void, error::ApiError> check(std::string_view app_id, bool has_agent, bool has_ui) const;

  static auto json_record() {
    using orvex_json::field;
    using S = TabsSpec;
    return orvex_json::record<S>("TabsSpec", field("max", &S::max, 8u), field("newTab", &S::new_tab, NewTab::Blank),
                                 field("reorder", &S::reorder, true), field("detach", &S::detach, true),
                                 field("label", &S::label));
  }
  friend bool operator==(const TabsSpec&, const TabsSpec&) = default;
};

}  // namespace orvex_wm_types::manifest::tabs

namespace orvex_wm_types::manifest::agent {

// The agent's control entries; carried as written.
struct AgentControls {
  std::optional<std::string> status, read, prompt, interrupt, restart;

  static auto json_record() {
    using orvex_json::field;
    using S = AgentControls;
    return orvex_json::record<S>("AgentControls", field("status", &S::status), field("read", &S::read),
                                 field("prompt", &S::prompt), field("interrupt", &S::interrupt),
                                 field("restart", &S::restart));
  }
  friend bool operator==(const AgentControls&, const AgentControls&) = default;
};

// A package that takes messages from the assistant and other agents.
struct AgentDeclaration {
  std::optional<std::string> help;
  bool accepts_role = false;
  bool reassignable = false;
  std::optional<std::string> default_role;
  std::optional<AgentControls> controls;

  static auto json_record() {
    using orvex_json::field;
    using S = AgentDeclaration;
    return orvex_json::record<S>("AgentDeclaration", field("help", &S::help),
                                 field("acceptsRole", &S::accepts_role, false),
                                 field("reassignable", &S::reassignable, false), field("defaultRole", &S::default_role),
                                 field("controls", &S::controls));
  }
  friend bool operator==(const AgentDeclaration&, const AgentDeclaration&) = default;
};

}  // namespace orvex_wm_types::manifest::agent

namespace orvex_wm_types::manifest::oauth {

// The port of a fixed loopback callback (http://localhost:PORT/… or http://127.0.0.1:PORT/…), or
// none for any other text.
std::optional<std::uint16_t> fixed_loopback(std::string_view redirect_uri);

}  // namespace orvex_wm_types::manifest::oauth

namespace orvex_wm_types::manifest {

// Whether `name` is one of the entries of `list`, each trimmed of white space; compared exactly.
bool listed_trimmed(const std::vector<std::string>& list, std::string_view name);

std::string default_entry();
std::string default_scope();
// The longest package id. An id names folders and files beside the package's own folder, the
// longest being an interrupted install's ".<id>.previous-<12-digit token>", and each must fit a
// file name (255 bytes); the bound leaves room to spare.
inline constexpr std::size_t kMaxIdLength = 200;
// Whether `id` can be a package's id: lowercase letters, digits and "-", at least one and at most
// `kMaxIdLength`. Such an id names one folder: it holds no "/" and no ".".
bool valid_id(std::string_view id);
// The longest name a package may show, in bytes: a name is shown where its id is, in folder and
// window titles, lists and cards, and is bounded as the id is.
inline constexpr std::size_t kMaxNameLength = kMaxIdLength;
std::string default_flow();
std::string default_redirect();
std::string default_field_type();

// Narrowing scopes of the grants.
struct WmScope {
  std::vector<std::string> apps;
  static auto json_record() {
    return orvex_json::record<WmScope>("WmScope", orvex_json::field("apps", &WmScope::apps, orvex_json::defaulted));
  }
  friend bool operator==(const WmScope&, const WmScope&) = default;
};
struct WebScope {
  std::vector<std::string> hosts;
  static auto json_record() {
    return orvex_json::record<WebScope>("WebScope",
                                        orvex_json::field("hosts", &WebScope::hosts, orvex_json::defaulted));
  }
  friend bool operator==(const WebScope&, const WebScope&) = default;
};
struct ScreenScope {
  std::vector<std::uint32_t> displays;
  std::optional<bool> other_apps;
  static auto json_record() {
    using orvex_json::field;
    using S = ScreenScope;
    return orvex_json::record<S>("ScreenScope", field("displays", &S::displays, orvex_json::defaulted),
                                 field("otherApps", &S::other_apps));
  }
  friend bool operator==(const ScreenScope&, const ScreenScope&) = default;
};
// A scope with nothing to narrow yet: any object, its keys ignored.
struct ReservedScope {
  static auto json_record() { return orvex_json::record<ReservedScope>("ReservedScope"); }
  friend bool operator==(const ReservedScope&, const ReservedScope&) = default;
};

// A permission: a boolean (false asks for nothing) or a scope object narrowing the grant.
template <class Scope>
struct Grant {
  std::variant<bool, Scope> value = false;

  // Whether the manifest asks for the grant at all.
  bool requested() const { return !std::holds_alternative<bool>(value) || std::get<bool>(value); }
  const Scope* scope() const { return std::get_if<Scope>(&value); }
  friend bool operator==(const Grant&, const Grant&) = default;
};

}  // namespace orvex_wm_types::manifest

namespace orvex_json {

// Grants read a boolean first, then their scope object; nothing else.
template <class Scope>
struct Codec<orvex_wm_types::manifest::Grant<Scope>> {
  static std::string_view expecting() { return "untagged enum Grant"; }
  static bool decode(Value&& v, orvex_wm_types::manifest::Grant<Scope>& out, Failure& f) {
    if (v.is_bool()) {
      out.value = v.as_bool();
      return true;
    }
    if (v.is_object()) {
      Scope scope;
      Failure ignored;
      if (Codec<Scope>::decode(Value(v), scope, ignored)) {
        out.value = std::move(scope);
        return true;
      }
    }
    return f.at(v, Anchor::End, "data did not match any variant of untagged enum Grant");
  }
  template <class Sink>
  static void encode(Sink& s, const orvex_wm_types::manifest::Grant<Scope>& g) {
    if (const bool* b = std::get_if<bool>(&g.value)) {
      s.boolean(*b);
    } else {
      Codec<Scope>::encode(s, std::get<Scope>(g.value));
    }
  }
};

}  // namespace orvex_json

namespace orvex_wm_types::manifest {

struct Permissions {
  Grant<WmScope> wm;
  std::vector<std::string> exec;  // exec patterns
  std::vector<std::string> http;  // host names
  Grant<ReservedScope> pty;
  std::vector<std::string> secrets;
  Grant<ScreenScope> screen;
  Grant<WebScope> web;
  Grant<ReservedScope> media;
  Grant<ReservedScope> assistant;
  Grant<ReservedScope> diagrams;
  Grant<ReservedScope> overlay;
  Grant<ReservedScope> perf;
  Grant<ReservedScope> memory;
  Grant<ReservedScope> sourcebook;
  std::vector<std::string> apps;
  std::vector<std::string> app_open;
  std::vector<std::string> ai;  // AI task names
  std::optional<media_surface::MediaSurfaceSpec> media_surface;

  // Whether the AI task is declared.
  bool ai_allows(std::string_view task) const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using S = Permissions;
    return orvex_json::record<S>(
        "Permissions", field("wm", &S::wm, defaulted), field("exec", &S::exec, defaulted),
        field("http", &S::http, defaulted), field("pty", &S::pty, defaulted), field("secrets", &S::secrets, defaulted),
        field("screen", &S::screen, defaulted), field("web", &S::web, defaulted), field("media", &S::media, defaulted),
        field("assistant", &S::assistant, defaulted), field("diagrams", &S::diagrams, defaulted),
        field("overlay", &S::overlay, defaulted), field("perf", &S::perf, defaulted),
        field("memory", &S::memory, defaulted), field("sourcebook", &S::sourcebook, defaulted),
        field("apps", &S::apps, defaulted), field("appOpen", &S::app_open, defaulted), field("ai", &S::ai, defaulted),
        field("mediaSurface", &S::media_surface));
  }
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

struct WidgetSpec {
  double width = 0;
  double height = 0;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<WidgetSpec>("WidgetSpec", field("width", &WidgetSpec::width),
                                          field("height", &WidgetSpec::height));
  }
  friend bool operator==(const WidgetSpec&, const WidgetSpec&) = default;
};

struct WindowSpec {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> title;
  std::optional<WidgetSpec> min_widget;  // the size the folded gadget card asks for
  bool sticky = false;                   // the window may be pinned to every workspace

  static auto json_record() {
    using orvex_json::field;
    using S = WindowSpec;
    return orvex_json::record<S>("WindowSpec", field("width", &S::width), field("height", &S::height),
                                 field("title", &S::title), field("minWidget", &S::min_widget),
                                 field("sticky", &S::sticky, false).skip_if(orvex_json::if_false));
  }
  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// A command, input or output of a package.
struct CommandSpec {
  std::optional<std::string> help;
  std::optional<orvex_json::Value> args;     // the declared argument shape
  std::optional<orvex_json::Value> returns;  // the declared result shape
  std::optional<std::string> effect;         // "read", "write" or "external"

  std::optional<effect::PackageEffect> declared_effect() const;

  static auto json_record() {
    using orvex_json::field;
    using S = CommandSpec;
    return orvex_json::record<S>("CommandSpec", field("help", &S::help), field("args", &S::args),
                                 field("returns", &S::returns), field("effect", &S::effect));
  }
  friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};

// One setting of a package.
struct ConfigField {
  std::optional<std::string> help;
  std::string type = default_field_type();
  std::optional<orvex_json::Value> default_value;
  bool secret = false;
  bool restart = false;

  static auto json_record() {
    using orvex_json::field;
    using S = ConfigField;
    return orvex_json::record<S>("ConfigField", field("help", &S::help), field("type", &S::type, default_field_type()),
                                 field("default", &S::default_value), field("secret", &S::secret, false),
                                 field("restart", &S::restart, false).skip_if(orvex_json::if_false));
  }
  friend bool operator==(const ConfigField&, const ConfigField&) = default;
};

// A key chord bound to a package command.
struct Shortcut {
  std::string keys;
  std::string command;
  orvex_json::Value args;  // passed to the command; null when none
  std::optional<std::string> help;

  static auto json_record() {
    using orvex_json::field;
    using S = Shortcut;
    return orvex_json::record<S>("Shortcut", field("keys", &S::keys), field("command", &S::command),
                                 field("args", &S::args, orvex_json::Value()), field("help", &S::help));
  }
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// A work-item or schedule provider declaration.
struct ProviderSpec {
  std::optional<std::string> label;
  std::vector<std::string> subsystems;
  std::vector<std::string> verbs;

  static auto json_record() {
    using orvex_json::field;
    using S = ProviderSpec;
    return orvex_json::record<S>("ProviderSpec", field("label", &S::label),
                                 field("subsystems", &S::subsystems, orvex_json::defaulted),
                                 field("verbs", &S::verbs, orvex_json::defaulted));
  }
  friend bool operator==(const ProviderSpec&, const ProviderSpec&) = default;
};

// An OAuth provider whose sign-in and tokens the host keeps for the package.
struct OAuthProvider {
  std::string flow = default_flow();
  std::optional<std::string> authorize_url;
  std::optional<std::string> token_url;
  std::optional<std::string> client_id;
  std::vector<std::string> scopes;
  std::string redirect = default_redirect();
  std::optional<std::string> client_id_secret;      // a secret slot holding the client id
  std::optional<std::string> client_secret_secret;  // a secret slot holding the client secret
  std::optional<std::string> client_secret;
  std::optional<std::string> redirect_uri;  // a fixed loopback callback
  std::optional<std::string> revoke_url;
  std::vector<std::string> extra_scopes;

  error::Result<std::string> authorize_endpoint() const;
  error::Result<std::string> token_endpoint() const;

  static auto json_record() {
    using orvex_json::field;
    using S = OAuthProvider;
    return orvex_json::record<S>(
        "OAuthProvider", field("flow", &S::flow, default_flow()), field("authorizeUrl", &S::authorize_url),
        field("tokenUrl", &S::token_url), field("clientId", &S::client_id),
        field("scopes", &S::scopes, orvex_json::defaulted), field("redirect", &S::redirect, default_redirect()),
        field("clientIdSecret", &S::client_id_secret), field("clientSecretSecret", &S::client_secret_secret),
        field("clientSecret", &S::client_secret), field("redirectUri", &S::redirect_uri),
        field("revokeUrl", &S::revoke_url),
        field("extraScopes", &S::extra_scopes, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const OAuthProvider&, const OAuthProvider&) = default;
};

// Package API versions this build serves.
inline constexpr std::uint32_t kOldestApiVersion = 1;
inline constexpr std::uint32_t kCurrentApiVersion = 1;

// The AI task names a package may declare, and the effects a command may declare.
inline constexpr std::string_view kAiTasks[] = {"chat", "image", "video", "music", "embed"};

// The largest manifest file a package folder may hold.
inline constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;

struct AppManifest {
  std::string id;
  std::uint32_t api_version = 1;
  std::optional<std::string> name;
  std::string entry = default_entry();
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<std::string> version;
  std::optional<std::string> ui;
  bool annotations = false;
  bool strict_args = false;
  WindowSpec window;
  std::optional<tabs::TabsSpec> tabs;
  std::map<std::string, CommandSpec> commands;
  std::map<std::string, CommandSpec> inputs;
  std::map<std::string, CommandSpec> outputs;
  Permissions permissions;
  std::optional<agent::AgentDeclaration> agent;
  std::string scope = default_scope();
  std::vector<orvex_desktop_model::PaletteEntry> palette;
  std::vector<Shortcut> shortcuts;
  std::map<std::string, ConfigField> config;
  bool config_restart = false;
  std::map<std::string, OAuthProvider> oauth;
  std::optional<ProviderSpec> provider;
  std::optional<ProviderSpec> schedule_provider;
  std::map<std::string, std::string> tools;  // tool id -> version range

  // Reads `manifest.json` from a package folder and parses it. The file is read only when it is
  // a regular file of at most `kMaxManifestBytes` that does not lead outside the folder.
  static error::Result<AppManifest> load(const std::filesystem::path& dir);
  // As `load`, for a package installed already: a name longer than `kMaxNameLength`, which
  // earlier versions took, is cut to it on a character boundary rather than refused, and
  // `name_cut_from` is set to the length in bytes it had.
  static error::Result<AppManifest> load_installed(const std::filesystem::path& dir,
                                                   std::optional<std::size_t>& name_cut_from);
  // Decodes the text and runs the checks in order; the first failing check is the error.
  static error::Result<AppManifest> parse(std::string_view text);
  // Whether this build serves the package API version the manifest targets.
  std::expected<void, error::ApiError> api_compatible() const;

  // Whether the package may fetch this URL: an http or https URL whose host is listed.
  bool http_allowed(std::string_view url) const;
  bool secret_allowed(std::string_view name) const;
  const OAuthProvider* oauth_provider(std::string_view name) const;
  // Whether some exec entry allows the whole argument vector.
  bool exec_allowed(const std::vector<std::string>& argv) const;
  // One running instance for the whole workbench instead of one per workspace.
  bool is_global() const;
  bool config_needs_restart(std::string_view field) const;
  // The commands that declare themselves read-only, by name.
  std::vector<std::string> declared_reads() const;
  // Drops the read-only declaration of those commands.
  void forget_declared_reads();

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    using orvex_json::if_false;
    using S = AppManifest;
    return orvex_json::record<S>(
        "AppManifest", field("id", &S::id), field("apiVersion", &S::api_version, 1u),
        field("name", &S::name).null_if_absent(), field("entry", &S::entry, default_entry()), field("icon", &S::icon),
        field("description", &S::description), field("version", &S::version), field("ui", &S::ui),
        field("annotations", &S::annotations, false).skip_if(if_false),
        field("strictArgs", &S::strict_args, false).skip_if(if_false), field("window", &S::window, defaulted),
        field("tabs", &S::tabs), field("commands", &S::commands, defaulted), field("inputs", &S::inputs, defaulted),
        field("outputs", &S::outputs, defaulted), field("permissions", &S::permissions, defaulted),
        field("agent", &S::agent), field("scope", &S::scope, default_scope()), field("palette", &S::palette, defaulted),
        field("shortcuts", &S::shortcuts, defaulted), field("config", &S::config, defaulted),
        field("configRestart", &S::config_restart, false).skip_if(if_false), field("oauth", &S::oauth, defaulted),
        field("provider", &S::provider), field("scheduleProvider", &S::schedule_provider),
        field("tools", &S::tools, defaulted).skip_if(if_empty));
  }
  friend bool operator==(const AppManifest&, const AppManifest&) = default;
};

// Which provider declaration a catalogue lists.
enum class ProviderKind : std::uint8_t { WorkItems, Schedules };
// The verbs a complete provider of each kind declares.
inline constexpr std::string_view kWorkItemVerbs[] = {"providerSearch", "providerResolve", "providerCreate",
                                                      "providerSetStatus", "providerListStatuses"};
inline constexpr std::string_view kScheduleVerbs[] = {"scheduleSearch", "scheduleResolve", "scheduleCreate",
                                                      "scheduleUpdate", "scheduleDelete"};
// One provider catalogue entry {id, label, subsystems, verbs, complete}, or none when the manifest
// lacks the declaration.
std::optional<orvex_json::Value> provider_entry(const AppManifest& m, ProviderKind kind);

// The signature a tab-aware package's commands show, with the tab argument added.
std::string with_tab_arg(const AppManifest& m, std::string_view signature);
// The help line of the tab argument.
std::string tab_arg_line();

}  // namespace orvex_wm_types::manifest

namespace orvex_wm_types::manifest::media_surface {

// The checks of a declared media surface, against the manifest's OAuth providers; the first
// failure is the refusal.
std::expected<void, error::ApiError> validate(const MediaSurfaceSpec& spec,
                                              const std::map<std::string, OAuthProvider>& providers);

}  // namespace orvex_wm_types::manifest::media_surface
