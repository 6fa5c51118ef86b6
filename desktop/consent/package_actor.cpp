#include "desktop/consent/package_actor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/host/secrets.h"
#include "libs/platform/json/codec.h"

namespace orvex_consent::package_report {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// The person's answer to one ask.
enum class State : std::uint8_t { Approved, Declined, Pending };

constexpr std::string_view word(State state) {
  switch (state) {
    case State::Approved: return "approved";
    case State::Declined: return "declined";
    case State::Pending: return "pending";
  }
  return "pending";
}

bool listed(const std::vector<std::string>& keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

// A key in both lists counts as approved.
State state_of(const workbench::AppPermissions& app, std::string_view key) {
  if (listed(app.approved, key)) return State::Approved;
  if (listed(app.declined, key)) return State::Declined;
  return State::Pending;
}

}  // namespace

Value actor(workbench::Workbench& wb, workbench::AppPermissions app, std::string_view summary) {
  Array asks;
  Array entries;
  Array not_approved;
  Array declined;
  for (const workbench::PermissionEntry& entry : app.entries) {
    const State state = state_of(app, entry.key);
    const auto help = app.help.find(entry.key);
    asks.emplace_back(entry.line);
    entries.emplace_back(Object{{"key", Value(entry.key)},
                                {"line", Value(entry.line)},
                                {"help", Value(help == app.help.end() ? std::string() : help->second)},
                                {"approved", Value(state == State::Approved)},
                                {"state", Value(word(state))}});
    if (state == State::Pending) not_approved.emplace_back(entry.line);
    if (state == State::Declined) declined.emplace_back(entry.line);
  }

  Array to_save;
  const std::string ns = "app:" + app.id;
  for (const std::string& secret : app.secrets) {
    if (!listed(app.approved, "secret:" + secret)) continue;
    if (!wb.host().secrets().get(ns, secret)) to_save.emplace_back(secret);
  }

  return Value(Object{{"kind", Value("app")},
                      {"id", Value(std::move(app.id))},
                      {"name", Value(std::move(app.name))},
                      {"summary", Value(summary)},
                      {"asks", Value(std::move(asks))},
                      {"askEntries", Value(std::move(entries))},
                      {"approved", orvex_json::to_value(app.approved)},
                      {"notApproved", Value(std::move(not_approved))},
                      {"declined", Value(std::move(declined))},
                      {"secretsToSave", Value(std::move(to_save))},
                      {"editable", Value(true)}});
}

}  // namespace orvex_consent::package_report
