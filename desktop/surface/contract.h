// The result contract check: a command's successful result against its declared reply type.
//
// Scripts and models are told, by the `wm` declarations, what each command returns. The
// dispatcher passes every result through `enforce` with the command name; a result that lacks a
// required field of the declared interface becomes the error "contract" in place of the value.
// The check is shallow on purpose: only the required fields of declared interfaces, one level
// deep, and anything it cannot read with certainty passes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/surface/surface.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_surface::contract {

// The name an interface declaration line opens ("interface WindowInfo {", "export interface X {"),
// or none: the line, trimmed, must end in "{", and the name must be one word (so an interface
// that extends another opens nothing and is never checked).
std::optional<std::string_view> interface_name(std::string_view line);

// The field a member line of an interface declares as required, or none: comments, methods,
// optional ("name?:") fields and fields whose type admits null require nothing.
std::optional<std::string_view> required_field(std::string_view line);

// Whether a declared type lets a value be null: "any", "unknown", or a union with "null".
bool admits_null(std::string_view type);

// Field names as messages list them: each in backticks, joined with ", ".
std::string list(std::span<const std::string_view> names);

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Interface name → its required fields, in declaration order.
using RequiredFields = std::unordered_map<std::string, std::vector<std::string>, NameHash, std::equal_to<>>;

// The required fields of every interface declared in a types text. A later interface of a name
// replaces an earlier one.
RequiredFields required_fields(std::string_view text);

// The problem of `value` as a `name`, or none: an interface not in the map passes; otherwise the
// value must be an object holding every required field as something other than null.
std::optional<std::string> check_object(const RequiredFields& fields, std::string_view name,
                                        const orvex_json::Value& value);

// The problem of `command`'s result `value` against the reply type its catalogue entries
// declare, or none. Commands not on the surface, replies that are not an interface or a list of
// one, and commands whose entries disagree on what they return are not checked.
std::optional<std::string> check(const Surface& surface, const RequiredFields& fields, std::string_view command,
                                 const orvex_json::Value& value);

// The result unchanged when it is an error or passes `check`; otherwise the error "contract".
orvex_wm_types::error::Result<orvex_json::Value> enforce(const Surface& surface, const RequiredFields& fields,
                                                         std::string_view command,
                                                         orvex_wm_types::error::Result<orvex_json::Value> result);

// The types text the process-wide check reads: the shared types pieces joined with "\n", then
// "\n", the computer types, "\n" and the browser types.
std::string declared_types(const Surface& surface);

// Sets the surface the process-wide `enforce` checks against, at start-up, before any result is
// checked; a later call replaces it. The surface must outlive the process's use of it.
void install(const Surface& surface);

// `enforce` against the installed surface, whose required-field map is built once, at its first
// check.
// Without an installed surface every result passes.
orvex_wm_types::error::Result<orvex_json::Value> enforce(std::string_view command,
                                                         orvex_wm_types::error::Result<orvex_json::Value> result);

}  // namespace orvex_surface::contract
