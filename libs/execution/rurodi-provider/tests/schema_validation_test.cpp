// The declared parameter schemas checked by a real JSON Schema validator (python3-jsonschema,
// draft 2020-12): each is a valid schema, admits a well-formed argument object, and refuses one
// with a property left out, an extra property, or a value just past a bound.
#include <gtest/gtest.h>

#include <charconv>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-provider/catalogue.h"
#include "libs/execution/rurodi-provider/entry.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;

// Checks each schema, then validates each case against its schema; one line per schema ("ok" or
// "bad: " and the reason), then one per case ("valid" or "invalid").
constexpr std::string_view kValidate = R"(import json, sys
from jsonschema import Draft202012Validator, SchemaError
batch = json.load(open(sys.argv[1], encoding="utf-8"))
validators = []
for schema in batch["schemas"]:
    try:
        Draft202012Validator.check_schema(schema)
        validators.append(Draft202012Validator(schema))
        print("ok")
    except SchemaError as e:
        validators.append(None)
        print("bad: " + e.message.replace("\n", " "))
for index, instance in batch["cases"]:
    validator = validators[index]
    print("no schema" if validator is None else ("valid" if validator.is_valid(instance) else "invalid"))
)";

// Schemas and argument objects gathered for one run of the validator.
class Batch {
 public:
  std::size_t add_schema(std::string label, Value schema) {
    schema_labels_.push_back(std::move(label));
    schemas_.push_back(std::move(schema));
    return schemas_.size() - 1;
  }

  void expect(std::size_t schema, std::string label, Value instance, bool valid) {
    cases_.push_back(Array{Value(schema), std::move(instance)});
    case_labels_.push_back(schema_labels_[schema] + ": " + label);
    expected_.push_back(valid);
  }

  void run() const {
    const std::string python(orvex_testing::kSystemPython);
    ASSERT_TRUE(orvex_testing::run_capture(python + " -c 'import jsonschema' 2>/dev/null"))
        << python << " cannot import jsonschema: install python3-jsonschema (scripts/install-deps)";
    const Value input = Object{{"schemas", Array(schemas_)}, {"cases", Array(cases_)}};
    const auto lines = orvex_testing::script_lines(python + " -c", kValidate, orvex_json::to_string(input));
    ASSERT_TRUE(lines.has_value()) << "the validator did not run";
    ASSERT_EQ(lines->size(), schemas_.size() + cases_.size());
    for (std::size_t i = 0; i < schemas_.size(); ++i) EXPECT_EQ((*lines)[i], "ok") << schema_labels_[i];
    for (std::size_t i = 0; i < cases_.size(); ++i) {
      EXPECT_EQ((*lines)[schemas_.size() + i], expected_[i] ? "valid" : "invalid") << case_labels_[i];
    }
  }

 private:
  std::vector<Value> schemas_;
  std::vector<std::string> schema_labels_;
  std::vector<Value> cases_;
  std::vector<std::string> case_labels_;
  std::vector<bool> expected_;
};

// The member or element at a path of keys and indices joined by "/" ("items/0/max_attempts");
// the empty path is the value itself.
Value& at(Value& value, std::string_view path) {
  Value* here = &value;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (here->is_array()) {
      std::size_t index = 0;
      std::from_chars(step.data(), step.data() + step.size(), index);
      here = &here->as_array().at(index);
    } else {
      here = here->as_object().find(step);
      if (here == nullptr) throw std::invalid_argument("no member " + std::string(step));
    }
  }
  return *here;
}

// The paths of every object inside the value, the value itself included.
void object_paths(const Value& value, const std::string& path, std::vector<std::string>& out) {
  const auto below = [&](std::string_view step) {
    return path.empty() ? std::string(step) : path + "/" + std::string(step);
  };
  if (const Object* object = value.if_object()) {
    out.push_back(path);
    for (const auto& [key, member] : *object) object_paths(member, below(key), out);
  } else if (const Array* array = value.if_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) object_paths((*array)[i], below(std::to_string(i)), out);
  }
}

// Every object schema of the catalogue is closed and requires all of its properties, so each
// object of a valid argument object refuses losing any member and gaining one.
void expect_closed_objects(Batch& batch, std::size_t schema, const Value& valid) {
  std::vector<std::string> paths;
  object_paths(valid, "", paths);
  for (const std::string& path : paths) {
    Value copy = valid;
    for (const auto& [key, member] : at(copy, path).as_object()) {
      Value without = valid;
      at(without, path).as_object().erase(key);
      batch.expect(schema, "without " + (path.empty() ? key : path + "/" + key), std::move(without), false);
    }
    Value extra = valid;
    at(extra, path).as_object().push_back("unexpected", true);
    batch.expect(schema, "extra property in /" + path, std::move(extra), false);
  }
}

// A change to a valid argument object: the value at a path replaced, and whether that still fits.
struct Change {
  std::string_view path;
  std::string_view value;  // JSON text
  bool valid;
};

struct ToolCase {
  std::string_view tool;
  std::string_view valid;  // an argument object that fits
  std::vector<Change> changes;
};

void expect_changes(Batch& batch, std::size_t schema, const Value& valid, std::span<const Change> changes) {
  for (const Change& change : changes) {
    Value changed = valid;
    at(changed, change.path) = json(change.value);
    batch.expect(schema, std::string(change.path) + " = " + std::string(change.value), std::move(changed),
                 change.valid);
  }
}

const std::vector<ToolCase>& tool_cases() {
  static const std::vector<ToolCase> cases = {
      {"get_todos", "{}", {}},
      {"add_todos", R"({"items":[{"title":"Ship","details":null}]})",
       {{"items", "[]", false}, {"items/0/details", R"("all of it")", true}, {"items/0/title", "null", false}}},
      {"replace_todo", R"({"todo_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f","items":[{"title":"Ship","details":null}],"reason":""})",
       {{"items", "[]", false}, {"reason", "null", false}}},
      {"start_todo", R"({"todo_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f"})", {{"todo_id", "null", false}}},
      {"complete_todo",
       R"({"todo_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f","result":null,"evidence":null})",
       {{"result", R"("done")", true}, {"evidence", R"(["log.txt"])", true}, {"evidence", "[1]", false}}},
      {"block_todo", R"({"todo_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f","reason":"waiting"})", {}},
      {"get_notes", "{}", {}},
      {"add_notes", R"({"items":[{"kind":"finding","content":"c","scope":null}]})",
       {{"items", "[]", false}, {"items/0/scope", R"("run")", true}, {"items/0/scope", R"("world")", false}}},
      {"get_context", R"({"key":null})", {{"key", R"("release")", true}}},
      // The generic form: any key, any value but not the field left out.
      {"put_context", R"({"items":[{"key":"release","value":"4.2","schema":null,"scope":"run"}]})",
       {{"items", "[]", false},
        {"items/0/value", R"({"any":[1,{"shape":null}]})", true},
        {"items/0/scope", "null", false}}},
      {"apply_plan_patch",
       R"({"items":[{"local_ref":"a","title":"t","details":null,"depends_on":[],"template_id":null,"prompt":null,"inputs_json":null,"max_attempts":1}]})",
       {{"items", "[]", false},
        {"items/0/max_attempts", "10", true},
        {"items/0/max_attempts", "0", false},
        {"items/0/max_attempts", "11", false},
        {"items/0/max_attempts", "null", false}}},
      {"revise_plan",
       R"({"target_ref":"a","replacement_ref":"b","reason":"r","items":[{"local_ref":"b","title":"t","details":null,"depends_on":["c"],"template_id":"tpl","prompt":"p","inputs_json":"{}","max_attempts":10}]})",
       {{"items", "[]", false}, {"items/0/max_attempts", "11", false}}},
      {"perform_task_blocking",
       R"({"template_id":"tpl","prompt":"p","slot":null,"inputs":[{"key":"k","value":"v"}],"todo_id":null,"todos":[{"title":"Ship","details":null}],"notes":[{"kind":"k","content":"c","scope":"subtree"}]})",
       {{"inputs", "null", true}, {"todos", "null", true}, {"todos", "[]", false}, {"notes", "[]", false}}},
      {"perform_task_deferred",
       R"({"template_id":"tpl","prompt":"p","slot":"s","inputs":null,"todo_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f","todos":null,"notes":null})",
       {{"template_id", "null", false}}},
      {"await_task_any", R"({"task_ids":null})",
       {{"task_ids", R"(["7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f"])", true}, {"task_ids", "[]", false}}},
      {"await_task_all", R"({"task_ids":["7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f"]})", {{"task_ids", "[]", false}}},
      {"get_task_result", R"({"task_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f"})", {{"task_id", "null", false}}},
      {"request_user_input", R"({"todo_id":"7f1c2a4e-3b5d-4c6e-8f90-1a2b3c4d5e6f","question":"Which?","scope":"subtree"})",
       {{"scope", R"("run")", true}, {"scope", "null", false}, {"scope", R"("world")", false}}},
      {"list_files", R"({"path":null,"max_depth":0,"include_ignored":null})",
       {{"max_depth", "8", true},
        {"max_depth", "null", true},
        {"max_depth", "9", false},
        {"max_depth", "-1", false},
        {"max_depth", "1.5", false}}},
      {"search", R"({"query":"x","path":null,"case_sensitive":null,"include_ignored":null,"max_results":1})",
       {{"max_results", "200", true},
        {"max_results", "null", true},
        {"max_results", "0", false},
        {"max_results", "201", false},
        {"query", R"("")", false},
        {"query", "null", false}}},
      {"read_file", R"({"path":"src/main.cpp"})", {{"path", "null", false}}},
      {"write_file", R"({"path":"a.txt","content":""})", {}},
      {"edit_file", R"({"path":"a.txt","old_text":"","new_text":""})", {}},
      {"remove_path", R"({"path":"build"})", {{"path", "null", false}}},
      {"execute_command",
       R"({"program":"ls","args":null,"cwd":null,"stdin":null,"expect_stdout_contains":[],"expect_stderr_contains":[]})",
       {{"args", R"(["-la"])", true}, {"expect_stdout_contains", "null", false}, {"program", "null", false}}},
      {"set_verification_plan",
       R"({"commands":[{"label":"test","program":"ctest","args":[],"cwd":null,"stdin":null,"expect_stdout_contains":[],"expect_stderr_contains":[]}]})",
       {{"commands", "[]", false}, {"commands/0/args", "null", false}}},
      {"revise_verification_command",
       R"({"label":"test","replacement":{"label":"test","program":"ctest","args":["-V"],"cwd":"build","stdin":"y\n","expect_stdout_contains":["passed"],"expect_stderr_contains":[]},"reason":"r"})",
       {{"replacement/args", "null", false}}},
      {"verify_plan", "{}", {}},
      {"verify_command",
       R"({"program":"./app","args":null,"cwd":null,"stdin":"2\n","expect_stdout_contains":["4"],"expect_stderr_contains":[]})",
       {{"expect_stderr_contains", "null", false}}},
  };
  return cases;
}

TEST(SchemaValidationTest, EveryToolSchemaIsValidAndBoundsItsArguments) {
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : catalogue()) names.emplace_back(entry.name);
  const std::vector<Value> declarations = builtin_tool_schemas(names, {});
  ASSERT_EQ(declarations.size(), tool_cases().size());

  Batch batch;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const ToolCase& c = tool_cases()[i];
    const Value& function = *declarations[i].find("function");
    ASSERT_EQ(function.find("name")->as_string(), c.tool);
    const std::size_t schema = batch.add_schema(std::string(c.tool), *function.find("parameters"));
    const Value valid = json(c.valid);
    batch.expect(schema, "valid arguments", valid, true);
    expect_closed_objects(batch, schema, valid);
    expect_changes(batch, schema, valid, c.changes);
  }
  batch.run();
}

// With one required-context schema, put_context takes exactly one fact of that key, whose value
// follows the schema through "$ref" into the root's "$defs".
TEST(SchemaValidationTest, SingleFactPutContextFollowsItsRequiredSchema) {
  const RequiredContextSchemas schemas = {
      {"release", json(R"({"type":"object","properties":{"version":{"type":"string"},"channel":{"$ref":"#/$defs/channel"}},
                           "$defs":{"channel":{"type":"string","enum":["stable","beta"]}}})")}};
  const std::vector<std::string> enabled = {"put_context"};
  const std::vector<Value> declarations = builtin_tool_schemas(enabled, schemas);
  ASSERT_EQ(declarations.size(), 1u);

  Batch batch;
  const std::size_t schema =
      batch.add_schema("single-fact put_context", *declarations[0].find("function")->find("parameters"));
  const Value valid =
      json(R"({"items":[{"key":"release","value":{"version":"4.2","channel":"stable"},"schema":"release","scope":"run"}]})");
  batch.expect(schema, "matching fact", valid, true);
  expect_closed_objects(batch, schema, valid);
  const Change changes[] = {
      {"items/0/schema", "null", true},
      {"items/0/key", R"("other")", false},
      {"items/0/schema", R"("other")", false},
      {"items/0/value/version", "42", false},
      {"items/0/value/channel", R"("nightly")", false},
      {"items/0/value", R"("4.2")", false},
      {"items", "[]", false},
      {"items",
       R"([{"key":"release","value":{"version":"4.2","channel":"beta"},"schema":null,"scope":"run"},{"key":"release","value":{"version":"4.3","channel":"beta"},"schema":null,"scope":"run"}])",
       false},
  };
  expect_changes(batch, schema, valid, changes);
  batch.run();
}

}  // namespace
}  // namespace rurodi_provider::provider
