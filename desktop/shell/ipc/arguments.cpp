#include "desktop/shell/ipc/arguments.h"

#include "libs/platform/json/quote.h"

namespace orvex_desktop::ipc_guard {

std::string invalid_args(std::string_view command, std::string_view why) {
  return "invalid args for " + std::string(command) + ": " + std::string(why);
}

namespace {
std::string missing(std::string_view command, std::string_view name) {
  return invalid_args(command, "missing argument " + orvex_json::quoted(name));
}
}  // namespace

std::expected<std::string, std::string> text_argument(std::string_view command, const orvex_json::Value& args,
                                                      std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr) return std::unexpected(missing(command, name));
  if (!v->is_string()) {
    return std::unexpected(invalid_args(command, "argument " + orvex_json::quoted(name) + " is not text"));
  }
  return v->as_string();
}

std::expected<double, std::string> number_argument(std::string_view command, const orvex_json::Value& args,
                                                   std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr) return std::unexpected(missing(command, name));
  const std::optional<double> number = v->is_number() ? v->to_f64() : std::nullopt;
  if (!number) {
    return std::unexpected(invalid_args(command, "argument " + orvex_json::quoted(name) + " is not a number"));
  }
  return *number;
}

std::expected<std::int32_t, std::string> int32_argument(std::string_view command, const orvex_json::Value& args,
                                                        std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr) return std::unexpected(missing(command, name));
  const std::optional<std::int64_t> whole = v->to_i64();
  if (!whole || *whole < INT32_MIN || *whole > INT32_MAX) {
    return std::unexpected(invalid_args(command, "argument " + orvex_json::quoted(name) + " is not a 32-bit integer"));
  }
  return static_cast<std::int32_t>(*whole);
}

std::expected<std::uint16_t, std::string> uint16_argument(std::string_view command, const orvex_json::Value& args,
                                                          std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr) return std::unexpected(missing(command, name));
  const std::optional<std::uint64_t> whole = v->to_u64();
  if (!whole || *whole > UINT16_MAX) {
    return std::unexpected(
        invalid_args(command, "argument " + orvex_json::quoted(name) + " is not an unsigned 16-bit integer"));
  }
  return static_cast<std::uint16_t>(*whole);
}

std::expected<std::optional<bool>, std::string> optional_bool_argument(std::string_view command,
                                                                       const orvex_json::Value& args,
                                                                       std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_bool()) {
    return std::unexpected(invalid_args(command, "argument " + orvex_json::quoted(name) + " is not true or false"));
  }
  return std::optional<bool>(v->as_bool());
}

std::expected<bool, std::string> bool_argument(std::string_view command, const orvex_json::Value& args,
                                               std::string_view name) {
  auto value = optional_bool_argument(command, args, name);
  if (!value) return std::unexpected(std::move(value).error());
  if (!*value) return std::unexpected(missing(command, name));
  return **value;
}

std::expected<std::optional<std::string>, std::string> optional_text_argument(std::string_view command,
                                                                              const orvex_json::Value& args,
                                                                              std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto text = text_argument(command, args, name);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<std::int64_t>, std::string> optional_int64_argument(std::string_view command,
                                                                                const orvex_json::Value& args,
                                                                                std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  const std::optional<std::int64_t> whole = v->to_i64();
  if (!whole) {
    return std::unexpected(invalid_args(command, "argument " + orvex_json::quoted(name) + " is not an integer"));
  }
  return whole;
}

std::expected<std::optional<std::uint64_t>, std::string> optional_uint64_argument(std::string_view command,
                                                                                  const orvex_json::Value& args,
                                                                                  std::string_view name) {
  const orvex_json::Value* v = args.find(name);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
  const std::optional<std::uint64_t> whole = v->to_u64();
  if (!whole) {
    return std::unexpected(
        invalid_args(command, "argument " + orvex_json::quoted(name) + " is not an integer of 0 or more"));
  }
  return whole;
}

}  // namespace orvex_desktop::ipc_guard
