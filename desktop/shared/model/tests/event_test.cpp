#include "desktop/shared/model/event.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "libs/platform/json/read.h"

namespace orvex_desktop_model {
namespace {

using namespace events;
using orvex_json::to_json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

orvex_json::Value json(std::string_view text) { return *orvex_json::read(text); }

struct Case {
  WmEvent event;
  std::string json;
};

// Every kind of event, with its fields written in order after the tag.
TEST(WmEventJson, EveryKind) {
  UiState empty_state;
  agent_status::WindowCard card;
  seat::SeatMarker marker;
  seat::CursorSeat cursor_seat;
  orvex_desktop_permissions::PermissionRequest request;
  request.id = "p1";
  orvex_desktop_permissions::PermissionResolved resolved;
  orvex_desktop_text::privacy::PublicMode mode{true, orvex_desktop_text::privacy::Strictness::Strict,
                                               {orvex_desktop_text::privacy::Category::Emails}, 30};
  InboxEffect effect{1, {std::nullopt, {0, 0, 1, 1}}, {"w2", {2, 2, 1, 1}}, "#fff", true, std::nullopt, false, {}};

  const std::vector<Case> cases = {
      {StateChanged{empty_state}, R"({"event":"state.changed","state":)" + to_json(empty_state) + "}"},
      {TerminalOutput{"w1", "ls\r\n\x1b[0m", 18446744073709551615ULL},
       R"({"event":"terminal.output","windowId":"w1","data":"ls\r\n\u001b[0m","seq":18446744073709551615})"},
      {TerminalExited{"w1"}, R"({"event":"terminal.exited","windowId":"w1"})"},
      {ViewerShow{"w3", {viewer::Text{"hi", std::nullopt}}},
       R"({"event":"viewer.show","windowId":"w3","content":{"type":"text","text":"hi"}})"},
      {AppMessage{"notes", std::nullopt, json(R"({"b":1,"a":2})")},
       R"({"event":"app.message","appId":"notes","payload":{"b":1,"a":2}})"},
      {AppMessage{"notes", "w4", orvex_json::Value()}, R"({"event":"app.message","appId":"notes","windowId":"w4","payload":null})"},
      {AppActivity{"notes", true, std::nullopt, std::nullopt, std::nullopt}, R"({"event":"app.activity","appId":"notes","busy":true})"},
      {AppActivity{"notes", false, "syncing", std::vector<std::string>{}, MediaNow{"t", true, {}, {}, {}, {}, {}}},
       R"({"event":"app.activity","appId":"notes","busy":false,"status":"syncing","summary":[],)"
       R"("media":{"title":"t","playing":true}})"},
      {AgentHealth{"w5", AgentBadge{"healthy", {}, {}, {}, {}, {}}},
       R"({"event":"agent.health","windowId":"w5","badge":{"health":"healthy"}})"},
      {AgentCard{"w5", card}, R"({"event":"agent.card","windowId":"w5","card":)" + to_json(card) + "}"},
      {SeatLeases{{marker}}, R"({"event":"seat.leases","leases":[)" + to_json(marker) + "]}"},
      {AppStream{"notes", "out", "chunk"}, R"({"event":"app.stream","appId":"notes","name":"out","chunk":"chunk"})"},
      {TaskStream{"t1", "de"}, R"({"event":"task.stream","taskId":"t1","delta":"de"})"},
      {VoiceModelProgress{"stt", "model.onnx", 9007199254740993ULL, 9007199254740995ULL, "downloading", "half"},
       R"({"event":"voice.modelProgress","asset":"stt","file":"model.onnx","downloaded":9007199254740993,)"
       R"("total":9007199254740995,"state":"downloading","message":"half"})"},
      {AudioOutputsChanged{"Speakers", "Headphones"},
       R"({"event":"audio.outputsChanged","voiceOutput":"Speakers","mediaOutput":"Headphones"})"},
      {VoiceSay{json(R"({"pcm":"AA=="})")}, R"({"event":"voice.say","audio":{"pcm":"AA=="}})"},
      {VoiceStop{}, R"({"event":"voice.stop"})"},
      {ChatChanged{}, R"({"event":"chat.changed"})"},
      {ShortcutsChanged{}, R"({"event":"shortcuts.changed"})"},
      {VoiceCommand{VoiceAction::Unmute}, R"({"event":"voice.command","action":"unmute"})"},
      {VoiceChanged{"listening", true}, R"({"event":"voice.changed","phase":"listening","muted":true})"},
      {VoiceFault{"stt", false, "no \"mic\""}, R"({"event":"voice.fault","stage":"stt","recoverable":false,"message":"no \"mic\""})"},
      {ChatStream{"Hé/"}, "{\"event\":\"chat.stream\",\"delta\":\"H\xc3\xa9/\"}"},
      {ChatNotice{"n"}, R"({"event":"chat.notice","text":"n"})"},
      {ChatBubble{"b"}, R"({"event":"chat.bubble","text":"b"})"},
      {AppFx{"notes", "confetti", json("[1,2]")}, R"({"event":"app.fx","appId":"notes","effect":"confetti","params":[1,2]})"},
      {PrivacyChanged{mode},
       R"({"event":"privacy.changed","mode":{"on":true,"strictness":"strict","categories":["emails"],"revealSeconds":30}})"},
      {PrivacyRevealed{"notes", 15}, R"({"event":"privacy.revealed","appId":"notes","seconds":15})"},
      {PerfOverlay{true}, R"({"event":"perf.overlay","on":true})"},
      {TaskStatus{"t1", "done"}, R"({"event":"task.status","taskId":"t1","status":"done"})"},
      {TaskStep{"t1"}, R"({"event":"task.step","taskId":"t1"})"},
      {PerfTrace{"tr", "turn", 12.25}, R"({"event":"perf.trace","traceId":"tr","kind":"turn","durMs":12.25})"},
      {PerfTrace{"tr", "turn", kNaN}, R"({"event":"perf.trace","traceId":"tr","kind":"turn","durMs":null})"},
      {ProvidersChanged{}, R"({"event":"providers.changed"})"},
      {AppError{"notes", "load", "bad"}, R"({"event":"app.error","appId":"notes","phase":"load","message":"bad"})"},
      {AppReloaded{"notes", "files changed"}, R"({"event":"app.reloaded","appId":"notes","reason":"files changed"})"},
      {CodeStarted{"r1", "1+1"}, R"({"event":"code.started","runId":"r1","source":"1+1"})"},
      {CodeLog{"r1", "stdout", "x"}, R"({"event":"code.log","runId":"r1","stream":"stdout","data":"x"})"},
      {CodeDone{"r1", true, std::nullopt, std::nullopt}, R"({"event":"code.done","runId":"r1","ok":true})"},
      {CodeDone{"r1", true, orvex_json::Value(), std::nullopt}, R"({"event":"code.done","runId":"r1","ok":true,"result":null})"},
      {CodeDone{"r1", false, orvex_json::Value(2), orvex_desktop_protocol::ws::ApiErrorBody{"timeout", "slow"}},
       R"({"event":"code.done","runId":"r1","ok":false,"result":2,"error":{"code":"timeout","message":"slow"}})"},
      {InboxIndicator{effect}, R"({"event":"inbox.indicator","effect":)" + to_json(effect) + "}"},
      {PermissionRequestEvent{request}, R"({"event":"permission.request","request":)" + to_json(request) + "}"},
      {PermissionResolvedEvent{resolved}, R"({"event":"permission.resolved","resolved":)" + to_json(resolved) + "}"},
      {AskWaiting{"a1"}, R"({"event":"ask.waiting","id":"a1"})"},
      {AskSettled{"a1"}, R"({"event":"ask.settled","id":"a1"})"},
      {InputCursor{std::nullopt, std::nullopt, "caption", std::nullopt, "Reading", std::nullopt},
       R"({"event":"input.cursor","action":"caption","label":"Reading"})"},
      {InputCursor{std::nullopt, 4.5, "move", "w1", std::nullopt, std::nullopt},
       R"({"event":"input.cursor","y":4.5,"action":"move","windowId":"w1"})"},
      {InputCursor{kInf, 1, "move", std::nullopt, std::nullopt, cursor_seat},
       R"({"event":"input.cursor","x":null,"y":1.0,"action":"move","seat":)" + to_json(cursor_seat) + "}"},
  };
  std::set<std::string_view> kinds;
  for (const Case& c : cases) {
    const std::string text = c.event.to_json();
    EXPECT_EQ(text, c.json) << c.event.name();
    auto parsed = orvex_json::read(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->as_object().members().front().second.as_string(), c.event.name());
    kinds.insert(c.event.name());
  }
  EXPECT_EQ(kinds.size(), 42u);
}

TEST(WmEventJson, CopiesAreWholeAndWriteTheSame) {
  WmEvent original = AppMessage{"notes", "w1", json(R"({"deep":{"list":[1,2,3]}})")};
  const std::string before = original.to_json();
  WmEvent copy = original;
  original = ChatChanged{};
  EXPECT_EQ(copy.to_json(), before);
  std::string appended = "[";
  copy.write(appended);
  EXPECT_EQ(appended, "[" + before);
}

TEST(UiStateJson, EmptyAndFilled) {
  UiState empty;
  EXPECT_EQ(to_json(empty),
            R"({"windows":[],"workspaces":[],"launcher":false,"createOpen":false,"expose":false,"fullscreen":false,)"
            R"("consoleOpen":false,"consoleFullscreen":false,"sidebarDocked":false,"canvasLeft":0.0,"canvasTop":0.0,)"
            R"("canvasRight":0.0,"inboxOpen":false,"briefOpen":false,"inboxPending":0,"pendingPermissions":[],"fxSlow":1.0})");
  UiState filled;
  filled.active_workspace = "ws-1";
  filled.focused = "w1";
  filled.canvas_left = kNaN;
  filled.fx_slow = kInf;
  filled.background = CanvasBackground{"video", "wmbg:///ws-1"};
  const std::string text = to_json(filled);
  EXPECT_NE(text.find(R"("workspaces":[],"activeWorkspace":"ws-1","focused":"w1","launcher")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("canvasLeft":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("background":{"kind":"video","url":"wmbg:///ws-1"},"fxSlow":null})"), std::string::npos) << text;
}

TEST(UiStateJson, FxSlowFromTheEnvironment) {
  struct Case {
    const char* value;
    double slow;
  } cases[] = {{nullptr, 1}, {"", 1}, {"2.5", 2.5}, {"+3", 3}, {"0", 1}, {"-2", 1}, {"abc", 1}, {"2x", 1}, {"inf", 1}, {"nan", 1}, {"1e1", 10}};
  for (const Case& c : cases) EXPECT_EQ(UiState::fx_slow_of(c.value), c.slow) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace orvex_desktop_model
