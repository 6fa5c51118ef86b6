#include "libs/protocol/types/orvexcode-message/attempt_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/testing/json.h"

namespace orvexcode_message::attempt_record {
namespace {

using orvexcode_protocol::execution::Authority;

const std::string kFingerprint = "blake3:" + std::string(64, 'a');

CapturedAttempt valid_attempt() {
  CapturedAttempt c;
  c.attempt = Attempt{"att-1", "gpt-5", Phase::Completed, Binding{"openai", "acct-1"}, Usage{120, 30},
                      std::nullopt, ToolPreferences{}, std::nullopt};
  c.scope = AttemptScope{"mem-1",
                         "conv-1",
                         "req-1",
                         "msg-user",
                         "msg-assistant",
                         conversation::UserInputProvenance{"in-1", "turn-1", std::nullopt, {}},
                         kFingerprint,
                         {"head-1"},
                         Authority{"openai", "gpt-5", "codex", "keychain", "acct-1"}};
  return c;
}

TEST(AttemptIdentity, LengthControlsAndWhiteSpace) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
      {"", false},
      {"msg-\xC3\xA9t\xC3\xA9", true},  // letters beyond ASCII
      {"a b", false},
      {"a\tb", false},
      {"a\xC2\xA0" "b", false},      // no-break space
      {"a\xE3\x80\x80" "b", false},  // ideographic space
      {"a\xE2\x80\xA8" "b", false},  // line separator
      {"a\xC2\x85" "b", false},      // next line
      {std::string("a\0b", 3), false},
      {"a\x1b" "b", false},
      {"a\x7f", false},
      {"a\xC2\x9F", false},  // a C1 control
      {"a\xE2\x80\x8B" "b", true},  // zero-width space is neither white space nor a control
      {"a\xFF", false},              // not UTF-8
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(identity(text), expected) << text;
}

struct ScopeCase {
  std::string_view what;
  std::function<void(CapturedAttempt&)> change;
  std::optional<std::string_view> error;  // none: the record passes
};

TEST(CapturedAttemptValidateScope, FirstFailingCheckAnswers) {
  constexpr std::string_view ids = "Captured attempt has invalid identities";
  constexpr std::string_view refs = "Captured attempt has invalid input revision references";
  constexpr std::string_view auth = "Captured attempt has incomplete or conflicting authority";
  auto heads = [](std::size_t n) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back("head-" + std::to_string(i));
    return list;
  };
  const ScopeCase cases[] = {
      {"valid", [](CapturedAttempt&) {}, std::nullopt},
      {"256-byte memory id", [](CapturedAttempt& c) { c.scope.memory_id = std::string(256, 'm'); }, std::nullopt},
      {"257-byte memory id", [](CapturedAttempt& c) { c.scope.memory_id = std::string(257, 'm'); }, ids},
      {"attempt id with a space", [](CapturedAttempt& c) { c.attempt.id = "att 1"; }, ids},
      {"empty conversation id", [](CapturedAttempt& c) { c.scope.conversation_id = ""; }, ids},
      {"request id with a tab", [](CapturedAttempt& c) { c.scope.request_id = "req\t1"; }, ids},
      {"user message id with a no-break space", [](CapturedAttempt& c) { c.scope.user_message_id = "u\xC2\xA0" "1"; },
       ids},
      {"assistant message id with an ideographic space",
       [](CapturedAttempt& c) { c.scope.assistant_message_id = "a\xE3\x80\x80" "1"; }, ids},
      {"input id empty", [](CapturedAttempt& c) { c.scope.input.input_id = ""; }, ids},
      {"turn id with a line feed", [](CapturedAttempt& c) { c.scope.input.turn_id = "t\n"; }, ids},
      {"user message is the assistant message",
       [](CapturedAttempt& c) { c.scope.assistant_message_id = c.scope.user_message_id; }, ids},
      {"identities and authority both wrong",
       [](CapturedAttempt& c) {
         c.attempt.id = "";
         c.scope.authority.route.reset();
       },
       ids},
      {"fingerprint with upper-case digits",
       [](CapturedAttempt& c) { c.scope.input_fingerprint = "blake3:" + std::string(64, 'A'); }, refs},
      {"fingerprint of 63 digits",
       [](CapturedAttempt& c) { c.scope.input_fingerprint = "blake3:" + std::string(63, '0'); }, refs},
      {"fingerprint of 65 digits",
       [](CapturedAttempt& c) { c.scope.input_fingerprint = "blake3:" + std::string(65, '0'); }, refs},
      {"fingerprint with another prefix",
       [](CapturedAttempt& c) { c.scope.input_fingerprint = "blake2:" + std::string(64, '0'); }, refs},
      {"fingerprint with a non-hex letter",
       [](CapturedAttempt& c) { c.scope.input_fingerprint = "blake3:" + std::string(63, '0') + "g"; }, refs},
      {"128 distinct heads", [&](CapturedAttempt& c) { c.scope.heads = heads(128); }, std::nullopt},
      {"129 heads", [&](CapturedAttempt& c) { c.scope.heads = heads(129); }, refs},
      {"no heads", [](CapturedAttempt& c) { c.scope.heads.clear(); }, refs},
      {"two equal heads", [](CapturedAttempt& c) { c.scope.heads = {"h1", "h2", "h1"}; }, refs},
      {"a head that is no identity", [](CapturedAttempt& c) { c.scope.heads = {"h 1"}; }, refs},
      {"model of spaces",
       [](CapturedAttempt& c) {
         c.attempt.model = "   ";
         c.scope.authority.model = "   ";
       },
       auth},
      {"model differing only in case", [](CapturedAttempt& c) { c.scope.authority.model = "GPT-5"; }, auth},
      {"equal models with spaces around", [](CapturedAttempt& c) {
         c.attempt.model = " gpt-5 ";
         c.scope.authority.model = " gpt-5 ";
       },
       std::nullopt},
      {"binding provider blank", [](CapturedAttempt& c) { c.attempt.binding.provider = " "; }, auth},
      {"account reference empty", [](CapturedAttempt& c) { c.attempt.binding.account_ref = ""; }, auth},
      {"authority provider blank", [](CapturedAttempt& c) { c.scope.authority.provider = "\t"; }, auth},
      {"binding provider other than the authority's",
       [](CapturedAttempt& c) { c.attempt.binding.provider = "openrouter"; }, std::nullopt},
      {"no route", [](CapturedAttempt& c) { c.scope.authority.route.reset(); }, auth},
      {"blank route", [](CapturedAttempt& c) { c.scope.authority.route = "\xE3\x80\x80"; }, auth},
      {"no credential source", [](CapturedAttempt& c) { c.scope.authority.credential_source.reset(); }, auth},
      {"blank credential identity", [](CapturedAttempt& c) { c.scope.authority.credential_identity = ""; }, auth},
  };
  for (const auto& c : cases) {
    CapturedAttempt record = valid_attempt();
    c.change(record);
    const CapturedAttempt before = record;
    auto result = record.validate_scope();
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    }
    EXPECT_EQ(record, before) << c.what;
  }
}

TEST(ToolPreferencesEnabled, LocalToolsNeedAFolderAndSubagentsNeverCount) {
  auto only = [](std::function<void(ToolPreferences&)> set) {
    ToolPreferences p{false, false, false, false, false, {}, {}, false, false};
    set(p);
    return p;
  };
  struct Case {
    std::string_view what;
    ToolPreferences prefs;
    bool without_folder;
    bool with_folder;
  };
  const Case cases[] = {
      {"nothing", only([](ToolPreferences&) {}), false, false},
      {"default (reads)", ToolPreferences{}, false, true},
      {"edits", only([](ToolPreferences& p) { p.edits = true; }), false, true},
      {"commands", only([](ToolPreferences& p) { p.commands = true; }), false, true},
      {"web search", only([](ToolPreferences& p) { p.web_search = true; }), true, true},
      {"code search", only([](ToolPreferences& p) { p.code_search = true; }), true, true},
      {"an MCP entry", only([](ToolPreferences& p) { p.mcp = {"github"}; }), true, true},
      {"a SourceBook", only([](ToolPreferences& p) { p.sourcebooks = {"book"}; }), true, true},
      {"media", only([](ToolPreferences& p) { p.media = true; }), true, true},
      {"subagents", only([](ToolPreferences& p) { p.subagents = true; }), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.prefs.enabled(false), c.without_folder) << c.what;
    EXPECT_EQ(c.prefs.enabled(true), c.with_folder) << c.what;
  }
}

constexpr std::string_view kDefaultTools =
    R"({"reads":true,"edits":false,"commands":false,"web_search":false,"code_search":false,"mcp":[]})";

TEST(AttemptJson, WritesKeysInOrder) {
  CapturedAttempt full = valid_attempt();
  full.attempt.error = "rate limited";
  full.attempt.folder = std::filesystem::path("/home/p/work");
  full.attempt.phase = Phase::AwaitingApproval;
  full.attempt.usage = Usage{18446744073709551615u, 0};
  full.attempt.tools = ToolPreferences{false, true, true, true, true, {"gh", "fs"}, {"book"}, true, true};
  full.scope.input.origin = conversation::input_origin::Tool{"call-1"};
  full.scope.heads = {"h2", "h1"};
  const std::string scope =
      R"("scope":{"memory_id":"mem-1","conversation_id":"conv-1","request_id":"req-1",)"
      R"("user_message_id":"msg-user","assistant_message_id":"msg-assistant",)"
      R"("input":{"input_id":"in-1","turn_id":"turn-1","origin":{"type":"tool","call_id":"call-1"}},)"
      R"("input_fingerprint":")" + kFingerprint + R"(","heads":["h2","h1"],)"
      R"("authority":{"provider":"openai","model":"gpt-5","route":"codex","credential_source":"keychain",)"
      R"("credential_identity":"acct-1"}})";
  EXPECT_EQ(orvex_json::to_json(full),
            R"({"attempt":{"id":"att-1","model":"gpt-5","phase":"AwaitingApproval",)"
            R"("binding":{"provider":"openai","account_ref":"acct-1"},)"
            R"("usage":{"input":18446744073709551615,"output":0},"error":"rate limited",)"
            R"("tools":{"reads":false,"edits":true,"commands":true,"web_search":true,"code_search":true,)"
            R"("mcp":["gh","fs"],"sourcebooks":["book"],"media":true,"subagents":true},)"
            R"("folder":"/home/p/work"},)" +
                scope + "}");
  // Absent error and folder are written as null; default tools leave out the keys written only
  // when set.
  EXPECT_EQ(orvex_json::to_json(valid_attempt().attempt),
            R"({"id":"att-1","model":"gpt-5","phase":"Completed","binding":{"provider":"openai","account_ref":"acct-1"},)"
            R"("usage":{"input":120,"output":30},"error":null,"tools":)" +
                std::string(kDefaultTools) + R"(,"folder":null})");
}

TEST(AttemptJson, PhasesAreTheirNames) {
  const std::pair<Phase, std::string_view> cases[] = {
      {Phase::Queued, "Queued"},       {Phase::Running, "Running"}, {Phase::AwaitingApproval, "AwaitingApproval"},
      {Phase::Stopped, "Stopped"},     {Phase::Completed, "Completed"}, {Phase::Failed, "Failed"},
      {Phase::Interrupted, "Interrupted"}};
  ASSERT_EQ(orvex_json::words_of<Phase>().words.size(), std::size(cases));
  for (const auto& [phase, name] : cases) {
    EXPECT_EQ(orvex_json::to_value(phase), orvex_json::Value(name));
    EXPECT_EQ(orvex_json::from_text<Phase>("\"" + std::string(name) + "\""), phase);
  }
}

template <class T>
void expect_read(std::string_view text, const std::optional<T>& value, std::string_view message = "") {
  auto read = orvex_json::from_text<T>(text);
  if (value) {
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, *value) << text;
  } else {
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().to_string(), message) << text;
  }
}

TEST(AttemptJson, ReadsAttempts) {
  const std::string head = R"({"id":"a","model":"m","phase":"Running","binding":{"provider":"p","account_ref":"r"},)";
  const Attempt plain{"a", "m", Phase::Running, Binding{"p", "r"}, Usage{1, 2}, std::nullopt, ToolPreferences{},
                      std::nullopt};
  Attempt with_folder = plain;
  with_folder.error = "boom";
  with_folder.folder = std::filesystem::path("/w/x");
  Attempt with_sourcebooks = plain;
  with_sourcebooks.tools.sourcebooks = {"b"};
  with_sourcebooks.tools.reads = false;
  struct Case {
    std::string text;
    std::optional<Attempt> value;
    std::string_view message;
  };
  const Case cases[] = {
      {head + R"("usage":{"input":1,"output":2}})", plain, ""},
      {head + R"("usage":{"input":1,"output":2},"tools":{},"error":null,"folder":null,"later":[1]})", plain, ""},
      {head + R"("usage":{"output":2,"input":1},"error":"boom","folder":"/w/x"})", with_folder, ""},
      {head + R"("usage":{"input":1,"output":2},"tools":{"sourcebooks":["b"],"reads":false}})", with_sourcebooks, ""},
      {head + R"("tools":{}})", std::nullopt, "missing field `usage` at line 1 column 96"},
      {head + R"("usage":{"input":1}})", std::nullopt, "missing field `output` at line 1 column 104"},
      {head + R"("usage":{"input":18446744073709551616,"output":0}})", std::nullopt,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 122"},
      {head + R"("usage":{"input":-1,"output":0}})", std::nullopt,
       "invalid value: integer `-1`, expected u64 at line 1 column 104"},
      {head + R"("usage":{"input":1,"output":2},"id":"b"})", std::nullopt, "duplicate field `id` at line 1 column 120"},
      {head + R"("usage":{"input":1,"output":2},"tools":{"mcp":null}})", std::nullopt,
       "invalid type: null, expected a sequence at line 1 column 135"},
      {R"({"id":"a","model":"m","phase":"completed"})", std::nullopt,
       "unknown variant `completed`, expected one of `Queued`, `Running`, `AwaitingApproval`, `Stopped`, "
       "`Completed`, `Failed`, `Interrupted` at line 1 column 41"},
  };
  for (const auto& c : cases) expect_read<Attempt>(c.text, c.value, c.message);
}

TEST(AttemptJson, CapturedAttemptRoundTripsAndNamesMissingKeys) {
  const CapturedAttempt record = valid_attempt();
  const std::string text = orvex_json::to_json(record);
  expect_read<CapturedAttempt>(text, record);
  const std::string attempt = orvex_json::to_json(record.attempt);
  expect_read<CapturedAttempt>(R"({"attempt":)" + attempt + "}", std::nullopt,
                               "missing field `scope` at line 1 column 280");
  const std::string scope_without_authority =
      R"({"memory_id":"m","conversation_id":"c","request_id":"r","user_message_id":"u","assistant_message_id":"a",)"
      R"("input":{"input_id":"i","turn_id":"t"},"input_fingerprint":"f","heads":[]})";
  expect_read<AttemptScope>(scope_without_authority, std::nullopt, "missing field `authority` at line 1 column 179");
  expect_read<AttemptScope>(R"({"memory_id":"m","conversation_id":"c","request_id":"r","user_message_id":"u",)"
                            R"("assistant_message_id":"a","input":{"input_id":"i","turn_id":"t"},)"
                            R"("input_fingerprint":"f","heads":"h","authority":{"provider":"p","model":"m"}})",
                            std::nullopt, R"(invalid type: string "h", expected a sequence at line 1 column 179)");
}

TEST(AttemptJson, CheckedWritersRefuseAFolderThatIsNotUtf8) {
  CapturedAttempt record = valid_attempt();
  record.attempt.folder = std::filesystem::path("/w/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(write_json(record), orvex_json::to_json(record));
  EXPECT_EQ(write_value(record.attempt), orvex_json::to_value(record.attempt));

  record.attempt.folder = std::filesystem::path("/w/\xFF");
  const std::string refused = "path contains invalid UTF-8 characters";
  EXPECT_EQ(write_json(record), std::unexpected(refused));
  EXPECT_EQ(write_json(record.attempt), std::unexpected(refused));
  EXPECT_EQ(write_value(record), std::unexpected(refused));
  EXPECT_EQ(write_value(record.attempt), std::unexpected(refused));
}

TEST(AttemptEquality, FoldersCompareAsPaths) {
  Attempt a = valid_attempt().attempt;
  Attempt b = a;
  a.folder = std::filesystem::path("/w//x");
  b.folder = std::filesystem::path("/w/x");
  EXPECT_EQ(a, b);
  b.folder = std::filesystem::path("/w/y");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvexcode_message::attempt_record
