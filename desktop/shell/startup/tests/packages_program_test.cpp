// Installed packages on the real program: `orvex-desktop` (headless, its own HOME) with an apps
// folder of the test's (`VAVOVEZ_ER_APPS_DIR`) holding the package "notes". Listed, started, its
// commands called through "apps.notes.<command>" (starting it where it does not run), its help and
// inputs, its configuration saved and told to the running instance, and stopped; installing is
// the person's. What a package keeps (its store, checkpoints and
// assets) outlives a restart of the program. A package fetches from the host its manifest lists,
// and from another one once the person allows it on the card it raises. Illustrations and fonts are
// checked before they are kept. A package draws diagrams through the program's own diagram library.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/programs.h"
#include "libs/testing/port_client.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

class PackagesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path apps = dir_.path() / "apps";
    ASSERT_TRUE(orvex_testing::packages::notes(apps));
    ASSERT_TRUE(orvex_testing::packages::daemon(apps));
    start();
  }

  // On the isolated test route when `test_route`: the port's client then answers the person's cards.
  void start(bool test_route = false) {
    orvex_testing::LaunchOptions options{.env = {{"VAVOVEZ_ER_APPS_DIR", (dir_.path() / "apps").string()},
                                                 {"VAVOVEZ_ER_CONFIG_DIR", (dir_.path() / "config").string()}}};
    if (test_route) {
      orvex_testing::write_file(dir_.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
      options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
    }
    launch_.emplace(ORVEX_DESKTOP_BINARY, dir_.path() / "home", std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }

  // {"ok": …, "result" or "error": …} of one command.
  Value call(std::string_view name, std::string_view args) const {
    Value answer = orvex_testing::command(port_, name, args);
    EXPECT_TRUE(answer.is_object()) << name;
    return answer;
  }
  Value result(std::string_view name, std::string_view args) const {
    return orvex_testing::command_result(port_, name, args);
  }
  std::string error_of(std::string_view name, std::string_view args) const {
    Value answer = call(name, args);
    const Value* error = answer.find("error");
    EXPECT_TRUE(error != nullptr) << name << ": " << orvex_json::to_string(answer);
    return error != nullptr ? orvex_json::to_string(*error) : std::string();
  }

  // The program again, on the same folders, once the first has stopped.
  void restart() {
    ASSERT_TRUE(launch_->stop()) << launch_->err();
    launch_.reset();
    start();
  }

  // The person's approval of a package's permission entries, as the settings keep it; the program
  // reads it at its next start, which is on the isolated test route.
  void approve(std::string_view package, std::string_view keys_json) {
    ASSERT_TRUE(launch_->stop()) << launch_->err();
    const fs::path file = launch_->profile() / "settings.json";
    launch_.reset();
    auto read = orvex_json::read(orvex_testing::read_file(file));
    ASSERT_TRUE(read.has_value() && read->is_object());
    Value approved = Value(orvex_json::Object{});
    approved.as_object().set(std::string(package), *orvex_json::read(keys_json));
    read->as_object().set("approvedPermissions", std::move(approved));
    orvex_testing::write_file(file, orvex_json::to_string(*read));
    start(true);
  }

  orvex_testing::TempDir dir_{"orvex-packages-program"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

TEST_F(PackagesProgramTest, APackageIsListedStartedCalledConfiguredAndStopped) {
  const Value listed = result("app.list", "{}");
  ASSERT_EQ(listed.find("apps")->as_array().size(), 2u) << orvex_json::to_string(listed);
  const Value& notes = listed.find("apps")->as_array()[1];
  EXPECT_EQ(*notes.string_at("id"), "notes");
  EXPECT_EQ(*notes.string_at("icon"), "wmapp://notes/icon.svg");
  EXPECT_FALSE(notes.find("running")->as_bool());
  EXPECT_EQ(orvex_json::to_string(*notes.find("commands")), R"(["add","echo","list","seen","slow"])");

  // A call to a package that does not run starts it, in the active workspace.
  const Value added = result("apps.notes.add", R"({"text": "milk"})");
  EXPECT_TRUE(added.string_at("id") != nullptr) << orvex_json::to_string(added);
  const Value started = result("app.start", R"({"appId": "notes"})");
  EXPECT_TRUE(started.find("alreadyRunning")->as_bool()) << orvex_json::to_string(started);
  EXPECT_TRUE(result("app.list", "{}").find("apps")->as_array()[1].find("running")->as_bool());
  // A script's `wm.apps.notes.list()` sends the same call under "app.".
  EXPECT_TRUE(result("app.notes.list", "{}").is_array());
  // A command name may itself hold points: only the first after the package id splits.
  EXPECT_NE(error_of("apps.notes.a.b", "{}").find(R"(declares no command \"a.b\")"), std::string::npos);
  EXPECT_NE(error_of("apps.notes.add", R"({"tabId": "  "})").find("tabId must name an existing tab or window"),
            std::string::npos);

  const Value help = result("app.help", R"({"appId": "notes"})");
  EXPECT_EQ(orvex_json::to_string(help.find("lines")->as_array()[0]),
            R"("wm.apps.notes.add({ text: string }) → { id: string }   Adds a note")");
  EXPECT_EQ(orvex_json::to_string(result("app.inputs", R"({"appId": "notes"})")),
            R"({"inputs":[{"name":"say","help":"Something to say"}],"outputs":[{"name":"note","help":null}]})");
  EXPECT_EQ(orvex_json::to_string(result("app.send", R"({"appId": "notes", "input": "say", "text": "hi"})")),
            R"({"sent":true})");

  // A saved setting reaches the running instance in place.
  const Value saved = result("app.configure", R"({"appId": "notes", "values": {"color": "red"}})");
  EXPECT_EQ(orvex_json::to_string(*saved.find("changed")), R"(["color"])") << orvex_json::to_string(saved);
  EXPECT_EQ(saved.find("told")->to_u64(), 1u);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return orvex_json::to_string(result("apps.notes.seen", "{}")).find(R"("changed":["color"])") != std::string::npos;
  }));
  const std::string seen = orvex_json::to_string(result("apps.notes.seen", "{}"));
  EXPECT_NE(seen.find(R"({"kind":"input","value":{"name":"say","text":"hi","windowId":null,"hostId":null}})"),
            std::string::npos)
      << seen;
  EXPECT_EQ(*result("app.config", R"({"appId": "notes"})").find("effective")->string_at("color"), "red");

  EXPECT_EQ(orvex_json::to_string(result("app.stop", R"({"appId": "notes"})")), R"({"stopped":"notes"})");
  EXPECT_NE(error_of("app.stop", R"({"appId": "notes"})").find("app notes is not running"), std::string::npos);
  EXPECT_NE(error_of("app.start", R"({"appId": "../notes"})").find("invalid_args"), std::string::npos);

  // The store's commands: installing is the person's, and a package written into the apps folder
  // by hand has no record of where it came from to update from.
  EXPECT_NE(error_of("app.install", R"({"path": "/tmp/x"})").find("settings_are_the_persons"), std::string::npos);
  const std::string script = R"({"source": "await wm.app.install(\"/tmp/x\");"})";
  const std::string by_script = orvex_json::to_string(call("code.run", script));
  EXPECT_NE(by_script.find("settings_are_the_persons"), std::string::npos) << by_script;
  const std::string update = error_of("app.update", R"({"appId": "notes"})");
  EXPECT_NE(update.find("no record of where notes came from; install it again"), std::string::npos) << update;
  EXPECT_NE(error_of("app.x", "{}").find("unknown_command"), std::string::npos);
}

TEST_F(PackagesProgramTest, WhatAPackageKeepsOutlivesARestart) {
  ASSERT_TRUE(orvex_testing::packages::keeper(dir_.path() / "apps"));
  // A 1 x 1 PNG.
  constexpr std::string_view kPng =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  const Value kept = result("apps.keeper.keep", R"({"note": "milk", "png": ")" + std::string(kPng) + R"("})");
  ASSERT_TRUE(kept.string_at("asset") != nullptr) << orvex_json::to_string(kept);
  const std::string id = *kept.string_at("asset");
  EXPECT_EQ(kept.find("revision")->to_u64(), 1u);

  restart();
  const Value recalled = result("apps.keeper.recall", R"({"id": ")" + id + R"("})");
  EXPECT_EQ(orvex_json::to_string(*recalled.find("store")), R"({"note":"milk"})") << orvex_json::to_string(recalled);
  EXPECT_EQ(orvex_json::to_string(*recalled.find("checkpoint")), R"({"revision":1,"value":{"text":"milk"}})");
  EXPECT_EQ(orvex_json::to_string(*recalled.find("asset")),
            R"({"hash":")" + id + R"(","mime":"image/png","byteLength":70,"name":"dot","fontInfo":null})");
  EXPECT_EQ(*recalled.string_at("bytes"), kPng);
}

TEST_F(PackagesProgramTest, IllustrationsAndFontsAreCheckedBeforeTheyAreKept) {
  ASSERT_TRUE(orvex_testing::packages::illustrator(dir_.path() / "apps"));
  // The port takes bodies of 256 KiB at most: a font goes in parts.
  const auto put = [&](std::string_view bytes, std::string_view mime) {
    const std::string data = orvex_text::base64_encode(bytes);
    constexpr std::size_t kPart = 196'608;
    orvex_json::Object args;
    if (data.size() > kPart) {
      for (std::size_t at = 0; at < data.size(); at += kPart) {
        orvex_json::Object part;
        part.push_back("data", Value(std::string_view(data).substr(at, kPart)));
        result("apps.illustrator.part", orvex_json::to_string(Value(std::move(part))));
      }
    } else {
      args.push_back("data", Value(data));
    }
    args.push_back("mime", Value(mime));
    args.push_back("name", Value("a"));
    return result("apps.illustrator.put", orvex_json::to_string(Value(std::move(args))));
  };
  const auto refusal = [](const Value& answer) {
    return (answer.string_at("code") ? *answer.string_at("code") : "") + ": " +
           (answer.string_at("error") ? *answer.string_at("error") : orvex_json::to_string(answer));
  };

  const std::string icon =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><path d="M2 2h20v20H2z" fill="#36c"/></svg>)";
  const Value kept = put(icon, "image/svg+xml");
  EXPECT_EQ(kept.string_at("id") ? *kept.string_at("id") : orvex_json::to_string(kept), orvex_hash::sha256_hex(icon));
  EXPECT_TRUE(kept.find("fontInfo")->is_null());
  const std::string unsafe = "invalid_asset: the illustration has unsupported or unsafe parts; nothing was removed silently";
  EXPECT_EQ(refusal(put(R"(<svg viewBox="0 0 1 1"><script>alert(1)</script><rect/></svg>)", "image/svg+xml")), unsafe);
  EXPECT_EQ(refusal(put(R"(<!DOCTYPE svg><svg viewBox="0 0 1 1"><rect/></svg>)", "image/svg+xml")), unsafe);

  const std::string sans = orvex_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string info = R"({"format":"ttf","size":759720,"family":"DejaVu Sans","weight":400,"style":"normal"})";
  const Value font = put(sans, "font/ttf");
  ASSERT_TRUE(font.string_at("id") != nullptr) << orvex_json::to_string(font);
  EXPECT_EQ(orvex_json::to_string(*font.find("fontInfo")), info);
  const std::string otf = orvex_testing::read_file("/usr/share/fonts/opentype/urw-base35/C059-Italic.otf");
  EXPECT_EQ(refusal(put(otf, "font/ttf")), "invalid_asset: the font's contents do not match its declared format");

  restart();
  const Value metadata = result("apps.illustrator.metadata", R"({"id": ")" + *font.string_at("id") + R"("})");
  EXPECT_EQ(orvex_json::to_string(*metadata.find("fontInfo")), info) << orvex_json::to_string(metadata);
}

TEST_F(PackagesProgramTest, APackageFetchesWhatItListsAndWhatThePersonAllows) {
  ASSERT_TRUE(orvex_testing::packages::fetcher(dir_.path() / "apps"));
  approve("fetcher", R"(["http:localhost"])");
  orvex_testing::Nginx listed;
  orvex_testing::Nginx other{orvex_testing::Nginx::Options{.address = "127.0.0.2"}};
  orvex_testing::write_file(listed.root() / "hello.txt", "hello\n");
  orvex_testing::write_file(other.root() / "hello.txt", "from elsewhere\n");

  const Value fetched = result(
      "apps.fetcher.fetch", R"({"url": "http://localhost:)" + std::to_string(listed.port()) + R"(/hello.txt"})");
  EXPECT_EQ(fetched.find("status")->to_u64(), 200u) << orvex_json::to_string(fetched);
  EXPECT_EQ(*fetched.string_at("body"), "hello\n");
  EXPECT_FALSE(fetched.find("truncated")->as_bool());
  EXPECT_EQ(*fetched.find("headers")->string_at("content-length"), "6");

  // The other host waits on the person's card; the call is made from a thread of its own.
  std::optional<Value> elsewhere;
  std::thread fetching([&] {
    elsewhere = result("apps.fetcher.fetch", R"({"url": ")" + other.url("/hello.txt") + R"("})");
  });
  std::string id;
  const bool raised = orvex_testing::eventually([&] {
    const Value pending = call("security.pending", "{}");
    const Value* list = pending.find("result") ? pending.find("result")->find("pending") : nullptr;
    if (list == nullptr || !list->is_array() || list->as_array().empty()) return false;
    const Value& card = list->as_array()[0];
    EXPECT_EQ(*card.string_at("capability"), "net.fetch");
    EXPECT_EQ(*card.string_at("subject"), "127.0.0.2");
    EXPECT_EQ(*card.string_at("requester"), "app:fetcher");
    id = *card.string_at("id");
    return true;
  });
  if (raised) {
    const Value approved = call("security.resolve", R"({"id": ")" + id + R"(", "granted": true, "scope": "session"})");
    EXPECT_EQ(orvex_json::to_string(approved), R"({"ok":true,"result":{"resolved":true}})");
  }
  fetching.join();
  ASSERT_TRUE(raised) << "no card was raised";
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(*elsewhere->string_at("body"), "from elsewhere\n") << orvex_json::to_string(*elsewhere);
  // Allowed for the session: the next fetch asks nothing.
  EXPECT_EQ(*result("apps.fetcher.fetch", R"({"url": ")" + other.url("/hello.txt") + R"("})").string_at("body"),
            "from elsewhere\n");
}

}  // namespace

// Diagrams drawn for a package by the real library: D2 with a container and a sequence, a Mermaid
// flowchart with a subgraph and labels, each a picture xmllint reads and rsvg-convert draws; the
// library's refusals come back with their own texts; a script link never reaches the picture.
TEST_F(PackagesProgramTest, APackageDrawsDiagrams) {
  ASSERT_TRUE(orvex_testing::packages::diagrammer(dir_.path() / "apps"));
  approve("diagrammer", R"(["diagrams"])");  // a restart, which finds the package too
  auto render = [&](std::string_view language, std::string_view source) {
    Value args = Value(orvex_json::Object{});
    args.as_object().set("language", Value(std::string(language)));
    args.as_object().set("source", Value(std::string(source)));
    return result("apps.diagrammer.render", orvex_json::to_string(args));
  };
  struct Drawn {
    std::string_view language;
    std::string_view source;
    std::string_view shows;
  } drawn[] = {
      {"d2", "shop: Shop {\n  till -> stock: count\n}\nchat: {\n  shape: sequence_diagram\n  alice -> bob: hi\n}\nshop -> chat",
       "Shop"},
      {"mermaid", "graph LR\nsubgraph g [Back office]\nA[Start] -->|go| B{Ready?}\nend\nB -- yes --> C((Done))", "Back office"},
      // An edge label at its own size; Markdown in titles drawn with its emphasis, in a D2 edge
      // label as written (as D2 draws it).
      {"d2", "g: {\n  x -> y: hi {style.font-size: 28}\n}", R"(class="edge-label" style="font-size: 28px;")"},
      // A thick edge stops at its arrowhead's base.
      {"d2", "g: {\n  x -> y: hi {style.stroke-width: 8}\n}", R"~(marker-end="url(#arrowhead-base)")~"},
      {"d2", "g: |md # Stage *one*| {\n  x -> y: |md a **bold** step|\n}", R"(a **bold** step)"},
      {"d2", "g: |md # Stage *one*| {\n  x -> y\n}", R"(<tspan font-weight="bold">Stage</tspan> <tspan font-weight="bold" font-style="italic">one</tspan>)"},
      {"mermaid", "graph LR\nsubgraph g [\"`Back _office_`\"]\nA -- \"`a **b**`\" --> B\nend", R"(Back <tspan font-style="italic">office</tspan>)"},
  };
  orvex_testing::TempDir pictures;
  for (const Drawn& d : drawn) {
    SCOPED_TRACE(d.source);
    const Value answer = render(d.language, d.source);
    ASSERT_TRUE(answer.string_at("svg")) << orvex_json::to_string(answer);
    const std::string svg = *answer.string_at("svg");
    EXPECT_NE(svg.find(d.shows), std::string::npos);
    EXPECT_NE(svg.find("class=\"container\""), std::string::npos);
    const fs::path file = pictures.path() / "d.svg";
    orvex_testing::write_file(file, svg);
    EXPECT_TRUE(orvex_testing::run_capture("xmllint --noout " + orvex_testing::shell_quoted(file.string()) + " 2>&1"));
    const fs::path png = pictures.path() / "d.png";
    ASSERT_TRUE(orvex_testing::run_capture("rsvg-convert -o " + orvex_testing::shell_quoted(png.string()) + " " +
                                           orvex_testing::shell_quoted(file.string())));
    EXPECT_GT(fs::file_size(png), 0u);
  }

  struct Refused {
    std::string_view language;
    std::string source;
    std::string_view starts;
  } refused[] = {
      {"mermaid", "pie\n\"a\": 1", "diagram: Mermaid parse error: Mermaid pie-chart diagrams are not supported — "},
      {"d2", "a -> b\n}", "diagram: parse error: line 2, column 1: This } closes no block"},
      {"d2", "a -> b\nship: {\n  c\n", "diagram: parse error: line 2, column 7: This { is never closed with }"},
      {"mermaid", "graph TD\nA --> ship[Ship it", "diagram: Mermaid parse error: line 2, column 11: this [ is never closed"},
      {"d2", std::string(65537, 'a'), "diagram: the diagram is 65537 bytes; the limit is 65536"},
  };
  for (const Refused& r : refused) {
    const Value answer = render(r.language, r.source);
    ASSERT_TRUE(answer.string_at("error")) << orvex_json::to_string(answer);
    EXPECT_TRUE(answer.string_at("error")->starts_with(r.starts)) << *answer.string_at("error");
  }

  // A flat flowchart goes to the Dagre provider: its boxes do not overlap, and each edge label
  // stands between the ranks of its edge's ends (top to bottom here).
  const Value flat = render("mermaid", "graph TD\nA[Start] -->|go| B[Left]\nA -->|also| C[Right]\nB --> D[End]\nC --> D");
  ASSERT_TRUE(flat.string_at("svg")) << orvex_json::to_string(flat);
  struct Rect {
    double x, y, w, h;
  };
  auto rects = [](const std::string& svg, std::string_view rx) {
    std::vector<Rect> out;
    const std::regex re(R"~(<rect x="([-0-9.]+)" y="([-0-9.]+)" width="([-0-9.]+)" height="([-0-9.]+)"[^>]*rx=")~" +
                        std::string(rx) + "\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
      out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    }
    return out;
  };
  const std::vector<Rect> nodes = rects(*flat.string_at("svg"), "0");
  const std::vector<Rect> labels = rects(*flat.string_at("svg"), "3");
  ASSERT_EQ(nodes.size(), 4u);
  ASSERT_EQ(labels.size(), 2u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      const bool apart = nodes[i].x + nodes[i].w <= nodes[j].x || nodes[j].x + nodes[j].w <= nodes[i].x ||
                         nodes[i].y + nodes[i].h <= nodes[j].y || nodes[j].y + nodes[j].h <= nodes[i].y;
      EXPECT_TRUE(apart) << i << " and " << j;
    }
  }
  for (const Rect& label : labels) {
    EXPECT_GE(label.y, nodes[0].y + nodes[0].h);                   // below A
    EXPECT_LE(label.y + label.h, std::min(nodes[1].y, nodes[2].y));  // above B and C
  }
  EXPECT_EQ(flat.string_at("svg")->find("class=\"container\""), std::string::npos);

  const Value linked = render("d2", "a.link: javascript:alert(1)\nb.link: https://x.test/b");
  ASSERT_TRUE(linked.string_at("svg")) << orvex_json::to_string(linked);
  EXPECT_EQ(linked.string_at("svg")->find("javascript"), std::string::npos);
  EXPECT_NE(linked.string_at("svg")->find(R"(<a href="https://x.test/b" target="_blank")"), std::string::npos);
}
