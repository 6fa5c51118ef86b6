#include "libs/platform/json/record.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/platform/json/read.h"

namespace orvex_json {
namespace {

enum class Mode { Auto, Manual, LowPower };
[[maybe_unused]] auto json_words(std::type_identity<Mode>) {
  return words<Mode>({{Mode::Auto, "auto"}, {Mode::Manual, "manual"}, {Mode::LowPower, "lowPower"}});
}

enum class Side { Left, Right };
[[maybe_unused]] auto json_words(std::type_identity<Side>) {
  return words<Side>({{Side::Left, "left"}, {Side::Right, "right"}}).bare_only();
}

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  static auto json_record() {
    return record<Point>("Point", field("x", &Point::x), field("y", &Point::y));
  }
  friend bool operator==(const Point&, const Point&) = default;
};

struct Kinds {
  std::uint8_t small = 0;
  std::uint64_t big = 0;
  std::int32_t delta = 0;
  double ratio = 0;
  bool on = false;
  std::string name;
  std::vector<std::string> tags;
  std::map<std::string, std::int64_t> counts;
  Mode mode = Mode::Auto;
  std::optional<Side> side;
  std::optional<Point> at;
  Value extra;
  static auto json_record() {
    return record<Kinds>("Kinds", field("small", &Kinds::small, defaulted), field("big", &Kinds::big, defaulted),
                         field("delta", &Kinds::delta, defaulted), field("ratio", &Kinds::ratio, defaulted),
                         field("on", &Kinds::on, defaulted), field("name", &Kinds::name, defaulted),
                         field("tags", &Kinds::tags, defaulted), field("counts", &Kinds::counts, defaulted),
                         field("mode", &Kinds::mode, Mode::Auto), field("side", &Kinds::side),
                         field("at", &Kinds::at), field("extra", &Kinds::extra, defaulted));
  }
};

struct Status {
  std::optional<std::string> address;
  std::string state;
  std::optional<std::string> note;
  static auto json_record() {
    return record<Status>("StatusArgs", field("address", &Status::address), field("state", &Status::state),
                          field("note", &Status::note))
        .refuse_unknown();
  }
};

struct Nothing {
  static auto json_record() { return record<Nothing>("Nothing").refuse_unknown(); }
};
struct OnlyOne {
  std::optional<std::string> only;
  static auto json_record() { return record<OnlyOne>("OnlyOne", field("only", &OnlyOne::only)).refuse_unknown(); }
};
struct TwoKeys {
  std::optional<std::string> a, b;
  static auto json_record() {
    return record<TwoKeys>("TwoKeys", field("a", &TwoKeys::a), field("b", &TwoKeys::b)).refuse_unknown();
  }
};

struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<std::string> label;
  bool open = false;
  static auto json_record() {
    return record<Span>("Span", field("start", &Span::start), field("end", &Span::end), field("label", &Span::label),
                        field("open", &Span::open, false));
  }
};

struct FindArgs {
  std::vector<std::string> roots;
  std::optional<std::string> glob;
  std::optional<std::uint32_t> limit;
  static auto json_record() {
    return record<FindArgs>("FindArgs", field("roots", &FindArgs::roots), field("glob", &FindArgs::glob),
                            field("limit", &FindArgs::limit));
  }
};

struct SearchArgs {
  FindArgs find;
  std::string text;
  std::optional<bool> case_sensitive;
  static auto json_record() {
    return record<SearchArgs>("SearchArgs", flatten(&SearchArgs::find), field("text", &SearchArgs::text),
                              field("caseSensitive", &SearchArgs::case_sensitive));
  }
};

template <class T>
std::string decode_failure(std::string_view json) {
  auto v = read(json);
  if (!v) return "unreadable test input: " + v.error().to_string();
  auto r = from_value<T>(std::move(*v));
  if (r) return "decoded";
  EXPECT_FALSE(r.error().position) << "a value has no position";
  return r.error().message;
}

struct MessageCase {
  std::string record;
  std::string json;
  std::string message;
};

std::string decode_by_name(const std::string& record, const std::string& json) {
  if (record == "Point") return decode_failure<Point>(json);
  if (record == "Kinds") return decode_failure<Kinds>(json);
  if (record == "Status") return decode_failure<Status>(json);
  if (record == "Nothing") return decode_failure<Nothing>(json);
  if (record == "OnlyOne") return decode_failure<OnlyOne>(json);
  if (record == "TwoKeys") return decode_failure<TwoKeys>(json);
  if (record == "Span") return decode_failure<Span>(json);
  if (record == "SearchArgs") return decode_failure<SearchArgs>(json);
  return "no such test record";
}

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.record << " " << c.json; }

class RecordMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(RecordMessages, DecoderText) {
  EXPECT_EQ(decode_by_name(GetParam().record, GetParam().json), GetParam().message) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordMessages,
    ::testing::Values(
        // Shapes of the whole value.
        MessageCase{"Point", "null", "invalid type: null, expected struct Point"},
        MessageCase{"Point", "true", "invalid type: boolean `true`, expected struct Point"},
        MessageCase{"Point", "3", "invalid type: integer `3`, expected struct Point"},
        MessageCase{"Point", "-2.5", "invalid type: floating point `-2.5`, expected struct Point"},
        MessageCase{"Point", R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected struct Point)"},
        MessageCase{"Point", "{}", "missing field `x`"},
        MessageCase{"Point", R"({"y":1})", "missing field `x`"},
        MessageCase{"Point", R"({"x":1,"z":2})", "missing field `y`"},
        MessageCase{"Point", R"({"x":1,"y":2,"z":3})", "decoded"},
        // Positional arrays.
        MessageCase{"Point", "[1,2]", "decoded"},
        MessageCase{"Point", "[]", "invalid length 0, expected struct Point with 2 elements"},
        MessageCase{"Point", "[1]", "invalid length 1, expected struct Point with 2 elements"},
        MessageCase{"Point", "[1,2,3]", "invalid length 3, expected fewer elements in array"},
        MessageCase{"Point", R"([1,"2"])", R"(invalid type: string "2", expected i64)"},
        MessageCase{"Span", "[1,2]", "invalid length 2, expected struct Span with 4 elements"},
        MessageCase{"Span", R"([1,2,"x"])", "decoded"},
        MessageCase{"Span", R"([1,2,null,true,5])", "invalid length 5, expected fewer elements in array"},
        MessageCase{"Span", R"({"start":1,"end":2})", "decoded"},
        // Field types.
        MessageCase{"Kinds", R"({"small":300})", "invalid value: integer `300`, expected u8"},
        MessageCase{"Kinds", R"({"small":-1})", "invalid value: integer `-1`, expected u8"},
        MessageCase{"Kinds", R"({"small":1.5})", "invalid type: floating point `1.5`, expected u8"},
        MessageCase{"Kinds", R"({"big":"5"})", R"(invalid type: string "5", expected u64)"},
        MessageCase{"Kinds", R"({"big":-5})", "invalid value: integer `-5`, expected u64"},
        MessageCase{"Kinds", R"({"big":1e20})", "invalid type: floating point `100000000000000000000.0`, expected u64"},
        MessageCase{"Kinds", R"({"big":18446744073709551616})",
                    "invalid type: floating point `18446744073709552000.0`, expected u64"},
        MessageCase{"Kinds", R"({"big":-0})", "invalid type: floating point `-0.0`, expected u64"},
        MessageCase{"Kinds", R"({"delta":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        MessageCase{"Kinds", R"({"delta":-2147483648,"big":18446744073709551615})", "decoded"},
        MessageCase{"Kinds", R"({"ratio":"x"})", R"(invalid type: string "x", expected f64)"},
        MessageCase{"Kinds", R"({"ratio":7})", "decoded"},
        MessageCase{"Kinds", R"({"on":1})", "invalid type: integer `1`, expected a boolean"},
        MessageCase{"Kinds", R"({"on":null})", "invalid type: null, expected a boolean"},
        MessageCase{"Kinds", R"({"name":["a"]})", "invalid type: sequence, expected a string"},
        MessageCase{"Kinds", R"({"tags":"a"})", R"(invalid type: string "a", expected a sequence)"},
        MessageCase{"Kinds", R"({"tags":["a",2]})", "invalid type: integer `2`, expected a string"},
        MessageCase{"Kinds", R"({"counts":[]})", "invalid type: sequence, expected a map"},
        MessageCase{"Kinds", R"({"counts":{"a":"b"}})", R"(invalid type: string "b", expected i64)"},
        MessageCase{"Kinds", R"({"at":{"x":1}})", "missing field `y`"},
        MessageCase{"Kinds", R"({"at":"here"})", R"(invalid type: string "here", expected struct Point)"},
        MessageCase{"Kinds", R"({"at":null,"side":null,"extra":null})", "decoded"},
        // Word sets.
        MessageCase{"Kinds", R"({"mode":"manual"})", "decoded"},
        MessageCase{"Kinds", R"({"mode":{"lowPower":null}})", "decoded"},
        MessageCase{"Kinds", R"({"mode":"Manual"})", "unknown variant `Manual`, expected one of `auto`, `manual`, `lowPower`"},
        MessageCase{"Kinds", R"({"mode":3})", "invalid type: integer `3`, expected string or map"},
        MessageCase{"Kinds", R"({"mode":{"auto":null,"manual":null}})", "invalid value: map, expected map with a single key"},
        MessageCase{"Kinds", R"({"mode":{"auto":1}})", "invalid type: integer `1`, expected unit variant"},
        MessageCase{"Kinds", R"({"side":"up"})", "unknown variant `up`, expected `left` or `right`"},
        MessageCase{"Kinds", R"({"side":{"left":null}})", "invalid type: map, expected a string"},
        // Records refusing unknown keys.
        MessageCase{"Status", R"({"state":"idle","oops":1})",
                    "unknown field `oops`, expected one of `address`, `state`, `note`"},
        MessageCase{"Status", R"({"oops":1})", "unknown field `oops`, expected one of `address`, `state`, `note`"},
        MessageCase{"Status", R"({"state":"idle","note":null})", "decoded"},
        MessageCase{"Nothing", R"({"a":1})", "unknown field `a`, there are no fields"},
        MessageCase{"Nothing", "{}", "decoded"},
        MessageCase{"OnlyOne", R"({"other":1})", "unknown field `other`, expected `only`"},
        MessageCase{"TwoKeys", R"({"c":1})", "unknown field `c`, expected `a` or `b`"},
        // Flattening: the union of both key lists, from objects only.
        MessageCase{"SearchArgs", R"({"roots":["."],"text":"x","glob":"*.h"})", "decoded"},
        MessageCase{"SearchArgs", R"({"text":"x"})", "missing field `roots`"},
        MessageCase{"SearchArgs", "{}", "missing field `roots`"},
        MessageCase{"SearchArgs", R"({"roots":["."]})", "missing field `text`"},
        MessageCase{"SearchArgs", R"({"roots":".","text":"x"})", R"(invalid type: string ".", expected a sequence)"},
        MessageCase{"SearchArgs", R"([["."],"x"])", "invalid type: sequence, expected struct SearchArgs"}));

TEST(RecordDecode, ValuesMoveIntoTheRecord) {
  auto v = read(R"({"roots":["a","b"],"glob":"*.cpp","limit":5,"text":"needle","caseSensitive":true})");
  ASSERT_TRUE(v);
  auto r = from_value<SearchArgs>(std::move(*v));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find.roots, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->find.glob, "*.cpp");
  EXPECT_EQ(r->find.limit, 5u);
  EXPECT_EQ(r->text, "needle");
  EXPECT_EQ(r->case_sensitive, true);
}

struct Twice {
  std::optional<std::string> a, also_a;
  static auto json_record() { return record<Twice>("Twice", field("a", &Twice::a), field("a", &Twice::also_a)); }
};

// A key declared twice could never be read into its second field: the description is refused.
TEST(RecordDecode, DescriptionNamingAKeyTwiceIsABug) {
  EXPECT_THROW((void)from_value<Twice>(Value(Object{})), std::logic_error);
}

struct Renamed {
  std::optional<std::string> active;
  static auto json_record() {
    return record<Renamed>("Renamed", field("activeItem", &Renamed::active).also_read_as("activeTicket"));
  }
};

TEST(RecordDecode, SecondKeyIsReadAndWrittenUnderTheFirst) {
  EXPECT_EQ(from_text<Renamed>(R"({"activeTicket":"t1"})")->active, "t1");
  EXPECT_EQ(to_json(*from_text<Renamed>(R"({"activeTicket":"t1"})")), R"({"activeItem":"t1"})");
  EXPECT_EQ(from_text<Renamed>(R"({"activeItem":"a","activeTicket":"b"})").error().to_string(),
            "duplicate field `activeItem` at line 1 column 32");
}

TEST(RecordDecode, DefaultsApplyOnlyWhenAbsent) {
  auto r = from_value<Kinds>(Value(Object{}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mode, Mode::Auto);
  EXPECT_FALSE(r->side);
  EXPECT_TRUE(r->extra.is_null());
  auto s = from_value<Span>(*read("[3,4,null]"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->start, 3);
  EXPECT_FALSE(s->label);
  EXPECT_FALSE(s->open);
}

// A default made on each read: the same stored object read twice gets two values, and a
// present key is taken as it stands.
struct Stamped {
  std::string id;
  std::string name;
  static auto json_record() {
    static int made = 0;
    return record<Stamped>("Stamped",
                           field("id", &Stamped::id).default_with([] { return "id-" + std::to_string(++made); }),
                           field("name", &Stamped::name));
  }
};

TEST(RecordDecode, ComputedDefaultIsMadeOnEveryRead) {
  auto first = from_text<Stamped>(R"({"name":"n"})");
  auto second = from_text<Stamped>(R"({"name":"n"})");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->id.empty());
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(from_text<Stamped>(R"({"id":"kept","name":"n"})")->id, "kept");
  EXPECT_EQ(from_text<Stamped>(R"({"id":"a"})").error().message, "missing field `name`");
}

// Reading a record from text: the decoder's message ends with where the reader stood.
TEST(RecordFromText, FailuresCarryPositions) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {R"({"y":1})", "missing field `x` at line 1 column 7"},
      {"{\n  \"x\": 1\n}", "missing field `y` at line 3 column 1"},
      {R"({"x":"a","y":1})", R"(invalid type: string "a", expected i64 at line 1 column 8)"},
      {R"({"x":[1],"y":1})", "invalid type: sequence, expected i64 at line 1 column 5"},
      {R"({"x":1,"x":2,"y":3})", "duplicate field `x` at line 1 column 10"},
      {R"({"x":1,"y":2} x)", "trailing characters at line 1 column 15"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = from_text<Point>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.text;
  }
  auto unknown = from_text<Status>("{\"state\": \"a\",\n \"bogus\" : 1}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "unknown field `bogus`, expected one of `address`, `state`, `note` at line 2 column 8");
  EXPECT_EQ(from_text<Point>(R"({"x":1,"y":2})").value(), (Point{1, 2}));
}

// The failure of decoding the text, and of decoding the value read from it.
template <class T>
std::pair<std::string, std::string> text_and_value_failures(std::string_view text) {
  auto by_text = from_text<T>(text);
  auto v = read(text);
  if (!v) return {"unreadable test input", v.error().to_string()};
  auto by_value = from_value<T>(std::move(*v));
  return {by_text ? "decoded" : by_text.error().to_string(), by_value ? "decoded" : by_value.error().to_string()};
}

// An array with more elements than its type takes: text stops at the first extra element, as a
// reader reading straight into the type would; a value reports its whole length.
TEST(RecordFromText, ExtraElementsAreTrailingCharactersInText) {
  struct Case {
    std::pair<std::string, std::string> (*decode)(std::string_view);
    std::string text, from_text, from_value;
  } cases[] = {
      {text_and_value_failures<Point>, "[1,2,3]", "trailing characters at line 1 column 6",
       "invalid length 3, expected fewer elements in array"},
      {text_and_value_failures<Point>, "[1, 2,  \"three\", 4]", "trailing characters at line 1 column 9",
       "invalid length 4, expected fewer elements in array"},
      {text_and_value_failures<Point>, "[\n  1,\n  2,\n  {\"z\": 3}\n]", "trailing characters at line 4 column 3",
       "invalid length 3, expected fewer elements in array"},
      // Optional and defaulted fields take their places too.
      {text_and_value_failures<Span>, "[1,2,null,true,[5]]", "trailing characters at line 1 column 16",
       "invalid length 5, expected fewer elements in array"},
      // Inside another record, and in a tuple.
      {text_and_value_failures<Kinds>, R"({"at":[1,2,3]})", "trailing characters at line 1 column 12",
       "invalid length 3, expected fewer elements in array"},
      {text_and_value_failures<std::pair<std::int64_t, std::string>>, R"([1,"a",true])",
       "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array"},
      // An element that fails comes first, as the reader meets it before the extra one.
      {text_and_value_failures<Point>, R"([1,"2",3])", R"(invalid type: string "2", expected i64 at line 1 column 6)",
       R"(invalid type: string "2", expected i64)"},
  };
  for (const Case& c : cases) {
    auto [text, value] = c.decode(c.text);
    EXPECT_EQ(text, c.from_text) << c.text;
    EXPECT_EQ(value, c.from_value) << c.text;
  }
}

struct Card {
  std::string title;
  std::optional<std::string> subtitle;
  std::vector<std::string> lines;
  bool urgent = false;
  double height = 0;
  std::map<std::string, Value> meta;
  Point at;
  Mode mode = Mode::Auto;
  static auto json_record() {
    return record<Card>("Card", field("title", &Card::title), field("subtitle", &Card::subtitle),
                        field("lines", &Card::lines, defaulted).skip_if(if_empty),
                        field("urgent", &Card::urgent, false).skip_if(if_false), field("height", &Card::height),
                        field("meta", &Card::meta, defaulted), flatten(&Card::at), field("mode", &Card::mode));
  }
};

TEST(RecordWrite, FullAndMinimalForms) {
  Card full{"T\"1\"", "sub", {"a", "b"}, true, 32.0, {{"b", Value(1)}, {"B", Value(2)}, {"a", Value(Array{})}}, {3, -4},
            Mode::LowPower};
  const std::string full_json =
      R"({"title":"T\"1\"","subtitle":"sub","lines":["a","b"],"urgent":true,"height":32.0,)"
      R"("meta":{"B":2,"a":[],"b":1},"x":3,"y":-4,"mode":"lowPower"})";
  EXPECT_EQ(to_json(full), full_json);
  EXPECT_EQ(to_value(full), *read(full_json));

  Card minimal{"", std::nullopt, {}, false, 0.5, {}, {}, Mode::Auto};
  const std::string minimal_json = R"({"title":"","height":0.5,"meta":{},"x":0,"y":0,"mode":"auto"})";
  EXPECT_EQ(to_json(minimal), minimal_json);
  EXPECT_EQ(to_string(to_value(minimal)), minimal_json);
}

TEST(RecordWrite, WrittenRecordsDecodeToThemselves) {
  Card card{"title", "s", {"x"}, true, 1e-7, {{"k", Value("v")}}, {1, 2}, Mode::Manual};
  auto back = from_text<Card>(to_json(card));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(to_json(*back), to_json(card));
  EXPECT_EQ(back->at, (Point{1, 2}));
  EXPECT_EQ(back->mode, Mode::Manual);
}

// The counted size is the written text's, for records with escapes, skipped fields, nested values
// held as they are, and numbers of every kind (a NaN is written as null).
TEST(RecordWrite, JsonSizeIsTheLengthOfTheText) {
  const Card cards[] = {
      {"T\"1\"\n\u0001", "sub", {"a", "b"}, true, 32.0, {{"b", Value(1)}, {"B", Value(Array{Value(), Value(-0.5)})}},
       {3, -4}, Mode::LowPower},
      {"", std::nullopt, {}, false, 0.5, {}, {}, Mode::Auto},
      {"caf\u00e9 \u65e5", "\\", {""}, false, std::numeric_limits<double>::quiet_NaN(), {{"k", Value("v\t")}},
       {std::numeric_limits<int>::min(), 0}, Mode::Manual},
      {"x", "y", {}, true, -1e300, {{"", Value(Object())}}, {1, 1}, Mode::Auto},
  };
  for (const Card& card : cards) EXPECT_EQ(json_size(card), to_json(card).size()) << to_json(card);
  EXPECT_EQ(json_size(std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max()}),
            to_json(std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max()}).size());
}

TEST(RecordWrite, MembersIntoAnEnclosingObject) {
  std::string out;
  TextSink sink(out);
  sink.begin_object();
  sink.key("kind");
  sink.string("point");
  encode_members(sink, Point{5, 6});
  sink.end_object();
  EXPECT_EQ(out, R"({"kind":"point","x":5,"y":6})");
}

TEST(NumberWrite, FloatsAreWrittenWithTheirOwnShortestDigits) {
  const std::pair<float, const char*> cases[] = {
      {1.05F, "1.05"}, {1.0F, "1.0"}, {0.1F, "0.1"}, {-2.5F, "-2.5"},
      {3.4028235e38F, "3.4028235e38"}, {1e-7F, "1e-7"}, {16777216.0F, "16777216.0"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(to_json(value), text) << text;
    EXPECT_EQ(from_text<float>(text).value(), value) << text;
  }
  EXPECT_EQ(to_json(1.05), "1.05");  // doubles as before
  EXPECT_EQ(to_json(static_cast<double>(1.05F)), "1.0499999523162842");
}

}  // namespace
}  // namespace orvex_json
