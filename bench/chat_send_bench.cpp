// "chat.send" as a client of the command port sees it, from its request to the first delta it
// receives, beside the fake model server's own first byte. The real core in a temporary home
// serves the command port in this process; its fast lane is a chat-completions server on
// 127.0.0.1 that streams at once. The client is a WebSocket connection of plain sockets
// (libs/testing/port_client.h), opened once: each send is a text frame with the request, and the
// time runs from writing it to reading the first frame that carries a delta of the reply (a
// "chat.stream" event the chat publishes), or the answer when that comes first. So the port's
// read, parse, token check and dispatch, the turn up to the model's first token, and the event's
// way back over the socket are all inside it. Each iteration also asks the server directly with
// libcurl and takes its time to the first byte. The iteration's time is the program's added
// latency (the client's first delta less the server's first byte); the counters give its median
// and p95 over the sends, the ratio of the sums (client's first delta over the server's first
// byte), and, for comparison, the median of the same difference taken from the turn's own mark
// of its first token ("marked_median_ms"), which leaves out the port and the way back, and the
// share of sends whose first delta was an event rather than the answer ("from_event"). The goal:
// added latency under 5 ms.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/port_client.h"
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

// The messages a WebSocket server writes on one connection, read frame by frame (a server's
// frames are not masked; fragments are joined; control frames other than close are skipped).
class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd) {}

  // The next whole text or binary message; none when the connection closed first.
  std::optional<std::string> next() {
    std::string message;
    for (;;) {
      std::string head;
      if (!take(2, head)) return std::nullopt;
      const auto b0 = static_cast<unsigned char>(head[0]);
      const auto b1 = static_cast<unsigned char>(head[1]);
      std::uint64_t length = b1 & 0x7F;
      const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (extra > 0) {
        std::string bytes;
        if (!take(extra, bytes)) return std::nullopt;
        length = 0;
        for (char c : bytes) length = (length << 8) | static_cast<unsigned char>(c);
      }
      std::string payload;
      if (!take(static_cast<std::size_t>(length), payload)) return std::nullopt;
      const unsigned opcode = b0 & 0x0F;
      if (opcode == 0x8) return std::nullopt;
      if (opcode >= 0x8) continue;
      message += payload;
      if ((b0 & 0x80) != 0) return message;
    }
  }

 private:
  // Exactly n more bytes into `out`; false when the connection ended first.
  bool take(std::size_t n, std::string& out) {
    while (buffered_.size() < n) {
      char chunk[16384];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
    out.assign(buffered_, 0, n);
    buffered_.erase(0, n);
    return true;
  }

  int fd_;
  std::string buffered_;
};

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
    orvex_bench::fail(state, "the command port did not bind");
    return;
  }
  auto serving = orvex_engine::spawn(
      engine, orvex_desktop::ws::accept_connections(*listener, kToken, orvex_desktop::ws::Env{core, {}, {}}));
  orvex_testing::PortConnection client(listener->port());
  client.send(orvex_testing::websocket_upgrade(std::string("/?token=") + kToken));
  if (!client.read_head().starts_with("HTTP/1.1 101 ")) {
    orvex_bench::fail(state, "the WebSocket upgrade was refused");
    return;
  }
  MessageReader messages(client.fd());
  const std::string reply = "<say>Yes, it is on the list.</say><stop/>";

  std::vector<double> added;
  std::vector<double> marked;
  double program_total = 0;
  double server_total = 0;
  std::uint64_t sent = 0;
  std::size_t from_event = 0;  // sends whose first delta was a "chat.stream" event
  for (auto _ : state) {
    model.reply(orvex_testing::chat_completions_reply(reply));
    const double server_first_byte =
        post(model.url("/v1/chat/completions"), R"({"model":"fast-model","messages":[],"stream":true})", false).second;
    model.reply(orvex_testing::chat_completions_reply(reply));
    const std::string id = "send-" + std::to_string(++sent);
    const std::string request =
        R"({"id":")" + id + R"(","cmd":"chat.send","args":{"message":"is it on the list?"}})";
    const std::string answer_start = R"({"id":")" + id + R"(",)";

    const auto start = std::chrono::steady_clock::now();
    client.send(orvex_testing::websocket_text_frame(request));
    std::optional<double> first_delta;
    std::optional<std::string> answer;
    while (!answer) {
      std::optional<std::string> message = messages.next();
      if (!message) break;
      const bool is_answer = message->starts_with(answer_start);
      const bool is_delta = message->find(R"("event":"chat.stream")") != std::string::npos;
      if ((is_answer || is_delta) && !first_delta) {
        first_delta = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (is_delta) ++from_event;
      }
      if (is_answer) answer = std::move(*message);
    }
    const std::optional<double> first_mark = first_token_ms(*core);
    if (!answer || !first_delta || !first_mark || answer->find(R"("ok":true)") == std::string::npos) {
      orvex_bench::fail(state, "the turn did not answer");
      break;
    }
    added.push_back(std::max(0.0, *first_delta - server_first_byte));
    marked.push_back(std::max(0.0, *first_mark / 1000.0 - server_first_byte));
    program_total += *first_delta;
    server_total += server_first_byte;
    state.SetIterationTime(added.back());
    if (added.size() % 50 == 0) core->conversation().clear();
  }
  if (!added.empty()) {
    state.counters["added_median_ms"] = benchmark::Counter(percentile(added, 0.5) * 1000.0);
    state.counters["added_p95_ms"] = benchmark::Counter(percentile(added, 0.95) * 1000.0);
    state.counters["marked_median_ms"] = benchmark::Counter(percentile(marked, 0.5) * 1000.0);
    state.counters["ratio"] = benchmark::Counter(server_total > 0 ? program_total / server_total : 0.0);
    state.counters["from_event"] =
        benchmark::Counter(static_cast<double>(from_event) / static_cast<double>(added.size()));
  }
  client.send(orvex_testing::websocket_close_frame());
  client.close();
  listener->stop();
  serving.get();
  core.reset();
  engine.shutdown();
}
// A fixed count of sends: the scripted server keeps every request.
BENCHMARK(BM_ChatSendToFirstDelta)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
