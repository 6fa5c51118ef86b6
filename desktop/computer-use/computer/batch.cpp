#include "desktop/computer-use/computer/batch.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "desktop/computer-use/computer/summary.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"

namespace orvex_computer_use::computer::batch {

namespace {

namespace code = orvex_wm_types::error::code;

constexpr std::string_view kNext =
    "the batch stopped at that action; read its message, take a screenshot, and continue "
    "from there";

}  // namespace

std::string camel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper = false;
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(name, at);
    if (c == U'_') {
      upper = true;
    } else if (upper) {
      orvex_text::append_upper(out, c);
      upper = false;
    } else {
      out.append(name.substr(at, length));
    }
    at += length;
  }
  return out;
}

orvex_json::Value normalise(const orvex_json::Value& value) {
  const orvex_json::Object* object = value.if_object();
  if (object == nullptr) return value;
  orvex_json::Object out;
  out.reserve(object->size());
  for (const auto& [key, member] : *object) {
    if (key == "action" && member.is_string()) {
      out.set(camel(key), camel(member.as_string()));
    } else {
      out.set(camel(key), member);
    }
  }
  return out;
}

Result<std::vector<orvex_json::Value>> actions_of(const orvex_json::Value& args) {
  const orvex_json::Value* actions = args.find("actions");
  if (actions == nullptr || !actions->is_array()) {
    return std::unexpected(ApiError(code::invalid_args, "actions is a list of { action, \u2026 }"));
  }
  if (actions->as_array().empty()) {
    return std::unexpected(ApiError(code::invalid_args, "a batch needs at least one action"));
  }
  std::vector<orvex_json::Value> out;
  out.reserve(actions->as_array().size());
  for (const orvex_json::Value& action : actions->as_array()) out.push_back(normalise(action));
  return out;
}

Result<std::optional<std::string>> summary_for(const orvex_json::Value& action, std::optional<std::string>& running) {
  if (const std::string* own = action.string_at("actionSummary")) {
    Result<std::string> checked = summary::validate(*own);
    if (!checked) return std::unexpected(std::move(checked.error()));
    running = *checked;
    return std::optional<std::string>(std::move(*checked));
  }
  const std::string* name = action.string_at("action");
  if (std::ranges::find(kObservations, name ? std::string_view(*name) : std::string_view()) !=
      std::end(kObservations)) {
    return std::optional<std::string>();
  }
  if (running) return running;
  return std::unexpected(summary::validate(std::nullopt).error());
}

Entry entry(std::size_t index, std::string_view action, const Result<orvex_json::Value>& result) {
  if (!result) {
    return {orvex_json::Object{{"action", action},
                               {"index", index},
                               {"result", "error"},
                               {"code", result.error().code},
                               {"message", result.error().message}},
            true};
  }
  orvex_json::Value value = *result;
  if (orvex_json::Object* object = value.if_object()) {
    object->set("action", action);
    object->set("index", index);
  }
  return {std::move(value), false};
}

orvex_json::Value finish(std::vector<orvex_json::Value> entries, bool stopped, std::size_t index) {
  orvex_json::Object out{{"result", stopped ? "stopped" : "success"},
                         {"results", orvex_json::Array(std::move(entries))}};
  if (stopped) {
    out.push_back("stoppedAt", index);
    out.push_back("next", kNext);
  }
  return out;
}

}  // namespace orvex_computer_use::computer::batch
