// What running a command does to the world, and whether a message expects an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::effect {

// The effect class of a built-in command, in this order.
enum class Effect : std::uint8_t { Read, ReadNet, ReadCapture, Local, Screen, Input, External, Code, PersonOnly };

// The class name used in texts ("read", "read-net", ...).
std::string_view label(Effect e);
// The words a read-only policy uses when it refuses a command of the class; none for Read, which
// is never refused.
std::optional<std::string_view> description(Effect e);

// The class of a built-in command by its full name (exact, case-sensitive); none for package
// commands and unknown names, which callers treat as unclassified, never as reads.
std::optional<Effect> of(std::string_view command);

struct CommandEffect {
  std::string_view name;
  Effect effect;
};
// Every built-in command with its class, in byte order of the names.
std::span<const CommandEffect> command_table();

// The effect a package declares for one of its commands.
enum class PackageEffect : std::uint8_t { Read, Write, External };

inline auto json_words(std::type_identity<PackageEffect>) {
  return orvex_json::words<PackageEffect>(
      {{PackageEffect::Read, "read"}, {PackageEffect::Write, "write"}, {PackageEffect::External, "external"}});
}

// Trims white space, then requires exactly "read", "write" or "external".
std::optional<PackageEffect> parse_package_effect(std::string_view text);

// The standard annotations of an MCP tool.
struct ToolAnnotations {
  bool read_only_hint = false;
  bool destructive_hint = false;
  bool open_world_hint = false;

  static auto json_record() {
    using orvex_json::field;
    using S = ToolAnnotations;
    return orvex_json::record<S>("ToolAnnotations", field("readOnlyHint", &S::read_only_hint),
                                 field("destructiveHint", &S::destructive_hint),
                                 field("openWorldHint", &S::open_world_hint));
  }
  orvex_json::Value to_json() const { return orvex_json::to_value(*this); }
};

}  // namespace orvex_wm_types::effect

namespace orvex_wm_types::reply_expected {

// Whether a message expects an answer, and the sentence that says why.
struct Expectation {
  bool value = false;
  std::string_view why;

  orvex_json::Value to_json() const;
  friend bool operator==(const Expectation&, const Expectation&) = default;
};

// The decision from the sender's address and what the sender stated, if anything.
Expectation decide(std::string_view sender, std::optional<bool> stated);

// What a message stores from the flags expectReply and noReply a sender may give.
error::Result<std::optional<bool>> column(std::optional<bool> expect_reply, std::optional<bool> no_reply);

// True exactly when the arguments hold expectReply: false (the JSON boolean).
bool waived(const orvex_json::Value& args);

}  // namespace orvex_wm_types::reply_expected
