// The op table of the package extension: every native op a package script can call, as data, and
// how each op's arguments are read from the script.
//
// An entry names the op, says whether it answers at once (synchronous) or a promise
// (asynchronous), whether it is a fast op, what its arguments are, what it answers, and which
// capability of the package host gives it its body. The table's order is the order in which the
// ops are registered; it means nothing else.
//
// Reading an op's arguments (`Args::read`), in table order:
// - a text or JSON text argument of a synchronous op goes through JavaScript's string conversion
//   (42 is "42", undefined "undefined"; a conversion that throws reaches the script);
// - a text or JSON text argument of an asynchronous op, and of `op_app_tools_path`, the
//   checkpoint and asset ops and `op_app_media_surface_state`, is read only when it is a string;
//   anything else is the empty text;
// - a 32-bit integer (the columns and rows of a terminal) must be a number with such a value, else
//   the call throws the TypeError "expected i32";
// - an unsigned 32-bit count (the audit list's limit) likewise, with "expected u32";
// - a boolean is JavaScript's truth of the value;
// - a flag is true only for the boolean true (1 and "true" are false).
// JSON text arguments stay text here: the op's body decodes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/v8/ops.h"

namespace orvex_app_host::ops {

enum class Kind : unsigned char { sync, async };

// What one argument is.
enum class Arg : unsigned char { text, json, int32, uint32, boolean, flag };

// How an op reads a text argument that is not a string.
enum class Texts : unsigned char {
  converted,     // JavaScript's string conversion
  strings_only,  // the empty text
};

// What a successful call answers. A JSON answer is text the bootstrap parses; "JSON or empty" may
// be the empty text, which the bootstrap reads as null.
enum class Answer : unsigned char { nothing, boolean, text, json, json_or_empty };

// The most arguments an op takes (`op_app_pty_open`).
inline constexpr std::size_t kMaxArgs = 7;

// An op's arguments, in order.
struct ArgList {
  std::array<Arg, kMaxArgs> kinds{};
  std::uint8_t count = 0;

  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<Arg> list) {
    for (const Arg kind : list) kinds[count++] = kind;  // more than kMaxArgs does not compile
  }
  constexpr Arg operator[](std::size_t index) const { return kinds[index]; }
};

struct Entry {
  std::string_view name;
  Kind kind;
  // A synchronous op V8 could also call from optimised code. The runtime layer has no fast-call
  // path, so a fast op is registered as an ordinary synchronous op; the flag is kept for when it
  // has one.
  bool fast;
  Texts texts;
  ArgList args;
  Answer answer;
  // What gives the op its body, named in the "unavailable" error of an op built without one
  // ("op_app_fetch is not available: this build does not have package fetch yet").
  std::string_view capability;
};

namespace detail {
inline constexpr Arg T = Arg::text;
inline constexpr Arg J = Arg::json;
inline constexpr Arg I32 = Arg::int32;
inline constexpr Arg U32 = Arg::uint32;
inline constexpr Arg B = Arg::boolean;
inline constexpr Arg F = Arg::flag;

constexpr Entry sync(std::string_view name, ArgList args, Answer answer, std::string_view capability) {
  return {name, Kind::sync, false, Texts::converted, args, answer, capability};
}
constexpr Entry sync_strings(std::string_view name, ArgList args, Answer answer, std::string_view capability) {
  return {name, Kind::sync, false, Texts::strings_only, args, answer, capability};
}
constexpr Entry fast(std::string_view name, ArgList args, Answer answer, std::string_view capability) {
  return {name, Kind::sync, true, Texts::converted, args, answer, capability};
}
constexpr Entry async(std::string_view name, ArgList args, Answer answer, std::string_view capability) {
  return {name, Kind::async, false, Texts::strings_only, args, answer, capability};
}

inline constexpr std::string_view kPump = "the package request pump";
inline constexpr std::string_view kPresence = "package windows and presence";
inline constexpr std::string_view kPublicMode = "package public mode";
inline constexpr std::string_view kTerminals = "package terminals";
inline constexpr std::string_view kPrograms = "allow-listed programs";
inline constexpr std::string_view kOauth = "package OAuth sign-in";
inline constexpr std::string_view kRoutes = "package notification routes";
inline constexpr std::string_view kAudit = "package audit records";
inline constexpr std::string_view kScreen = "package screen capture";
inline constexpr std::string_view kBrowser = "package browser windows";
inline constexpr std::string_view kSockets = "package WebSockets";
inline constexpr std::string_view kAi = "the package AI services";
inline constexpr std::string_view kAssets = "package assets";
inline constexpr std::string_view kCheckpoints = "package checkpoints";
inline constexpr std::string_view kMedia = "package media state";
inline constexpr std::string_view kSurfaces = "package media surfaces";
inline constexpr std::string_view kBlobs = "package blobs";
inline constexpr std::string_view kSecrets = "package secrets";
inline constexpr std::string_view kState = "package state";
inline constexpr std::string_view kWorkspaceState = "package workspace state";
inline constexpr std::string_view kAnnotations = "package annotations";
}  // namespace detail

// The table, in registration order.
inline constexpr auto kTable = [] {
  using namespace detail;
  using A = Answer;
  return std::array{
      async("op_app_next", {}, A::json, kPump),
      fast("op_app_reply", {T, J, T}, A::nothing, kPump),
      fast("op_app_ui_post", {J, T}, A::nothing, kPresence),
      fast("op_app_status", {T}, A::nothing, kPresence),
      sync("op_app_agent_name", {}, A::text, kPresence),
      sync("op_app_fx", {T, J}, A::json, "package effects"),
      async("op_app_call", {T, T, J}, A::json, "calls to other packages"),
      async("op_app_open", {T}, A::json, "companion opening"),
      sync("op_app_agent_names", {}, A::json, kPresence),
      sync("op_app_public_mode", {}, A::json, kPublicMode),
      sync("op_app_redact", {T, B}, A::text, kPublicMode),
      sync("op_app_moderate_scan", {T, J}, A::json, "package moderation"),
      fast("op_app_summary", {J}, A::nothing, kPresence),
      fast("op_app_window_card", {T, J}, A::nothing, kPresence),
      fast("op_app_emit", {T, T}, A::nothing, kPresence),
      sync("op_app_pty_open", {I32, I32, T, T, B, J, J}, A::text, kTerminals),
      fast("op_app_pty_write", {T, T}, A::nothing, kTerminals),
      fast("op_app_pty_resize", {T, I32, I32}, A::nothing, kTerminals),
      fast("op_app_pty_close", {T}, A::nothing, kTerminals),
      async("op_app_wm", {T, J}, A::json, "package command calls"),
      async("op_app_memory", {T, J}, A::json_or_empty, "package memory"),
      async("op_app_sourcebook", {T, J}, A::json_or_empty, "package SourceBooks"),
      async("op_app_exec", {J, J}, A::json, kPrograms),
      sync("op_app_url_parse", {T}, A::json, "package URL parsing"),
      sync_strings("op_app_tools_path", {T, T}, A::text, kPrograms),
      async("op_app_fetch", {T, J}, A::json, "package fetch"),
      async("op_app_oauth_connect", {T, J}, A::json, kOauth),
      sync("op_app_oauth_status", {T}, A::json, kOauth),
      async("op_app_oauth_disconnect", {T}, A::json, kOauth),
      sync("op_app_agent_attach", {T, T}, A::json, "package chat attachments"),
      sync("op_app_agent_notify", {J}, A::json, "agent notifications"),
      async("op_app_agent_request_route", {J}, A::json, kRoutes),
      sync("op_app_agent_routes", {}, A::json, kRoutes),
      async("op_app_ask", {J}, A::json, "package questions"),
      sync("op_app_audit_record", {J}, A::json, kAudit),
      sync("op_app_audit_list", {U32}, A::json, kAudit),
      sync("op_app_diagram_render", {T, T}, A::json, "package diagrams"),
      async("op_app_screen_capture", {J}, A::json, kScreen),
      fast("op_app_screen_request", {}, A::nothing, kScreen),
      sync("op_app_browser_open", {T}, A::json, kBrowser),
      fast("op_app_browser_navigate", {T, T}, A::nothing, kBrowser),
      fast("op_app_browser_history", {T, T}, A::nothing, kBrowser),
      fast("op_app_browser_reload", {T}, A::nothing, kBrowser),
      fast("op_app_browser_set_hidden", {T, F}, A::nothing, kBrowser),
      async("op_app_socket_open", {T, J}, A::text, kSockets),
      sync("op_app_socket_read", {T}, A::json, kSockets),
      fast("op_app_socket_close", {T}, A::nothing, kSockets),
      async("op_app_ai_capabilities", {}, A::json, kAi),
      async("op_app_ai_unavailable", {}, A::json, kAi),
      async("op_app_ai_chat_start", {J}, A::json, kAi),
      async("op_app_ai_chat_next", {T}, A::json, kAi),
      fast("op_app_ai_chat_cancel", {T}, A::nothing, kAi),
      async("op_app_ai_job_start", {T, J}, A::json, kAi),
      async("op_app_ai_result", {T, B}, A::json, kAi),
      async("op_app_ai_image", {T, J}, A::json, kAi),
      sync_strings("op_app_asset_put", {J}, A::json, kAssets),
      sync_strings("op_app_asset_read", {T}, A::json, kAssets),
      sync_strings("op_app_asset_metadata", {T}, A::json, kAssets),
      sync_strings("op_app_checkpoint_read", {J}, A::json, kCheckpoints),
      sync_strings("op_app_checkpoint_append", {J}, A::json, kCheckpoints),
      async("op_app_download", {J}, A::json, "package downloads"),
      async("op_app_ai_embed", {J}, A::json, kAi),
      fast("op_app_browser_close", {T}, A::nothing, kBrowser),
      async("op_app_browser_eval", {T, T}, A::json, kBrowser),
      fast("op_app_media_now_playing", {J}, A::nothing, kMedia),
      fast("op_app_media_clear", {}, A::nothing, kMedia),
      async("op_app_media_surface_open", {J}, A::json, kSurfaces),
      async("op_app_media_surface_post", {T, J}, A::json, kSurfaces),
      async("op_app_media_surface_activate", {T}, A::json, kSurfaces),
      sync_strings("op_app_media_surface_state", {T}, A::json, kSurfaces),
      async("op_app_media_surface_events", {T}, A::json, kSurfaces),
      async("op_app_media_surface_close", {T}, A::json, kSurfaces),
      sync("op_app_blob_put", {T, T}, A::json, kBlobs),
      sync("op_app_blob_read", {T, J}, A::json, kBlobs),
      sync("op_app_secrets_get", {T}, A::json, kSecrets),
      fast("op_app_secrets_set", {T, T}, A::boolean, kSecrets),
      sync("op_app_store_get", {}, A::json_or_empty, kState),
      fast("op_app_store_set", {J}, A::nothing, kState),
      sync("op_app_workspace_store_get", {}, A::json_or_empty, kWorkspaceState),
      sync("op_app_workspace_store_set", {J}, A::nothing, kWorkspaceState),
      sync("op_app_instance_get", {T}, A::json_or_empty, kState),
      fast("op_app_instance_set", {T, J}, A::nothing, kState),
      sync("op_app_annotations_set_resource", {T, T}, A::json, kAnnotations),
      sync("op_app_annotations_list", {J}, A::json, kAnnotations),
      sync("op_app_annotations_resolve", {T, F}, A::json, kAnnotations),
      sync("op_app_annotations_add", {J}, A::json, kAnnotations),
      sync("op_app_annotations_reply", {T, J}, A::json, kAnnotations),
      sync("op_app_annotations_import", {J}, A::json, kAnnotations),
      async("op_app_tabs", {T, J}, A::json, "package tabs"),
  };
}();

inline constexpr std::size_t kCount = kTable.size();

// The position of the op named `name` in the table.
constexpr std::optional<std::size_t> index_of(std::string_view name) {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kTable[i].name == name) return i;
  }
  return std::nullopt;
}

namespace detail {
constexpr bool well_formed() {
  for (std::size_t i = 0; i < kCount; ++i) {
    const Entry& e = kTable[i];
    if (!e.name.starts_with("op_app_") || e.capability.empty()) return false;
    if (index_of(e.name) != i) return false;  // a name listed twice
    if (e.kind == Kind::async && (e.fast || e.texts != Texts::strings_only)) return false;
  }
  return true;
}
}  // namespace detail
static_assert(kCount == 89);
static_assert(detail::well_formed());

// The arguments of one call, read as its entry says. A body reads each by the accessor of its kind
// (text for text and JSON text); reading one as another kind than the table gives it is a bug in
// the body, thrown as std::logic_error. Made on the stack for each call: nothing is built but the
// arguments the op takes.
class Args {
 public:
  Args() noexcept {}
  ~Args();
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // Reads the script's arguments of the op `entry` (once); fails with the conversion's error (a
  // thrown one, or the TypeError of a number that does not fit).
  std::expected<void, orvex_v8::OpError> read(const Entry& entry, const orvex_v8::OpArgs& script);

  std::size_t size() const noexcept { return count_; }
  const std::string& text(std::size_t index) const;
  // The text, moved out (for a body that hands it to a task).
  std::string take_text(std::size_t index);
  std::int32_t int32(std::size_t index) const;
  std::uint32_t uint32(std::size_t index) const;
  bool boolean(std::size_t index) const;

 private:
  // One argument, of the kind the entry gives it; only the first `count_` are made.
  union Slot {
    Slot() noexcept {}
    ~Slot() {}
    std::string text;
    std::int32_t int32;
    std::uint32_t uint32;
    bool boolean;  // a boolean or a flag
  };
  // Throws unless argument `index` was read and is of one of the kinds.
  void check(std::size_t index, Arg kind, Arg other) const;

  std::array<Slot, kMaxArgs> slots_;
  const Entry* entry_ = nullptr;
  std::uint8_t count_ = 0;
};

}  // namespace orvex_app_host::ops
