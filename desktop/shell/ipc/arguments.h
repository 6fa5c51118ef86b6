// Reading an IPC invocation's named arguments, with the one wording of extraction errors every
// command body answers: "invalid args for <command>: <why>".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_desktop::ipc_guard {

std::string invalid_args(std::string_view command, std::string_view why);
// The named text argument; "missing argument "<name>"" or "argument "<name>" is not text".
std::expected<std::string, std::string> text_argument(std::string_view command, const orvex_json::Value& args,
                                                      std::string_view name);
// The named number argument; "missing argument ..." or "argument "<name>" is not a number".
std::expected<double, std::string> number_argument(std::string_view command, const orvex_json::Value& args,
                                                   std::string_view name);
// The named whole number within the signed 32-bit range; "missing argument ..." or "argument
// "<name>" is not a 32-bit integer" (a fraction, a number out of range or another kind).
std::expected<std::int32_t, std::string> int32_argument(std::string_view command, const orvex_json::Value& args,
                                                        std::string_view name);
// The named whole number from 0 to 65535; "missing argument ..." or "argument "<name>" is not an
// unsigned 16-bit integer".
std::expected<std::uint16_t, std::string> uint16_argument(std::string_view command, const orvex_json::Value& args,
                                                          std::string_view name);
// The named true/false argument when present and not null; "argument "<name>" is not true or false".
std::expected<std::optional<bool>, std::string> optional_bool_argument(std::string_view command,
                                                                       const orvex_json::Value& args,
                                                                       std::string_view name);
// The named true/false argument, which must be there.
std::expected<bool, std::string> bool_argument(std::string_view command, const orvex_json::Value& args,
                                               std::string_view name);
// The named whole number when present and not null; "argument "<name>" is not an integer" (a
// fraction, a number out of the 64-bit range or another kind).
std::expected<std::optional<std::int64_t>, std::string> optional_int64_argument(std::string_view command,
                                                                                const orvex_json::Value& args,
                                                                                std::string_view name);
// The named whole number of 0 or more when present and not null; "argument "<name>" is not an
// integer of 0 or more".
std::expected<std::optional<std::uint64_t>, std::string> optional_uint64_argument(std::string_view command,
                                                                                  const orvex_json::Value& args,
                                                                                  std::string_view name);
// The named text argument when present and not null; "argument "<name>" is not text".
std::expected<std::optional<std::string>, std::string> optional_text_argument(std::string_view command,
                                                                              const orvex_json::Value& args,
                                                                              std::string_view name);

}  // namespace orvex_desktop::ipc_guard
