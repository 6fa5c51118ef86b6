// Workspace backgrounds on a real settings file in a temp folder (HOME inside it): choosing and
// clearing them, which one the canvas shows when files go missing and come back, the "wmbg"
// responses checked byte for byte against nginx serving the same file, who is served, and the
// UI's playback reports.
#include "desktop/canvas/background.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shared/model/workspace.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/port_client.h"

namespace orvex_canvas::background {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_model::Background;
using orvex_wm_types::caller::Caller;

// A fake host over a real settings store in a temp folder, HOME inside it, and the background
// state of the process forgotten.
class World {
 public:
  World()
      : env_({"HOME"}),
        store_(orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json")),
        host_(orvex_testing::FakeHost::make()) {
    fs::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    host_->set_settings(store_.get());
    reset_for_tests();
    orvex_testing::captured_log().take();
  }
  ~World() { reset_for_tests(); }

  orvex_testing::FakeHost& host() { return *host_; }
  fs::path home() const { return dir_.path() / "home"; }

  // A file under HOME with these bytes; its canonical path.
  fs::path file(const std::string& relative, std::string_view bytes = "bytes") {
    const fs::path path = home() / relative;
    fs::create_directories(path.parent_path());
    orvex_testing::write_file(path, bytes);
    return fs::canonical(path);
  }

  // Two workspaces, the given one active, and these backgrounds.
  void seed(std::optional<std::string> active, std::optional<Background> own = std::nullopt,
            std::optional<Background> global = std::nullopt) {
    auto saved = store_->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces.clear();
      for (const char* id : {"ws-1", "ws-2"}) {
        orvex_desktop_model::Workspace w;
        w.id = id;
        w.name = id;
        s.workspaces.push_back(std::move(w));
      }
      s.workspaces[1].background = std::move(own);
      s.active_workspace = std::move(active);
      s.background = std::move(global);
    });
    ASSERT_TRUE(saved.has_value());
  }

  std::optional<Background> global() const { return store_->get()->background; }
  std::optional<Background> own(std::size_t index) const { return store_->get()->workspaces.at(index).background; }

  // Background lines logged since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget && line.level != orvex_log::Level::debug) out.push_back(std::move(line.text));
    }
    return out;
  }

 private:
  orvex_testing::TempDir dir_;
  orvex_testing::SavedEnv env_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_;
};

std::string json(const orvex_json::Value& v) { return orvex_json::to_string(v); }

// Every byte of a response body, taken in pieces of `piece` bytes.
std::string drain(Response& response, std::size_t piece = 333) {
  if (auto* text = std::get_if<std::string>(&response.body)) return *text;
  auto& stream = std::get<FileStream>(response.body);
  std::string out;
  for (;;) {
    auto got = stream.read_some(piece);
    if (!got) {
      ADD_FAILURE() << got.error();
      return out;
    }
    if (got->empty()) return out;
    out += *got;
  }
}

TEST(BackgroundIds, TheIdHashesThePathAndTheVersionFollowsTheFile) {
  // The ids as Python's SipHash-1-3 with zero keys makes them (PYTHONHASHSEED=0, hash(path + b"\xff")).
  EXPECT_EQ(id_for("/Users/x/Movies/loop.mov"), "9640c822c4f8885b");
  EXPECT_EQ(id_for(""), "30406ea523c53def");

  World w;
  const fs::path file = w.file("a.png", std::string(1000, 'x'));
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    std::string version;
  };
  const std::vector<Case> cases = {
      {1'700'000'000, 123'456'789, "17979cfe3d85cd15-3e8"},
      {0, 5, "5-3e8"},
      {-10, 0, "0-3e8"},  // before the epoch counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(version_of(file.string()), c.version);
    EXPECT_EQ(url_for(file.string()), "wmbg://" + id_for(file.string()) + "/" + c.version);
  }
  EXPECT_EQ(version_of((w.home() / "gone.png").string()), "0");

  // A time past 2554 overflows 64 bits of nanoseconds; a file system that holds it (tmpfs does,
  // ext4 ends in 2446) shows it whole.
  const orvex_testing::TempDir shm_dir("/dev/shm/orvex-background");
  const fs::path far = shm_dir.path() / "far.png";
  orvex_testing::write_file(far, std::string(1000, 'x'));
  const timespec year_3000[2] = {{32'503'680'000, 1}, {32'503'680'000, 1}};  // 3000-01-01T00:00:00.000000001Z
  struct stat held {};
  if (::utimensat(AT_FDCWD, far.c_str(), year_3000, 0) == 0 && ::stat(far.c_str(), &held) == 0 &&
      held.st_mtim.tv_sec == year_3000[1].tv_sec) {
    EXPECT_EQ(version_of(far.string()), "1c31444bf84f80001-3e8");
  }
}

TEST(BackgroundSet, TheTableOfSources) {
  World w;
  const Caller console = Caller::Console{};
  const Caller script = Caller::External{};
  const Caller package = Caller::Package{"notes"};
  const fs::path movie = w.file("Movies/loop.MOV");
  const fs::path picture = w.file("Pictures/a.PNG");
  const fs::path notes = w.file("notes.txt");
  fs::create_directories(w.home() / "folder");
  fs::create_symlink(notes, w.home() / "innocent.png");  // a picture's name on a private file

  struct Case {
    std::string name;
    Caller caller;
    std::string source;
    std::string kind;
    bool global;
    std::optional<std::string> active;
    // Success: the stored background and where ("own" of ws-2, else global) and "set".
    std::optional<Background> stored;
    bool in_own = false;
    // Failure.
    std::string code;
    std::string message;
  };
  const std::string home = w.home().string();
  const std::vector<Case> cases = {
      {"a video by its upper-case extension, typed with ~/", console, " ~/Movies/loop.MOV ", "", false, "ws-2",
       Background{"video", movie.string()}, true, "", ""},
      {"an explicit kind wins over the extension", console, "~/Movies/loop.MOV", "image", false, "ws-2",
       Background{"image", movie.string()}, true, "", ""},
      {"the kind is trimmed and lower-cased", script, picture.string(), " VIDEO ", false, "ws-2",
       Background{"video", picture.string()}, true, "", ""},
      {"an unknown kind word is ignored", package, picture.string(), "movie", false, "ws-2",
       Background{"image", picture.string()}, true, "", ""},
      {"no kind for a text file", console, notes.string(), "", false, "ws-2", std::nullopt, false, "invalid_args",
       "cannot tell if " + notes.string() + " is an image or a video \u2014 pass kind explicitly"},
      {"the console may name any file with a kind", console, notes.string(), "image", false, "ws-2",
       Background{"image", notes.string()}, true, "", ""},
      {"a script may not", script, notes.string(), "image", false, "ws-2", std::nullopt, false, "forbidden",
       notes.string() + " has no picture or video extension; only the console may make it a background"},
      {"nor a package through a link named like a picture", package, home + "/innocent.png", "video", false, "ws-2",
       std::nullopt, false, "forbidden",
       notes.string() + " has no picture or video extension; only the console may make it a background"},
      {"a script without a kind gets the kind question", script, notes.string(), "", false, "ws-2", std::nullopt,
       false, "invalid_args",
       "cannot tell if " + notes.string() + " is an image or a video \u2014 pass kind explicitly"},
      {"a folder", console, "~/folder", "", false, "ws-2", std::nullopt, false, "not_found",
       home + "/folder is not a file"},
      {"a missing file", console, "~/gone.png", "", false, "ws-2", std::nullopt, false, "not_found",
       home + "/gone.png is not a file"},
      {"global", console, picture.string(), "", true, "ws-2", Background{"image", picture.string()}, false, "", ""},
      {"no active workspace sets the global one", console, picture.string(), "", false, std::nullopt,
       Background{"image", picture.string()}, false, "", ""},
      {"an active id naming no workspace too", console, picture.string(), "", false, "ws-9",
       Background{"image", picture.string()}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.seed(c.active);
    auto answered = set(w.host(), c.caller, c.kind, c.source, c.global);
    if (c.code.empty()) {
      ASSERT_TRUE(answered.has_value()) << answered.error();
      EXPECT_EQ(json(*answered), std::string(R"({"set":true,"global":)") + (c.global ? "true" : "false") + "}");
      EXPECT_EQ(c.in_own ? w.own(1) : w.global(), c.stored);
      EXPECT_EQ(c.in_own ? w.global() : w.own(1), std::nullopt) << "only one background changes";
    } else {
      ASSERT_FALSE(answered.has_value());
      EXPECT_EQ(answered.error().code, c.code);
      EXPECT_EQ(answered.error().message, c.message);
      EXPECT_EQ(w.own(1), std::nullopt);
      EXPECT_EQ(w.global(), std::nullopt);
    }
  }
}

TEST(BackgroundSet, TheCommandsDecodeTheirArgumentsAndClearOnlyTheActiveWorkspacesOwn) {
  World w;
  const Caller console = Caller::Console{};
  const fs::path own = w.file("own.webm");
  const fs::path global = w.file("global.jpg");
  w.seed("ws-2", Background{"video", own.string()}, Background{"image", global.string()});

  auto missing = set(w.host(), console, orvex_json::Value(orvex_json::Object()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "invalid_args");
  auto wrong = clear(w.host(), console, *orvex_json::read(R"({"global":"yes"})"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, "invalid_args");

  auto cleared = clear(w.host(), console, orvex_json::Value(nullptr));
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ(json(*cleared), R"({"set":false,"global":false})");
  EXPECT_EQ(w.own(1), std::nullopt);
  EXPECT_EQ(w.global(), (Background{"image", global.string()}));
  EXPECT_EQ(json(get(w.host())), R"({"global":{"kind":"image","path":")" + global.string() +
                                     R"("},"workspace":null,"active":{"kind":"image","url":")" +
                                     url_for(global.string()) + R"("},"playback":null})");

  auto blank = set(w.host(), console, *orvex_json::read(R"({"source":"  ","global":true})"));
  ASSERT_TRUE(blank.has_value()) << blank.error();
  EXPECT_EQ(json(*blank), R"({"set":false,"global":true})");
  EXPECT_EQ(json(get(w.host())), R"({"global":null,"workspace":null,"active":null,"playback":null})");
}

TEST(BackgroundActive, AMissingFileFallsBackToTheGlobalAndIsSaidOnceUntilItIsBack) {
  World w;
  const fs::path own = w.file("disk/own.mp4");
  const fs::path global = w.file("global.png");
  w.seed("ws-2", Background{"video", own.string()}, Background{"image", global.string()});
  const auto shown = [&] { return active(w.host()); };

  ASSERT_EQ(shown(), (orvex_desktop_model::CanvasBackground{"video", url_for(own.string())}));
  EXPECT_EQ(w.lines(), std::vector<std::string>{});

  fs::rename(w.home() / "disk", w.home() / "unplugged");
  for (int look = 0; look < 3; ++look) {
    EXPECT_EQ(shown(), (orvex_desktop_model::CanvasBackground{"image", url_for(global.string())})) << look;
  }
  EXPECT_EQ(w.lines(), std::vector<std::string>{"[background] " + own.string() +
                                                " is missing (an unmounted volume?); showing a still background "
                                                "until it is back"});

  fs::rename(w.home() / "unplugged", w.home() / "disk");
  EXPECT_EQ(shown(), (orvex_desktop_model::CanvasBackground{"video", url_for(own.string())}));
  EXPECT_EQ(shown(), (orvex_desktop_model::CanvasBackground{"video", url_for(own.string())}));
  EXPECT_EQ(w.lines(), std::vector<std::string>{"[background] " + own.string() + " is back; showing it again"});

  fs::remove(own);
  fs::remove(global);
  EXPECT_EQ(shown(), std::nullopt);
  EXPECT_EQ(shown(), std::nullopt);
  EXPECT_EQ(w.lines().size(), 2u) << "each missing file said once";
}

// A response of nginx's as raw HTTP/1.1: status, Content-Range and body.
struct Fetched {
  int status = 0;
  std::optional<std::string> content_range;
  std::string body;
};

Fetched fetch(const orvex_testing::Nginx& nginx, std::string_view path, const std::optional<std::string>& range) {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (range) request += "Range: " + *range + "\r\n";
  request += "\r\n";
  const std::string raw = orvex_testing::http_exchange(nginx.port(), request);
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) throw std::runtime_error("no response head from nginx");
  Fetched out;
  out.status = std::stoi(raw.substr(9, 3));
  const std::string head = raw.substr(0, head_end);
  const std::size_t at = head.find("\r\nContent-Range: ");
  if (at != std::string::npos) {
    const std::size_t from = at + 17;
    out.content_range = head.substr(from, head.find("\r\n", from) - from);
  }
  out.body = raw.substr(head_end + 4);
  return out;
}

TEST(BackgroundServe, RangesOfA1000ByteFileAnswerWhatNginxServesForTheSameBytes) {
  World w;
  const std::string bytes = orvex_testing::random_bytes(1000, 7);
  const fs::path clip = w.file("clip.mp4", bytes);
  w.seed("ws-2", Background{"video", clip.string()});
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "clip.mp4", bytes);

  struct Case {
    std::optional<std::string> range;  // sent to `serve`
    int status;
    // What nginx is asked for the same bytes: the same header where it agrees, the plain range
    // where the header is ours alone, none for the whole file.
    std::optional<std::string> nginx_range;
  };
  const std::vector<Case> cases = {
      {"bytes=0-", 206, "bytes=0-"},
      {"bytes=990-2000", 206, "bytes=990-2000"},
      {"bytes=100-199", 206, "bytes=100-199"},
      {"bytes=999-999", 206, "bytes=999-999"},
      {"bytes=+5-+9", 206, "bytes=5-9"},
      {"bytes= 5 -\t9 ", 206, "bytes=5-9"},
      {"bytes=1000-", 200, std::nullopt},  // nginx: 416
      {"bytes=-100", 200, std::nullopt},   // a suffix range; nginx serves the last 100 bytes
      {"bytes=0-1,5-6", 200, std::nullopt},
      {"bytes=10-5", 200, std::nullopt},
      {"bytes=5", 200, std::nullopt},
      {"items=0-5", 200, std::nullopt},
      {"bytes=0-18446744073709551616", 200, std::nullopt},
      {"bytes=0-5\x01", 200, std::nullopt},
      {std::nullopt, 200, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no Range)"));
    Response ours = serve(w.host(), Request{url_for(clip.string()), c.range, "host-ui"});
    const Fetched theirs = fetch(nginx, "/clip.mp4", c.nginx_range);
    ASSERT_EQ(ours.status, c.status);
    ASSERT_EQ(theirs.status, c.status) << "nginx, asked " << c.nginx_range.value_or("(no Range)");
    EXPECT_EQ(ours.header("Content-Range"), theirs.content_range);
    const std::string body = drain(ours);
    EXPECT_EQ(ours.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body, theirs.body);
    EXPECT_EQ(ours.header("Content-Type"), "video/mp4");
    EXPECT_EQ(ours.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(ours.header("Cache-Control"), "no-store");
  }
  ASSERT_EQ(serve(w.host(), Request{url_for(clip.string()), "bytes=0-", "host-ui"}).headers.size(), 5u);

  // A file of several reads: the stream goes on past what was read ahead.
  const std::string large = orvex_testing::random_bytes(3 * kChunk + 17, 8);
  orvex_testing::write_file(clip, large);
  orvex_testing::write_file(nginx.root() / "clip.mp4", large);
  const std::vector<std::optional<std::string>> ranges = {"bytes=1000-", std::nullopt};
  for (const std::optional<std::string>& range : ranges) {
    SCOPED_TRACE(range.value_or("(no Range)"));
    Response ours = serve(w.host(), Request{url_for(clip.string()), range, "host-ui"});
    const Fetched theirs = fetch(nginx, "/clip.mp4", range);
    EXPECT_EQ(ours.status, theirs.status);
    EXPECT_TRUE(drain(ours, 100'000) == theirs.body) << "the bodies differ";
  }
}

TEST(BackgroundServe, OnlyTheDesktopsOwnViewsAreServedAndAnythingElseIsNotFound) {
  World w;
  const fs::path own = w.file("own.png", "own");
  const fs::path global = w.file("global.gif", "global");
  w.seed("ws-1", Background{"image", own.string()}, Background{"image", global.string()});
  const std::string url = url_for(own.string());

  struct Case {
    std::string label;
    bool served;
  };
  const std::vector<Case> labels = {
      {"host-ui", true},        {"wm-console", true},  {"wm-palette", true},   {"wm-permission", true},
      {"wm-brief", true},       {"wm-textbar", true},  {"wm-pill", true},      {"wm-effects", true},
      {"wm-cursor", true},
      {"wm-content-p1", false}, {"wm-content-", false}, {"wm-frame-p1", false}, {"pkg-notes", false},
      {"", false},              {"HOST-UI", false},    {"host-ui-private", false},
  };
  for (const Case& c : labels) {
    SCOPED_TRACE(c.label);
    Response answered = serve(w.host(), Request{url, "bytes=0-1", c.label});
    EXPECT_EQ(answered.status, c.served ? 206 : 404);
    EXPECT_EQ(drain(answered), c.served ? "ow" : "not found");
  }
  EXPECT_EQ(w.lines(), std::vector<std::string>{}) << "a refused view leaves no warning";

  // Any workspace's background is served, not only the active one's, and the global one.
  Response global_answer = serve(w.host(), Request{url_for(global.string()), std::nullopt, "host-ui"});
  EXPECT_EQ(global_answer.status, 200);
  EXPECT_EQ(global_answer.header("Content-Type"), "image/gif");
  EXPECT_EQ(drain(global_answer), "global");

  const std::string stranger = id_for(w.file("private.png").string());
  for (const std::string& asked : {"wmbg://" + stranger + "/0", std::string("wmbg:///x"), std::string("nonsense")}) {
    SCOPED_TRACE(asked);
    Response answered = serve(w.host(), Request{asked, std::nullopt, "host-ui"});
    EXPECT_EQ(answered.status, 404);
    EXPECT_EQ(drain(answered), "not found");
  }
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"[background] " + stranger + " is not a background that is set",
                                                 "[background]  is not a background that is set",
                                                 "[background]  is not a background that is set"}));

  // The file gone, then a folder in its place: 404, and missing said once.
  fs::remove(own);
  for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(serve(w.host(), Request{url, std::nullopt, "host-ui"}).status, 404);
  fs::create_directory(own);
  EXPECT_EQ(serve(w.host(), Request{url, std::nullopt, "host-ui"}).status, 404);
  const std::vector<std::string> lines = w.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[background] " + own.string() +
                          " is missing (an unmounted volume?); showing a still background until it is back");
  EXPECT_EQ(lines[1], "[background] cannot open " + own.string() + ": No such file or directory (os error 2)");
}

TEST(BackgroundServe, AFileThatExistsButDoesNotOpenIsSaidOnceUntilItOpensAgain) {
  World w;
  const fs::path picture = w.home() / "loop.png";
  fs::create_symlink("loop.png", picture);  // a link to itself: there, but opening fails (ELOOP)
  w.seed("ws-1", std::nullopt, Background{"image", picture.string()});
  const Request request{url_for(picture.string()), std::nullopt, "host-ui"};
  const std::string line = "[background] cannot open " + picture.string() +
                           ": Too many levels of symbolic links (os error 40); said once until it opens again";

  for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(serve(w.host(), request).status, 404);
  EXPECT_EQ(w.lines(), std::vector<std::string>{line});

  fs::remove(picture);
  orvex_testing::write_file(picture, "png");
  Response opened = serve(w.host(), request);
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(drain(opened), "png");

  fs::remove(picture);
  fs::create_symlink("loop.png", picture);
  EXPECT_EQ(serve(w.host(), request).status, 404);
  EXPECT_EQ(w.lines(), std::vector<std::string>{line}) << "said again after it opened once";
}

TEST(BackgroundPlayback, ReportsAreTheConsolesAndLogOnlyOnChange) {
  World w;
  const fs::path clip = w.file("clip.webm");
  w.seed("ws-1", std::nullopt, Background{"video", clip.string()});
  orvex_clock::ManualClock clock;
  const std::string url = url_for(clip.string());
  const auto report_of = [&](std::string state, std::string extra = "") {
    return *orvex_json::read(R"({"url":")" + url + R"(","state":")" + state +
                             R"(","currentTime":1.5,"readyState":4,"networkState":1)" + extra + "}");
  };

  auto refused = playback(Caller::External{}, report_of("playing"), clock);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError("forbidden", "background.playback is the UI's own"));
  EXPECT_FALSE(playback(Caller::Package{"notes"}, report_of("playing"), clock).has_value());
  EXPECT_EQ(playback(Caller::Task{"t-1"}, report_of("playing"), clock).error(), refused.error()) << "a task's too";
  auto undecodable = playback(Caller::Console{}, *orvex_json::read(R"({"url":"x"})"), clock);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error().code, "invalid_args");
  EXPECT_EQ(json(*get(w.host(), clock).find("playback")), "null");

  struct Step {
    std::string state;
    std::string extra;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {"playing", "", {"[background] video " + url + " is playing at 1.5s"}},
      {"playing", "", {}},
      {"error", R"(,"error":"decode failed")",
       {"[background] video " + url + " is error at 1.5s (readyState 4, networkState 1) decode failed"}},
      {"blocked", "", {"[background] video " + url + " is blocked at 1.5s (readyState 4, networkState 1) "}},
      {"paused", "", {"[background] video " + url + " is paused at 1.5s"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.state);
    clock.advance(std::chrono::seconds(5));
    auto ok = playback(Caller::Console{}, report_of(step.state, step.extra), clock);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(json(*ok), R"({"ok":true})");
    EXPECT_EQ(w.lines(), step.lines);
  }

  clock.advance(std::chrono::milliseconds(2500));
  const orvex_json::Value got = get(w.host(), clock);
  ASSERT_NE(got.find("playback"), nullptr);
  EXPECT_EQ(json(*got.find("playback")),
            R"({"url":")" + url +
                R"(","state":"paused","currentTime":1.5,"readyState":4,"networkState":1,"ageMs":2500})");

  // A report about another URL than the one shown is not the active background's.
  orvex_json::Value elsewhere = report_of("playing");
  elsewhere.if_object()->set("url", orvex_json::Value("wmbg://0/0"));
  ASSERT_TRUE(report(elsewhere, clock).has_value());
  EXPECT_EQ(json(*get(w.host(), clock).find("playback")), "null");
}

}  // namespace
}  // namespace orvex_canvas::background
