// Package commands' declared arguments (checked when `strictArgs` is set), their one-line
// signatures, errors thrown by package code, and package paths inside a repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::manifest::args {

// Checks a command's declared `args` when the manifest is read.
std::expected<void, error::ApiError> check_declared(std::string_view command, const std::optional<orvex_json::Value>& declared);

// Whether a value is of a base type ("string", "number", "boolean", "object", "array", "any").
bool is(std::string_view base, const orvex_json::Value& v);

// Checks the arguments of a call against the command's declaration (only when strictArgs is set).
std::expected<void, error::ApiError> check(const AppManifest& m, std::string_view command, const orvex_json::Value& given);

// "{ title: string, tags?: string[] }", or "{}" when nothing is declared.
std::string signature(const std::optional<orvex_json::Value>& declared);

// The code an error thrown by package code is passed on with.
std::string package_code(std::string_view code);

// The error a caller sees when package code throws; a text "\x01code\x01body" carries a code.
error::ApiError package_error(std::string_view package_id, std::optional<std::string_view> command,
                              std::string_view error_text);

}  // namespace orvex_wm_types::manifest::args

namespace orvex_wm_types::package_path {

// The repository root.
struct Root {
  friend bool operator==(const Root&, const Root&) = default;
};

// A package's folder inside a repository or registry source: the cleaned relative path, the root,
// or the refusal text.
std::expected<std::variant<Root, std::string>, std::string> check(std::string_view path);

}  // namespace orvex_wm_types::package_path
