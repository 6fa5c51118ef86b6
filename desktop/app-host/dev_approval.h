// The approval card of a package under development: its author (a person, an agent or a coding
// agent) asks with `app.requestApproval`, and the person answers one question card that lists, in
// the person's words, what the package asks for and nobody decided yet (or, once nothing is
// pending, what was declined). An approval is stored and the package reloaded so that it runs with
// it; the answer names the approved credentials whose key the person still has to type in. A
// refusal is stored too, and the caller hears in one sentence that the package goes on without.
//
// Anyone may ask; only the person answers: the card goes through the package question engine,
// which no auto-approval answers, and writes its audit line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/apps/permission_decisions.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::dev_approval {

// How long the card waits for the person.
inline constexpr std::chrono::seconds kApprovalLimit{600};

// app.requestApproval {appId}: `request` with the 600 s limit.
orvex_engine::Task<env::Result<orvex_json::Value>> command(std::shared_ptr<env::AppHostEnv> env,
                                                           orvex_json::Value args);

// Asks about the package's undecided entries (else its declined ones) and applies the answer:
// {appId, asked: false, approved: true, stored, secretsToSave} when there is nothing to ask;
// {appId, asked: true, approved: true, stored, reload, secretsToSave} after an approval;
// {appId, asked: true, approved: false, decision, reason, stored, said} otherwise.
orvex_engine::Task<env::Result<orvex_json::Value>> request(std::shared_ptr<env::AppHostEnv> env,
                                                           std::string package_id, std::chrono::nanoseconds limit);

// The entry's wording, then ": " and the help sentence of its key when the key has one.
std::string card_line(std::string_view key, std::string_view wording);

// The approved credentials of the package that have no key in the secret store yet, in declared
// order.
std::vector<std::string> secrets_to_save(env::AppHostEnv& env, std::string_view package_id,
                                         const orvex_apps::permission_decisions::Decisions& decisions);

}  // namespace orvex_app_host::dev_approval
