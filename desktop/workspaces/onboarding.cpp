#include "desktop/workspaces/onboarding.h"

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/wm-types/caller.h"
#include "desktop/workspaces/bridge.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::onboarding {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kModel = "model";
constexpr std::string_view kWorkspace = "workspace";
constexpr std::string_view kPermissions = "permissions";
constexpr std::string_view kFirstTask = "first-task";

constexpr std::string_view kModelRecovery =
    "Paste an API key below, or try demo mode \u2014 replies are canned and nothing leaves this computer. You can "
    "add a real key later in Settings \u25b8 Model.";
constexpr std::string_view kCheckFailedRecovery =
    "Paste the key again \u2014 a key is never shown back, so a half-copied one looks exactly like a whole one \u2014 "
    "or try demo mode, which needs nothing and still shows you the whole path working.";
constexpr std::string_view kRefusalRecovery =
    "Nothing is broken by that. Saying no is a normal answer \u2014 the task was told it was refused and carried on "
    "without that piece \u2014 and the next time it is asked for you can say yes. Everything you have allowed is "
    "listed under Settings \u25b8 Policies, and can be switched off or taken back there.";

// A stage with its fixed texts, not done and not blocked.
Stage stage(std::string_view id, std::string_view title, std::string_view blurb) {
  Stage s;
  s.id = id;
  s.title = title;
  s.blurb = blurb;
  return s;
}

bool holds(const std::vector<std::string>& marks, std::string_view milestone) {
  return std::ranges::find(marks, milestone) != marks.end();
}

bool known_milestone(std::string_view milestone) {
  return std::ranges::find(kMilestones, milestone) != std::end(kMilestones);
}

// The phrase for a refused capability on its subject.
std::string refused_phrase(const bridge::consent::AuditRecord& record) {
  const std::string_view capability = record.capability;
  if (capability == "fs" || capability == "fs.read") return "reading " + record.subject;
  if (capability == "fs.write") return "writing to " + record.subject;
  if (capability == "net.fetch") return "reaching " + record.subject;
  if (capability == "pty" || capability == "exec") return "running " + record.subject;
  if (capability == "input") return "controlling the keyboard and mouse";
  return record.capability + " on " + record.subject;
}

Stage model_stage(const Facts& f) {
  Stage s = stage(kModel, "Connect a model", "Where the answers come from.");
  const std::string not_ready_recovery = f.model_action ? *f.model_action : std::string(kModelRecovery);
  if (!f.last_check) {
    s.detail = f.model_message.empty() ? "No model is connected yet." : f.model_message;
    s.done = f.model_ready;
    if (!s.done) s.recovery = not_ready_recovery;
  } else {
    s.detail = f.last_check->message;
    if (!f.last_check->ok) {
      s.recovery = std::string(kCheckFailedRecovery);
    } else if (f.model_ready) {
      s.done = true;
    } else {
      s.recovery = not_ready_recovery;
    }
  }
  return s;
}

Stage workspace_stage(const Facts& f) {
  Stage s = stage(kWorkspace, "Open a workspace", "A name and a folder: where your work and its windows live.");
  if (f.workspace_name) {
    s.done = true;
    s.detail = "Working in " + *f.workspace_name;
    if (f.workspace_count != 1) s.detail += ", of " + std::to_string(f.workspace_count);
    s.detail += ".";
  } else if (f.workspace_count == 0) {
    s.detail = "No workspace yet.";
    s.recovery =
        "Create one below. A workspace is just a name and a folder, and you can add, rename or remove them at any "
        "time from the sidebar.";
  } else {
    s.detail = std::to_string(f.workspace_count) + " to choose from, none open.";
    s.recovery =
        "Choose one below. Windows, terminals and anything Vidir does belong to the workspace you are in, so one of "
        "them has to be in front of you.";
  }
  return s;
}

Stage permissions_stage(const Facts& f) {
  Stage s = stage(kPermissions, "How permissions work", "Why the app will ask, and what happens when you say no.");
  s.done = holds(f.marks, kPermissions);
  if (f.refusal) {
    s.detail = *f.refusal;
    s.recovery = std::string(kRefusalRecovery);
  } else {
    s.detail = s.done ? "Read. Every grant is listed under Settings \u25b8 Policies."
                      : "Worth two minutes before the first card appears.";
  }
  return s;
}

Stage first_task_stage(const Facts& f, bool model_done) {
  Stage s = stage(kFirstTask, "Ask Vidir something",
                  "One question, answered. This is the part that proves it works.");
  if (holds(f.marks, kFirstTask)) {
    s.done = true;
    s.detail = "Done \u2014 Vidir answered.";
  } else if (model_done) {
    if (f.last_attempt_failed) {
      s.detail = "The last attempt did not come back.";
      s.recovery =
          "Nothing came back. That is almost always the model rather than you: check the key under Settings \u25b8 "
          "Model, or switch to demo mode and try again.";
    } else if (f.demo) {
      s.detail = "Ready. In demo mode the answer is canned, which still proves the path works end to end.";
    } else {
      s.detail = "Ready when you are.";
    }
  } else {
    s.blocked = true;
    s.detail = "Waiting on a model.";
    s.recovery = "Connect a model first \u2014 there is nothing behind the conversation until you do.";
  }
  return s;
}

bool is_true(const Value& answer, std::string_view key) {
  const Value* member = answer.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

}  // namespace

std::optional<ModelCheck> Notes::model_check() const {
  std::lock_guard lock(mu_);
  return model_check_;
}

void Notes::set_model_check(std::optional<ModelCheck> check) {
  std::lock_guard lock(mu_);
  model_check_ = std::move(check);
}

Notes& notes() {
  // Never destroyed: a command may still note an answer while the process ends.
  static Notes* const process = new Notes;
  return *process;
}

Value Stage::to_json() const {
  return Value(Object{{"id", id},
                      {"title", title},
                      {"blurb", blurb},
                      {"done", done},
                      {"blocked", blocked},
                      {"detail", detail},
                      {"recovery", recovery ? Value(*recovery) : Value()}});
}

std::optional<std::string> refusal_sentence(Host& host) {
  const std::vector<bridge::consent::AuditRecord> audit = bridge::consent::audit(host);
  for (auto record = audit.rbegin(); record != audit.rend(); ++record) {
    if (!record->granted) return "You said no to " + refused_phrase(*record) + ".";
  }
  return std::nullopt;
}

Facts facts(Host& host) {
  Facts f;
  if (const std::optional<bridge::provider::Status> model = bridge::provider::status(host)) {
    f.model_message = model->message;
    f.model_action = model->action;
    f.model_ready = model->ready;
    f.demo = model->demo;
  }
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  f.marks = settings->setup.golden_path;
  f.workspace_count = settings->workspaces.size();
  if (settings->active_workspace) {
    for (const auto& workspace : settings->workspaces) {
      if (workspace.id == *settings->active_workspace) {
        f.workspace_name = workspace.name;
        break;
      }
    }
  }
  f.onboarded = settings->onboarded;
  f.skipped = settings->setup.skipped;
  f.last_check = notes().model_check();
  f.refusal = refusal_sentence(host);
  f.last_attempt_failed = notes().attempt_failed();
  return f;
}

std::vector<Stage> path(const Facts& f) {
  std::vector<Stage> stages;
  stages.reserve(4);
  stages.push_back(model_stage(f));
  stages.push_back(workspace_stage(f));
  stages.push_back(permissions_stage(f));
  stages.push_back(first_task_stage(f, stages.front().done));
  return stages;
}

Value status(Host& host) {
  const Facts f = facts(host);
  const std::vector<Stage> stages = path(f);
  orvex_json::Array listed;
  listed.reserve(stages.size());
  Value next;
  bool complete = true;
  for (const Stage& stage : stages) {
    listed.push_back(stage.to_json());
    if (!stage.done && complete) {
      next = Value(stage.id);
      complete = false;
    }
  }
  return Value(Object{{"stages", Value(std::move(listed))},
                      {"next", std::move(next)},
                      {"complete", complete},
                      {"onboarded", f.onboarded},
                      {"skipped", f.skipped}});
}

std::vector<std::string> unfinished(Host& host) {
  std::vector<std::string> titles;
  for (Stage& stage : path(facts(host))) {
    if (!stage.done) titles.push_back(std::move(stage.title));
  }
  return titles;
}

Result<Value> mark(Host& host, std::string_view milestone) {
  if (!known_milestone(milestone)) {
    std::string known;
    for (std::string_view name : kMilestones) {
      if (!known.empty()) known += ", ";
      known += name;
    }
    return std::unexpected(ApiError(code::invalid_args, "unknown onboarding milestone " +
                                                            orvex_json::quoted(milestone) + " \u2014 expected one of " +
                                                            known));
  }
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& settings) {
    std::vector<std::string>& marks = settings.setup.golden_path;
    if (!holds(marks, milestone)) marks.emplace_back(milestone);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return status(host);
}

Attempt attempt(const Value& answer) {
  if (is_true(answer, "steered") || is_true(answer, "waiting") || is_true(answer, "stopped")) return Attempt::Undecided;
  if (is_true(answer, "failed") || is_true(answer, "exhausted")) return Attempt::Failed;
  if (const std::string* text = answer.string_at("answer")) {
    return orvex_text::trim(*text).empty() ? Attempt::Failed : Attempt::Answered;
  }
  return Attempt::Undecided;
}

void note_first_task(Host& host, const Value& answer) {
  switch (attempt(answer)) {
    case Attempt::Answered: {
      notes().set_attempt_failed(false);
      if (holds(host.settings().get()->setup.golden_path, kFirstTask)) return;
      if (auto marked = mark(host, kFirstTask); !marked) {
        ORVEX_LOG_WARN(kLogTarget, "could not record the first task: {}", marked.error().message);
      }
      return;
    }
    case Attempt::Failed:
      if (!holds(host.settings().get()->setup.golden_path, kFirstTask)) notes().set_attempt_failed(true);
      return;
    case Attempt::Undecided: return;
  }
}

void note_model_check(const Value& answer) {
  const std::string* message = answer.string_at("message");
  const Value* ok = answer.find("ok");
  notes().set_model_check(ModelCheck{message != nullptr ? *message : "The connection check said nothing.",
                                     ok != nullptr && ok->is_bool() && ok->as_bool()});
}

void forget_model_check() { notes().set_model_check(std::nullopt); }

orvex_engine::Task<void> greet(std::shared_ptr<Host> host) {
  if (!host) co_return;
  if (host->settings().get()->onboarded) co_return;
  orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::Console{};
  std::string command = "system.onboarding";
  Value args{Object{}};
  const orvex_host::host::DispatchResult answer =
      co_await host->dispatch_as(std::move(caller), std::move(command), std::move(args));
  if (!answer) ORVEX_LOG_WARN(kLogTarget, "could not open the first-run guide: {}", answer.error().message);
}

}  // namespace orvex_workspaces::onboarding
