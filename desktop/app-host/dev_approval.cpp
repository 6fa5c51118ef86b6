#include "desktop/app-host/dev_approval.h"

#include <algorithm>
#include <utility>

#include "desktop/app-host/package_asks.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_app_host::dev_approval {
namespace {

namespace error = orvex_wm_types::error;
namespace decisions = orvex_apps::permission_decisions;
using orvex_apps::registry::PermEntry;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;

Value texts(const std::vector<std::string>& items) {
  Array out;
  for (const std::string& item : items) out.push_back(Value(item));
  return Value(std::move(out));
}

Value text_or_null(const Value* value) {
  if (value != nullptr && value->is_string()) return *value;
  return Value();
}

// What the reload did: {reason, reloaded} and, when it failed, its error.
}  // namespace

std::string card_line(std::string_view key, std::string_view wording) {
  std::string line(wording);
  if (const std::string_view help = decisions::help(key); !help.empty()) {
    line += ": ";
    line += help;
  }
  return line;
}

std::vector<std::string> secrets_to_save(env::AppHostEnv& env, std::string_view package_id,
                                         const decisions::Decisions& decided) {
  const std::string ns = "app:" + std::string(package_id);
  std::vector<std::string> names;
  for (std::string& name : decided.approved_secrets()) {
    if (!env.secret_get(ns, name)) names.push_back(std::move(name));
  }
  return names;
}

orvex_engine::Task<env::Result<Value>> command(std::shared_ptr<env::AppHostEnv> env, Value args) {
  auto decoded = error::parse<orvex_wm_types::args::app::RequestApprovalArgs>(error::optional(std::move(args)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return co_await request(std::move(env), std::move(decoded->app_id), kApprovalLimit);
}

orvex_engine::Task<env::Result<Value>> request(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                               std::chrono::nanoseconds limit) {
  // The manifest in the installed folder, as the author left it. The id comes from any caller: one
  // that is no package id never names a folder, and a folder holding another package's manifest
  // never has that package's decisions changed.
  auto loaded = orvex_apps::load_installed(package_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const AppManifest manifest = std::move(*loaded);
  const std::string name = manifest.name.value_or(manifest.id);

  const decisions::Decisions before = decisions::of(manifest, *env->settings().get());
  std::vector<PermEntry> asked = before.undecided;
  if (asked.empty()) {
    for (const PermEntry& entry : before.entries) {
      if (std::ranges::find(before.declined, entry.key) != before.declined.end()) asked.push_back(entry);
    }
  }
  if (asked.empty()) {
    co_return Value(Object{{"appId", Value(package_id)},
                           {"asked", Value(false)},
                           {"approved", Value(true)},
                           {"stored", texts(before.approved)},
                           {"secretsToSave", texts(secrets_to_save(*env, package_id, before))}});
  }

  package_asks::AskArgs question;
  question.title = "Let " + name + " use what it asks for?";
  for (const PermEntry& entry : asked) question.detail.push_back(card_line(entry.key, entry.line));
  question.audit = package_asks::AuditHint{.action = "permissions.approve",
                                           .recipient = std::nullopt,
                                           .subject = name + " " + manifest.version.value_or(""),
                                           .source = "developer panel",
                                           .body = std::nullopt};
  auto answered = co_await package_asks::ask(env, package_id, std::move(question), limit);
  if (!answered) co_return std::unexpected(std::move(answered.error()));

  std::vector<std::string> keys;
  for (const PermEntry& entry : asked) keys.push_back(entry.key);

  const Value* approved = answered->find("approved");
  if (approved != nullptr && approved->is_bool() && approved->as_bool()) {
    auto stored = env->settings().update(
        [&](orvex_settings::settings::Settings& settings) { return decisions::approve(settings, manifest, keys); });
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    Value reloaded = co_await orvex_apps::dev::reload_report(*env, package_id, "approved");
    const decisions::Decisions after = decisions::of(manifest, *env->settings().get());
    co_return Value(Object{{"appId", Value(package_id)},
                           {"asked", Value(true)},
                           {"approved", Value(true)},
                           {"stored", texts(after.approved)},
                           {"reload", std::move(reloaded)},
                           {"secretsToSave", texts(secrets_to_save(*env, package_id, after))}});
  }

  const Value decision = text_or_null(answered->find("decision"));
  if (decision.is_string() && decision.as_string() == "reject") {
    auto stored = env->settings().update([&](orvex_settings::settings::Settings& settings) {
      decisions::decline(settings, manifest, keys);
      return true;
    });
    if (!stored) co_return std::unexpected(std::move(stored.error()));
  }
  co_return Value(Object{{"appId", Value(package_id)},
                         {"asked", Value(true)},
                         {"approved", Value(false)},
                         {"decision", decision},
                         {"reason", text_or_null(answered->find("reason"))},
                         {"stored", texts(before.approved)},
                         {"said", Value(name + " was not given what it asked for; it keeps running without it.")}});
}

}  // namespace orvex_app_host::dev_approval
