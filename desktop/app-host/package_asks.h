// Package questions: a package asks the person before it acts outside the workbench
// (`app.ask`), and the package services that need the person's word (route requests, developer
// approval cards) ask the same way.
//
// The engine `package_asks::ask` turns a question into one card of the question broker (never
// answered automatically; no answer within the time limit counts as no), waits for the person,
// matches the answer against the offered actions and writes one line to the audit log. The line
// holds the digest of the text the package says it will send, never the text itself; the package
// gets the decision back with a receipt of that line (the digest of the stored record's JSON), so
// a reader of the audit log can match the two.
//
// What the card shows goes through public mode first; the audit line keeps the title as the
// package sent it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::package_asks {

using orvex_wm_types::error::ApiError;

// The time limit every package question waits for its answer.
inline constexpr std::chrono::seconds kAskLimit{600};

// One button of the card.
struct AskAction {
  std::string value;  // what the answer returns as `decision`: the letters a to z only
  std::string label;
  bool danger = false;  // written only when true

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AskAction>(
        "AskAction", field("value", &AskAction::value), field("label", &AskAction::label),
        field("danger", &AskAction::danger, false).skip_if(orvex_json::if_false));
  }
  friend bool operator==(const AskAction&, const AskAction&) = default;
};

// The package's words for the audit line. `body` is never stored; only its digest is.
struct AuditHint {
  std::optional<std::string> action;
  std::optional<std::string> recipient;
  std::optional<std::string> subject;
  std::optional<std::string> source;
  std::optional<std::string> body;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AuditHint>("AuditHint", field("action", &AuditHint::action),
                                         field("recipient", &AuditHint::recipient),
                                         field("subject", &AuditHint::subject), field("source", &AuditHint::source),
                                         field("body", &AuditHint::body))
        .refuse_unknown();
  }
  friend bool operator==(const AuditHint&, const AuditHint&) = default;
};

// The question as the package sends it.
struct AskArgs {
  std::string title;
  std::vector<std::string> detail;
  std::vector<AskAction> actions;  // empty: the default actions
  std::optional<std::string> window_id;
  std::optional<AuditHint> audit;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<AskArgs>("AskArgs", field("title", &AskArgs::title),
                                       field("detail", &AskArgs::detail, defaulted),
                                       field("actions", &AskArgs::actions, defaulted),
                                       field("windowId", &AskArgs::window_id), field("audit", &AskArgs::audit))
        .refuse_unknown();
  }
};

// Asks the person and waits at most `limit`; answers {"approved", "decision", "reason", "hazard",
// "audited", "auditId"}, or "invalid_args" for a question that cannot be shown (nothing is raised
// or audited then). A question that ends without an answer is still audited.
orvex_engine::Task<env::Result<orvex_json::Value>> ask(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                       AskArgs args, std::chrono::nanoseconds limit);

// Approve, then Reject (dangerous).
std::vector<AskAction> default_actions();

// The auto-approval class of "app.ask": "externalEffect".
std::string hazard();

// None when the card fields can be shown, else the problem ("fields[0]: needs a string `id`").
std::optional<std::string> check_fields(const orvex_json::Value& fields);

// "invalid_args" with that message.
ApiError invalid(std::string message);

// Gives `op_app_ask` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::package_asks

namespace orvex_app_host::ask {

// What a package service needs of the calling instance.
struct PackageContext {
  std::shared_ptr<env::AppHostEnv> env;
  std::string package_id;
  std::string display_name;  // the manifest's name, else the id
  bool assistant = false;    // the manifest the instance runs with grants `assistant`
};

// The calling instance's context, from the op state of its isolate.
PackageContext from_state(orvex_v8::OpState& state);

// The value's JSON text; an op error without a code when it cannot be written.
std::expected<std::string, orvex_v8::OpError> json_out(const orvex_json::Value& value);

}  // namespace orvex_app_host::ask
