// The agent page script in real WebKitGTK pages served by nginx on 127.0.0.1: snapshots and the
// references they hand out, targets below the fold and under an overlay, invalid selectors, the
// count of requests in flight behind `networkIdle` (a scripted server holds one answer back), and
// filling a list, which prefers an exact match. Every script is evaluated without a user gesture,
// as the host's page calls do.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/windows/agent_page.h"
#include "libs/platform/json/write.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"

namespace orvex_native_views::gtk::testing_support {
namespace {

// A page whose title says "ready" once loaded, with `body` and a style that keeps things in place.
std::string page(const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title><style>body{margin:0;"
         "font:16px sans-serif} button{display:block;width:200px;height:40px}</style></head><body>" +
         body + "</body></html>";
}

// One step of a case: something the test does first, then a script evaluated in the page and the
// JSON it must answer (with `until`, evaluated again until it does).
struct Step {
  std::string script;
  std::string answer;
  bool until = false;
  std::function<void()> before = {};
};

class AgentScriptTest : public StageTest {
 protected:
  std::string evaluate(const std::string& script) {
    std::optional<EvalAnswer> answer = finish(views_->evaluate("wm-content-1", script, std::nullopt, Gesture::Without));
    if (!answer) return "never answered";
    if (!*answer) return "no answer";
    if (!**answer) return "error " + (*answer)->error().code + ": " + (*answer)->error().message;
    return orvex_json::to_string(***answer);
  }
};

TEST_F(AgentScriptTest, ThePageObjectAnswersAgentsAsThePageStands) {
  orvex_testing::Nginx nginx;
  orvex_testing::ScriptedServer slow;
  orvex_testing::Gate held;
  // The answer stays unwritten, the request open, until the gate opens.
  slow.reply("GET", "/slow",
             orvex_testing::Reply{.steps = {orvex_testing::Step::wait(held),
                                            orvex_testing::Step::write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                                                       "Connection: close\r\n\r\nok")},
                                  .framing = orvex_testing::Reply::Framing::raw});
  const std::string slow_url = slow.url("/slow");

  struct Case {
    std::string name;
    std::string body;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"references: a snapshot numbers from 1 and drops every reference handed out before it",
       "<button id=\"one\">One</button><a href=\"#x\">Link</a><input aria-label=\"Query\" value=\"  a   b \">"
       "<button disabled>Off</button><div>plain text</div>",
       {
           {"__wmAgent.snapshot({max: 0}).elements.map(e => [e.ref, e.role, e.name, e.enabled, e.value ?? null])",
            R"([["e1","button","One",true,null],["e2","link","Link",true,null],)"
            R"(["e3","textbox","Query",true,"a b"],["e4","button","Off",false,null]])"},
           {"__wmAgent.snapshot({max: 1}).elements.length", "1"},
           {"__wmAgent.snapshot({}).elements.length", "4"},
           {"[__wmAgent.resolve({ref: 'e2'}).ref, __wmAgent.check({ref: 'e1'}).ref, __wmAgent.resolve({ref: 'r2'}).name]",
            R"(["r1","r2","One"])"},
           {"__wmAgent.snapshot({}); [__wmAgent.resolve({ref: 'r1'}), __wmAgent.resolve({ref: 'r2'}), "
            "__wmAgent.resolve({ref: 'e1'}).ref]",
            R"([null,null,"r4"])"},
           {"document.getElementById('one').remove(); [__wmAgent.resolve({ref: 'e1'}), "
            "__wmAgent.check({ref: 'e1'}).reason]",
            R"([null,"not_found"])"},
       }},
      {"below the fold: the only match is scrolled to the centre, another match on screen wins",
       "<button>Go near</button><div style=\"height:3000px\"></div><button id=\"far\">Go far</button>"
       "<div style=\"height:3000px\"></div>",
       {
           {"const d = __wmAgent.resolve({text: 'far'}); const r = document.getElementById('far')"
            ".getBoundingClientRect(); [d.name, d.point.y > 0 && d.point.y < innerHeight, "
            "Math.abs(r.top + r.height / 2 - innerHeight / 2) <= 1, d.occluded, scrollY > 0]",
            R"(["Go far",true,true,false,true])"},
           {"scrollTo(0, 0); [__wmAgent.resolve({text: 'go'}).name, __wmAgent.resolve({role: 'button', "
            "name: 'GO F'}).name]",
            R"(["Go near","Go far"])"},
       }},
      {"occlusion: an element under an overlay at its centre",
       "<button id=\"covered\">Hidden</button><button>Free</button>"
       "<div style=\"position:fixed;left:0;top:0;width:300px;height:40px;background:#000\"></div>",
       {
           {"[__wmAgent.resolve({selector: '#covered'}).occluded, __wmAgent.check({selector: '#covered'}).reason, "
            "__wmAgent.check({selector: '#covered'}).ok, __wmAgent.check({text: 'Free'}).ok, "
            "__wmAgent.snapshot({}).elements.map(e => e.name)]",
            R"([true,"occluded",false,true,["Free"]])"},
       }},
      {"an invalid selector: no element, an error, no match",
       "<button>One</button>",
       {
           {"[__wmAgent.resolve({selector: '##'}), __wmAgent.check({selector: '##'}), "
            "__wmAgent.present({selector: '##'}), __wmAgent.present({gone: '##'})]",
            R"([null,{"ok":false,"reason":"error"},false,false])"},
       }},
      {"networkIdle: no match while a request is open, the idle time counted from its end",
       "<button>One</button>",
       {
           {"fetch(" + orvex_json::to_string(orvex_json::Value(slow_url)) + ", {mode: 'no-cors'}).catch(() => {}); 1",
            "1"},
           {"[__wmAgent._state.net.inflight, __wmAgent.present({networkIdle: 0}), __wmAgent.present({networkIdle: 500})]",
            "[1,false,false]",
            false,
            [&] { ASSERT_TRUE(slow.wait_for_request(0).has_value()); }},
           {"window.__opened = Date.now(); 1", "1"},
           {"__wmAgent._state.net.inflight", "0", true, [&] { held.open(); }},
           {"const n = __wmAgent._state.net; [n.idleSince >= window.__opened, "
            "__wmAgent.present({networkIdle: 500}) === (Date.now() - n.idleSince >= 500)]",
            "[true,true]"},
           {"__wmAgent.present({networkIdle: 500})", "true", true},
       }},
      {"fill: a list takes the option that matches exactly before one that only contains the text",
       "<select id=\"s\"><option value=\"g\">Green</option><option value=\"n\"> Navy blue </option>"
       "<option value=\"b\">Blue</option></select><input id=\"i\" value=\"hello\">"
       "<script>window.__changes = 0; document.getElementById('s').addEventListener('change', () => "
       "window.__changes++);</script>",
       {
           {"const refs = __wmAgent.snapshot({}).elements.map(e => e.ref); "
            "[__wmAgent.fill(refs[0], '  BLUE '), document.getElementById('s').value, window.__changes]",
            R"([{"ok":true,"chosen":"Blue"},"b",1])"},
           {"[__wmAgent.fill('e1', 'n'), document.getElementById('s').value]",
            R"([{"ok":true,"chosen":"Navy blue"},"n"])"},
           {"[__wmAgent.fill('e1', 'gre').chosen, __wmAgent.fill('e1', 'purple')]",
            R"(["Green",{"ok":false,"reason":"no_option","options":["Green","Navy blue","Blue"]}])"},
           {"[__wmAgent.fill('e2', 'x'), __wmAgent.fill('e9', 'x')]",
            R"([{"ok":true,"selected":5},{"ok":false,"reason":"not_found"}])"},
       }},
  };

  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(++n) + ".html";
    std::ofstream(nginx.root() / name, std::ios::binary) << page(c.body);
    ViewSpec content = spec("wm-content-1", nginx.url("/" + name), Rect{0, 0, 800, 600});
    content.ipc = false;
    content.scripts = {std::string(orvex_windows::agent_page::page_script())};
    ASSERT_TRUE(views_->add_child(content).has_value()) << c.name;
    ASSERT_TRUE(until([&] { return title("wm-content-1") == "ready"; })) << c.name;
    for (const Step& step : c.steps) {
      if (step.before) step.before();
      if (step.until) {
        std::string seen;
        EXPECT_TRUE(until([&] { return (seen = evaluate(step.script)) == step.answer; }))
            << c.name << ": " << step.script << " answers " << seen;
      } else {
        EXPECT_EQ(evaluate(step.script), step.answer) << c.name << ": " << step.script;
      }
    }
    views_->close("wm-content-1");
    ASSERT_TRUE(until([&] { return !views_->has("wm-content-1"); }));
  }
}

}  // namespace
}  // namespace orvex_native_views::gtk::testing_support
