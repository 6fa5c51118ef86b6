// Whom a memory record is for (the person at the desk, a viewer, or a viewer whose handle is not
// known), the scope of a memory read, viewer notes with their status, whether two handles name the
// same viewer, the check of a suggested note, and the audience in a chat message's metadata.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"

namespace orvexcode_message::session_record {
struct MessageWithParts;
}

namespace memory_domain::audience {

struct Host {
  friend bool operator==(const Host&, const Host&) = default;
};
struct Viewer {
  std::string handle;
  static auto json_record() {
    return orvex_json::record<Viewer>("Viewer", orvex_json::field("handle", &Viewer::handle));
  }
  friend bool operator==(const Viewer&, const Viewer&) = default;
};
struct Withheld {
  friend bool operator==(const Withheld&, const Withheld&) = default;
};

using AudienceKind = std::variant<Host, Viewer, Withheld>;

inline auto json_tagged(std::type_identity<AudienceKind>) {
  return orvex_json::tagged<AudienceKind>("Audience", "kind", orvex_json::alternative<Host>("host"),
                                          orvex_json::alternative<Viewer>("viewer"),
                                          orvex_json::alternative<Withheld>("withheld"));
}

// JSON: {"kind": "host"}, {"kind": "viewer", "handle": …} or {"kind": "withheld"}.
struct Audience {
  AudienceKind kind;

  static Audience host() { return {Host{}}; }
  static Audience viewer(std::string handle) { return {Viewer{std::move(handle)}}; }
  static Audience withheld() { return {Withheld{}}; }

  bool is_host() const noexcept { return std::holds_alternative<Host>(kind); }
  // The viewer's handle, or null for the host and a withheld audience.
  const std::string* handle() const noexcept {
    const auto* v = std::get_if<Viewer>(&kind);
    return v != nullptr ? &v->handle : nullptr;
  }

  // The audience the host wrote into the first text part whose metadata object has the key
  // "audience"; a viewer's handle trimmed (blank: withheld); host when no part has it or what it
  // holds is not an audience. Never fails.
  static Audience of_record(const orvexcode_message::session_record::MessageWithParts& record);
  // {"audience": <this audience>}: what the host merges into a chat message's metadata.
  orvex_json::Value metadata() const;

  friend bool operator==(const Audience&, const Audience&) = default;
};

// The scope of a memory read: the handles of the viewers present (none for a read not scoped to
// viewers) and whether the read is narrowed.
struct Scope {
  std::optional<std::vector<std::string>> viewers;
  bool scoped = false;
  friend bool operator==(const Scope&, const Scope&) = default;
};

enum class NoteStatus : std::uint8_t { AwaitingHost, Approved };

inline auto json_words(std::type_identity<NoteStatus>) {
  return orvex_json::words<NoteStatus>(
      {{NoteStatus::AwaitingHost, "awaiting_host"}, {NoteStatus::Approved, "approved"}});
}

// A short note a viewer suggested about themselves; it enters reads once the host approves it.
struct ViewerNote {
  std::string id;
  std::string handle;  // as given
  std::string text;
  NoteStatus status = NoteStatus::AwaitingHost;
  std::optional<std::string> source;  // the memory message it was suggested in
  std::uint64_t created_turn = 0;

  static auto json_record() {
    using orvex_json::field;
    using N = ViewerNote;
    return orvex_json::record<N>("ViewerNote", field("id", &N::id), field("handle", &N::handle),
                                 field("text", &N::text), field("status", &N::status), field("source", &N::source),
                                 field("created_turn", &N::created_turn));
  }
  friend bool operator==(const ViewerNote&, const ViewerNote&) = default;
};

// Whether two handles name the same viewer: each brought to a key (trimmed, leading "@" dropped, a
// lower-case "viewer-" prefix dropped once, only ASCII letters and digits kept, lower-cased); keys
// under three characters never match; equal keys match, and so do keys equal once one side's
// trailing digits are dropped.
bool same_viewer(std::string_view a, std::string_view b);

inline constexpr std::string_view kHandleMessage = "A viewer note needs the viewer's handle";
inline constexpr std::string_view kTextMessage = "A viewer note needs one short line of text";

// Checks a suggested note: a handle whose letters and digits number at least three and that has at
// most 128 bytes, then a text of at most 1000 bytes that is not blank.
std::expected<void, std::string> validate_note(std::string_view handle, std::string_view text);

}  // namespace memory_domain::audience

namespace orvex_json {

template <>
struct Codec<memory_domain::audience::Audience> {
  using Kind = memory_domain::audience::AudienceKind;
  static std::string_view expecting() { return Codec<Kind>::expecting(); }
  static bool decode(Value&& v, memory_domain::audience::Audience& out, Failure& f) {
    return Codec<Kind>::decode(std::move(v), out.kind, f);
  }
  template <class Sink>
  static void encode(Sink& s, const memory_domain::audience::Audience& a) {
    Codec<Kind>::encode(s, a.kind);
  }
};

// A record's optional audience holds the host as none: {"kind": "host"} reads as none, so that
// only a viewer or a withheld audience is ever held (and written).
template <>
struct Codec<std::optional<memory_domain::audience::Audience>> {
  using Audience = memory_domain::audience::Audience;
  static std::string_view expecting() { return Codec<Audience>::expecting(); }
  static bool decode(Value&& v, std::optional<Audience>& out, Failure& f) {
    out.reset();
    if (v.is_null()) return true;
    Audience a;
    if (!Codec<Audience>::decode(std::move(v), a, f)) return false;
    if (!a.is_host()) out = std::move(a);
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const std::optional<Audience>& a) {
    if (a) {
      Codec<Audience>::encode(s, *a);
    } else {
      s.null();
    }
  }
};

}  // namespace orvex_json
