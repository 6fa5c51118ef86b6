#include "desktop/shell/startup/update_notice.h"

#include <chrono>
#include <utility>

#include "desktop/consent/asks.h"
#include "desktop/provider/updates.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::update_notice {
namespace {

using orvex_json::Object;
using orvex_json::Value;
constexpr std::chrono::seconds kNoticeTime{604800};

}  // namespace

orvex_engine::Task<Value> AppUpdates::check() {
  auto reply = co_await orvex_provider::updates::check(core_->shell_app(), core_->clock());
  if (reply) co_return std::move(*reply);
  co_return Value(Object{{"state", Value(reply.error().code)}, {"message", Value(reply.error().message)}});
}

orvex_engine::Task<orvex_provider::update_watch::Result<Value>> AppUpdates::offer(std::string title, Value fields) {
  std::shared_ptr<orvex_consent::asks::AskBroker> broker = core_->consent_state().asks;
  co_return co_await broker->raise_inner("orvex", std::move(title), std::move(fields), std::nullopt, kNoticeTime, false);
}

orvex_engine::Task<orvex_provider::update_watch::Result<Value>> AppUpdates::install(std::string version) {
  std::weak_ptr<api::Core> weak = core_;
  orvex_provider::updates::Cleanup cleanup = [weak]() -> orvex_engine::Task<void> {
    if (std::shared_ptr<api::Core> held = weak.lock()) co_await api::Core::cleanup(std::move(held));
  };
  co_return co_await orvex_provider::updates::install(core_->shell_app(), Value(Object{{"version", Value(version)}}),
                                                      std::move(cleanup));
}

void spawn(std::shared_ptr<api::Core> core, orvex_engine::Engine& engine) {
  const std::filesystem::path file = core->settings_store().path().parent_path() / "update-announced.txt";
  auto updates = std::make_shared<AppUpdates>(core);
  orvex_engine::spawn(engine, orvex_provider::update_watch::watch(
                                   std::move(updates), orvex_provider::update_watch_adapter::AnnouncedVersion(file),
                                   core->clock_handle()));
}

}  // namespace orvex_desktop::update_notice
