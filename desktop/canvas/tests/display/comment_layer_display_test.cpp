// The comment layer (comment.js) in real WebKitGTK pages served by nginx on 127.0.0.1, installed as
// the program installs it: a document-start script of the isolated "orvex-comments" world. It is
// driven with the very scripts the page sync evaluates there (status, page list, switch on and off,
// restore) and those of the browser comment commands (add, resolve, clear); the person's side is
// driven by real pointer and key input through the X server. The layer draws in a closed shadow
// root, so what it shows is read from outside as the page could: which element is hit at a point
// (a pin or card answers as the layer's host element) and the window's pixels. Cases: the protocol
// round trip; restored comments placed only on an element that still carries their label; an add
// whose selector finds nothing; a page that defines its own `window.__wmComment`; commenting by
// the person's click and keys in comment mode, and deleting from a pin; the same made of events
// the page dispatches, which file nothing; resolving by pin number; the console key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/tests/display/fixture.h"
#include "desktop/windows/page_scripts.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/nginx.h"

namespace orvex_canvas::testing {
namespace {

namespace nv = orvex_native_views;
using orvex_native_views::gtk::testing_support::Rgb;

// The page sync's scripts, as it evaluates them in the comment world.
constexpr std::string_view kStatus =
    "var c = window.__wmComment; if (!c || typeof c.list !== 'function') return null; if (typeof c.status === "
    "'function') return c.status(); return { enabled: !!(c.enabled && c.enabled()), open: "
    "c.list().filter(function (x) { return !x.resolved; }).length };";
constexpr std::string_view kPageList =
    "var c = window.__wmComment; return { href: location.href, list: c && typeof c.list === 'function' ? c.list() "
    ": [], removed: c && typeof c.removed === 'function' ? c.removed() : [] };";
constexpr std::string_view kOn = "window.__wmComment && window.__wmComment.enable();";
constexpr std::string_view kOff = "window.__wmComment && window.__wmComment.disable();";
constexpr std::string_view kClear = "window.__wmComment && window.__wmComment.clear();";
std::string restore(std::string_view items, std::string_view key) {
  std::string script = "return window.__wmComment.restore(";
  script += items;
  script += ", ";
  orvex_json::write_string(script, key);
  script += ")";
  return script;
}
std::string add(std::string_view selector, std::string_view text) {
  std::string script = "window.__wmComment.add(";
  orvex_json::write_string(script, selector);
  script += ", ";
  orvex_json::write_string(script, text);
  script += ")";
  return script;
}
std::string resolve(int pin) {
  return "window.__wmComment && window.__wmComment.resolve(" + std::to_string(pin) + ");";
}

// A page whose title says "ready" once loaded.
std::string page(const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title><style>body{margin:0;"
         "font:16px sans-serif} p,h1,button{margin:8px}</style></head><body>" +
         body + "</body></html>";
}

// Page-world helpers: `host` is the layer's element, `rect(s)` the box of the page's element `s`,
// `pinOf(s)` the middle of the pin the layer draws at that element's top right corner, `hit(p)`
// whether the layer (a pin or a card) is what is under the point p.
constexpr const char* kPage =
    "const host = document.querySelector('[data-orvex-comments]'); "
    "const rect = (s) => document.querySelector(s).getBoundingClientRect(); "
    "const pinOf = (s) => { const r = rect(s); return [Math.max(0, r.right - 11) + 11, Math.max(0, r.top - 11) + 11]; "
    "}; "
    "const hit = (p) => host !== null && document.elementFromPoint(p[0], p[1]) === host; ";

// How a step's answer is shown: as its JSON, or (for the page-list call) one array per item,
// [id, uid or null, selector, label, text, resolved, anchored, has a rect, href is the page's],
// and the removed uids.
enum class Show { Json, Items };

// What a step does: evaluates its script once, or until its answer is the one expected (what real
// input does reaches the page in its own time); or, at the point [x, y] of the view its script
// answers in the page world, clicks or moves the real pointer or waits until the window shows the
// colour "r,g,b" of its answer; or presses its script's keys (xdotool's names) on the real keyboard.
enum class Act { Evaluate, Await, Click, Move, Colour, Keys };

struct Step {
  std::string script;
  std::string answer;  // "$URL" stands for the page's address
  bool page_world = false;
  Show show = Show::Json;
  Act act = Act::Evaluate;
};

Step awaiting(std::string script, std::string answer, bool page_world = false, Show show = Show::Json) {
  return {std::move(script), std::move(answer), page_world, show, Act::Await};
}
Step click_at(const std::string& point) {
  return {std::string(kPage) + "return " + point + ";", "", true, Show::Json, Act::Click};
}
Step move_to(const std::string& point) {
  return {std::string(kPage) + "return " + point + ";", "", true, Show::Json, Act::Move};
}
Step colour_at(const std::string& point, std::string rgb) {
  return {std::string(kPage) + "return " + point + ";", std::move(rgb), true, Show::Json, Act::Colour};
}
Step keys(std::string names) { return {std::move(names), "", false, Show::Json, Act::Keys}; }
// The key names that type `text` (letters and spaces).
std::string typing(std::string_view text) {
  std::string names;
  for (char c : text) {
    if (!names.empty()) names += ' ';
    if (c == ' ') names += "space";
    else names += c;
  }
  return names;
}
// The middle of the page's element `selector`, as a page-world expression.
std::string middle_of(std::string_view selector) {
  std::string point = "((r) => [r.left + r.width / 2, r.top + r.height / 2])(rect(";
  orvex_json::write_string(point, selector);
  return point + "))";
}
std::string pin_of(std::string_view selector) {
  std::string point = "pinOf(";
  orvex_json::write_string(point, selector);
  return point + ")";
}

std::string items_of(const orvex_json::Value& value) {
  const orvex_json::Object* object = value.if_object();
  if (object == nullptr) return "not an object: " + orvex_json::to_string(value);
  const orvex_json::Value* list = object->find("list");
  const orvex_json::Value* removed = object->find("removed");
  const orvex_json::Value* href = object->find("href");
  if (list == nullptr || !list->is_array() || removed == nullptr || href == nullptr) {
    return "not a page list: " + orvex_json::to_string(value);
  }
  std::string out = "{\"list\":[";
  bool first = true;
  for (const orvex_json::Value& item : list->as_array()) {
    const orvex_json::Object* fields = item.if_object();
    if (fields == nullptr) return "an item is not an object: " + orvex_json::to_string(value);
    const auto field = [&](std::string_view name) {
      const orvex_json::Value* found = fields->find(name);
      return found != nullptr ? orvex_json::to_string(*found) : std::string("null");
    };
    const orvex_json::Value* rect = fields->find("rect");
    const orvex_json::Value* own = fields->find("href");
    out += first ? "[" : ",[";
    first = false;
    out += field("id") + "," + field("uid") + "," + field("selector") + "," + field("label") + "," + field("text") +
           "," + field("resolved") + "," + field("anchored") + "," +
           (rect != nullptr && rect->is_object() ? "true" : "false") + "," +
           (own != nullptr && orvex_json::to_string(*own) == orvex_json::to_string(*href) ? "true" : "false") + "]";
  }
  out += "],\"removed\":" + orvex_json::to_string(*removed) + "}";
  return out;
}

std::string with_url(std::string text, const std::string& url) {
  for (std::size_t at = text.find("$URL"); at != std::string::npos; at = text.find("$URL", at + url.size())) {
    text.replace(at, 4, url);
  }
  return text;
}

class CommentLayerTest : public CanvasStageTest {
 protected:
  // The script's answer in the comment world (or the page's own), as JSON text or "error ...".
  std::string evaluate(const std::string& script, bool page_world, Show show) {
    std::optional<std::string> world;
    if (!page_world) world.emplace(orvex_windows::page_scripts::kCommentWorld);
    std::optional<nv::EvalAnswer> answer = finish(views_->evaluate("wm-content-1", script, world, nv::Gesture::With));
    if (!answer) return "never answered";
    if (!*answer) return "no answer";
    if (!**answer) return "error " + (*answer)->error().code + ": " + (*answer)->error().message;
    return show == Show::Items ? items_of(***answer) : orvex_json::to_string(***answer);
  }

  // The point [x, y] the page-world script answers, rounded, in the stage (the view is at 0, 0).
  std::optional<std::pair<int, int>> point(const std::string& script) {
    const std::string answer = evaluate(script, true, Show::Json);
    auto read = orvex_json::read(answer);
    if (!read || !read->is_array() || read->as_array().size() != 2) return std::nullopt;
    const orvex_json::Value& x = read->as_array()[0];
    const orvex_json::Value& y = read->as_array()[1];
    const std::optional<double> fx = x.to_f64();
    const std::optional<double> fy = y.to_f64();
    if (!fx || !fy) return std::nullopt;
    return std::pair{static_cast<int>(*fx + 0.5), static_cast<int>(*fy + 0.5)};
  }

  void run_step(const Step& step, const std::string& url) {
    const std::string want = with_url(step.answer, url);
    switch (step.act) {
      case Act::Evaluate:
        EXPECT_EQ(evaluate(step.script, step.page_world, step.show), want) << step.script;
        return;
      case Act::Await: {
        std::string seen;
        until([&] {
          seen = evaluate(step.script, step.page_world, step.show);
          return seen == want;
        });
        EXPECT_EQ(seen, want) << step.script;
        return;
      }
      case Act::Keys:
        key(step.script);
        return;
      case Act::Click:
      case Act::Move:
      case Act::Colour:
        break;
    }
    const std::optional<std::pair<int, int>> at = point(step.script);
    ASSERT_TRUE(at.has_value()) << "no point: " << step.script;
    if (step.act == Act::Click) {
      click(at->first, at->second);
    } else if (step.act == Act::Move) {
      move_pointer(at->first, at->second);
    } else {
      Rgb colour;
      ASSERT_EQ(std::sscanf(want.c_str(), "%d,%d,%d", &colour.r, &colour.g, &colour.b), 3) << want;
      EXPECT_TRUE(shows(at->first, at->second, colour)) << step.script;
    }
  }
};

TEST_F(CommentLayerTest, TheLayerSpeaksTheSyncProtocolAndTheCommandsInItsOwnWorld) {
  orvex_testing::Nginx nginx;
  const std::string key = "url:http://127.0.0.1/comments";

  struct Case {
    std::string name;
    std::string body;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"the round trip: comment mode, adds by selector, the list, rev rising, restore with uids, clear",
       "<h1 id=\"title\">Welcome  home</h1><p>First paragraph</p><button aria-label=\"Send now\">Go</button>",
       {
           {std::string(kStatus), R"({"enabled":false,"open":0,"rev":0,"key":null,"href":"$URL"})"},
           {std::string(kOn), "true"},
           {add("#title", "Looks good"), R"({"ok":true,"id":1})"},
           {add("body > button", "Bigger, please"), R"({"ok":true,"id":2})"},
           {std::string(kStatus), R"({"enabled":true,"open":2,"rev":2,"key":null,"href":"$URL"})"},
           {std::string(kPageList),
            R"({"list":[[1,null,"#title","Welcome home","Looks good",false,true,true,true],)"
            R"([2,null,"body > button","Send now","Bigger, please",false,true,true,true]],"removed":[]})",
            false, Show::Items},
           {restore(R"([{"id":1,"uid":"u-1","text":"Looks good","resolved":false,"selector":"#title",)"
                    R"("label":"Welcome home"},{"id":2,"uid":"u-2","text":"Bigger, please","resolved":true,)"
                    R"("selector":"body > button","label":"Send now"},{"id":3,"uid":"u-3","text":"On the text",)"
                    R"("resolved":false,"selector":"p","label":"First paragraph"}])",
                    key),
            R"({"anchored":3,"missing":0})"},
           {std::string(kStatus),
            R"({"enabled":true,"open":2,"rev":3,"key":")" + key + R"(","href":"$URL"})"},
           {std::string(kPageList),
            R"({"list":[[1,"u-1","#title","Welcome home","Looks good",false,true,true,true],)"
            R"([2,"u-2","body > button","Send now","Bigger, please",true,true,true,true],)"
            R"([3,"u-3","p","First paragraph","On the text",false,true,true,true]],"removed":[]})",
            false, Show::Items},
           // The pins are drawn, one at each placed comment's element.
           {std::string(kPage) + "return ['#title', 'body > button', 'p'].map((s) => hit(pinOf(s)));",
            "[true,true,true]", true},
           {std::string(kClear), "true"},
           {std::string(kPageList), R"({"list":[],"removed":["u-1","u-2","u-3"]})", false, Show::Items},
           {std::string(kStatus),
            R"({"enabled":true,"open":0,"rev":4,"key":")" + key + R"(","href":"$URL"})"},
           // A restore empties the removed list.
           {restore("[]", key), R"({"anchored":0,"missing":0})"},
           {std::string(kPageList), R"({"list":[],"removed":[]})", false, Show::Items},
           {std::string(kOff), "true"},
           {std::string(kStatus),
            R"({"enabled":false,"open":0,"rev":5,"key":")" + key + R"(","href":"$URL"})"},
       }},
      {"a restored comment goes only on the element its selector finds while it carries the label",
       "<button id=\"buy\">Buy now</button><p id=\"note\">Changed text</p><p>First</p><p>Second</p>",
       {
           {restore(R"([{"id":1,"uid":"a","text":"kept","resolved":false,"selector":"#buy","label":"Buy now"},)"
                    R"({"id":2,"uid":"b","text":"label changed","resolved":false,"selector":"#note",)"
                    R"("label":"Old text"},)"
                    R"({"id":3,"uid":"c","text":"element gone","resolved":false,"selector":"#gone","label":"Gone"},)"
                    R"j({"id":4,"uid":"d","text":"label elsewhere","resolved":false,)j"
                    R"j("selector":"body > p:nth-of-type(2)",)j"
                    R"("label":"Second"},)"
                    R"({"id":5,"uid":"e","text":"a region","resolved":false,"page":2,"xf":0.5,"yf":0.5,"wf":null,)"
                    R"("hf":null}])",
                    key),
            R"({"anchored":1,"missing":4})"},
           // Kept, not anchored, no rect: never moved onto another element.
           {std::string(kPageList),
            R"({"list":[[1,"a","#buy","Buy now","kept",false,true,true,true],)"
            R"([2,"b","#note","Old text","label changed",false,false,false,true],)"
            R"([3,"c","#gone","Gone","element gone",false,false,false,true],)"
            R"j([4,"d","body > p:nth-of-type(2)","Second","label elsewhere",false,false,false,true],)j"
            R"([5,"e","","","a region",false,false,false,true]],"removed":[]})",
            false, Show::Items},
           {std::string(kPage) + "return ['#buy', '#note', 'body > p:nth-of-type(2)'].map((s) => hit(pinOf(s)));",
            "[true,false,false]", true},
           {std::string(kStatus), R"({"enabled":false,"open":5,"rev":1,"key":")" + key + R"(","href":"$URL"})"},
       }},
      {"an add whose selector finds nothing, or is no selector, changes nothing",
       "<p>Only text</p>",
       {
           {add("#nothing", "x"), R"({"ok":false,"error":"selector not found: #nothing"})"},
           {add("p[", "x"), R"({"ok":false,"error":"selector not found: p["})"},
           {std::string(kStatus), R"({"enabled":false,"open":0,"rev":0,"key":null,"href":"$URL"})"},
       }},
      {"a page's own window.__wmComment neither reaches nor replaces the layer",
       "<p id=\"x\">Text</p><script>window.__wmComment = { list() { return [{ text: 'planted', uid: 'u-9' }]; }, "
       "status() { return { enabled: true, open: 1, rev: 99, key: 'url:elsewhere' }; }, removed() { return "
       "['u-1']; }, restore() { return { anchored: 9, missing: 0 }; } };</script>",
       {
           {"return [window.__wmComment.list()[0].text, typeof window.__wmComment.add];", R"(["planted","undefined"])",
            true},
           {std::string(kStatus), R"({"enabled":false,"open":0,"rev":0,"key":null,"href":"$URL"})"},
           {add("#x", "mine"), R"({"ok":true,"id":1})"},
           {std::string(kPageList), R"({"list":[[1,null,"#x","Text","mine",false,true,true,true]],"removed":[]})",
            false, Show::Items},
           // The page tries again after the layer is there: still its own object only.
           {"window.__wmComment = { list() { return []; } }; return typeof window.__wmComment.status;",
            R"("undefined")", true},
           {std::string(kStatus), R"({"enabled":false,"open":1,"rev":1,"key":null,"href":"$URL"})"},
       }},
      // The page notes every key and text event it hears but key releases: the release of the key that
      // closes a card reaches the page, whose element has the focus by then.
      {"comment mode, by the person's pointer and keys: hover outlines, a click opens the composer, "
       "Ctrl+Enter saves, Escape drops; a pin's popover deletes; the page hears none of it",
       "<main id=\"main\"><section><p>One</p><p class=\"x\">Two   words\n here</p></section></main>"
       "<script>window.__clicks = 0; window.__heard = []; document.addEventListener('click', () => { "
       "window.__clicks += 1; }); for (const type of ['keydown', 'keypress', 'beforeinput', 'input', 'textInput']) "
       "window.addEventListener(type, () => window.__heard.push(type), true);</script>",
       {
           {std::string(kOn), "true"},
           move_to(middle_of(".x")),
           colour_at("((r) => [r.left + 1, r.top + r.height / 2])(rect('.x'))", "10,132,255"),
           // The click is the layer's, not the page's: the page never hears it, the composer takes the focus.
           click_at(middle_of(".x")),
           awaiting(std::string(kPage) + "return [document.activeElement === host, window.__clicks];", "[true,0]",
                    true),
           // Typing with a line break and a correction.
           keys(typing("Fix the") + " Return " + typing("wordx") + " BackSpace " + typing("ing") + " ctrl+Return"),
           awaiting(std::string(kPageList),
                    R"j({"list":[[1,null,"#main > section:nth-of-type(1) > p:nth-of-type(2)","Two words here",)j"
                    R"("Fix the\nwording",false,true,true,true]],"removed":[]})",
                    false, Show::Items),
           {std::string(kPage) + "return [window.__heard, window.__clicks, document.activeElement === host];",
            "[[],0,false]", true},
           {"return document.querySelector('#main > section:nth-of-type(1) > p:nth-of-type(2)').className;", R"("x")",
            true},
           // Escape leaves nothing behind.
           click_at(middle_of("p")),
           awaiting(std::string(kPage) + "return document.activeElement === host;", "true", true),
           keys(typing("never") + " Escape"),
           awaiting(std::string(kPage) + "return [document.activeElement === host, window.__heard, window.__clicks];",
                    "[false,[],0]", true),
           {std::string(kStatus), R"({"enabled":true,"open":1,"rev":1,"key":null,"href":"$URL"})"},
           {restore(R"([{"id":1,"uid":"u-1","text":"Fix the wording","resolved":false,)"
                    R"j("selector":"#main > section:nth-of-type(1) > p:nth-of-type(2)","label":"Two words here"}])j",
                    key),
            R"({"anchored":1,"missing":0})"},
           // The pin's popover (the pin, then Resolve, Delete and Close in turn): Delete drops the stored
           // comment, which the list of removals then names.
           click_at(pin_of(".x")),
           awaiting(std::string(kPage) + "return document.activeElement === host;", "true", true),
           keys("Tab Tab Return"),
           awaiting(std::string(kPageList), R"({"list":[],"removed":["u-1"]})", false, Show::Items),
           {std::string(kPage) + "return [hit(pinOf('.x')), window.__heard, window.__clicks];", "[false,[],0]", true},
           // With comment mode off, clicks are the page's again.
           {std::string(kOff), "true"},
           click_at(middle_of(".x")),
           awaiting(std::string(kPage) + "return [document.activeElement === host, window.__clicks];", "[false,1]",
                    true),
       }},
      {"the same made of events the page dispatches opens nothing and files nothing; the page cannot see "
       "into the layer",
       "<p id=\"t\">Target</p><input id=\"field\"><script>window.__clicks = 0; "
       "document.addEventListener('click', () => { window.__clicks += 1; });</script>",
       {
           {std::string(kOn), "true"},
           {std::string(kPage) + "return [host !== null, host.shadowRoot, document.querySelectorAll('textarea, "
                                 "button').length];",
            "[true,null,0]", true},
           // A made-up hover, press and click stay the page's: nothing cancelled, no composer under the element.
           {std::string(kPage) +
                "const t = document.getElementById('t'); const r = rect('#t'); const init = { bubbles: true, "
                "cancelable: true, composed: true, clientX: r.left + 5, clientY: r.top + 5 }; const went = "
                "['pointermove', 'mousemove', 'pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'].map((type) "
                "=> t.dispatchEvent(type.startsWith('pointer') ? new PointerEvent(type, init) : new MouseEvent(type, "
                "init))); t.click(); return [went.every(Boolean), window.__clicks, hit([r.left + 20, r.bottom + 30])];",
            "[true,2,false]", true},
           // Saving keys and typed text made up by the page file nothing.
           {std::string(kPage) +
                "for (const target of [host, document.activeElement, document]) target.dispatchEvent(new "
                "KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true, composed: "
                "true })); document.execCommand('insertText', false, 'planted'); return true;",
            "true", true},
           {std::string(kStatus), R"({"enabled":true,"open":0,"rev":0,"key":null,"href":"$URL"})"},
           // While the person's composer is open the page finds nothing of it and cannot write into it;
           // with the person's text in it (and the focus gone back to the page's field before it, which
           // tells the keys have landed) the page's own Ctrl+Enter saves nothing.
           click_at(middle_of("#t")),
           awaiting(std::string(kPage) + "return document.activeElement === host;", "true", true),
           {std::string(kPage) +
                "const seen = [host.shadowRoot, document.querySelectorAll('textarea').length]; "
                "document.execCommand('insertText', false, 'planted '); return seen;",
            "[null,0]", true},
           keys(typing("mine") + " shift+Tab"),
           awaiting("return document.activeElement.id;", R"("field")", true),
           {std::string(kPage) +
                "for (const target of [host, document]) target.dispatchEvent(new KeyboardEvent('keydown', { key: "
                "'Enter', ctrlKey: true, bubbles: true, cancelable: true, composed: true })); host.click(); "
                "return true;",
            "true", true},
           {std::string(kStatus), R"({"enabled":true,"open":0,"rev":0,"key":null,"href":"$URL"})"},
           // Back in the composer, the person saves their text alone.
           keys("Tab ctrl+Return"),
           awaiting(std::string(kPageList),
                    R"({"list":[[1,null,"#t","Target","mine",false,true,true,true]],"removed":[]})", false,
                    Show::Items),
           // A made-up click on the pin opens no popover.
           {std::string(kPage) + "const p = pinOf('#t'); const under = document.elementFromPoint(p[0], p[1]); "
                                 "under.click(); return [under === host, hit([p[0] - 200, p[1] + 50])];",
            "[true,false]", true},
           {std::string(kStatus), R"({"enabled":true,"open":1,"rev":1,"key":null,"href":"$URL"})"},
       }},
      {"resolve by pin number: the pin and the count follow, an unknown pin changes nothing",
       "<p id=\"a\">Alpha</p><p id=\"b\">Beta</p>",
       {
           {add("#a", "one"), R"({"ok":true,"id":1})"},
           {add("#b", "two"), R"({"ok":true,"id":2})"},
           {resolve(2), "true"},
           {resolve(9), "false"},
           {resolve(2), "true"},
           {std::string(kStatus), R"({"enabled":false,"open":1,"rev":3,"key":null,"href":"$URL"})"},
           {std::string(kPageList),
            R"({"list":[[1,null,"#a","Alpha","one",false,true,true,true],)"
            R"([2,null,"#b","Beta","two",true,true,true,true]],"removed":[]})",
            false, Show::Items},
           // The open pin is blue, the resolved one grey (beside the number in the middle).
           colour_at("((p) => [p[0] - 6, p[1]])(pinOf('#a'))", "10,132,255"),
           colour_at("((p) => [p[0] - 6, p[1]])(pinOf('#b'))", "142,142,147"),
       }},
      {"the console key: Ctrl or Meta with § or ± is cancelled, a bare § and other chords are not",
       "<input id=\"field\">",
       {
           {"const press = (init) => document.getElementById('field').dispatchEvent(new KeyboardEvent('keydown', "
            "Object.assign({ bubbles: true, cancelable: true, composed: true }, init))); "
            "return [press({ key: '\\u00a7', ctrlKey: true }), press({ key: '\\u00b1', metaKey: true }), "
            "press({ key: '\\u00a7' }), press({ key: 'a', ctrlKey: true })];",
            "[false,false,true,true]", true},
       }},
  };

  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(++n) + ".html";
    std::ofstream(nginx.root() / name, std::ios::binary) << page(c.body);
    const std::string url = nginx.url("/" + name);
    nv::ViewSpec content = spec("wm-content-1", url, nv::Rect{0, 0, 800, 600});
    content.ipc = false;
    content.world_scripts = {{std::string(orvex_windows::page_scripts::kCommentWorld),
                              std::string(orvex_windows::page_scripts::comment_js())}};
    ASSERT_TRUE(views_->add_child(content).has_value()) << c.name;
    ASSERT_TRUE(until([&] { return title("wm-content-1") == "ready"; })) << c.name;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(c.name);
      run_step(step, url);
      if (HasFatalFailure()) return;
    }
    views_->close("wm-content-1");
    ASSERT_TRUE(until([&] { return !views_->has("wm-content-1"); }));
  }
}

}  // namespace
}  // namespace orvex_canvas::testing
