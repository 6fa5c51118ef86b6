#include "libs/platform/template/template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"
#include "libs/testing/text.h"

namespace orvex_template {
namespace {

using orvex_testing::repeated;

using orvex_testing::json;

struct Case {
  std::string_view source;
  std::string_view variables;  // JSON
};

// Templates whose meaning the well-known Python engine shares over texts, integers and lists
// (printing booleans, none, lists and objects, and `tojson`, are ours alone and tested below).
// A row either renders to the same bytes in both or fails in both.
constexpr Case kShared[] = {
    {"Hello, world.\n", "{}"},
    {"\n\n  spaces and lines are kept  \n\n", "{}"},
    {"{{ name }}! {{ n }} {{ 7 }} {{ 'single' }}{{ \"double\" }}\n", R"({"name":"Ada","n":42})"},
    {"[{{ missing }}]", "{}"},
    {"braces { alone } and }} and %} and #} stay", "{}"},
    {"{{ '}}' }} {{ \"%}\" }} {{ 'it\\'s' }} {{ \"a\\nb\" }}", "{}"},
    {"h\xc3\xa9llo \xe2\x86\x92 {{ w }} \xe2\x9c\x93\n", R"({"w":"w\u00f6rld"})"},
    {"{{ user.name }} {{ user['name'] }} {{ user[\"age\"] }} [{{ user.nope }}] {{ user.tags[1] }}",
     R"({"user":{"name":"Ada","age":36,"tags":["a","b"]}})"},
    {"{{ items[0] }}{{ items[2] }}[{{ items[3] }}] {{ obj[key] }} {{ items[i] }} {{ 'abc'[1] }}",
     R"({"items":["x","y","z"],"obj":{"k":"v"},"key":"k","i":1})"},
    {"{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %}", R"({"n":1})"},
    {"{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %}", R"({"n":2})"},
    {"{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %}", R"({"n":3})"},
    {"{% if n != 1 %}not one{% endif %}{% if s == 'x' %} x{% endif %}{% if s == 1 %} mixed{% endif %}",
     R"({"n":5,"s":"x"})"},
    {"{% if s %}S{% endif %}{% if l %}L{% endif %}{% if z %}Z{% endif %}{% if o %}O{% endif %}{% if missing %}M{% endif %}.",
     R"({"s":"","l":[],"z":0,"o":{}})"},
    {"{% if s %}S{% endif %}{% if l %}L{% endif %}{% if z %}Z{% endif %}{% if o %}O{% endif %}.",
     R"({"s":"x","l":[0],"z":-3,"o":{"a":0}})"},
    {"{{ empty or 'anon' }}|{{ name or 'anon' }}|{{ name and 'yes' }}|{{ empty and 'yes' }}|{{ missing or empty or 'last' }}",
     R"({"empty":"","name":"Ada"})"},
    {"{% if not empty %}N{% endif %}{% if not name %}X{% endif %}{% if not a == 2 %}Y{% endif %}",
     R"({"empty":"","name":"Ada","a":1})"},
    {"{% if (a == 1 or b == 2) and not c %}yes{% endif %}{% if a == 1 or b == 2 and c %}|or binds last{% endif %}",
     R"({"a":1,"b":0,"c":0})"},
    {"{% if a == b == c %}chain{% endif %}{% if a == b == d %}no{% endif %}", R"({"a":1,"b":1,"c":1,"d":2})"},
    {"{% if 'or' in word %}1{% endif %}{% if 2 in nums %}2{% endif %}{% if 'k' in obj %}3{% endif %}"
     "{% if 'z' not in word %}4{% endif %}{% if not 9 in nums %}5{% endif %}{% if 'v' in obj %}6{% endif %}"
     "{% if 'a' in missing %}7{% endif %}{% if l2 in lists %}8{% endif %}",
     R"({"word":"word","nums":[1,2,3],"obj":{"k":"v"},"l2":[2],"lists":[[1],[2]]})"},
    {"{% if l1 == l2 %}eq{% endif %}{% if l1 != l3 %} ne{% endif %}{% if o1 == o2 %} objects{% endif %}",
     R"({"l1":[1,"a"],"l2":[1,"a"],"l3":[1],"o1":{"a":1,"b":2},"o2":{"b":2,"a":1}})"},
    {"{% for x in items %}{{ loop.index }}:{{ x }}{% if loop.first %} (first){% endif %}"
     "{% if loop.last %} (last){% endif %}\n{% endfor %}",
     R"({"items":["a","b","c"]})"},
    {"{% for x in items %}{{ x }}{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %}{% endfor %}",
     R"({"items":["only"]})"},
    {"[{% for x in empty %}{{ x }}{% endfor %}][{% for x in missing %}{{ x }}{% endfor %}]", R"({"empty":[]})"},
    {"{% for a in xs %}{% for b in ys %}{{ a }}{{ b }}{{ loop.index }} {% endfor %}{{ loop.index }};{% endfor %}"
     "[{{ a }}][{{ b }}]",
     R"({"xs":["p","q"],"ys":["1","2"],"a":"outer"})"},
    {"{% for k in obj %}{{ k }}={{ obj[k] }},{% endfor %} {% for c in 'h\xc3\xa9!' %}{{ c }}.{% endfor %}",
     R"({"obj":{"z":1,"a":2,"m":3}})"},
    {"{% for row in rows %}{{ row.name }}{% for t in row.tags %}-{{ t }}{% endfor %}\n{% endfor %}",
     R"({"rows":[{"name":"a","tags":["x","y"]},{"name":"b","tags":[]}]})"},
    {"{{ items|length }} {{ word|length }} {{ 'h\xc3\xa9llo'|length }} {{ obj|length }} {{ missing|length }}",
     R"({"items":[1,2,3],"word":"four","obj":{"a":1}})"},
    {"{% if items|length == 3 %}three{% endif %}{% if word|length in nums %} in{% endif %}",
     R"({"items":[1,2,3],"word":"ab","nums":[2]})"},
    {"{{ missing|default('x') }} {{ name|default('x') }} [{{ empty|default('x') }}] [{{ missing|default }}] "
     "{{ user.nope|default(name) }}",
     R"({"name":"Ada","empty":"","user":{}})"},
    {"{{ items|join(', ') }} {{ nums|join }} {{ nums|join('-') }} {{ 'abc'|join('.') }} [{{ missing|join(',') }}]",
     R"({"items":["a","b"],"nums":[1,2,3]})"},
    {"{{ obj|join('+') }} {{ items|join(sep) }} {{ items|length|default(0) }}",
     R"({"obj":{"x":1,"y":2},"items":["a","b"],"sep":"::"})"},
    {"<ul>\n{%- for x in items %}\n  <li>{{ x }}</li>\n{%- endfor %}\n</ul>\n", R"({"items":["a","b"]})"},
    {"a  {%- if true -%}  \n b {%- endif %}\n{{- name -}}  \n!\n", R"({"name":"N"})"},
    {"a{# a note {{ x }} {% if %} #}b\n  {#- trimmed -#}  \n c\n", "{}"},
    {"{% if True %}T{% endif %}{% if False %}F{% endif %}{% if None %}N{% endif %}{% if none == None %}E{% endif %}"
     "{% if true == True %}B{% endif %}",
     "{}"},
    {"{{ 1 }}{{ 0 }}{{ 123456789012345 }}", "{}"},
    // Failing in both.
    {"{{ missing.name }}", "{}"},
    {"{{ missing[0] }}", "{}"},
    {"{% for x in n %}{% endfor %}", R"({"n":5})"},
    {"{% if 'a' in n %}{% endif %}", R"({"n":5})"},
    {"{% if 1 in 'abc' %}{% endif %}", "{}"},
    {"{{ x|nosuchfilter }}", "{}"},
    {"{% if x %}never closed", "{}"},
    {"{% endfor %}", "{}"},
    {"{{ 'unclosed }}", "{}"},
    {"{{ x", "{}"},
    {"{{ n|length }}", R"({"n":5})"},
};

// Renders each row in the Python engine; prints one JSON line per row: {"text": …} or {"error": …}.
constexpr std::string_view kPythonRender =
    "import json, sys\n"
    "import jinja2\n"
    "env = jinja2.Environment(keep_trailing_newline=True, autoescape=False)\n"
    "for line in open(sys.argv[1], encoding='utf-8'):\n"
    "    case = json.loads(line)\n"
    "    try:\n"
    "        print(json.dumps({'text': env.from_string(case['source']).render(**case['variables'])}))\n"
    "    except Exception as e:\n"
    "        print(json.dumps({'error': type(e).__name__}))\n";

TEST(Template, RendersLikeThePythonEngine) {
  if (!orvex_testing::run_capture(std::string(orvex_testing::kSystemPython) + " -c 'import jinja2' 2>/dev/null"))
    GTEST_SKIP() << "python3-jinja2 is not installed";
  std::string input;
  for (const Case& c : kShared) {
    orvex_json::Object row;
    row.push_back("source", orvex_json::Value(c.source));
    row.push_back("variables", json(c.variables));
    orvex_json::write_value(input, orvex_json::Value(std::move(row)));
    input += '\n';
  }
  const auto lines =
      orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kPythonRender, input);
  ASSERT_TRUE(lines.has_value()) << "python3 failed";
  ASSERT_EQ(lines->size(), std::size(kShared));
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const Case& c = kShared[i];
    const orvex_json::Value theirs = json((*lines)[i]);
    const auto ours = render(c.source, json(c.variables));
    if (const orvex_json::Value* text = theirs.find("text")) {
      ASSERT_TRUE(ours.has_value()) << c.source << "\n" << ours.error();
      EXPECT_EQ(*ours, text->as_string()) << c.source;
    } else {
      EXPECT_FALSE(ours.has_value()) << c.source << "\nrendered: " << *ours << "\ntheirs: " << (*lines)[i];
    }
  }
}

struct Rendered {
  std::string_view source;
  std::string_view variables;
  std::string_view expected;
};

// What is ours alone: values that are not texts or numbers print as compact JSON (true as
// `true`, none as `null`), numbers keep their text, `tojson` keeps member order and escapes
// nothing but what JSON needs.
TEST(Template, PrintsOtherValuesAsCompactJson) {
  constexpr Rendered kCases[] = {
      {"{{ flag }} {{ off }} {{ nothing }} {{ none }}", R"({"flag":true,"off":false,"nothing":null})",
       "true false null null"},
      {"{{ list }} {{ obj }} {{ obj.inner }}", R"({"list":[1,"a",null],"obj":{"b":1,"a":{"x":[]},"inner":{}}})",
       R"([1,"a",null] {"b":1,"a":{"x":[]},"inner":{}} {})"},
      {"{{ n == 1 }} {{ not n }} {{ 'a' in 'abc' }}", R"({"n":1})", "true false true"},
      {"{{ price }} {{ big }} {{ exp }}", R"({"price":1.50,"big":123456789012345678901234567890,"exp":1e5})",
       "1.50 123456789012345678901234567890 1e5"},
      {"{{ s|tojson }} {{ obj|tojson }} {{ n|tojson }} {{ 'a</b>&'|tojson }}",
       R"({"s":"say \"hi\"\n","obj":{"z":[1,2],"a":null},"n":3})",
       R"("say \"hi\"\n" {"z":[1,2],"a":null} 3 "a</b>&")"},
      {"{{ items|join(', ') }}", R"({"items":[true,null,[1],{"k":"v"},2,"s"]})", R"(true, null, [1], {"k":"v"}, 2, s)"},
      {"{% for x in items %}{{ loop }}{% endfor %}", R"({"items":["a","b"]})",
       R"({"index":1,"first":true,"last":false}{"index":2,"first":false,"last":true})"},
      {"{{ x }}", "[1,2]", ""},  // variables that are not an object give none
  };
  for (const Rendered& c : kCases) {
    const auto out = render(c.source, json(c.variables));
    ASSERT_TRUE(out.has_value()) << c.source << "\n" << out.error();
    EXPECT_EQ(*out, c.expected) << c.source;
  }
}

TEST(Template, KeepsTextByteForByte) {
  // Carriage returns, a NUL, bytes that are not UTF-8 and a final line break all survive.
  constexpr char kText[] = "a\r\nb\r\x00\xff\xfe{ } %}\n\n";
  const std::string text(kText, sizeof kText - 1);
  const auto out = render(text + "{{ x }}" + text, json(R"({"x":"-"})"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, text + "-" + text);
}

struct Refused {
  std::string_view source;
  std::string_view error;
};

// A template may come from a script, so nothing in it loads other templates, defines anything,
// or calls anything: the tags that would are refused before anything renders.
TEST(Template, RefusesWhatReachesBeyondTheVariables) {
  constexpr std::string_view kTail = " is not allowed: templates use only if, elif, else, endif, for and endfor";
  for (std::string_view tag : {"include", "import", "from", "extends", "macro", "call", "set", "block", "raw",
                               "with", "filter", "do", "autoescape"}) {
    const std::string source = "ok\n\n{% " + std::string(tag) + " 'x' %}{{ 1 }}";
    const auto out = render(source, json("{}"));
    ASSERT_FALSE(out.has_value()) << tag;
    EXPECT_EQ(out.error(), "line 3: `" + std::string(tag) + "`" + std::string(kTail));
  }
  constexpr Refused kCalls[] = {
      {"{{ range(10) }}", "line 1: calls are not supported in templates"},
      {"{{ x.items() }}", "line 1: calls are not supported in templates"},
      {"{% for loop in x %}{% endfor %}", "line 1: `loop` is the loop's own variable and cannot be looped into"},
  };
  for (const Refused& c : kCalls) {
    const auto out = render(c.source, json(R"({"x":{"a":1}})"));
    ASSERT_FALSE(out.has_value()) << c.source;
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST(Template, ErrorsNameTheLine) {
  constexpr Refused kCases[] = {
      {"a\nb\n{{ x|upper }}", "line 3: unknown filter `upper`"},
      {"{% if a %}\n\n{% for x in y %}\n", "line 3: `for` is never closed with `endfor`"},
      {"{% if a %}\nyes\n", "line 1: `if` is never closed with `endif`"},
      {"one\n{% endif %}", "line 2: `endif` has no open block to end"},
      {"{% for x in y %}\n{% endif %}", "line 2: `endif` does not belong to the `for` of line 1"},
      {"{% if a %}{% else %}\n{% elif b %}{% endif %}", "line 2: `elif` does not belong to the `if` of line 1"},
      {"\n\n\n{{ user.name }}", "line 4: `user` is undefined, so `.name` cannot be read"},
      {"{{ n.address.city }}", "line 1: `n.address` is undefined, so `.city` cannot be read"},
      {"{{ rows[0] }}", "line 1: `rows` is undefined, so an index cannot be read"},
      {"x\n{{ 'abc }}\n\n", "line 2: a text literal is never closed"},
      {"x\n{{ a\n ==\n }}", "line 4: unexpected `}}`; expected a value"},
      {"{{ a + b }}", "line 1: unexpected character `+`"},
      {"{{ a \xc3\xa9 }}", "line 1: unexpected character `\xc3\xa9`"},
      {"\n{# open", "line 2: `{#` is never closed"},
      {"\n\n{{ x", "line 3: `{{` is never closed"},
      {"{% if x", "line 1: `{%` is never closed"},
      {"{% %}", "line 1: unexpected `%}`; expected a tag name"},
      {"{% if a b %}{% endif %}", "line 1: unexpected `b`; expected `%}`"},
      {"{% endif extra %}", "line 1: `endif` has no open block to end"},
      {"{% if a %}{% endif extra %}", "line 1: unexpected `extra`; expected `%}`"},
      {"{% for x of y %}{% endfor %}", "line 1: unexpected `of`; expected `in`"},
      {"{% for in y %}{% endfor %}", "line 1: unexpected `in`; expected the name of the loop variable"},
      {"{{ a. }}", "line 1: unexpected `}}`; expected a name after `.`"},
      {"{{ a[0 }}", "line 1: unexpected `}}`; expected `]`"},
      {"{{ x|length(1) }}", "line 1: `length` takes no arguments"},
      {"{{ x|default(1, 2) }}", "line 1: `default` takes at most one argument"},
      {"{{ x|join(1 2) }}", "line 1: unexpected `2`; expected `,`"},
      {"{{ and }}", "line 1: unexpected `and`; expected a value"},
      {"\n{% for x in n %}{% endfor %}", "line 2: `for` needs a list, an object or a text, not a number"},
      {"{{ flag|join }}", "line 1: `join` needs a list, an object or a text, not a boolean"},
      {"{{ n|length }}", "line 1: `length` needs a list, an object or a text, not a number"},
      {"{% if 'a' in nothing %}{% endif %}", "line 1: `in` needs a list, an object or a text on its right, not none"},
      {"{% if n in 'abc' %}{% endif %}", "line 1: `in` a text needs a text on its left"},
      {"{{ missing|tojson }}", "line 1: `tojson` has no value to write: it is undefined"},
      // Faults in branches that never run are still reported.
      {"{% if false %}\n{{ x|upper }}{% endif %}", "line 2: unknown filter `upper`"},
  };
  const orvex_json::Value variables = json(R"({"n":5,"flag":true,"nothing":null})");
  for (const Refused& c : kCases) {
    const auto out = render(c.source, variables);
    ASSERT_FALSE(out.has_value()) << c.source << "\nrendered: " << *out;
    EXPECT_EQ(out.error(), c.error) << c.source;
  }
}

std::string nested_ifs(std::size_t n) { return repeated("{% if true %}", n) + "in" + repeated("{% endif %}", n); }
std::string nested_fors(std::size_t n) {
  return repeated("{% for x in one %}", n) + "in" + repeated("{% endfor %}", n);
}

TEST(Template, NestingIsBoundedAt64) {
  const orvex_json::Value variables = json(R"({"x":"v","one":[1]})");
  struct Deep {
    std::string source;
    std::string_view expected;  // the output, or the error
    bool fails;
  };
  const std::string block_error = "line 1: blocks are nested more than 64 deep";
  const std::string expr_error = "line 1: the expression is nested more than 64 deep";
  const Deep kCases[] = {
      {nested_ifs(64), "in", false},
      {nested_ifs(65), block_error, true},
      {nested_fors(64), "in", false},
      {nested_fors(65), block_error, true},
      {repeated("{% if true %}{% for x in one %}", 40), block_error, true},
      // Far past the bound: refused, not a crash of the stack.
      {nested_ifs(200000), block_error, true},
      {"{{ " + repeated("(", 64) + "x" + repeated(")", 64) + " }}", "v", false},
      {"{{ " + repeated("(", 65) + "x" + repeated(")", 65) + " }}", expr_error, true},
      {"{{ " + repeated("not ", 64) + "x }}", "true", false},
      {"{{ " + repeated("not ", 65) + "x }}", expr_error, true},
      {"{{ x" + repeated("|default(x)", 64) + " }}", "v", false},
      {"{{ x" + repeated("|default(x)", 65) + " }}", expr_error, true},
      {"{{ " + repeated("(", 300000) + "x }}", expr_error, true},
      {"{{ " + repeated("not ", 300000) + "x }}", expr_error, true},
      {"{{ x" + repeated(".a", 300000) + " }}", expr_error, true},
      {"{{ x" + repeated("[x", 300000) + " }}", expr_error, true},
      {"{{ x" + repeated("|join(x", 300000) + " }}", expr_error, true},
      {"{{ x" + repeated("|length", 300000) + " }}", expr_error, true},
      // Long flat expressions are not nesting.
      {"{{ " + repeated("none or ", 1000) + "x }}", "v", false},
      {"{{ " + repeated("x == ", 1000) + "x }}", "true", false},
  };
  for (const Deep& c : kCases) {
    const auto out = render(c.source, variables);
    const std::string head = c.source.substr(0, 80);
    if (c.fails) {
      ASSERT_FALSE(out.has_value()) << head;
      EXPECT_EQ(out.error(), c.expected) << head;
    } else {
      ASSERT_TRUE(out.has_value()) << head << "\n" << out.error();
      EXPECT_EQ(*out, c.expected) << head;
    }
  }
}

TEST(Template, OutputIsBoundedAt4MiB) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  orvex_json::Object vars;
  vars.push_back("exact", orvex_json::Value(std::string(4 * kMiB, 'e')));
  vars.push_back("kib", orvex_json::Value(std::string(1024, 'k')));
  vars.push_back("sep", orvex_json::Value(std::string(8192, 's')));
  orvex_json::Array hundred(100, orvex_json::Value(1));
  vars.push_back("hundred", orvex_json::Value(hundred));
  vars.push_back("lists", orvex_json::Value(orvex_json::Array(80, orvex_json::Value(std::string(64 * 1024, 'l')))));
  const orvex_json::Value variables(std::move(vars));

  // Exactly 4 MiB is fine; one more byte, from text, a value or a loop, is not.
  const auto exact = render("{{ exact }}", variables);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), 4 * kMiB);
  const std::string error = "the output is larger than 4 MiB";
  const Refused kCases[] = {
      {"{{ exact }}!", "line 1: "},
      {"\n{{ exact }}", "line 2: "},
      {"{% for a in hundred %}{% for b in hundred %}\n{{ kib }}{% endfor %}{% endfor %}", "line 2: "},
      // A filter that would build the text in memory first stops as early.
      {"\n{{ kib|join(sep) }}", "line 2: "},
      {"{{ lists|tojson }}", "line 1: "},
      {"{{ lists }}", "line 1: "},
  };
  for (const Refused& c : kCases) {
    const auto out = render(c.source, variables);
    ASSERT_FALSE(out.has_value()) << c.source;
    EXPECT_EQ(out.error(), std::string(c.error) + error) << c.source;
  }
}

// Loops inside loops multiply; with bodies that print nothing no output bound stops them.
TEST(Template, LoopRunsAreBounded) {
  orvex_json::Object vars;
  vars.push_back("many", orvex_json::Value(orvex_json::Array(1000, orvex_json::Value(0))));
  vars.push_back("text", orvex_json::Value(std::string(1000, 't')));
  const orvex_json::Value variables(std::move(vars));
  const auto fine = render("{% for a in many %}{% for b in many %}{% endfor %}{% endfor %}.", variables);
  ASSERT_TRUE(fine.has_value()) << fine.error();
  EXPECT_EQ(*fine, ".");
  for (std::string_view source : {
           "{% for a in many %}{% for b in many %}\n{% for c in many %}{% endfor %}{% endfor %}{% endfor %}",
           "{% for a in text %}{% for b in text %}\n{% for c in text %}{% endfor %}{% endfor %}{% endfor %}",
       }) {
    const auto out = render(source, variables);
    ASSERT_FALSE(out.has_value()) << source;
    EXPECT_EQ(out.error(), "line 2: the loops run more than 1048576 times") << source;
  }
}

}  // namespace
}  // namespace orvex_template
