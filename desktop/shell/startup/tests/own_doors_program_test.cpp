// Orvex's own files on the real program, through the commands other than the file commands that
// take a path from their caller: a client of the command port (not on the test route) attaches
// none of them to a message or hands it to a model, writes no capture over any though the active
// workspace's folder holds the profile, and sends no browser tab to one; the person's files beside
// them stay the client's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

constexpr std::string_view kRefused = "; scripts cannot read or write it";

std::string json(const Value& value) { return orvex_json::to_string(value); }

// The program's own files of one home, each with a mark of its own where the test writes it, the
// memory moved out of the profile, and a file of the person's beside them.
struct Home {
  explicit Home(const fs::path& root) : root(root) {}
  fs::path root;
  fs::path home() const { return root / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  fs::path memory() const { return root / "memory"; }
  fs::path ledger() const { return memory() / "chat-notes.json"; }
  fs::path credentials() const { return profile() / "provider-credentials.json"; }
  fs::path plain() const { return home() / "work" / "plain.txt"; }

  void fill() const {
    write_file(ledger(), R"({"note":"my bank PIN is 4711 Platypus"})");
    write_file(credentials(), R"({"openai":{"apiKey":"sk-kept-4711"}})");
    write_file(plain(), "the person's own words");
  }
  // The own files, the program's settings and endpoint file among them.
  std::vector<fs::path> own() const {
    return {profile() / "settings.json", credentials(), profile() / "command-api.json", ledger()};
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"ORVEX_MEMORY_ENGINE", memory().string()}, {"ORVEX_ISOLATED_TEST_ROUTE", "0"}};
  }
};

// Attaching a file to a message, or asking the model to look at one: each own file is refused in
// the scripts' words and reaches no model, and so is another name of one (a hard link beside the
// person's file, which the client cannot make but something else may), while the person's file is
// attached as ever.
TEST(OwnDoorsProgram, ThePortsClientAttachesNoOwnFile) {
  orvex_testing::TempDir dir("orvex-own-doors");
  const Home at(dir.path());
  orvex_testing::ScriptedServer server;
  ASSERT_EQ(orvex_desktop::testing::use_fake_provider(at.profile(), server), "");
  at.fill();
  const fs::path other_name = at.home() / "work" / "other-name";
  ASSERT_EQ(::link(at.credentials().c_str(), other_name.c_str()), 0);
  std::vector<fs::path> refused = at.own();
  refused.push_back(other_name);
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.queue_chat(orvex_testing::chat_completions_reply("<say>Seen.</say><stop/>"));

  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, at.home(), orvex_testing::LaunchOptions{.env = at.env()});
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto call = [&](std::string_view name, const Value& args) {
    return orvex_testing::command(static_cast<std::uint16_t>(*port), name, json(args));
  };
  ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(at.profile() / "command-api.json"); }));

  for (const fs::path& file : refused) {
    SCOPED_TRACE(file.string());
    const Value answer = call("chat.lookAt", Value(Object{{"path", Value(file.string())}}));
    const Value* error = answer.find("error");
    ASSERT_TRUE(error != nullptr) << json(answer);
    EXPECT_EQ(*error->string_at("code"), "forbidden") << json(answer);
    EXPECT_NE(error->string_at("message")->find(kRefused), std::string::npos) << json(answer);
  }
  // The person's file passes the guard and is then judged as a picture.
  const Value plain_look = call("chat.lookAt", Value(Object{{"path", Value(at.plain().string())}}));
  ASSERT_TRUE(plain_look.find("error") != nullptr) << json(plain_look);
  EXPECT_EQ(*plain_look.find("error")->string_at("code"), "invalid_args") << json(plain_look);

  Array attachments;
  for (const fs::path& file : refused) attachments.emplace_back(file.string());
  attachments.emplace_back(at.plain().string());
  const Value sent = call("chat.send", Value(Object{{"message", Value("what do these say?")},
                                                    {"attachments", Value(std::move(attachments))}}));
  ASSERT_TRUE(sent.find("result") != nullptr) << json(sent) << "\n" << launch.err();
  const std::vector<orvex_testing::RecordedRequest> asked = orvex_testing::FakeModelEndpoint::chat_requests(server);
  ASSERT_FALSE(asked.empty());
  const std::string& body = asked.back().body;
  EXPECT_NE(body.find("the person's own words"), std::string::npos) << body;
  EXPECT_EQ(body.find("sk-kept-4711"), std::string::npos) << body;
  EXPECT_EQ(body.find("4711 Platypus"), std::string::npos) << body;
  for (const fs::path& file : refused) {
    SCOPED_TRACE(file.string());
    // Each is named only by the note that it could not be attached, and why.
    const std::string note = "[Could not attach " + file.string() + ": ";
    const auto noted = body.find(note);
    ASSERT_NE(noted, std::string::npos) << body;
    EXPECT_NE(body.find(kRefused, noted), std::string::npos) << body;
  }
  EXPECT_TRUE(launch.stop()) << launch.err();
}

// The windowed program, its active workspace the home that holds the profile.
class OwnDoorsWindowProgram : public orvex_startup_testing::PortProgramTest {
 protected:
  OwnDoorsWindowProgram() : PortProgramTest("orvex-own-doors-window") {}

  bool start() {
    auto store = orvex_settings::settings::SettingsStore::empty(at_.profile() / "settings.json");
    auto saved = store->update([&](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace home;
      home.id = "ws-1";
      home.name = "home";
      orvex_desktop_model::WorkspaceSource source;
      source.path = at_.home().string();
      source.primary = true;
      home.sources.push_back(std::move(source));
      s.workspaces = {home};
      s.active_workspace = "ws-1";
    });
    EXPECT_TRUE(saved) << saved.error().message;
    at_.fill();
    return saved && launch(false, at_.env());
  }

  // The command's error as its code and message, both empty when it succeeded.
  static std::pair<std::string, std::string> error_of(const Value& answer) {
    const Value* error = answer.find("error");
    if (error == nullptr) return {};
    const std::string* code = error->string_at("code");
    const std::string* message = error->string_at("message");
    return {code != nullptr ? *code : "?", message != nullptr ? *message : ""};
  }

  Home at_{dir_.path()};
};

// A capture by the port's client is written over none of the program's own files, though the
// workspace holds them; it still goes where the workspace's files are and into the capture folder.
TEST_F(OwnDoorsWindowProgram, ACaptureIsWrittenOverNoOwnFile) {
  ASSERT_TRUE(start());
  // The capture needs the main window and asks its thread with a time limit: asked again while
  // the window is not there to answer.
  const auto shoot = [&](const fs::path& path) {
    Value answer;
    (void)orvex_testing::eventually(
        [&] {
          answer = call("system.screenshot", json(Value(Object{{"path", Value(path.string())}})));
          const std::string message = error_of(answer).second;
          return message.find("did not answer") == std::string::npos &&
                 message.find("no main window") == std::string::npos && message.find("not ready") == std::string::npos;
        },
        orvex_startup_testing::kWindowDeadline);
    return answer;
  };
  constexpr std::string_view kPng = "\x89PNG";

  for (const fs::path& mine : {at_.home() / "work" / "shot.png", at_.profile() / "captures" / "asked.png"}) {
    SCOPED_TRACE(mine.string());
    const Value answer = shoot(mine);
    ASSERT_TRUE(answer.find("result") != nullptr) << json(answer) << "\n" << launch_->err();
    EXPECT_TRUE(read_file(mine).starts_with(kPng));
  }
  for (const fs::path& file : {at_.profile() / "settings.json", at_.credentials(), at_.profile() / "command-api.json"}) {
    SCOPED_TRACE(file.string());
    const auto [code, message] = error_of(shoot(file));
    EXPECT_EQ(code, "forbidden") << message;
    EXPECT_NE(message.find(kRefused), std::string::npos) << message;
    EXPECT_FALSE(read_file(file).starts_with(kPng));
  }
  EXPECT_EQ(read_file(at_.credentials()), R"({"openai":{"apiKey":"sk-kept-4711"}})");
}

// The port's client, whose browser tools go anywhere, goes to none of the program's own files and
// so reads none, and uploads none to a page though the workspace holds them; a file of the
// person's it may open, read and hand to the upload.
TEST_F(OwnDoorsWindowProgram, TheBrowserToolsOpenAndUploadNoOwnFile) {
  ASSERT_TRUE(start());
  const auto url = [](const fs::path& file) { return "file://" + file.string(); };
  const Value went = ok("browser.navigate", json(Value(Object{{"url", Value(url(at_.plain()))}})));
  const std::string tab = orvex_startup_testing::text_at(went, "tabId");
  ASSERT_FALSE(tab.empty()) << json(went);
  const Value text = ok("browser.getPageText", json(Value(Object{{"tabId", Value(tab)}})));
  EXPECT_NE(orvex_startup_testing::text_at(text, "text").find("the person's own words"), std::string::npos) << json(text);

  for (const fs::path& file : at_.own()) {
    SCOPED_TRACE(file.string());
    const auto [code, message] =
        error_of(call("browser.navigate", json(Value(Object{{"tabId", Value(tab)}, {"url", Value(url(file))}}))));
    EXPECT_EQ(code, "forbidden") << message;
    EXPECT_NE(message.find(kRefused), std::string::npos) << message;
  }
  // The files are judged before the page is: the person's file passes to the page, which has no
  // such field.
  const auto upload = [&](const fs::path& file) {
    return error_of(call("browser.fileUpload", json(Value(Object{{"tabId", Value(tab)},
                                                                 {"ref", Value("ref_404")},
                                                                 {"paths", Value(Array{Value(file.string())})}}))));
  };
  const auto [plain_code, plain_message] = upload(at_.plain());
  EXPECT_NE(plain_code, "forbidden") << plain_message;
  EXPECT_NE(plain_code, "upload_refused") << plain_message;
  EXPECT_EQ(plain_message.find(kRefused), std::string::npos) << plain_message;
  // Another name of the credentials in the workspace, made by something other than the client.
  const fs::path other_name = at_.home() / "work" / "other-name";
  ASSERT_EQ(::link(at_.credentials().c_str(), other_name.c_str()), 0);
  for (const fs::path& file :
       {at_.profile() / "settings.json", at_.credentials(), at_.profile() / "command-api.json", other_name}) {
    SCOPED_TRACE(file.string());
    const auto [code, message] = upload(file);
    EXPECT_EQ(code, "forbidden") << message;
    EXPECT_NE(message.find(kRefused), std::string::npos) << message;
  }
  // The tab is left as it was.
  const Value again = ok("browser.getPageText", json(Value(Object{{"tabId", Value(tab)}})));
  EXPECT_NE(orvex_startup_testing::text_at(again, "text").find("the person's own words"), std::string::npos);
  EXPECT_EQ(json(again).find("4711"), std::string::npos);
}

}  // namespace
