// The consent state wired as the core wires it, for the broker and command tests: a real
// `Consent` on a real engine, a manual clock, an event bus the test listens to, a settings store
// in a temporary folder, and a recording workbench attached as the core.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/consent.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"

namespace orvex_consent::testing {

struct ConsentFixture {
  explicit ConsentFixture(bool attach = true) {
    wb->set_consent(consent.get());
    wb->fake_host().set_settings(settings.get());
    if (attach) consent->attach(wb);
  }
  ~ConsentFixture() {
    consent.reset();  // raisers still waiting end before the engine goes
    engine.shutdown();
  }

  void set_active_workspace(std::optional<std::string> id) {
    ASSERT_TRUE(settings->update([&](orvex_settings::settings::Settings& s) { s.active_workspace = id; }));
  }

  // The names of the events published since the last call.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    while (true) {
      auto got = events.try_recv();
      if (!got) break;
      names.emplace_back(got->name());
    }
    return names;
  }

  // The events published since the last look, read until one named `last` has come (events are
  // published just after the table changes, so a test that saw the change may be early).
  std::vector<std::string> events_until(std::string_view last) {
    std::vector<std::string> names;
    orvex_testing::eventually([&] {
      for (std::string& name : event_names()) names.push_back(std::move(name));
      return !names.empty() && names.back() == last;
    });
    return names;
  }

  security::PermissionBroker& broker() { return *consent->security; }
  asks::AskBroker& asks() { return *consent->asks; }

  // Waits until `n` permission requests wait.
  bool requests_waiting(std::size_t n) {
    return orvex_testing::eventually([&] { return broker().pending_details().size() == n; });
  }
  // Waits until `n` question cards wait.
  bool cards_waiting(std::size_t n) {
    return orvex_testing::eventually([&] { return asks().pending().size() == n; });
  }

  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime(std::chrono::milliseconds(1'765'000'000'000)));
  std::shared_ptr<orvex_host::events::EventBus> bus = std::make_shared<orvex_host::events::EventBus>();
  orvex_host::events::EventBus::Receiver events = bus->subscribe();
  orvex_testing::TempDir dir{"orvex-consent"};
  // The profile folder is a folder of its own: a project elsewhere in `dir` lies outside it.
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(dir.path() / "profile" / "settings.json");
  std::unique_ptr<workbench::Consent> consent =
      std::make_unique<workbench::Consent>(workbench::BrokerEnv{bus, clock, &engine});
  std::shared_ptr<orvex_testing::FakeWorkbench> wb = std::make_shared<orvex_testing::FakeWorkbench>();
};

// A request as a raiser builds it.
inline orvex_desktop_permissions::PermissionRequest request_for(
    std::string capability, std::string subject, std::vector<orvex_desktop_permissions::PermissionScope> scopes,
    std::string requester = "task:t1") {
  orvex_desktop_permissions::PermissionRequest request;
  request.requester = std::move(requester);
  request.capability = std::move(capability);
  request.subject = std::move(subject);
  request.reason = "needed for the task";
  request.title = "Allow it?";
  request.suggested_scopes = std::move(scopes);
  return request;
}

}  // namespace orvex_consent::testing
