// The gated-command table: which calls the review gates hold for the person's card, and the texts
// that the card, the audit record and a kept approval use for each.
//
// `classify` is a pure function of the command name, its JSON arguments, the request's origin and
// the workspace root, apart from resolving file paths on disk. It reads no settings: whether a
// gate is switched on is the gate check's business. Every gated name is in one of two tables
// (gated_commands.cpp), both declared once as data: fixed rows compared by exact name, and groups
// of names with a rule each. Any other name is never gated; names compare byte for byte, so a
// name that differs only in letter case is another name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::gates::table {

// The kind of a review gate. The id is its key in the settings record `ReviewGates` and in the
// arguments of "security.reviewGatesSet"; the title appears in refusals (lower-cased) and in the
// report, which also shows what the gate covers; the variant name appears in log lines.
enum class GateKind : std::uint8_t { PrivateData, ExternalSend, Destructive };

struct GateInfo {
  GateKind kind;
  std::string_view id;
  std::string_view title;
  std::string_view covers;
  std::string_view variant;
};

// The three gates in the order of their values.
std::span<const GateInfo> gate_kinds();
const GateInfo& info(GateKind kind);
// The gate whose id is exactly `id`.
std::optional<GateKind> gate_of_id(std::string_view id);

// What `classify` says about one gated call.
struct Match {
  std::string subject;                // what the call does, in lower case
  std::string scope;                  // the command name, or the name, one space and the target
  std::string label;                  // the line that names an approval of this call
  std::optional<std::string> target;  // the value of the row's own target key, when one held text
  bool exact = false;                 // the call names what it acts on: a session approval may be kept
  GateKind gate = GateKind::PrivateData;

  // The common form: label "<Subject> (<scope>), this exact request", no target, exact.
  static Match exact_form(GateKind gate, std::string subject, std::string scope);

  friend bool operator==(const Match&, const Match&) = default;
};

// The first character in its full upper-case form ("ß" becomes "SS"), the rest unchanged; an
// empty text stays empty.
std::string capitalise(std::string_view text);

// The match of a gated call, or none when the call is not gated. Argument keys are read at the
// top level of an arguments object only; a key whose value is not text counts as absent. File
// paths are resolved against `workspace_root` with `canonicalize_for_check`.
std::optional<Match> classify(std::string_view command, const orvex_json::Value& args,
                              const std::optional<orvex_desktop_permissions::provenance::Origin>& origin,
                              const std::filesystem::path& workspace_root);

}  // namespace orvex_consent::gates::table

namespace orvex_consent::gates {
using table::GateKind;
}
