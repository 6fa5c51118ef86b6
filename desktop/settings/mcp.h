// The person's outside MCP servers as the settings document keeps them (member `mcp`): how each
// server is reached, which credential it needs, whether it is switched on and trusted, and which
// callers besides the person may use its tools.
//
// No secret value lives here. A server's bearer token and the values of its environment variables
// are kept in the host secret store, in the namespace `vault_namespace(id)`, under the keys "token"
// and `env_key(name)`; these records only name them.
//
// The tagged alternatives (transport, auth, agent scope) are written as one object whose first
// member "kind" holds the alternative's word, followed by the alternative's own members:
//   {"kind":"stdio","command":"npx","args":["-y","srv"],"envKeys":["API_KEY"]}
//   {"kind":"oAuth","provider":"github"}
//   {"kind":"only","targets":[{"kind":"role","value":"review"}]}
// Tag words match exactly, case included. Like every settings record, unknown members are
// skipped and a member given twice is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::mcp {

// A streamable-HTTP server.
struct HttpTransport {
  static constexpr std::string_view kind = "http";
  std::string url;

  static auto json_record() {
    return orvex_json::record<HttpTransport>("HttpTransport", orvex_json::field("url", &HttpTransport::url));
  }
  friend bool operator==(const HttpTransport&, const HttpTransport&) = default;
};

// A child process spoken to over its standard streams.
struct StdioTransport {
  static constexpr std::string_view kind = "stdio";
  std::string command;
  std::vector<std::string> args;
  // Names of the environment variables the child is given; their values are secrets.
  std::vector<std::string> env_keys;

  static auto json_record() {
    using orvex_json::field;
    using S = StdioTransport;
    return orvex_json::record<S>("StdioTransport", field("command", &S::command),
                                 field("args", &S::args, orvex_json::defaulted),
                                 field("envKeys", &S::env_keys, orvex_json::defaulted));
  }
  friend bool operator==(const StdioTransport&, const StdioTransport&) = default;
};

struct McpTransport {
  static constexpr std::string_view tagged_name = "McpTransport";
  std::variant<HttpTransport, StdioTransport> value;
  friend bool operator==(const McpTransport&, const McpTransport&) = default;
};

struct NoAuth {
  static constexpr std::string_view kind = "none";
  friend bool operator==(const NoAuth&, const NoAuth&) = default;
};

// A bearer token, kept in the secret store under the key "token" of the server's namespace.
struct BearerAuth {
  static constexpr std::string_view kind = "bearer";
  friend bool operator==(const BearerAuth&, const BearerAuth&) = default;
};

// An OAuth sign-in recorded for the server. Nothing connects such a server yet, so `provider` is
// only kept, written back and shown.
struct OAuth {
  static constexpr std::string_view kind = "oAuth";
  std::string provider;

  static auto json_record() {
    return orvex_json::record<OAuth>("OAuth", orvex_json::field("provider", &OAuth::provider));
  }
  friend bool operator==(const OAuth&, const OAuth&) = default;
};

struct McpAuth {
  static constexpr std::string_view tagged_name = "McpAuth";
  std::variant<NoAuth, BearerAuth, OAuth> value;
  friend bool operator==(const McpAuth&, const McpAuth&) = default;
};

// What is known of a coding agent when its access to a server is decided.
struct AgentRef {
  std::optional<std::string_view> package_id;  // the package the agent runs for, if any
  std::string_view name;
  std::optional<std::string_view> role;
};

enum class TargetKind : std::uint8_t { Package, Agent, Role };
inline auto json_words(std::type_identity<TargetKind>) {
  using enum TargetKind;
  return orvex_json::words<TargetKind>({{Package, "package"}, {Agent, "agent"}, {Role, "role"}}).bare_only();
}

// One entry of an "only" scope. Read from {"kind","value"} in either order or from the array
// [kind, value]; written as the object.
struct Target {
  TargetKind kind = TargetKind::Agent;
  std::string value;

  // A package target matches the agent's package id, an agent target its name (both with ASCII
  // letters in any case); a role target matches when the agent's role, lower-cased, contains the
  // value trimmed and lower-cased. A blank role value and an agent without a role never match.
  bool matches(const AgentRef& agent) const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Target>("Target", field("kind", &Target::kind), field("value", &Target::value));
  }
  friend bool operator==(const Target&, const Target&) = default;
};

struct NoAgents {
  static constexpr std::string_view kind = "none";
  friend bool operator==(const NoAgents&, const NoAgents&) = default;
};

struct AllAgents {
  static constexpr std::string_view kind = "all";
  friend bool operator==(const AllAgents&, const AllAgents&) = default;
};

// The agents matching at least one target; an empty list matches none.
struct OnlyAgents {
  static constexpr std::string_view kind = "only";
  std::vector<Target> targets;

  static auto json_record() {
    return orvex_json::record<OnlyAgents>("OnlyAgents", orvex_json::field("targets", &OnlyAgents::targets));
  }
  friend bool operator==(const OnlyAgents&, const OnlyAgents&) = default;
};

struct AgentScope {
  static constexpr std::string_view tagged_name = "AgentScope";
  std::variant<NoAgents, AllAgents, OnlyAgents> value;

  bool admits(const AgentRef& agent) const;
  friend bool operator==(const AgentScope&, const AgentScope&) = default;
};

// Who besides the person at the console may use a server's tools.
struct McpAccess {
  bool system = false;  // the system assistant
  AgentScope agents;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<McpAccess>("McpAccess", field("system", &McpAccess::system, false),
                                         field("agents", &McpAccess::agents, orvex_json::defaulted));
  }
  friend bool operator==(const McpAccess&, const McpAccess&) = default;
};

struct McpServer {
  std::string id;  // see `valid_id`
  std::string name;
  McpTransport transport;
  McpAuth auth;
  bool enabled = true;   // a switched-off server is offered to nobody
  bool trusted = false;  // the auto-approval rule "trusted-mcp" covers trusted servers only
  McpAccess access;

  static auto json_record() {
    using orvex_json::field;
    using S = McpServer;
    return orvex_json::record<S>("McpServer", field("id", &S::id), field("name", &S::name, orvex_json::defaulted),
                                 field("transport", &S::transport), field("auth", &S::auth, orvex_json::defaulted),
                                 field("enabled", &S::enabled, true), field("trusted", &S::trusted, false),
                                 field("access", &S::access, orvex_json::defaulted));
  }
  friend bool operator==(const McpServer&, const McpServer&) = default;
};

struct McpSettings {
  std::vector<McpServer> servers;  // in the person's order, ids unique

  // A copy of the server whose id equals `id` byte for byte, or none.
  std::optional<McpServer> server(std::string_view id) const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<McpSettings>(
        "McpSettings", field("servers", &McpSettings::servers, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const McpSettings&, const McpSettings&) = default;
};

// What a connection depends on: the compact JSON of [transport, auth]. Equal exactly when both
// records are equal, so a changed name, switch or access keeps a live connection.
std::string connection_fingerprint(const McpServer& server);

// 1 to 32 bytes of "a"-"z", "0"-"9" and "-", with no "-" at either end and no two in a row.
bool valid_id(std::string_view id);

// 1 to 64 bytes of "A"-"Z", "0"-"9" and "_", not starting with a digit.
bool valid_env_name(std::string_view name);

// The secret-store namespace of a server: "mcp:" and the id.
std::string vault_namespace(std::string_view server_id);

// The secret-store key of one environment value: "env:" and the variable name.
std::string env_key(std::string_view name);

namespace detail {

// Reading and writing an object tagged by "kind"; every alternative of V names its word in
// `kind` and, when it has members, describes them as a record.
template <class V>
bool decode_tagged(orvex_json::Value&& v, V& out, orvex_json::Failure& f, std::string_view expecting);

template <class Sink, class V>
void encode_tagged(Sink& s, const V& value) {
  std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        s.begin_object();
        s.key("kind");
        s.string(A::kind);
        if constexpr (orvex_json::Record<A>) orvex_json::encode_members(s, alt);
        s.end_object();
      },
      value);
}

template <class V, std::size_t... I>
std::vector<std::string_view> tag_words(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, V>::kind...};
}

template <class A, class V>
bool decode_alternative(orvex_json::Value&& v, V& out, orvex_json::Failure& f) {
  A alt{};
  // The alternative's record skips "kind" as an unknown member of its own.
  if constexpr (orvex_json::Record<A>) {
    if (!orvex_json::Codec<A>::decode(std::move(v), alt, f)) return false;
  }
  out = std::move(alt);
  return true;
}

template <class V>
bool decode_tagged(orvex_json::Value&& v, V& out, orvex_json::Failure& f, std::string_view expecting) {
  using orvex_json::Anchor;
  if (!v.is_object()) return orvex_json::fail_type(f, v, expecting);
  const orvex_json::Value* tag = nullptr;
  for (const auto& [key, item] : v.as_object()) {
    if (key != "kind") continue;
    if (tag) return f.at(item, Anchor::AfterKey, orvex_json::detail::duplicate_field_message("kind"));
    tag = &item;
  }
  if (!tag) return f.at(v, Anchor::End, orvex_json::detail::missing_field_message("kind"));
  if (!tag->is_string()) return orvex_json::fail_type(f, *tag, "variant identifier");
  const std::string word = tag->as_string();
  constexpr auto n = std::variant_size_v<V>;
  bool matched = false;
  bool ok = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto try_one = [&]<class A>(std::type_identity<A>) {
      if (word != A::kind) return false;
      matched = true;
      ok = decode_alternative<A>(std::move(v), out, f);
      return true;
    };
    (void)(try_one(std::type_identity<std::variant_alternative_t<I, V>>{}) || ...);
  }(std::make_index_sequence<n>{});
  if (matched) return ok;
  static const std::vector<std::string_view> words = tag_words<V>(std::make_index_sequence<n>{});
  return f.at(*tag, Anchor::End, orvex_json::detail::unknown_variant_message(word, words));
}

// The three tagged records share one reader and writer; `T::tagged_name` names the record in
// type errors ("invalid type: string \"x\", expected internally tagged enum McpAuth").
template <class T>
struct TaggedCodec {
  static std::string_view expecting() {
    static const std::string text = "internally tagged enum " + std::string(T::tagged_name);
    return text;
  }
  static bool decode(orvex_json::Value&& v, T& out, orvex_json::Failure& f) {
    return decode_tagged(std::move(v), out.value, f, expecting());
  }
  template <class Sink>
  static void encode(Sink& s, const T& t) {
    encode_tagged(s, t.value);
  }
};

}  // namespace detail
}  // namespace orvex_settings::mcp

namespace orvex_json {

template <>
struct Codec<orvex_settings::mcp::McpTransport>
    : orvex_settings::mcp::detail::TaggedCodec<orvex_settings::mcp::McpTransport> {};
template <>
struct Codec<orvex_settings::mcp::McpAuth> : orvex_settings::mcp::detail::TaggedCodec<orvex_settings::mcp::McpAuth> {};
template <>
struct Codec<orvex_settings::mcp::AgentScope>
    : orvex_settings::mcp::detail::TaggedCodec<orvex_settings::mcp::AgentScope> {};

}  // namespace orvex_json
