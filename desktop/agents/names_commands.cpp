#include "desktop/agents/names_commands.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"

namespace orvex_agents::names::commands {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

Value texts(const std::vector<std::string>& list) {
  Array out;
  out.reserve(list.size());
  for (const std::string& text : list) out.emplace_back(text);
  return Value(std::move(out));
}

Value skip(std::string name, std::string why) {
  Object row;
  row.push_back("name", Value(std::move(name)));
  row.push_back("why", Value(std::move(why)));
  return Value(std::move(row));
}

}  // namespace

Array skipped(const std::vector<std::string>& custom, const std::vector<std::string>& assistant) {
  Array out;
  std::vector<std::string> kept;
  for (const std::string& entry : custom) {
    std::string name = trimmed(entry);
    if (name.empty()) continue;
    if (!well_formed(name)) {
      out.push_back(skip(std::move(name), "not a name: one word, starting with a letter"));
      continue;
    }
    const auto alike = [&](const std::string& other) { return confusable(name, other); };
    const auto wakes = std::ranges::find_if(assistant, alike);
    if (wakes != assistant.end()) {
      out.push_back(skip(std::move(name), "sounds like " + *wakes + ", the assistant's name"));
      continue;
    }
    const auto earlier = std::ranges::find_if(kept, alike);
    if (earlier != kept.end()) {
      out.push_back(skip(std::move(name),
                         "sounds like " + *earlier + ", so it is skipped while " + *earlier + " is in use"));
      continue;
    }
    kept.push_back(std::move(name));
  }
  return out;
}

Value reading(const Context& context, const Former& former) {
  Array pools;
  for (const NameSet& pool : sets()) pools.push_back(orvex_json::to_value(pool));
  Array agents;
  for (const Agent& agent : context.running) {
    Object row;
    row.push_back("name", Value(agent.name));
    row.push_back("app", Value(agent.app));
    row.push_back("formerly", texts(former.of(agent.window_id)));
    agents.emplace_back(std::move(row));
  }
  Object out;
  out.push_back("set", Value(preferred_set(context.name_set, context.custom)));
  out.push_back("sets", Value(std::move(pools)));
  out.push_back("custom", texts(context.custom));
  out.push_back("skipped", Value(skipped(context.custom, context.assistant)));
  out.push_back("next", texts(free_names(context, 3)));
  out.push_back("agents", Value(std::move(agents)));
  return Value(std::move(out));
}

std::optional<ApiError> refuse_set(const std::string& set) {
  if (std::ranges::find(kSetIds, std::string_view(set)) != std::end(kSetIds)) return std::nullopt;
  std::string ids;
  for (std::string_view id : kSetIds) {
    if (!ids.empty()) ids += ", ";
    ids += id;
  }
  return ApiError(code::invalid_args, "no name set " + orvex_json::quoted(set) + "; choose one of " + ids);
}

std::vector<std::string> cleaned(const std::vector<std::string>& custom) {
  std::vector<std::string> out;
  for (const std::string& entry : custom) {
    std::size_t start = 0;
    while (start <= entry.size()) {
      std::size_t end = entry.find_first_of(",\r\n", start);
      if (end == std::string::npos) end = entry.size();
      std::string piece = trimmed(std::string_view(entry).substr(start, end - start));
      const bool repeat =
          std::ranges::any_of(out, [&](const std::string& kept) { return equal_ignoring_ascii_case(kept, piece); });
      if (!piece.empty() && !repeat) out.push_back(std::move(piece));
      start = end + 1;
    }
  }
  return out;
}

Value names(env::AgentsHost& host) { return reading(context(host), host.agent_state().former.get()); }

std::expected<Value, ApiError> set_names(env::AgentsHost& host,
                                         const orvex_wm_types::args::agents::SetNamesArgs& args) {
  if (args.set) {
    if (auto refusal = refuse_set(*args.set)) return std::unexpected(std::move(*refusal));
  }
  std::optional<std::vector<std::string>> custom;
  if (args.custom) custom = cleaned(*args.custom);
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& settings) {
    if (args.set) settings.agent_name_set = *args.set;
    if (custom) settings.agent_names = *custom;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return names(host);
}

}  // namespace orvex_agents::names::commands
