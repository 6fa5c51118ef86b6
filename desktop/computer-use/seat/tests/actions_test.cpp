// The seat's action list: what each entry parses to, every refusal and the order of the checks
// behind it, the list's limits and its summary, the Command chords rewritten into verbs, the
// address-bar chords, and which typed texts look like web addresses.
#include "desktop/computer-use/seat/actions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/json/quote.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::seat::actions {
namespace {

// A text as messages show it.
std::string shown(std::string_view text) { return orvex_json::quoted(text); }
using orvex_testing::json;

std::string number_text(double d) {
  std::ostringstream out;
  out << d;
  return out.str();
}

std::string describe(const Target& target) {
  if (const Ref* ref = std::get_if<Ref>(&target.at)) return "ref:" + shown(ref->ref);
  if (const CssPoint* p = std::get_if<CssPoint>(&target.at)) {
    return "css(" + number_text(p->x) + "," + number_text(p->y) + ")";
  }
  const ImagePoint& p = std::get<ImagePoint>(target.at);
  return "image(" + number_text(p.x) + "," + number_text(p.y) + ")";
}

std::string describe(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& t : texts) out += (out.size() > 1 ? "," : "") + shown(t);
  return out + "]";
}

// An action as one line: its result name, then its fields.
std::string describe(const Action& action) {
  std::string out(action.name());
  const auto& kind = action.kind;
  if (const Click* c = std::get_if<Click>(&kind)) {
    const char* button = c->button == Button::left ? "left" : c->button == Button::right ? "right" : "middle";
    out += " " + describe(c->target) + " " + button + " " + std::to_string(c->count);
  } else if (const CmdClick* c = std::get_if<CmdClick>(&kind)) {
    out += " " + describe(c->target);
  } else if (const Hover* h = std::get_if<Hover>(&kind)) {
    out += " " + describe(h->target);
  } else if (const Drag* d = std::get_if<Drag>(&kind)) {
    out += " " + describe(d->from) + " -> " + describe(d->to);
    if (d->window) out += " in " + shown(*d->window);
  } else if (const Scroll* s = std::get_if<Scroll>(&kind)) {
    out += " " + describe(s->target) + " dx=" + number_text(s->dx) + " dy=" + number_text(s->dy);
  } else if (const Type* t = std::get_if<Type>(&kind)) {
    out += " " + shown(t->text);
    if (t->into) out += " into " + describe(*t->into);
  } else if (const Key* k = std::get_if<Key>(&kind)) {
    out += " " + shown(k->key) + " " + describe(k->mods);
  } else if (const Select* s = std::get_if<Select>(&kind)) {
    out += " " + describe(s->target) + " " + shown(s->value);
  } else if (const Dialog* d = std::get_if<Dialog>(&kind)) {
    out += d->accept ? " accept" : " dismiss";
    if (d->text) out += " " + shown(*d->text);
  } else if (const File* f = std::get_if<File>(&kind)) {
    out += " " + describe(f->target) + " " + describe(f->paths);
  } else if (const Navigate* n = std::get_if<Navigate>(&kind)) {
    out += " " + shown(n->url);
  }
  return out;
}

std::string outcome(const Result<Action>& parsed) {
  if (!parsed) return parsed.error().code + ": " + parsed.error().message;
  return describe(*parsed);
}

TEST(SeatActionList, WhatEachEntryParsesTo) {
  struct Case {
    std::string entry;
    std::string action;
  };
  const std::vector<Case> cases = {
      // Targets: a trimmed ref, CSS and image points; a ref that is no string falls to the point.
      {R"({"click": {"ref": "  e12 "}})", R"(click ref:"e12" left 1)"},
      {R"({"click": {"x": 10.5, "y": -20}})", "click css(10.5,-20) left 1"},
      {R"({"click": {"x": 10, "y": 20, "space": "image"}})", "click image(10,20) left 1"},
      {R"({"click": {"x": 10, "y": 20, "space": "css"}})", "click css(10,20) left 1"},
      {R"({"click": {"x": 1, "y": 2, "space": 3}})", "click css(1,2) left 1"},
      {R"({"click": {"ref": 5, "x": 1, "y": 2}})", "click css(1,2) left 1"},
      // A click's button and count name the result; values of the wrong kind are the defaults.
      {R"({"click": {"ref": "a"}, "button": "right", "count": 2})", R"(double_click ref:"a" right 2)"},
      {R"({"click": {"ref": "a"}, "button": "middle", "count": 3.0})", R"(triple_click ref:"a" middle 3)"},
      {R"({"click": {"ref": "a"}, "button": "left", "count": 1})", R"(click ref:"a" left 1)"},
      {R"({"click": {"ref": "a"}, "count": "2"})", R"(click ref:"a" left 1)"},
      {R"({"click": {"ref": "a"}, "button": 2})", R"(click ref:"a" left 1)"},
      // The ⌘-click: Command alone, however written, on a single left click.
      {R"({"click": {"ref": "a"}, "mods": ["Cmd"]})", R"(cmd_click ref:"a")"},
      {R"({"click": {"ref": "a"}, "modifiers": "cmd+"})", R"(cmd_click ref:"a")"},
      {R"({"click": {"ref": "a"}, "mods": ["⌘"]})", R"(cmd_click ref:"a")"},
      {R"({"click": {"x": 4, "y": 5}, "mods": [" META ", "command"], "button": "left", "count": 1})",
       "cmd_click css(4,5)"},
      {R"({"click": {"ref": "a"}, "mods": "Cmd + + ⌘"})", R"(cmd_click ref:"a")"},
      {R"({"click": {"ref": "a"}, "mods": ["cmd"], "modifiers": ["shift"]})", R"(cmd_click ref:"a")"},
      // A double click reads neither button nor count.
      {R"({"doubleClick": {"ref": "a"}, "button": "right", "count": 3})", R"(double_click ref:"a" left 2)"},
      {R"({"hover": {"x": 0, "y": 0}})", "hover css(0,0)"},
      // A drag's window is the string "windowId" of its "to".
      {R"({"drag": {"from": {"ref": "a"}, "to": {"x": 5, "y": 6, "windowId": "w2"}}})",
       R"(drag ref:"a" -> css(5,6) in "w2")"},
      {R"({"drag": {"from": {"ref": "a", "windowId": "w1"}, "to": {"ref": "b", "windowId": 7}}})",
       R"(drag ref:"a" -> ref:"b")"},
      // Scroll deltas beside the verb; a delta that is no finite number is 0.
      {R"({"scroll": {"ref": "list"}, "dy": 120})", R"(scroll ref:"list" dx=0 dy=120)"},
      {R"({"scroll": {"ref": "list"}, "dx": -40, "dy": "5"})", R"(scroll ref:"list" dx=-40 dy=0)"},
      // Typed text is kept as given, empty included.
      {R"({"type": ""})", R"(type "")"},
      {R"({"type": "  two\nlines ", "into": {"ref": " q "}})", R"(type "  two\nlines " into ref:"q")"},
      // Key modifiers: the strings of a "mods" array, untouched; "modifiers" is not read.
      {R"({"key": " Enter "})", R"(key "Enter" [])"},
      {R"({"key": "a", "mods": ["shift", " alt ", "", 3]})", R"(key "a" ["shift"," alt ",""])"},
      {R"({"key": "c", "mods": "cmd", "modifiers": ["cmd"]})", R"(key "c" [])"},
      // Verbs without arguments: only the key's presence counts.
      {R"({"copy": null})", "copy"},
      {R"({"cut": 0})", "cut"},
      {R"({"paste": {}})", "paste"},
      {R"({"back": false})", "back"},
      {R"({"forward": "no"})", "forward"},
      {R"({"reload": true, "why": "stale"})", "reload"},
      {R"({"select": {"ref": "colour"}, "value": " Blue "})", R"(select ref:"colour" " Blue ")"},
      {R"({"dialog": "accept"})", "dialog accept"},
      {R"({"dialog": "accept", "text": " yes "})", R"(dialog accept " yes ")"},
      {R"({"dialog": "dismiss", "text": 7})", "dialog dismiss"},
      {R"({"file": {"ref": "upload"}, "paths": [" /tmp/a b.txt ", "", 4, "/tmp/c.png"]})",
       R"(file ref:"upload" ["/tmp/a b.txt","/tmp/c.png"])"},
      {R"({"navigate": "  https://example.org/x?y=1  "})", R"(navigate "https://example.org/x?y=1")"},
      {R"js({"navigate": "javascript:alert(1)"})js", R"js(navigate "javascript:alert(1)")js"},
      // Two verbs: the first in lookup order, wherever it stands in the object.
      {R"({"click": {"ref": "a"}, "hover": {"ref": "b"}})", R"(click ref:"a" left 1)"},
      {R"({"reload": true, "hover": {"ref": "b"}})", R"(hover ref:"b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(action(0, json(c.entry))), c.action) << c.entry;
}

// An object holding several verbs is the first of them in lookup order, wherever the keys stand:
// each verb beside all the verbs after it, written last.
TEST(SeatActionList, TheFirstVerbInLookupOrderWins) {
  const std::vector<std::pair<std::string, std::string>> verbs = {
      {"click", R"({"ref": "a"})"},
      {"doubleClick", R"({"ref": "a"})"},
      {"hover", R"({"ref": "a"})"},
      {"drag", R"({"from": {"ref": "a"}, "to": {"ref": "b"}})"},
      {"scroll", R"({"ref": "a"})"},
      {"type", R"("t")"},
      {"key", R"("Enter")"},
      {"copy", "true"},
      {"cut", "true"},
      {"paste", "true"},
      {"select", R"({"ref": "a"})"},
      {"dialog", R"("accept")"},
      {"file", R"({"ref": "a"})"},
      {"navigate", R"("https://example.com/")"},
      {"back", "true"},
      {"forward", "true"},
      {"reload", "true"},
  };
  const std::vector<std::string> names = {"click",  "double_click", "hover", "drag",   "scroll", "type",
                                          "key",    "copy",         "cut",   "paste",  "select", "dialog",
                                          "file",   "navigate",     "back",  "forward", "reload"};
  ASSERT_EQ(verbs.size(), names.size());
  for (std::size_t first = 0; first < verbs.size(); ++first) {
    orvex_json::Object entry{{"dy", 1}, {"value", "v"}, {"paths", orvex_json::Array{"/tmp/a.txt"}}};
    for (std::size_t i = verbs.size(); i-- > first;) entry.push_back(verbs[i].first, json(verbs[i].second));
    const Result<Action> parsed = action(0, orvex_json::Value(std::move(entry)));
    ASSERT_TRUE(parsed) << verbs[first].first << ": " << parsed.error();
    EXPECT_EQ(parsed->name(), names[first]);
  }
}

TEST(SeatActionList, RefusalsOfOneEntry) {
  struct Case {
    std::string entry;
    std::string refusal;  // after "action 4: "
    std::string code = "invalid_args";
  };
  const std::string kUnsupported =
      ": a seat's click holds ⌘ alone, on a single left click, which opens the link there in a background tab of this "
      "window ({ click: <target>, mods: [\"Cmd\"] }). ";
  const std::string kMods = "`mods` asks for something else, so nothing was clicked: drop it for a plain click, which "
                            "follows the link in this tab";
  const std::string kModifiers = "`modifiers` asks for something else, so nothing was clicked: drop it for a plain "
                                 "click, which follows the link in this tab";
  const std::string kObject = "each action is an object such as { click: { ref } }";
  const std::string kNoVerb =
      "no verb: an action is one of click, doubleClick, hover, drag, scroll, type, key, copy, cut, paste, select, "
      "dialog, file, navigate, back, forward or reload";
  const std::string kTarget = "a target is { ref } or { x, y } in the page's CSS px";
  const std::string kUnsupportedCode(code::unsupported_modifier);
  const std::vector<Case> cases = {
      {R"("click")", kObject},
      {R"([{"click": {"ref": "a"}}])", kObject},
      {"{}", kNoVerb},
      {R"({"Click": {"ref": "a"}, "double_click": {"ref": "a"}})", kNoVerb},
      // Targets.
      {R"({"click": {"ref": "   "}})", "`ref` is empty"},
      {R"({"click": {"ref": " ", "x": 1, "y": 2}})", "`ref` is empty"},
      {R"({"click": {"x": 1}})", kTarget},
      {R"({"click": {"x": "1", "y": 2}})", kTarget},
      {R"({"click": "e12"})", kTarget},
      {R"({"click": {"x": 1, "y": 2, "space": "px"}})", R"(space "px" is not "css" or "image")"},
      {R"({"click": {"x": 1, "y": 2, "space": "Image"}})", R"(space "Image" is not "css" or "image")"},
      // A click's button, then its count, then its target.
      {R"({"click": {"ref": "a"}, "button": "Left"})", R"(button "Left" is not left, right or middle)"},
      {R"({"click": {"ref": "a"}, "button": "say \"hi\"\\\n"})",
       R"(button "say \"hi\"\\\n" is not left, right or middle)"},
      {R"({"click": {"ref": ""}, "button": "back", "count": 9})", R"(button "back" is not left, right or middle)"},
      {R"({"click": {"ref": "a"}, "count": 2.5})", "count is 1, 2 or 3"},
      {R"({"click": {"ref": "a"}, "count": 4})", "count is 1, 2 or 3"},
      {R"({"click": {"ref": "a"}, "count": 0})", "count is 1, 2 or 3"},
      {R"({"click": {"ref": "a"}, "count": -1})", "count is 1, 2 or 3"},
      {R"({"click": {"ref": ""}, "count": 4})", "count is 1, 2 or 3"},
      // The ⌘-click asks for Command alone on a single left click, checked before the target.
      {R"({"click": {"ref": "a"}, "mods": "cmd+shift"})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": []})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ""})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["cmd", 1]})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["cmd", ""]})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": null})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["ctrl"]})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["super"]})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["Cmd"], "button": "right"})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["Cmd"], "button": 0})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["Cmd"], "count": "1"})", kUnsupported + kMods, kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "mods": ["shift"], "modifiers": ["cmd"]})", kUnsupported + kMods,
       kUnsupportedCode},
      {R"({"click": {"ref": "a"}, "modifiers": ["⌘"], "count": 2})", kUnsupported + kModifiers, kUnsupportedCode},
      {R"({"click": {"ref": ""}, "modifiers": "alt"})", kUnsupported + kModifiers, kUnsupportedCode},
      {R"({"click": {"ref": ""}, "mods": ["cmd"]})", "`ref` is empty"},
      // Drags: both ends named, then "from" before "to".
      {R"({"drag": {"from": {"ref": "a"}}})", "drag needs { from, to }"},
      {R"({"drag": {"ref": "a"}})", "drag needs { from, to }"},
      {R"({"drag": "a"})", "drag needs { from, to }"},
      {R"({"drag": {"from": {"ref": " "}, "to": {"x": 1}}})", "`ref` is empty"},
      {R"({"drag": {"from": {"ref": "a"}, "to": {"x": 1}}})", kTarget},
      // Scrolls: a delta before the target.
      {R"({"scroll": {"ref": "a"}})", "scroll needs dy or dx (CSS px)"},
      {R"({"scroll": {"ref": "a"}, "dx": 0, "dy": "40"})", "scroll needs dy or dx (CSS px)"},
      {R"({"scroll": {"ref": "a", "dy": 40}})", "scroll needs dy or dx (CSS px)"},
      {R"({"scroll": {"x": 1}})", "scroll needs dy or dx (CSS px)"},
      {R"({"scroll": {"x": 1}, "dy": 3})", kTarget},
      {R"({"type": 5})", "type takes a string"},
      {R"({"type": null, "into": {"ref": ""}})", "type takes a string"},
      {R"({"type": "hello", "into": {"ref": ""}})", "`ref` is empty"},
      {R"({"type": "hello", "into": null})", kTarget},
      {R"({"key": "  "})", R"(key takes a key name such as "Enter")"},
      {R"({"key": 13})", R"(key takes a key name such as "Enter")"},
      // Selects: the value before the target.
      {R"({"select": {"ref": "s"}})", "select needs value: the option's value or label"},
      {R"({"select": {"ref": ""}, "value": 3})", "select needs value: the option's value or label"},
      {R"({"select": {"ref": ""}, "value": "x"})", "`ref` is empty"},
      {R"({"dialog": "Accept"})", R"(dialog is "accept" or "dismiss")"},
      {R"({"dialog": true})", R"(dialog is "accept" or "dismiss")"},
      // Files: the paths before the target.
      {R"({"file": {"ref": "f"}, "paths": [" ", 3]})", "file needs paths: the files to upload"},
      {R"({"file": {"ref": "f"}, "paths": "/tmp/a.txt"})", "file needs paths: the files to upload"},
      {R"({"file": {"ref": ""}})", "file needs paths: the files to upload"},
      {R"({"file": {"ref": ""}, "paths": ["/tmp/a.txt"]})", "`ref` is empty"},
      {R"({"navigate": "   "})", R"(navigate takes a URL, such as "https://example.com/")"},
      {R"({"navigate": {"url": "https://example.com/"}})", R"(navigate takes a URL, such as "https://example.com/")"},
  };
  for (const Case& c : cases) {
    const Result<Action> parsed = action(4, json(c.entry));
    const std::string separator = c.refusal.starts_with(":") ? "" : ": ";
    EXPECT_EQ(outcome(parsed), c.code + ": action 4" + separator + c.refusal) << c.entry;
  }
}

// JSON text cannot carry an infinite number, but a value built in memory can.
TEST(SeatActionList, NumbersThatAreNotFinite) {
  const orvex_json::Value huge = *orvex_json::Value::number("1e999");
  const orvex_json::Value ref = json(R"({"ref": "a"})");
  struct Case {
    orvex_json::Value entry;
    std::string action;
  };
  const std::vector<Case> cases = {
      {orvex_json::Object{{"click", ref}, {"count", huge}}, R"(click ref:"a" left 1)"},
      {orvex_json::Object{{"click", orvex_json::Object{{"x", huge}, {"y", 2}}}},
       "invalid_args: action 0: x and y must be numbers"},
      {orvex_json::Object{{"click", orvex_json::Object{{"x", 1}, {"y", huge}}}},
       "invalid_args: action 0: x and y must be numbers"},
      {orvex_json::Object{{"scroll", ref}, {"dx", huge}, {"dy", 0.5}}, R"(scroll ref:"a" dx=0 dy=0.5)"},
      {orvex_json::Object{{"scroll", ref}, {"dy", huge}}, "invalid_args: action 0: scroll needs dy or dx (CSS px)"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(action(0, c.entry)), c.action) << c.action;
}

std::string outcome(const Result<Parsed>& parsed) {
  if (!parsed) return parsed.error().code + ": " + parsed.error().message;
  std::string out = shown(parsed->summary) + ":";
  for (const Action& a : parsed->actions) out += " " + std::string(a.name());
  return out;
}

std::string list_of(const std::string& entry, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + entry;
  return out + "]";
}

TEST(SeatActionList, TheCallsSummaryAndList) {
  const std::string kSummaryRequired =
      "invalid_args: `actionSummary` is required: one short sentence for the person on what these actions do";
  const std::string kHover = R"({"hover": {"ref": "a"}})";
  struct Case {
    std::string args;
    std::string parsed;
  };
  const std::vector<Case> cases = {
      // The summary is checked first, whatever the list holds.
      {"{}", kSummaryRequired},
      {R"({"actionSummary": "   ", "actions": [{"copy": true}]})", kSummaryRequired},
      {R"({"actionSummary": "\u3000\n\u00a0", "actions": [{"copy": true}]})", kSummaryRequired},
      {R"({"actionSummary": 5, "actions": [{"copy": true}]})", kSummaryRequired},
      {R"({"actionSummary": "Copies the total", "actions": "copy"})",
       "invalid_args: `actions` is required: a list of actions"},
      {R"({"actionSummary": "Copies the total"})", "invalid_args: `actions` is required: a list of actions"},
      {R"({"actionSummary": "Copies the total", "actions": []})", "invalid_args: `actions` is empty"},
      {R"({"actionSummary": "Copies the total", "actions": )" + list_of(kHover, 20) + "}",
       "\"Copies the total\":" + [] {
         std::string names;
         for (int i = 0; i < 20; ++i) names += " hover";
         return names;
       }()},
      {R"({"actionSummary": "Copies the total", "actions": )" + list_of(kHover, 21) + "}",
       "invalid_args: 21 actions is more than 20; split them over several calls"},
      // Order is kept; the first bad entry refuses the whole call, whatever follows it.
      {R"({"actionSummary": "  Fills the form\n", "actions": [{"type": "Ada", "into": {"ref": "name"}},
          {"key": "v", "mods": ["cmd"]}, {"click": {"ref": "go"}, "count": 2}, {"reload": 1}]})",
       "\"Fills the form\": type paste double_click reload"},
      {R"({"actionSummary": "Fills the form", "actions": [{"copy": true}, {"type": 5}, {"click": {"ref": ""}}]})",
       "invalid_args: action 1: type takes a string"},
      {R"({"actionSummary": "Fills the form", "actions": [{"copy": true}, {"copy": true}, "paste"]})",
       "invalid_args: action 2: each action is an object such as { click: { ref } }"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse(json(c.args))), c.parsed) << c.args;
}

TEST(SeatActionList, TheSummaryIsCutToTwoHundredCharacters) {
  std::string long_summary;
  for (int i = 0; i < 250; ++i) long_summary += i % 2 ? "é" : "a";
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += i % 2 ? "é" : "a";
  orvex_json::Object args{{"actionSummary", " " + long_summary + " "},
                          {"actions", orvex_json::Array{json(R"({"copy": true})")}}};
  const Result<Parsed> parsed = parse(orvex_json::Value(std::move(args)));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->summary, first_200);
  EXPECT_EQ(parsed->actions, std::vector<Action>{Action{Copy{}}});
}

// Command chords on one key stand for the verbs; the ⌘ sign itself does not count here, and
// modifiers are compared as given.
TEST(SeatActionList, CommandChordsBecomeTheirVerbs) {
  struct Case {
    std::string key;
    std::vector<std::string> mods;
    std::string action;
  };
  const std::vector<Case> cases = {
      {"c", {"Meta"}, "copy"},
      {"C", {"cmd", "shift"}, "copy"},
      {"x", {"alt", "COMMAND"}, "cut"},
      {"v", {"cmd"}, "paste"},
      {"R", {"meta"}, "reload"},
      {"[", {"cmd"}, "back"},
      {"]", {"Command"}, "forward"},
      {"c", {"⌘"}, R"(key "c" ["⌘"])"},
      {"c", {" cmd "}, R"(key "c" [" cmd "])"},
      // Linux's command modifier is Control: Ctrl+C copies as Cmd+C does.
      {"c", {"ctrl"}, "copy"},
      {"V", {"Control"}, "paste"},
      {"c", {}, R"(key "c" [])"},
      {"Enter", {"Cmd"}, R"(key "Enter" ["Cmd"])"},
      {"cc", {"cmd"}, R"(key "cc" ["cmd"])"},
      {"l", {"cmd"}, R"(key "l" ["cmd"])"},
      {"é", {"cmd"}, R"(key "é" ["cmd"])"},
  };
  for (const Case& c : cases) {
    orvex_json::Array mods(c.mods.begin(), c.mods.end());
    const orvex_json::Value entry(orvex_json::Object{{"key", c.key}, {"mods", std::move(mods)}});
    EXPECT_EQ(outcome(action(0, entry)), c.action) << c.key;
    // Built in memory, the same rewrite.
    const Action built{Key{c.key, c.mods}};
    EXPECT_EQ(describe(built.normalised()), c.action) << c.key;
  }
  // Other kinds pass through unchanged.
  const Action typed{Type{"c", Target{Ref{"q"}}}};
  EXPECT_EQ(typed.normalised(), typed);
}

TEST(SeatActionList, AddressBarChords) {
  struct Case {
    std::string key;
    std::vector<std::string> mods;
    bool chord;
  };
  const std::vector<Case> cases = {
      {"L", {"Cmd"}, true},        {"k", {"meta"}, true},   {"K", {"shift", "COMMAND"}, true},
      {"l", {"Ctrl"}, true},       {"l", {}, false},        {"l", {"⌘"}, false},
      {"ll", {"cmd"}, false},      {"j", {"cmd"}, false},   {" l", {"cmd"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(address_bar_chord(c.key, c.mods), c.chord) << c.key;
}

TEST(SeatActionList, TextsThatLookLikeWebAddresses) {
  struct Case {
    std::string text;
    bool url;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a b", false},
      {"https://example.com/path", true},
      {"HTTPS://EXAMPLE", true},
      {"Http://x", true},
      {"wWw.anything", true},
      {"localhost", true},
      {"localhost:8080/admin", true},
      {"LocalHost:3000", true},
      {"example.com", true},
      {"Docs.Example.co.uk:443/x?y#z", true},
      {"my-site.io#top", true},
      {"  example.com\n\n", true},
      {"example.com \n", true},
      {"hello world.com", false},
      {"example.com\tpage", false},
      {"exa\u00a0mple.com", false},
      {"example.com\u2003x", false},
      {"1.2", false},
      {"10.0.0.1:80", false},
      {"example.", false},
      {".example.com", false},
      {"example.c", false},
      {"example.c0m", false},
      {"exam_ple.com", false},
      {"ex\u00e4mple.com", false},
      {"ada@example.com", false},
      {"hello", false},
      {"", false},
      {"   ", false},
      {"\n\n\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_url(c.text), c.url) << shown(c.text);
}

TEST(SeatActionList, TheAddressBarRefusalNamesWhatToDoInstead) {
  const std::string kPage =
      "a seat drives the page only, never the window's address bar, so ⌘L, ⌘K or typing a URL with nothing focused "
      "reach nothing. ";
  EXPECT_EQ(no_address_bar(true),
            ApiError("no_address_bar", kPage + "To go to another page in your own window, act { navigate: \"<url>\" } "
                                               "(or { back: true }, { forward: true }, { reload: true })"));
  EXPECT_EQ(no_address_bar(false),
            ApiError("no_address_bar", kPage + "This is the person's window, which a seat never navigates: open your "
                                               "own window with browser_open { url, reason }, or click a link found "
                                               "with browser_read { query: \"…\" }"));
}

}  // namespace
}  // namespace orvex_computer_use::seat::actions
