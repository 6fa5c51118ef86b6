#include "desktop/provider/update_watch.h"

#include <system_error>
#include <utility>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::update_watch_adapter {

namespace {
constexpr std::string_view kTarget = "orvex_provider::update_watch_adapter";
}

std::optional<std::string> AnnouncedVersion::load() const {
  const auto read = orvex_fs::read_file(path_, 64 * 1024);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void AnnouncedVersion::save(std::string_view version) const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // Replaced whole: a crash mid-write must not leave half a version that re-announces or hides one.
  std::string text(version);
  text.push_back('\n');
  if (auto written = orvex_fs::write_file_atomic(path_, text, 0644); !written) {
    ORVEX_LOG_WARN(kTarget, "could not remember the announced update {} at {}: {}", version, path_.string(),
                   written.error().error.message());
  } else if (ec) {
    ORVEX_LOG_WARN(kTarget, "could not remember the announced update {} at {}: {}", version, path_.string(),
                   ec.message());
  }
}

}  // namespace orvex_provider::update_watch_adapter

namespace orvex_provider::update_watch {
namespace {

constexpr std::string_view kTarget = "orvex_provider::update_watch";
using orvex_json::Object;
using orvex_json::Value;

std::string text_at(const Value& reply, std::string_view key) {
  if (!reply.is_object()) return {};
  const Value* found = reply.as_object().find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

}  // namespace

Decision decide(const Value& reply, const std::optional<std::string>& announced) {
  const std::string state = text_at(reply, "state");
  const std::string version(orvex_text::trim(text_at(reply, "version")));
  if (state == "available" && !version.empty()) {
    const bool known = announced && orvex_text::trim(*announced) == version;
    return Decision{known ? Decision::Kind::Known : Decision::Kind::New, version};
  }
  return Decision{Decision::Kind::Other, state.empty() ? std::string("unknown") : state};
}

bool keeps_checking(const Decision& decision) {
  return !(decision.kind == Decision::Kind::Other && (decision.text == "unavailable" || decision.text == "unverifiable"));
}

std::string log_line(const Value& reply, const Decision& decision) {
  switch (decision.kind) {
    case Decision::Kind::New: return "automatic update check: " + decision.text + " is available; telling the person";
    case Decision::Kind::Known: return "automatic update check: " + decision.text + " is available; already announced";
    case Decision::Kind::Other: break;
  }
  return "automatic update check: " + decision.text + ": " + text_at(reply, "message");
}

std::string notice_title(std::string_view version) { return "Orvex " + std::string(version) + " is available"; }

Value notice_fields() {
  Object field;
  field.push_back("kind", Value("choice"));
  field.push_back("id", Value("update"));
  field.push_back("label", Value("Installing restarts Orvex: every terminal, call and conversation in this session closes."));
  field.push_back("options", Value(orvex_json::Array{
                                 Value(Object{{"value", Value("install")}, {"label", Value("Install and restart")},
                                              {"danger", Value(true)}}),
                                 Value(Object{{"value", Value("later")}, {"label", Value("Not now")}}),
                             }));
  return Value(orvex_json::Array{Value(std::move(field))});
}

bool wants_install(const std::optional<Value>& answer) { return answer && text_at(*answer, "update") == "install"; }

orvex_engine::Task<Decision> check_once(std::shared_ptr<UpdateWatch> updates,
                                        const update_watch_adapter::AnnouncedVersion& announced) {
  const Value reply = co_await updates->check();
  const Decision decision = decide(reply, announced.load());
  ORVEX_LOG_INFO(kTarget, "{}", log_line(reply, decision));
  if (decision.kind == Decision::Kind::New) announced.save(decision.text);
  co_return decision;
}

orvex_engine::Task<void> offer(std::shared_ptr<UpdateWatch> updates, std::string version) {
  auto answer = co_await updates->offer(notice_title(version), notice_fields());
  if (answer && wants_install(*answer)) {
    ORVEX_LOG_WARN(kTarget, "update notice for {}: the person chose to install and restart", version);
    if (auto installed = co_await updates->install(version); !installed) {
      ORVEX_LOG_WARN(kTarget, "update {} was not installed: {}", version, installed.error().message);
    }
    co_return;
  }
  ORVEX_LOG_INFO(kTarget, "update notice for {}: not installing ({})", version,
                 answer ? std::string("not now") : answer.error().code);
}

orvex_engine::Task<void> watch(std::shared_ptr<UpdateWatch> updates, update_watch_adapter::AnnouncedVersion announced,
                               std::shared_ptr<const orvex_clock::Clock> clock) {
  co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kFirstCheck);
  for (;;) {
    const Decision decision = co_await check_once(updates, announced);
    if (decision.kind == Decision::Kind::New) {
      if (orvex_engine::Engine* engine = orvex_engine::Engine::current()) {
        orvex_engine::spawn(*engine, offer(updates, decision.text));
      }
    }
    if (!keeps_checking(decision)) {
      ORVEX_LOG_INFO(kTarget, "automatic update checks stopped: this build cannot install updates");
      co_return;
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kBetweenChecks);
  }
}

}  // namespace orvex_provider::update_watch
