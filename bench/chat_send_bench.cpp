// "chat.send" over the command port, from the message accepted to the reply's first delta, beside
// the fake model server's own first byte. The real core in a temporary home serves the command
// port in this process; its fast lane is a chat-completions server on 127.0.0.1 that streams at
// once. Each send is a libcurl POST /command; its turn's timeline gives the time from the turn's
// start (the message accepted) to the first token. Each iteration also asks the server directly
// with libcurl and takes its time to the first byte. The iteration's time is the program's own
// added latency (first token less the server's first byte); the counters give its median and p95
// over the sends and the ratio of the sums. The goal: added latency under 5 ms.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

namespace {

constexpr const char* kToken = "bench-token-0123456789abcdefghij";

std::size_t collect(char* data, std::size_t size, std::size_t n, void* into) {
  static_cast<std::string*>(into)->append(data, size * n);
  return size * n;
}

// One POST with libcurl: the body answered, and the seconds to its first byte.
std::pair<std::string, double> post(const std::string& url, const std::string& body, bool authorised) {
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (authorised) headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + kToken).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_perform(curl);
  double first_byte = 0;
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME, &first_byte);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {answer, first_byte};
}

// The milliseconds from a turn's start to its first token, from the newest turn of the log.
std::optional<double> first_token_ms(orvex_desktop::api::Core& core) {
  const orvex_json::Array turns = core.latency().recent(1);
  if (turns.empty()) return std::nullopt;
  const orvex_json::Value* stages = turns[0].find("stages");
  if (stages == nullptr || !stages->is_array()) return std::nullopt;
  for (const orvex_json::Value& stage : stages->as_array()) {
    const orvex_json::Value* name = stage.find("stage");
    if (name != nullptr && name->is_string() && name->as_string() == "model.firstToken") {
      return stage.find("atMs")->to_f64();
    }
  }
  return std::nullopt;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void BM_ChatSendToFirstDelta(benchmark::State& state) {
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home{"orvex-chat-send-bench"};
  setenv("HOME", home.path().c_str(), 1);
  setenv("VAVOVEZ_ER_SETTINGS", (home.path() / "profile" / "settings.json").c_str(), 1);
  setenv("ORVEX_SECRETS_FILE", (home.path() / "profile" / "secrets.json").c_str(), 1);
  setenv("DOZAVUZ_IZ_ERIZE_RE", (home.path() / "tasks.sqlite").c_str(), 1);
  orvex_testing::ScriptedServer model;
  orvex_engine::Engine engine{4};
  orvex_engine::Engine::install(engine);
  std::shared_ptr<orvex_desktop::api::Core> core = orvex_desktop::api::Core::new_arc();
  (void)core->settings_store().update([&](orvex_settings::settings::Settings& s) {
    s.provider = {.provider_id = "custom", .model_id = "main-model", .demo = false, .base_url = model.url("/v1")};
    s.lanes.fast = orvex_settings::lanes::ModelChoice{"custom", "fast-model", std::nullopt};
  });
  auto listener = orvex_desktop::ws::bind(engine, 0);
  if (!listener) {
    state.SkipWithError("the command port did not bind");
    return;
  }
  auto serving = orvex_engine::spawn(
      engine, orvex_desktop::ws::accept_connections(*listener, kToken, orvex_desktop::ws::Env{core, {}, {}}));
  const std::string command_url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/command";
  const std::string reply = "<say>Yes, it is on the list.</say><stop/>";

  std::vector<double> added;
  double program_total = 0;
  double server_total = 0;
  for (auto _ : state) {
    model.reply(orvex_testing::chat_completions_reply(reply));
    const double server_first_byte =
        post(model.url("/v1/chat/completions"), R"({"model":"fast-model","messages":[],"stream":true})", false).second;
    model.reply(orvex_testing::chat_completions_reply(reply));
    const auto [answer, unused] = post(command_url, R"({"cmd":"chat.send","args":{"message":"is it on the list?"}})", true);
    (void)unused;
    const std::optional<double> first = first_token_ms(*core);
    if (!first || answer.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError("the turn did not answer");
      break;
    }
    const double program = *first / 1000.0;
    added.push_back(std::max(0.0, program - server_first_byte));
    program_total += program;
    server_total += server_first_byte;
    state.SetIterationTime(added.back());
    if (added.size() % 50 == 0) core->conversation().clear();
  }
  if (!added.empty()) {
    state.counters["added_median_ms"] = benchmark::Counter(percentile(added, 0.5) * 1000.0);
    state.counters["added_p95_ms"] = benchmark::Counter(percentile(added, 0.95) * 1000.0);
    state.counters["ratio"] = benchmark::Counter(server_total > 0 ? program_total / server_total : 0.0);
  }
  listener->stop();
  serving.get();
  core.reset();
  engine.shutdown();
}
// A fixed count of sends: the scripted server keeps every request.
BENCHMARK(BM_ChatSendToFirstDelta)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
