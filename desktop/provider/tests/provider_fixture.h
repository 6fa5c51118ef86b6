// A provider over a scripted model for the provider tests, and helpers for its records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "desktop/provider/orvexcode_provider.h"
#include "desktop/provider/tests/scripted_model.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_provider::orvexcode::testing_fixture {

namespace sc = orvexcode_message::stream::stream_chunk;
namespace rm = rurodi_model::model;
using testing_model::Reply;
using testing_model::ScriptedModel;

constexpr std::string_view kSavedKey = "saved-secret-0123456789";

// An attempt record of a request that saw no item.
inline std::string quiet_record(std::uint32_t n, double start_ms, double dur_ms, std::string_view outcome,
                                std::optional<std::string_view> reason, std::string_view error = "null",
                                std::string_view kind = "null") {
  const std::string said = reason ? fmt::format("\"{}\"", *reason) : std::string("null");
  return fmt::format(
      R"({{"n":{},"startMs":{:.1f},"durMs":{:.1f},"outcome":"{}","reason":{},"phases":[],"firstEventMs":null,)"
      R"("firstProgressMs":null,"lastEventMs":null,"lastProgressMs":null,"events":{{}},"error":{},"errorKind":{}}})",
      n, start_ms, dur_ms, outcome, said, error, kind);
}

inline sc::Finish finish(std::uint32_t input, std::uint32_t cached, std::uint32_t output) {
  sc::Finish done;
  done.usage.input_tokens = input;
  done.usage.cache_read_tokens = cached;
  done.usage.output_tokens = output;
  return done;
}

// The deltas a sink received, in order.
class Deltas {
 public:
  // A sink that keeps every delta here and, with `bus`, publishes deltas and notices on it.
  model_runtime::StreamSink sink(std::shared_ptr<orvex_host::events::EventBus> bus) {
    return model_runtime::StreamSink{std::move(bus),
                                     std::make_shared<const std::function<void(std::string_view)>>(
                                         [this](std::string_view delta) {
                                           std::lock_guard lock(mu_);
                                           got_.emplace_back(delta);
                                         }),
                                     nullptr, true};
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> got_;
};

// A provider over a scripted model, on a manual clock, with its own stall board and samples, a
// retry policy at a fixed jitter, a sink whose notices go to a bus, and an observer that keeps
// every record as JSON text.
class ProviderFixture : public ::testing::Test {
 protected:
  ProviderFixture() {
    rx_.emplace(bus_->subscribe());
    make(true);
  }

  // A new provider over a new scripted model, with or without the reasoning capability.
  void make(bool reasoning) {
    clock_ = std::make_unique<orvex_clock::ManualClock>();
    model_ = std::make_shared<ScriptedModel>(reasoning);
    provider_ = OrvexcodeProvider::over(model_, "scripted-model", deltas_.sink(bus_), {});
    provider_->set_clock(*clock_);
    provider_->set_progress(samples_, board_);
    retry::RetryPolicy policy;
    policy.jitter = [] { return 0.5; };
    provider_->set_retry_policy(policy);
    provider_->set_sources(Sources{.env = [](std::string_view) { return std::optional<std::string>(); },
                                   .saved_keys = [] { return std::map<std::string, std::string>{{"openai", std::string(kSavedKey)}}; },
                                   .sign_ins = nullptr});
    provider_->set_observer(std::make_shared<const std::function<void(std::string_view, const orvex_json::Value&)>>(
        [this](std::string_view kind, const orvex_json::Value& record) {
          std::lock_guard lock(mu_);
          records_.push_back(std::string(kind) + " " + orvex_json::to_string(record));
        }));
  }

  orvex_engine::JoinHandle<rm::Generated> call(std::vector<rm::Message> conversation = {rm::UserMessage{"hi"}},
                                               std::vector<std::string> tools = {}) {
    return orvex_engine::spawn(engine_, provider_->generate({}, "You help.", "Nothing yet.", std::move(conversation),
                                                            std::move(tools)));
  }

  // The records so far, the "request" record left out.
  std::vector<std::string> records() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& record : records_) {
      if (record.rfind("request ", 0) != 0) out.push_back(record);
    }
    return out;
  }
  std::size_t record_count() { return records().size(); }
  std::vector<std::string> deltas() { return deltas_.got(); }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (auto got = rx_->try_recv(); got; got = rx_->try_recv()) {
      if (const auto* notice = std::get_if<orvex_desktop_model::events::ChatNotice>(&got->event)) {
        out.push_back(notice->text);
      }
    }
    return out;
  }
  // Waits until the call is waiting on the clock with `alarms` alarms set and `calls` requests
  // made.
  void settle(std::size_t alarms, std::size_t calls) {
    ASSERT_TRUE(orvex_testing::eventually(
        [&] { return clock_->alarms() == alarms && model_->calls() == calls; }))
        << "alarms " << clock_->alarms() << " calls " << model_->calls();
  }

  std::unique_ptr<orvex_clock::ManualClock> clock_;  // a fresh one for every provider made
  std::shared_ptr<ScriptedModel> model_;
  std::shared_ptr<progress::FirstProgress> samples_ = std::make_shared<progress::FirstProgress>();
  std::shared_ptr<progress::StallBoard> board_ = std::make_shared<progress::StallBoard>();
  std::shared_ptr<orvex_host::events::EventBus> bus_ = std::make_shared<orvex_host::events::EventBus>();
  std::optional<orvex_host::events::EventBus::Receiver> rx_;
  std::shared_ptr<OrvexcodeProvider> provider_;
  std::mutex mu_;
  std::vector<std::string> records_;
  Deltas deltas_;
  orvex_engine::Engine engine_{1};
};

}  // namespace orvex_provider::orvexcode::testing_fixture
