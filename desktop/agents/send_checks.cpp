#include "desktop/agents/send_checks.h"

#include <cstddef>
#include <string>
#include <utility>

#include "desktop/agents/sound.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::send_checks {
namespace {

namespace code = orvex_wm_types::error::code;

constexpr std::string_view kNotAnObject =
    "agents.sendMessage takes one object, { to, text }: `to` is the address and `text` is what you want to say";
constexpr std::string_view kTextRequired =
    "text is required: `text` is what you want to say, and a message without it is not one. Nothing was "
    "recorded or sent.";
constexpr std::string_view kTextNotString = "`text` must be a string: what you want to say";

// A field name as suggestions compare it: without "-" and "_", every character in its full
// lower-case form.
std::string normalised(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    if (c != '-' && c != '_') kept.push_back(c);
  }
  return orvex_text::lower(kept);
}

// The number of characters of valid UTF-8 text.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_known(std::string_view key, std::span<const std::string_view> known) {
  for (std::string_view field : known) {
    if (field == key) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> suggest(std::string_view key, std::span<const std::string_view> known) {
  const std::string wanted = normalised(key);
  for (const Confusion& row : kConfusions) {
    if (normalised(row.written) != wanted) continue;
    for (std::string_view field : known) {
      if (field == row.meant) return field;
    }
  }
  for (std::string_view field : known) {
    if (normalised(field) == wanted) return field;
  }
  if (characters(wanted) < 4) return std::nullopt;
  std::optional<std::string_view> nearest;
  std::size_t best = 0;
  for (std::string_view field : known) {
    const std::size_t distance = sound::edit_distance(wanted, normalised(field));
    if (!nearest || distance < best) {
      nearest = field;
      best = distance;
    }
  }
  if (!nearest || best > 2) return std::nullopt;
  return nearest;
}

std::optional<ApiError> unknown(const orvex_json::Object& object, std::span<const std::string_view> known,
                                std::string_view prefix) {
  for (const auto& [key, value] : object) {
    if (is_known(key, known)) continue;
    std::string message = "unknown field \"";
    message.append(prefix).append(key).append("\"");
    if (const auto suggestion = suggest(key, known)) {
      message.append(" (did you mean \"").append(prefix).append(*suggestion).append("\"?)");
    }
    message.append(". Nothing was recorded or sent. The fields are: ");
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (i != 0) message.append(", ");
      message.append(prefix).append(known[i]);
    }
    message.append(".");
    return ApiError(code::invalid_args, std::move(message));
  }
  return std::nullopt;
}

Result<SendArgs> parse(const orvex_json::Value& args) {
  const orvex_json::Object* object = args.if_object();
  if (object == nullptr) return std::unexpected(ApiError(code::invalid_args, kNotAnObject));
  if (auto refused = unknown(*object, kFields, "")) return std::unexpected(std::move(*refused));
  if (const orvex_json::Value* expect = object->find("expect")) {
    if (const orvex_json::Object* fields = expect->if_object()) {
      if (auto refused = unknown(*fields, kExpectFields, kExpectPrefix)) return std::unexpected(std::move(*refused));
    }
  }
  const orvex_json::Value* text = object->find("text");
  if (text == nullptr || text->is_null()) return std::unexpected(ApiError(code::invalid_args, kTextRequired));
  if (!text->is_string()) return std::unexpected(ApiError(code::invalid_args, kTextNotString));
  if (orvex_text::trim(text->as_string()).empty()) {
    return std::unexpected(ApiError(code::invalid_args, kTextRequired));
  }
  return orvex_wm_types::error::parse<SendArgs>(args);
}

std::expected<void, ApiError> before_send(const SendArgs& args) {
  if (orvex_text::trim(args.text).empty()) return std::unexpected(ApiError(code::invalid_args, kTextRequired));
  return {};
}

}  // namespace orvex_agents::send_checks
