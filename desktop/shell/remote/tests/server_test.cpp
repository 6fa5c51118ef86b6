// The remote-control server on 127.0.0.1 with a handler that echoes what it was asked, spoken to
// by a WebSocket client: admission in the handshake, one answer per text message in order, and
// the connection cap.
#include "desktop/shell/remote/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/programs.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using shell_remote::protocol::RemoteRequest;
using shell_remote::protocol::RemoteResponse;
using shell_remote::server::admits;
using shell_remote::server::RemoteServer;
using orvex_json::Value;

constexpr std::string_view kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

TEST(ShellRemoteAdmission, TheTokenMustBeOnePieceOfTheQueryExactly) {
  const std::optional<std::string> token{std::string(kToken)};
  const std::string t(kToken);
  struct Row {
    std::optional<std::string> query;
    bool admitted;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false},
      {"", false},
      {"token=" + t, true},
      {"token=" + t.substr(0, 31) + "6", false},
      {"token=" + t.substr(0, 31) + "%35", false},
      {"token=" + t + "x", false},
      {"channel=x&token=" + t, true},
      {"token=wrong&token=" + t, true},
      {"token=" + t + "&token=wrong", true},
      {"Token=" + t, false},
  };
  for (const Row& row : rows) EXPECT_EQ(admits(token, row.query), row.admitted) << row.query.value_or("(none)");
  EXPECT_TRUE(admits(std::nullopt, std::nullopt));
}

// Answers with its request: the id, and as data the command and the arguments.
struct Echo final : shell_remote::server::RemoteCommandHandler {
  orvex_engine::Task<RemoteResponse> handle(RemoteRequest request) override {
    Value data(orvex_json::Object{{"command", Value(request.command)},
                                  {"args", request.args.value_or(Value())}});
    co_return RemoteResponse::ok(std::move(request.id), std::move(data));
  }
};

class ShellRemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace("127.0.0.1", 0, std::make_shared<Echo>(), shell_remote::server::Limits{1 << 20, 3});
    server_->with_token(std::string(kToken));
    auto bound = server_->bind(engine_);
    ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
    port_ = *bound;
    running_ = orvex_engine::spawn(engine_, server_->run());
  }
  void TearDown() override {
    server_->stop();
    if (running_) EXPECT_FALSE(running_->get().has_value());
  }

  using Client = websocket::stream<asio::ip::tcp::socket>;
  // A client admitted with the token (or refused: its handshake's response then says how).
  std::unique_ptr<Client> connect(std::string target, websocket::response_type* response = nullptr) {
    auto client = std::make_unique<Client>(io_);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(client->next_layer(), resolver.resolve("127.0.0.1", std::to_string(port_)));
    websocket::response_type ignored;
    beast::error_code ec;
    client->handshake(response != nullptr ? *response : ignored, "127.0.0.1", target, ec);
    if (ec) return nullptr;
    return client;
  }
  static std::string admitted() { return "/?token=" + std::string(kToken); }
  static Value next(Client& client) {
    beast::flat_buffer buffer;
    client.read(buffer);
    return *orvex_json::read(beast::buffers_to_string(buffer.data()));
  }

  orvex_engine::Engine engine_{2};
  asio::io_context io_;
  std::optional<RemoteServer> server_;
  std::uint16_t port_ = 0;
  std::optional<orvex_engine::JoinHandle<std::optional<shell_remote::server::RemoteServerError>>> running_;
};

TEST_F(ShellRemoteServerTest, ARefusedHandshakeIsAnswered401InvalidToken) {
  for (const std::string& target : {std::string("/"), "/?token=" + std::string(kToken.substr(1)) + "x"}) {
    websocket::response_type response;
    EXPECT_EQ(connect(target, &response), nullptr) << target;
    EXPECT_EQ(response.result_int(), 401) << target;
    EXPECT_EQ(response.body(), "invalid token") << target;
  }
}

TEST_F(ShellRemoteServerTest, EachTextMessageIsAnsweredInOrderAndOthersAreNot) {
  auto client = connect(admitted());
  ASSERT_NE(client, nullptr);
  client->text(false);
  client->write(asio::buffer(std::string(R"({"id": "b", "command": "status"})")));  // binary: no reply
  client->text(true);
  client->write(asio::buffer(std::string("not json")));
  client->write(asio::buffer(std::string(R"({"id": "d", "id": "e", "command": "status"})")));
  client->write(asio::buffer(std::string(R"({"id": "1", "command": "status", "extra": true})")));
  client->write(asio::buffer(std::string(R"(["2", "click", {"x": 1}])")));
  client->write(asio::buffer(std::string(R"({"id": "3", "command": "focus", "args": null})")));

  const Value not_json = next(*client);
  EXPECT_EQ(*not_json.string_at("id"), "");
  EXPECT_EQ(*not_json.find("success"), Value(false));
  EXPECT_EQ(*not_json.find("error")->string_at("code"), "invalid_request");
  EXPECT_EQ(not_json.find("data"), nullptr);
  const Value duplicate = next(*client);
  EXPECT_EQ(*duplicate.find("error")->string_at("code"), "invalid_request");
  EXPECT_NE(duplicate.find("error")->string_at("message")->find("duplicate"), std::string::npos);
  EXPECT_EQ(orvex_json::to_string(next(*client)),
            R"({"id":"1","success":true,"data":{"command":"status","args":null}})");
  EXPECT_EQ(orvex_json::to_string(next(*client)),
            R"({"id":"2","success":true,"data":{"command":"click","args":{"x":1}}})");
  EXPECT_EQ(orvex_json::to_string(next(*client)),
            R"({"id":"3","success":true,"data":{"command":"focus","args":null}})");
}

TEST_F(ShellRemoteServerTest, OneConnectionBeyondTheCapIsRefused) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect(admitted()));
    ASSERT_NE(held.back(), nullptr);
    // Answered, so the server has seated it.
    held.back()->write(asio::buffer(std::string(R"({"id": "x", "command": "status"})")));
    (void)next(*held.back());
  }
  websocket::response_type response;
  EXPECT_EQ(connect(admitted(), &response), nullptr);
  EXPECT_EQ(response.result_int(), 503);
  held.pop_back();
  // Once one has gone, a newcomer is served again.
  EXPECT_TRUE(orvex_testing::eventually([&] { return connect(admitted()) != nullptr; }));
}

// Debian's python3-websockets as an independent RFC 6455 peer: admitted with the token in the
// query, answered in order, refused 401 without it.
TEST_F(ShellRemoteServerTest, AnIndependentWebSocketPeerIsAnsweredInOrder) {
  const std::string script = R"(
import asyncio, json, sys
import websockets

async def main(port, token):
    async with websockets.connect(f"ws://127.0.0.1:{port}/?x=1&token={token}") as ws:
        await ws.send(json.dumps({"id": "a", "command": "status"}))
        await ws.send(json.dumps({"id": "b", "command": "windows", "args": [1]}))
        for _ in range(2):
            print(await ws.recv())
    try:
        async with websockets.connect(f"ws://127.0.0.1:{port}/"):
            print("admitted")
    except websockets.exceptions.InvalidStatusCode as refused:
        print(json.dumps({"refused": refused.status_code}))

port, token = open(sys.argv[1]).read().split()
asyncio.run(main(int(port), token))
)";
  const auto answered = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script,
                                                    std::to_string(port_) + " " + std::string(kToken));
  ASSERT_TRUE(answered.has_value());
  ASSERT_EQ(answered->size(), 3u);
  EXPECT_EQ((*answered)[0], R"({"id":"a","success":true,"data":{"command":"status","args":null}})");
  EXPECT_EQ((*answered)[1], R"({"id":"b","success":true,"data":{"command":"windows","args":[1]}})");
  EXPECT_EQ((*answered)[2], R"({"refused": 401})");
}

}  // namespace
