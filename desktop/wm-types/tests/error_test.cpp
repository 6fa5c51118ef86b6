#include "desktop/wm-types/error.h"

#include <gtest/gtest.h>

#include <sstream>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types::error {
namespace {

using orvex_json::field;
using orvex_json::record;

struct AppInstallArgs {
  std::string path;
  static auto json_record() { return record<AppInstallArgs>("AppInstallArgs", field("path", &AppInstallArgs::path)); }
};

struct AppSendArgs {
  std::string app_id, input, text;
  std::optional<std::string> window_id;
  static auto json_record() {
    return record<AppSendArgs>("AppSendArgs", field("appId", &AppSendArgs::app_id), field("input", &AppSendArgs::input),
                               field("text", &AppSendArgs::text), field("windowId", &AppSendArgs::window_id));
  }
};

struct HistoryArgs {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> before;
  bool all = false;
  static auto json_record() {
    return record<HistoryArgs>("HistoryArgs", field("limit", &HistoryArgs::limit), field("before", &HistoryArgs::before),
                               field("all", &HistoryArgs::all, false));
  }
};

struct StatusArgs {
  std::optional<std::string> address;
  std::string state;
  std::optional<std::string> task, note, ticket, waiting_on;
  static auto json_record() {
    return record<StatusArgs>("StatusArgs", field("address", &StatusArgs::address), field("state", &StatusArgs::state),
                              field("task", &StatusArgs::task), field("note", &StatusArgs::note),
                              field("ticket", &StatusArgs::ticket), field("waitingOn", &StatusArgs::waiting_on))
        .refuse_unknown();
  }
};

enum class Dir { Back, Forward };
[[maybe_unused]] auto json_words(std::type_identity<Dir>) {
  return orvex_json::words<Dir>({{Dir::Back, "back"}, {Dir::Forward, "forward"}});
}

struct CodeRunArgs {
  std::string source;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<Dir> dir;
  static auto json_record() {
    return record<CodeRunArgs>("CodeRunArgs", field("source", &CodeRunArgs::source),
                               field("timeoutMs", &CodeRunArgs::timeout_ms), field("dir", &CodeRunArgs::dir));
  }
};

struct Case {
  const char* record;
  const char* args;      // the argument value as JSON text
  bool through_optional; // whether the handler first passes it through `optional`
  const char* message;   // the invalid_args message, or nullptr when it decodes
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.record << " " << c.args; }

template <class T>
std::optional<ApiError> run(const Case& c) {
  auto value = orvex_json::read(c.args);
  EXPECT_TRUE(value) << c.args;
  orvex_json::Value args = std::move(*value);
  if (c.through_optional) args = optional(std::move(args));
  auto result = parse<T>(std::move(args));
  if (result) return std::nullopt;
  return result.error();
}

std::optional<ApiError> run_by_name(const Case& c) {
  std::string name = c.record;
  if (name == "AppInstallArgs") return run<AppInstallArgs>(c);
  if (name == "AppSendArgs") return run<AppSendArgs>(c);
  if (name == "HistoryArgs") return run<HistoryArgs>(c);
  if (name == "StatusArgs") return run<StatusArgs>(c);
  if (name == "CodeRunArgs") return run<CodeRunArgs>(c);
  ADD_FAILURE() << "unknown record " << name;
  return std::nullopt;
}

class ParseArgs : public ::testing::TestWithParam<Case> {};

TEST_P(ParseArgs, CodeAndMessage) {
  const Case& c = GetParam();
  std::optional<ApiError> error = run_by_name(c);
  if (c.message == nullptr) {
    EXPECT_FALSE(error) << *error;
  } else {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "invalid_args");
    EXPECT_EQ(error->message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseArgs,
    ::testing::Values(
        Case{"AppInstallArgs", "null", false, "invalid type: null, expected struct AppInstallArgs"},
        Case{"AppInstallArgs", "null", true, "missing field `path`"},
        Case{"AppInstallArgs", "{}", false, "missing field `path`"},
        Case{"AppInstallArgs", "\"/tmp/x\"", false, R"(invalid type: string "/tmp/x", expected struct AppInstallArgs)"},
        Case{"AppInstallArgs", "false", true, "invalid type: boolean `false`, expected struct AppInstallArgs"},
        Case{"AppInstallArgs", R"({"path":5})", false, "invalid type: integer `5`, expected a string"},
        Case{"AppInstallArgs", R"({"path":"/p","unknown":1})", false, nullptr},
        Case{"AppSendArgs", "{}", false, "missing field `appId`"},
        Case{"AppSendArgs", R"({"text":"t","appId":"a"})", false, "missing field `input`"},
        Case{"AppSendArgs", R"(["a","b","c"])", false, "invalid length 3, expected struct AppSendArgs with 4 elements"},
        Case{"AppSendArgs", R"(["a","b","c",null])", false, nullptr},
        Case{"AppSendArgs", R"(["a"])", false, "invalid length 1, expected struct AppSendArgs with 4 elements"},
        Case{"AppSendArgs", R"(["a","b","c",null,"e"])", false, "invalid length 5, expected fewer elements in array"},
        Case{"HistoryArgs", "null", true, nullptr},
        Case{"HistoryArgs", "null", false, "invalid type: null, expected struct HistoryArgs"},
        Case{"HistoryArgs", "[]", false, "invalid length 0, expected struct HistoryArgs with 3 elements"},
        Case{"HistoryArgs", R"({"limit":-1})", false, "invalid value: integer `-1`, expected u32"},
        Case{"StatusArgs", R"({"state":"busy","mood":"ok"})", false,
             "unknown field `mood`, expected one of `address`, `state`, `task`, `note`, `ticket`, `waitingOn`"},
        Case{"CodeRunArgs", R"({"source":"1","timeoutMs":"5"})", false, R"(invalid type: string "5", expected u64)"},
        Case{"CodeRunArgs", R"({"source":"1","dir":"sideways"})", false,
             "unknown variant `sideways`, expected `back` or `forward`"},
        Case{"CodeRunArgs", R"({"source":"1","dir":"back","timeoutMs":null})", false, nullptr}));

TEST(OptionalArgs, OnlyNullBecomesAnEmptyObject) {
  EXPECT_EQ(orvex_json::to_string(optional(orvex_json::Value())), "{}");
  for (const char* text : {"false", "0", "\"\"", "[]", "{}", R"({"a":1})"}) {
    auto v = orvex_json::read(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(orvex_json::to_string(optional(*v)), text);
  }
}

TEST(ApiErrorValue, LiftedTextIsInternalAndUnchanged) {
  ApiError e = ApiError::from("disk full: /tmp");
  EXPECT_EQ(e.code, "internal");
  EXPECT_EQ(e.message, "disk full: /tmp");
}

TEST(ApiErrorValue, DiagnosticForm) {
  ApiError e("not_found", "No window \"w1\".\n");
  EXPECT_EQ(e.debug_string(), R"(ApiError { code: "not_found", message: "No window \"w1\".\n" })");
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), e.debug_string());
}

TEST(ApiErrorValue, CopiesAreIndependent) {
  std::string owned = "a message long enough to live on the heap, not in a small buffer";
  const char* before = owned.data();
  ApiError moved("timeout", std::move(owned));
  EXPECT_EQ(moved.message.data(), before);  // an owned message is moved in, not copied
  std::optional<ApiError> original = moved;
  ApiError copy = *original;
  original.reset();
  EXPECT_EQ(copy, moved);
  EXPECT_EQ(copy.code, "timeout");
}

}  // namespace
}  // namespace orvex_wm_types::error
