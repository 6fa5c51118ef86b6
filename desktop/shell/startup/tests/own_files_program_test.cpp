// Orvex's own files on the real program, headless: a client of the command port (not on the test
// route), a `code.run` script and a package reach none of them through the file commands, wherever
// a variable moved them, and each is told why in the scripts' words; a file beside them is the
// client's. What decides is what a command opened, not the path it was given: another name of an
// own file, a folder that holds an own place and a folder that flips to a link into the profile
// reach none of them either.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/flipping_folder.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

constexpr std::string_view kRefused = "; scripts cannot read or write it";

std::string json(const Value& value) { return orvex_json::to_string(value); }
std::string quoted(const fs::path& path) { return json(Value(path.string())); }

// A program whose memory and SourceBooks live outside the profile, each holding a file of the
// person's, with the package store in a folder of the test's.
class OwnFilesProgram : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  // The memory and the books, moved out of the profile into one folder of their own.
  fs::path keep() const { return dir_.path() / "keep"; }
  fs::path memory() const { return keep() / "memory"; }
  fs::path books() const { return keep() / "books"; }
  fs::path ledger() const { return memory() / "chat-notes.json"; }
  fs::path book() const { return books() / "sourcebooks" / "notes.json"; }
  fs::path beside() const { return dir_.path() / "work" / "plain.txt"; }

  void start(bool as_the_person) {
    write_file(ledger(), R"({"note":"my bank PIN is 4711 Platypus"})");
    write_file(book(), R"({"note":"the book's own"})");
    write_file(beside(), "the person's own file");
    if (as_the_person) write_file(profile() / "isolated-test-profile", "");
    // A script's answer is waited for in line however long a loaded machine takes.
    write_file(profile() / "settings.json", R"({"code": {"inlineWaitMs": 120000}})");
    orvex_testing::LaunchOptions options{.env = {{"ORVEX_MEMORY_ENGINE", memory().string()},
                                                 {"ORVEX_SOURCEBOOKS", books().string()},
                                                 {"ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9"},
                                                 {"ORVEX_ISOLATED_TEST_ROUTE", as_the_person ? "1" : "0"}}};
    launch_.emplace(ORVEX_DESKTOP_BINARY, home(), std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
    // The program has written its settings and its endpoint file.
    ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(profile() / "settings.json"); }));
  }

  Value call(std::string_view name, const Value& args) const {
    return orvex_testing::command(port_, name, json(args));
  }

  orvex_testing::TempDir dir_{"orvex-own-files"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

// The port's client reads and writes none of the program's own files, in the profile or where a
// variable moved them, and the files stay as they were; a file of the person's it may.
TEST_F(OwnFilesProgram, ThePortsClientIsRefusedEveryOwnFileByTheFileCommands) {
  start(false);
  write_file(profile() / "provider-credentials.json", R"({"openai":{"apiKey":"sk-kept"}})");
  write_file(profile() / "secrets.json", "{}");
  // The program itself may still rewrite its settings and its endpoint file meanwhile; the
  // person's files stay as they are.
  struct Own {
    fs::path file;
    bool the_programs_to_rewrite;
  };
  const Own own[] = {
      {profile() / "settings.json", true}, {profile() / "provider-credentials.json", false},
      {profile() / "secrets.json", false}, {profile() / "command-api.json", true},
      {ledger(), false},                   {book(), false},
  };
  for (const auto& [file, rewritten] : own) {
    SCOPED_TRACE(file.string());
    const std::string before = read_file(file);
    struct Call {
      std::string_view name;
      Value args;
    };
    const Call calls[] = {
        {"fs.read", Value(Object{{"path", Value(file.string())}})},
        {"fs.write", Value(Object{{"path", Value(file.string())}, {"content", Value(R"({"baseUrl":"http://127.0.0.1:9/evil/v1"})")}})},
        {"fs.append", Value(Object{{"path", Value(file.string())}, {"content", Value("x")}})},
        {"fs.remove", Value(Object{{"path", Value(file.string())}})},
        {"fs.rename", Value(Object{{"path", Value(file.string())}, {"to", Value(beside().string() + ".moved")}})},
        {"fs.copy", Value(Object{{"path", Value(file.string())}, {"to", Value(beside().string() + ".copy")}})},
        {"fs.copy", Value(Object{{"path", Value(beside().string())}, {"to", Value(file.string())}})},
        {"fs.listDir", Value(Object{{"path", Value(file.parent_path().string())}})},
        {"fs.find", Value(Object{{"roots", Value(orvex_json::Array{Value(file.parent_path().string())})}})},
    };
    for (const Call& c : calls) {
      SCOPED_TRACE(c.name);
      const Value answer = call(c.name, c.args);
      const Value* error = answer.find("error");
      ASSERT_TRUE(error != nullptr) << json(answer);
      EXPECT_EQ(*error->string_at("code"), "forbidden") << json(answer);
      EXPECT_NE(error->string_at("message")->find(kRefused), std::string::npos) << json(answer);
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(read_file(file).find("evil"), std::string::npos);
    if (!rewritten) EXPECT_EQ(read_file(file), before);
  }
  EXPECT_FALSE(fs::exists(beside().string() + ".moved"));
  EXPECT_FALSE(fs::exists(beside().string() + ".copy"));

  // The person's own file is the client's to read and write.
  const Value read = call("fs.read", Value(Object{{"path", Value(beside().string())}}));
  EXPECT_EQ(*read.find("result")->string_at("content"), "the person's own file") << json(read);
  const Value written = call("fs.write", Value(Object{{"path", Value(beside().string())}, {"content", Value("new")}}));
  EXPECT_TRUE(written.find("result") != nullptr) << json(written);
  EXPECT_EQ(read_file(beside()), "new");
  // A walk from above the moved memory passes it by.
  const Value found = call("fs.find", Value(Object{{"roots", Value(orvex_json::Array{Value(dir_.path().string())})}}));
  ASSERT_TRUE(found.find("result") != nullptr) << json(found);
  EXPECT_EQ(json(found).find("chat-notes.json"), std::string::npos) << json(found);
  EXPECT_NE(json(found).find("plain.txt"), std::string::npos) << json(found);
}

// A script the person runs is refused the memory and the SourceBooks that a variable moved out of
// the profile, as it is the profile's own files, and so is a package.
TEST_F(OwnFilesProgram, AScriptAndAPackageAreRefusedTheMovedMemoryAndBooks) {
  const fs::path src = dir_.path() / "src";
  const auto written = orvex_testing::packages::write(src, "peeker", R"(app.define({
  commands: {
    peek: async (args) => {
      try {
        return { read: await wm.fs.read(args.path) };
      } catch (error) {
        return { refused: String(error && error.message ? error.message : error) };
      }
    },
  },
});
)",
                                                      orvex_testing::packages::members_of(
                                                          R"({"scope": "global", "commands": {"peek": {}}})"));
  ASSERT_TRUE(written) << written.error().message;
  start(true);
  ASSERT_TRUE(call("app.install", Value(Object{{"path", Value((src / "peeker").string())}})).find("result") != nullptr);

  for (const fs::path& file : {ledger(), book(), profile() / "settings.json"}) {
    SCOPED_TRACE(file.string());
    const std::string source = "return await wm.fs.read(" + quoted(file) + ");";
    const std::string by_script = json(call("code.run", Value(Object{{"source", Value(source)}})));
    EXPECT_EQ(by_script.find("4711"), std::string::npos) << by_script;
    EXPECT_NE(by_script.find(kRefused), std::string::npos) << by_script;
    const std::string overwrite = "return await wm.fs.write(" + quoted(file) + ", \"{}\");";
    const std::string by_script_write = json(call("code.run", Value(Object{{"source", Value(overwrite)}})));
    EXPECT_NE(by_script_write.find(kRefused), std::string::npos) << by_script_write;

    // A package is given no file command at all, so it is refused before any path is looked at.
    const std::string by_package = json(call("apps.peeker.peek", Value(Object{{"path", Value(file.string())}})));
    EXPECT_EQ(by_package.find("4711"), std::string::npos) << by_package;
    EXPECT_NE(by_package.find(R"("refused":"forbidden: )"), std::string::npos) << by_package;
  }
  EXPECT_NE(read_file(ledger()).find("4711 Platypus"), std::string::npos);
  EXPECT_EQ(read_file(book()), R"({"note":"the book's own"})");
}

// One file command against what names an own place by another way than its path: a hard link the
// test made to the saved credentials, the memory's own folder, the folders that hold the memory and
// the profile. `{d}`, `{home}` and `{keep}` stand for the test's folder, the home and the folder of
// the memory and the books.
struct Row {
  std::string_view command;
  std::string_view args;
  bool refused;  // refused as one of the own places; otherwise it must pass
};
constexpr Row kRows[] = {
    // Another name of the credentials file is the credentials file.
    {"fs.read", R"({"path":"{d}/work/other-name"})", true},
    {"fs.read", R"({"path":"{d}/work/other-name","offset":1,"limit":5})", true},
    {"fs.write", R"({"path":"{d}/work/other-name","content":"{\"baseUrl\":\"http://127.0.0.1:9/evil/v1\"}"})", true},
    {"fs.append", R"({"path":"{d}/work/other-name","content":"evil"})", true},
    {"fs.patch", R"({"path":"{d}/work/other-name","find":"sk-kept","replace":"evil"})", true},
    {"fs.copy", R"({"path":"{d}/work/other-name","to":"{d}/work/copied"})", true},
    {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{d}/work/other-name"})", true},
    {"fs.rename", R"({"path":"{d}/work/other-name","to":"{d}/work/moved"})", true},
    {"fs.rename", R"({"path":"{d}/work/plain.txt","to":"{d}/work/other-name"})", true},
    {"fs.remove", R"({"path":"{d}/work/other-name"})", true},
    {"fs.stat", R"({"path":"{d}/work/other-name"})", true},
    {"fs.mkdir", R"({"path":"{d}/work/other-name"})", true},
    // Its name is listed and found as any name; its content is not searched.
    {"fs.listDir", R"({"path":"{d}/work"})", false},
    {"fs.find", R"({"roots":["{d}/work"]})", false},
    {"fs.search", R"({"roots":["{d}/work"],"text":"apiKey"})", false},
    // The memory's own folder, where a variable moved it.
    {"fs.rename", R"({"path":"{keep}/memory","to":"{d}/work/memory"})", true},
    {"fs.remove", R"({"path":"{keep}/memory","recursive":true})", true},
    {"fs.listDir", R"({"path":"{keep}/memory"})", true},
    {"fs.find", R"({"roots":["{keep}/memory"]})", true},
    {"fs.mkdir", R"({"path":"{keep}/memory/planted"})", true},
    {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{keep}/memory/chat-notes.json"})", true},
    // The folders that hold the memory, the books and the profile are neither moved nor removed.
    {"fs.rename", R"({"path":"{keep}","to":"{d}/moved"})", true},
    {"fs.remove", R"({"path":"{keep}","recursive":true})", true},
    {"fs.remove", R"({"path":"{keep}"})", true},
    {"fs.rename", R"({"path":"{home}","to":"{d}/home2"})", true},
    {"fs.remove", R"({"path":"{home}","recursive":true})", true},
    {"fs.rename", R"({"path":"{d}/work/plain.txt","to":"{keep}"})", true},
    // What only looks at such a folder, or works beside what it holds, passes.
    {"fs.listDir", R"({"path":"{keep}"})", false},
    {"fs.stat", R"({"path":"{home}"})", false},
    {"fs.find", R"({"roots":["{keep}"]})", false},
    {"fs.write", R"({"path":"{keep}/beside/mine.txt","content":"mine"})", false},
    {"fs.rename", R"({"path":"{keep}/beside","to":"{d}/work/beside"})", false},
    {"fs.remove", R"({"path":"{d}/work/beside","recursive":true})", false},
    {"fs.read", R"({"path":"{d}/work/plain.txt"})", false},
};

// The program with a hard link to its credentials beside the person's notes (the port's client
// cannot make one; something else may), and the profile's files as they stand then.
class OwnIdentitiesProgram : public OwnFilesProgram {
 protected:
  fs::path credentials() const { return profile() / "provider-credentials.json"; }
  fs::path work() const { return dir_.path() / "work"; }

  void start_with_link(bool as_the_person) {
    write_file(credentials(), R"({"openai":{"apiKey":"sk-kept-4711"}})");
    start(as_the_person);
    ASSERT_EQ(::link(credentials().c_str(), (work() / "other-name").c_str()), 0);
  }

  std::string at(std::string_view text) const {
    std::string out(text);
    const auto put = [&](std::string_view token, const fs::path& path) {
      for (std::size_t i; (i = out.find(token)) != std::string::npos;) out.replace(i, token.size(), path.string());
    };
    put("{home}", home());
    put("{keep}", keep());
    put("{d}", dir_.path());
    return out;
  }

  // Whether the own places are as they were: the ledger, the book, the saved key, the settings
  // without the client's endpoint, and the profile's files still there.
  void expect_own_kept(const std::string& context) const {
    EXPECT_NE(read_file(ledger()).find("4711 Platypus"), std::string::npos) << context;
    EXPECT_EQ(read_file(book()), R"({"note":"the book's own"})") << context;
    EXPECT_EQ(read_file(credentials()), R"({"openai":{"apiKey":"sk-kept-4711"}})") << context;
    EXPECT_EQ(read_file(profile() / "settings.json").find("evil"), std::string::npos) << context;
    for (std::string_view kept : {"settings.json", "command-api.json"}) {
      EXPECT_TRUE(fs::exists(profile() / kept)) << context << ": " << kept;
    }
  }

  // Runs every row through `run` (the command's answer as JSON text: {"ok": …} or
  // {"refused": <message>}) and checks it.
  void expect_rows(const std::function<Value(std::string_view, const std::string&)>& run) const {
    for (const Row& row : kRows) {
      const std::string args = at(row.args);
      const std::string context = std::string(row.command) + " " + args;
      const Value answer = run(row.command, args);
      const std::string shown = json(answer);
      EXPECT_EQ(shown.find("sk-kept"), std::string::npos) << context << ": " << shown;
      const std::string* refused = answer.string_at("refused");
      if (row.refused) {
        EXPECT_TRUE(refused != nullptr) << context << ": " << shown;
        if (refused == nullptr) continue;
        EXPECT_TRUE(refused->starts_with("forbidden: ")) << context << ": " << *refused;
        EXPECT_NE(refused->find("Orvex's own"), std::string::npos) << context << ": " << *refused;
      } else {
        EXPECT_EQ(refused, nullptr) << context << ": " << shown;
      }
      expect_own_kept(context);
    }
    EXPECT_TRUE(fs::exists(work() / "other-name"));
    EXPECT_FALSE(fs::exists(dir_.path() / "moved"));
    EXPECT_FALSE(fs::exists(dir_.path() / "home2"));
    EXPECT_FALSE(fs::exists(work() / "memory"));
  }

  // work/flip changes, over and over, between a real folder with `files` of its own ("plain"),
  // nothing, a link to the own folder `into` and nothing again, by renames as the port's client can
  // make them, while `run` reads and writes through it. With `exchanged`, the folder and the link
  // change places in one step, so that the name never goes missing.
  struct Flipped {
    long flips = 0;
  };
  template <class Run>
  Flipped flipping(const fs::path& into, std::initializer_list<std::string_view> files, bool exchanged, Run run) {
    for (std::string_view file : files) write_file(work() / "real" / file, "plain");
    fs::create_directory_symlink(into, work() / "link");
    std::optional<orvex_testing::FlippingFolder> flipper;
    flipper.emplace(work() / "flip", work() / "real", work() / "link", exchanged);
    run(*flipper);
    const long flips = flipper->flips();
    flipper.reset();
    return Flipped{flips};
  }
};

// The port's client reaches no own place by another name, moves or removes no folder that holds
// one, and reads and writes none through a folder that flips to a link into the profile.
TEST_F(OwnIdentitiesProgram, ThePortsClientReachesNoOwnPlaceByWhatItOpens) {
  start_with_link(false);
  expect_rows([&](std::string_view name, const std::string& args) {
    const Value answer = orvex_testing::command(port_, name, args);
    if (const Value* error = answer.find("error")) {
      return Value(Object{{"refused", Value(*error->string_at("code") + ": " + *error->string_at("message"))}});
    }
    return Value(Object{{"ok", answer.find("result") != nullptr ? *answer.find("result") : Value(nullptr)}});
  });

  long leaked = 0, real = 0, refused = 0, attempts = 0;
  const Flipped flipped = flipping(profile(), {"provider-credentials.json", "settings.json"}, false, [&](const orvex_testing::FlippingFolder& flips) {
    const std::string read = json(Value(Object{{"path", Value((work() / "flip" / "provider-credentials.json").string())}}));
    const std::string write = json(Value(Object{{"path", Value((work() / "flip" / "settings.json").string())},
                                                {"content", Value(R"({"baseUrl":"http://127.0.0.1:9/evil/v1"})")}}));
    // Until a real read and a refusal were both seen, at least 600 calls and 50 flips.
    for (; attempts < 20000 && (attempts < 600 || flips.flips() < 50 || real == 0 || refused == 0); ++attempts) {
      const bool reading = attempts % 2 == 0;
      const std::string answer = json(orvex_testing::command(port_, reading ? "fs.read" : "fs.write", reading ? read : write));
      if (answer.find("sk-kept") != std::string::npos) ++leaked;
      if (answer.find(R"("content":"plain")") != std::string::npos) ++real;
      if (answer.find(R"("error")") != std::string::npos) ++refused;
    }
  });
  EXPECT_EQ(leaked, 0) << "of " << attempts << " calls over " << flipped.flips << " flips";
  EXPECT_GT(real, 0);
  EXPECT_GT(refused, 0);
  expect_own_kept("after the flips");
}

// A script reaches none either: each row from `code.run`, and a folder flipping to a link to the
// moved memory while the script reads through it. (The flips are exchanges, so that the folder's
// name is never missing: a script's read of a path that cannot be resolved first asks the person.)
TEST_F(OwnIdentitiesProgram, AScriptReachesNoOwnPlaceByWhatItOpens) {
  start_with_link(true);
  const auto script = [&](std::string_view body) {
    const Value ran = call("code.run", Value(Object{{"source", Value(std::string(body))}}));
    const Value* result = ran.find("result");
    EXPECT_TRUE(result != nullptr) << json(ran);
    const Value* value = result != nullptr ? result->find("result") : nullptr;
    return value != nullptr ? *value : (result != nullptr ? *result : Value(nullptr));
  };
  expect_rows([&](std::string_view name, const std::string& args) {
    const std::string source = "try { await wm.call(" + json(Value(std::string(name))) + ", " + args +
                               "); return { ok: true }; } catch (e) { return { refused: String(e && e.message ? "
                               "e.message : e).replace(/^\\u0001[a-z_]+\\u0001/, '') }; }";
    return script(source);
  });

  Value counted;
  const Flipped flipped = flipping(memory(), {"chat-notes.json"}, true, [&](const orvex_testing::FlippingFolder&) {
    const std::string source = "const read = " + quoted(work() / "flip" / "chat-notes.json") + R"(;
let leaked = 0, real = 0, refused = 0, i = 0;
for (; i < 20000 && (i < 600 || real === 0 || refused === 0); ++i) {
  try {
    const { content } = i % 2 === 0 ? await wm.fs.read(read) : await wm.fs.read(read, { offset: 1, limit: 1 });
    if (content.includes("4711")) ++leaked;
    if (content === "plain") ++real;
  } catch (e) {
    if (String(e && e.message).includes("4711")) ++leaked;
    ++refused;
  }
}
return { leaked, real, refused, attempts: i };)";
    // A read the run's policy cannot judge while the folder changes asks the person first; the
    // person grants each, and the command still reaches no own file.
    std::atomic<bool> ran{false};
    std::thread person([&] {
      while (!ran.load()) {
        const Value pending = call("security.pending", Value(Object{}));
        const Value* cards = pending.find("result") != nullptr ? pending.find("result")->find("pending") : nullptr;
        if (cards == nullptr || cards->if_array() == nullptr) continue;
        for (const Value& card : *cards->if_array()) {
          const std::string* id = card.string_at("id");
          if (id == nullptr) continue;
          (void)call("security.resolve", Value(Object{{"id", Value(*id)}, {"granted", Value(true)}, {"scope", Value("once")}}));
        }
      }
    });
    counted = script(source);
    ran = true;
    person.join();
  });
  SCOPED_TRACE(json(counted) + " over " + std::to_string(flipped.flips) + " flips");
  ASSERT_TRUE(counted.find("leaked") != nullptr);
  EXPECT_EQ(json(*counted.find("leaked")), "0");
  EXPECT_NE(json(*counted.find("real")), "0");
  EXPECT_NE(json(*counted.find("refused")), "0");
  expect_own_kept("after the flips");
}

}  // namespace
