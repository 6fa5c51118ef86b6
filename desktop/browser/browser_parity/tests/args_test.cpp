#include "desktop/browser/browser_parity/args.h"

#include <gtest/gtest.h>

#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browser_parity/batch.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_browser::browser_parity::args {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::error::ApiError;

// Decodes an argument value with a record and writes the record back, so that a test sees which
// keys the record read, what it made of them and in which order it keeps them.
using Decode = std::expected<std::string, ApiError> (*)(Value);

template <class T>
std::expected<std::string, ApiError> decode(Value arguments) {
  auto rec = parse<T>(std::move(arguments));
  if (!rec) return std::unexpected(std::move(rec.error()));
  return orvex_json::to_json(*rec);
}

// What the record wrote back, or "error: " and the decoder's message.
std::string outcome(Decode d, Value arguments) {
  auto out = d(std::move(arguments));
  return out ? *out : "error: " + out.error().message;
}

// The decoder's message, or "" when the value decodes; every failure must be "invalid_args".
std::string failure(Decode d, Value arguments) {
  auto out = d(std::move(arguments));
  if (out) return "";
  EXPECT_EQ(out.error().code, "invalid_args");
  return out.error().message;
}

struct Row {
  const char* name;  // the record's name in "struct <Record>"
  const char* keys;  // declaration order; "camel/snake" for a second spelling, a trailing '!' when required
  const char* full;  // every key given a value, in declaration order, as the record writes it back
  Decode decode;
};

struct Key {
  std::string camel;
  std::string snake;  // empty when the key has one spelling
  bool required = false;
};

std::vector<Key> keys_of(const Row& row) {
  std::vector<Key> keys;
  std::istringstream in(row.keys);
  for (std::string word; in >> word;) {
    Key key;
    key.required = word.back() == '!';
    if (key.required) word.pop_back();
    const auto slash = word.find('/');
    key.camel = word.substr(0, slash);
    if (slash != std::string::npos) key.snake = word.substr(slash + 1);
    keys.push_back(key);
  }
  return keys;
}

// The full object with one key renamed in place, or left out.
Value with(const Row& row, const std::string& key, const std::string& renamed) {
  Value v = json(row.full);
  orvex_json::Object out;
  for (auto& [k, item] : v.as_object()) out.push_back(k == key ? renamed : k, std::move(item));
  return Value(std::move(out));
}
Value without(const Row& row, const std::string& key) {
  Value v = json(row.full);
  v.as_object().erase(key);
  return v;
}

// One row per record, in the order of the tool set's table; the batch's two last.
const Row kRows[] = {
    {"ReferenceArgs", "topic", R"({"topic":"tabs"})", &decode<ReferenceArgs>},
    {"ContextArgs", "createIfEmpty/create_if_empty", R"({"createIfEmpty":true})", &decode<ContextArgs>},
    {"TabArgs", "tabId/tab_id!", R"({"tabId":"p1"})", &decode<TabArgs>},
    {"NavigateArgs", "url! tabId/tab_id", R"({"url":"https://a.test/","tabId":3})", &decode<NavigateArgs>},
    {"ResizeArgs", "tabId/tab_id! width! height!", R"({"tabId":"p1","width":800.5,"height":600.5})",
     &decode<ResizeArgs>},
    {"SelectBrowserArgs", "deviceId/device_id!", R"({"deviceId":"d1"})", &decode<SelectBrowserArgs>},
    {"ReadPageArgs", "tabId/tab_id! filter depth refId/ref_id maxChars/max_chars",
     R"({"tabId":"p1","filter":"interactive","depth":4,"refId":"r1","maxChars":100})", &decode<ReadPageArgs>},
    {"FindArgs", "tabId/tab_id! query!", R"({"tabId":"p1","query":"sign in"})", &decode<FindArgs>},
    {"TextArgs", "tabId/tab_id! maxChars/max_chars", R"({"tabId":"p1","maxChars":5})", &decode<TextArgs>},
    {"ConsoleArgs", "tabId/tab_id! pattern onlyErrors/only_errors limit clear",
     R"({"tabId":"p1","pattern":"err","onlyErrors":true,"limit":9,"clear":true})", &decode<ConsoleArgs>},
    {"NetworkArgs", "tabId/tab_id! urlPattern/url_pattern limit clear",
     R"({"tabId":"p1","urlPattern":"api","limit":9,"clear":true})", &decode<NetworkArgs>},
    {"ComputerArgs",
     "action! tabId/tab_id coordinate startCoordinate/start_coordinate ref modifiers text repeat "
     "scrollDirection/scroll_direction scrollAmount/scroll_amount duration region scale actionSummary/action_summary",
     R"({"action":"left_click","tabId":"p1","coordinate":[1.5,2.5],"startCoordinate":[3.5,4.5],"ref":"r1",)"
     R"("modifiers":"ctrl","text":"hi","repeat":2,"scrollDirection":"down","scrollAmount":3.5,"duration":0.5,)"
     R"("region":[0.5,1.5,10.5,20.5],"scale":0.5,"actionSummary":"Click Save"})",
     &decode<ComputerArgs>},
    {"FormInputArgs", "tabId/tab_id! ref! value! actionSummary/action_summary",
     R"({"tabId":"p1","ref":"r1","value":{"on":[1,"a"]},"actionSummary":"Fill the name"})", &decode<FormInputArgs>},
    {"FileUploadArgs", "tabId/tab_id! paths! ref!", R"({"tabId":"p1","paths":["/tmp/a.txt"],"ref":"r1"})",
     &decode<FileUploadArgs>},
    {"UploadImageArgs", "tabId/tab_id! imageId/image_id! ref coordinate filename",
     R"({"tabId":"p1","imageId":"i1","ref":"r1","coordinate":[1.5,2.5],"filename":"a.png"})",
     &decode<UploadImageArgs>},
    {"JavascriptArgs", "tabId/tab_id! text! action", R"({"tabId":"p1","text":"1+1","action":"run"})",
     &decode<JavascriptArgs>},
    {"GifArgs", "action! tabId/tab_id! filename options",
     R"({"action":"start_recording","tabId":"p1","filename":"a.gif","options":{"fps":2}})", &decode<GifArgs>},
    {"BatchArgs", "actions!", R"({"actions":[{"name":"find","input":{"tabId":"p1"}}]})", &decode<batch::BatchArgs>},
    {"Item", "name! input", R"({"name":"find","input":[1]})", &decode<batch::Item>},
};

// Each record reads every key under its spellings, names the missing and the repeated one by its
// camelCase key, skips keys it does not know and names itself when the value is not an object.
TEST(BrowserArgs, EveryRecordDecodesItsKeysAsTheTableGivesThem) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string full = orvex_json::to_json(json(row.full));
    EXPECT_EQ(outcome(row.decode, json(row.full)), full) << "every key read, written back in declaration order";

    Value extra = json(row.full);
    extra.as_object().set("zzz", Value(1));
    EXPECT_EQ(outcome(row.decode, std::move(extra)), full) << "an unknown key is ignored";

    EXPECT_EQ(failure(row.decode, Value("x")),
              std::string("invalid type: string \"x\", expected struct ") + row.name);

    bool any_required = false;
    for (const Key& key : keys_of(row)) {
      SCOPED_TRACE(key.camel);
      if (!key.snake.empty()) {
        EXPECT_EQ(outcome(row.decode, with(row, key.camel, key.snake)), full)
            << "the snake_case spelling names the field";
        Value both = json(row.full);
        Value item = *both.as_object().find(key.camel);
        both.as_object().set(key.snake, std::move(item));
        EXPECT_EQ(failure(row.decode, std::move(both)), "duplicate field `" + key.camel + "`");
      }
      if (key.required) {
        any_required = true;
        EXPECT_EQ(failure(row.decode, without(row, key.camel)), "missing field `" + key.camel + "`");
      } else {
        EXPECT_EQ(failure(row.decode, without(row, key.camel)), "") << "an optional key may be left out";
      }
    }
    // A call without arguments reads as {}: it decodes when every key is optional and names the
    // first required key otherwise.
    const std::string first_required = [&] {
      for (const Key& key : keys_of(row))
        if (key.required) return key.camel;
      return std::string();
    }();
    for (Value none : {Value(), Value(orvex_json::Object())}) {
      if (any_required) {
        EXPECT_EQ(failure(row.decode, std::move(none)), "missing field `" + first_required + "`");
      } else {
        EXPECT_EQ(failure(row.decode, std::move(none)), "");
      }
    }
  }
}

// Null: "not given" for an optional key; refused for a required key and for a boolean; taken as
// the value for a key of any JSON value.
TEST(BrowserArgs, NullIsNotGivenOnlyWhereAKeyIsOptional) {
  struct Case {
    Decode decode;
    const char* args;
    const char* written;  // what the record holds, or "" when decoding fails
    const char* message;  // the failure, when it fails
  };
  const Case cases[] = {
      {&decode<NavigateArgs>, R"({"url":"u","tabId":null})", R"({"url":"u"})", ""},
      {&decode<ReadPageArgs>, R"({"tabId":1,"depth":null,"ref_id":null})", R"({"tabId":1})", ""},
      {&decode<GifArgs>, R"({"action":"stop","tabId":1,"options":null})", R"({"action":"stop","tabId":1})", ""},
      {&decode<FormInputArgs>, R"({"tabId":1,"ref":"r","value":null})", R"({"tabId":1,"ref":"r","value":null})", ""},
      {&decode<ContextArgs>, R"({})", R"({"createIfEmpty":false})", ""},
      {&decode<ContextArgs>, R"({"createIfEmpty":null})", "", "invalid type: null, expected a boolean"},
      {&decode<ContextArgs>, R"({"create_if_empty":null})", "", "invalid type: null, expected a boolean"},
      {&decode<ConsoleArgs>, R"({"tabId":1,"clear":null})", "", "invalid type: null, expected a boolean"},
      {&decode<ConsoleArgs>, R"({"tabId":1})", R"({"tabId":1,"onlyErrors":false,"clear":false})", ""},
      {&decode<FindArgs>, R"({"tabId":1,"query":null})", "", "invalid type: null, expected a string"},
      {&decode<ResizeArgs>, R"({"tabId":1,"width":null,"height":1})", "", "invalid type: null, expected f64"},
      {&decode<FileUploadArgs>, R"({"tabId":1,"paths":null,"ref":"r"})", "",
       "invalid type: null, expected a sequence"},
      {&decode<TabArgs>, R"({"tabId":null})", "", "invalid type: null, expected a tab id (a text or a whole number)"},
      {&decode<ReadPageArgs>, R"({"tab_id":null})", "",
       "invalid type: null, expected a tab id (a text or a whole number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (*c.written) {
      EXPECT_EQ(outcome(c.decode, json(c.args)), c.written);
    } else {
      EXPECT_EQ(failure(c.decode, json(c.args)), c.message);
    }
  }
}

// A tab reference is a string or a whole number of 64 bits; its id is the trimmed string or "p"
// and the number.
TEST(BrowserArgs, TabReferencesAreTextOrWholeNumbers) {
  struct Case {
    const char* args;
    const char* id;  // "" when decoding fails
  };
  const Case cases[] = {
      {R"({"tabId":"p12"})", "p12"},
      {R"({"tabId":" p12 "})", "p12"},
      {R"({"tabId":12})", "p12"},
      {R"({"tab_id":3})", "p3"},
      {R"({"tabId":0})", "p0"},
      {R"({"tabId":18446744073709551615})", "p18446744073709551615"},
      {"{\"tabId\":\"\\u00a0\\u2003w1\\t\\n\\u3000\"}", "w1"},  // Unicode white space, not ASCII alone
      {R"({"tabId":" a b "})", "a b"},
      {R"({"tabId":"   "})", ""},
      {R"({"tabId":-1})", nullptr},
      {R"({"tabId":1.5})", nullptr},
      {R"({"tabId":1.0})", nullptr},
      {R"({"tabId":1e2})", nullptr},
      {R"({"tabId":-0})", nullptr},
      {R"({"tabId":18446744073709551616})", nullptr},
      {R"({"tabId":true})", nullptr},
      {R"({"tabId":{}})", nullptr},
      {R"({"tabId":["p1"]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto decoded = parse<TabArgs>(json(c.args));
    if (c.id == nullptr) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), ApiError("invalid_args", "data did not match any variant of untagged enum TabRef"));
    } else {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->tab_id.id(), c.id);
    }
  }
  // The same reference stands for one tab whether given as a number or as its id.
  EXPECT_EQ(parse<TabArgs>(json(R"({"tabId":12})"))->tab_id.id(),
            parse<TabArgs>(json(R"({"tabId":"p12"})"))->tab_id.id());
}

// Types are checked as the table gives them: points and rectangles by length, whole numbers by
// range, numbers of any form, lists element by element, batch steps as records.
TEST(BrowserArgs, ValuesOfTheWrongTypeOrSizeAreRefused) {
  struct Case {
    Decode decode;
    const char* args;
    const char* message;  // "" when it decodes
  };
  const Case cases[] = {
      {&decode<ComputerArgs>, R"({"action":"a","coordinate":[1,2,3]})",
       "invalid length 3, expected fewer elements in array"},
      {&decode<ComputerArgs>, R"({"action":"a","coordinate":[1]})", "invalid length 1, expected a tuple of size 2"},
      {&decode<ComputerArgs>, R"({"action":"a","start_coordinate":{"x":1,"y":2}})",
       "invalid type: map, expected a tuple of size 2"},
      {&decode<ComputerArgs>, R"({"action":"a","coordinate":[1,"2"]})", "invalid type: string \"2\", expected f64"},
      {&decode<ComputerArgs>, R"({"action":"a","coordinate":[-1,2e3],"region":[0,0,10,20]})", ""},
      {&decode<ComputerArgs>, R"({"action":"a","region":[0,0,10]})", "invalid length 3, expected a tuple of size 4"},
      {&decode<ComputerArgs>, R"({"action":"a","region":[0,0,10,20,30]})",
       "invalid length 5, expected fewer elements in array"},
      {&decode<ComputerArgs>, R"({"action":"a","repeat":-1})", "invalid value: integer `-1`, expected u32"},
      {&decode<ComputerArgs>, R"({"action":7})", "invalid type: integer `7`, expected a string"},
      {&decode<ReadPageArgs>, R"({"tabId":1,"depth":4294967295})", ""},
      {&decode<ReadPageArgs>, R"({"tabId":1,"depth":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {&decode<ReadPageArgs>, R"({"tabId":1,"max_chars":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {&decode<ResizeArgs>, R"({"tabId":1,"width":800,"height":"600"})",
       "invalid type: string \"600\", expected f64"},
      {&decode<ContextArgs>, R"({"createIfEmpty":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {&decode<FileUploadArgs>, R"({"tabId":1,"paths":["/a",1],"ref":"r"})",
       "invalid type: integer `1`, expected a string"},
      {&decode<FileUploadArgs>, R"({"tabId":1,"paths":"/a","ref":"r"})",
       "invalid type: string \"/a\", expected a sequence"},
      {&decode<batch::BatchArgs>, R"({"actions":[{"name":"find"}]})", ""},
      {&decode<batch::BatchArgs>, R"({"actions":[{"input":{}}]})", "missing field `name`"},
      {&decode<batch::BatchArgs>, R"({"actions":[1]})", "invalid type: integer `1`, expected struct Item"},
      {&decode<batch::BatchArgs>, R"({"actions":{}})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(failure(c.decode, json(c.args)), c.message);
  }
}

TEST(BrowserArgs, RecordsHoldWhatTheyRead) {
  auto computer = parse<ComputerArgs>(
      json(R"({"action":"scroll","tab_id":" p4 ","coordinate":[10,20.5],"region":[1,2,3,4],"scroll_amount":3})"));
  ASSERT_TRUE(computer) << computer.error();
  EXPECT_EQ(computer->action, "scroll");
  EXPECT_EQ(computer->tab_id->id(), "p4");
  EXPECT_EQ(computer->coordinate, (Point{10, 20.5}));
  EXPECT_EQ(computer->region, (Box{1, 2, 3, 4}));
  EXPECT_EQ(computer->scroll_amount, 3.0);
  EXPECT_FALSE(computer->start_coordinate);

  auto steps = parse<batch::BatchArgs>(json(R"({"actions":[{"name":"find","input":{"q":1}},{"name":"tabsContext"}]})"));
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->actions.size(), 2u);
  EXPECT_EQ(steps->actions[0].input, json(R"({"q":1})"));
  EXPECT_TRUE(steps->actions[1].input.is_null()) << "an absent input is null";
}

}  // namespace
}  // namespace orvex_browser::browser_parity::args
