#include "libs/protocol/types/orvexcode-protocol/tool_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/testing/json.h"

namespace orvexcode_protocol {
namespace {

using approval::ApprovalDecision;
using approval::PermissionCheckRequest;
using approval::ToolApproval;
using execution::Authority;
using execution::ToolEvidence;
using orvex_testing::json;
using update::ToolLifecyclePhase;
using update::ToolTerminalStatus;

// Every value of a word set, numbered in declaration order, is written as its bare word and read
// back as itself. (The words and their order are pinned by the unknown-variant messages below.)
template <class E>
void expect_round_trips() {
  const auto& words = orvex_json::words_of<E>().words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& [value, word] = words[i];
    EXPECT_EQ(static_cast<std::size_t>(value), i) << word;
    const std::string text = "\"" + std::string(word) + "\"";
    EXPECT_EQ(orvex_json::to_json(value), text);
    EXPECT_EQ(orvex_json::from_text<E>(text), value) << word;
  }
}

TEST(ToolProtocolWords, EveryValueRoundTripsAsItsWord) {
  expect_round_trips<ToolLifecyclePhase>();
  expect_round_trips<ToolTerminalStatus>();
  expect_round_trips<ApprovalDecision>();
  expect_round_trips<ToolEvidence>();
}

TEST(ToolProtocolWords, OtherSpellingsFailNamingEveryWord) {
  EXPECT_EQ(orvex_json::from_text<ToolLifecyclePhase>(R"("Completed")").error().to_string(),
            "unknown variant `Completed`, expected one of `detected`, `identity_known`, `receiving_input`, "
            "`ready_to_execute`, `executing`, `streaming_output`, `completed`, `failed`, `interrupted`, "
            "`cancelled` at line 1 column 11");
  const std::pair<std::string_view, std::string_view> decisions[] = {
      {R"("timedout")",
       "unknown variant `timedout`, expected one of `allowed`, `denied`, `cancelled`, `timed_out` at line 1 "
       "column 10"},
      {R"("Allowed")",
       "unknown variant `Allowed`, expected one of `allowed`, `denied`, `cancelled`, `timed_out` at line 1 "
       "column 9"},
      {"1", "invalid type: integer `1`, expected string or map at line 1 column 1"},
  };
  for (const auto& [text, message] : decisions) {
    auto read = orvex_json::from_text<ApprovalDecision>(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().to_string(), message);
  }
  EXPECT_EQ(orvex_json::from_text<ToolEvidence>(R"("Confirmed")").error().to_string(),
            "unknown variant `Confirmed`, expected one of `none`, `proven_unexecuted`, `confirmed`, `uncertain` "
            "at line 1 column 11");
  EXPECT_EQ(orvex_json::from_text<ToolTerminalStatus>(R"("ok")").error().to_string(),
            "unknown variant `ok`, expected one of `success`, `error`, `interrupted`, `cancelled` at line 1 "
            "column 4");
}

TEST(ToolEvidenceDebugName, IsTheVariantName) {
  const std::pair<ToolEvidence, std::string_view> cases[] = {{ToolEvidence::None, "None"},
                                                             {ToolEvidence::ProvenUnexecuted, "ProvenUnexecuted"},
                                                             {ToolEvidence::Confirmed, "Confirmed"},
                                                             {ToolEvidence::Uncertain, "Uncertain"}};
  for (const auto& [evidence, name] : cases) EXPECT_EQ(execution::debug_name(evidence), name);
}

PermissionCheckRequest request(std::optional<std::string> path, orvex_json::Value details) {
  return {"perm-1", "edit", "write", std::move(path), "Write notes.md", std::move(details)};
}

ToolApproval approval_of(std::optional<orvex_json::Value> review, std::optional<ApprovalDecision> decision) {
  return {"appr-1",
          "prt-1",
          request("/w/notes.md", json(R"({"bytes":12})")),
          json(R"({"path":"/w/notes.md","text":"hi"})"),
          json(R"({"name":"edit","schema":{}})"),
          "src-1",
          std::move(review),
          decision};
}

TEST(ToolProtocolJson, WritesKeysInOrderWithAbsentOptionalsAsDeclared) {
  const std::string approval_head =
      R"({"id":"appr-1","tool_part_id":"prt-1","request":{"id":"perm-1","tool":"edit","action":"write",)"
      R"("path":"/w/notes.md","description":"Write notes.md","details":{"bytes":12}},)"
      R"("original_input":{"path":"/w/notes.md","text":"hi"},"declaration":{"name":"edit","schema":{}},)"
      R"("source_identity":"src-1",)";
  const std::pair<std::string, std::string> cases[] = {
      {orvex_json::to_json(request(std::nullopt, json("null"))),
       R"({"id":"perm-1","tool":"edit","action":"write","path":null,"description":"Write notes.md","details":null})"},
      {orvex_json::to_json(approval_of(std::nullopt, std::nullopt)),
       approval_head + R"("prepared_review":null,"decision":null})"},
      {orvex_json::to_json(approval_of(json(R"({"diff":"+hi","n":1.50})"), ApprovalDecision::TimedOut)),
       approval_head + R"("prepared_review":{"diff":"+hi","n":1.50},"decision":"timed_out"})"},
      {orvex_json::to_json(Authority{"openai", "gpt-5", std::nullopt, std::nullopt, std::nullopt}),
       R"({"provider":"openai","model":"gpt-5","credential_source":null,"credential_identity":null})"},
      {orvex_json::to_json(Authority{"openai", "gpt-5", "codex", "keychain", "acct-7"}),
       R"({"provider":"openai","model":"gpt-5","route":"codex","credential_source":"keychain",)"
       R"("credential_identity":"acct-7"})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

// Reads a record of type T from each text and compares with the value or the decoder's message.
template <class T>
struct ReadCase {
  std::string_view text;
  std::optional<T> value;
  std::string_view message;
};

template <class T>
void expect_reads(const std::vector<ReadCase<T>>& cases) {
  for (const auto& c : cases) {
    auto read = orvex_json::from_text<T>(c.text);
    if (c.value) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.value) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().to_string(), c.message) << c.text;
    }
  }
}

TEST(ToolProtocolJson, ReadsPermissionRequests) {
  expect_reads<PermissionCheckRequest>({
      {R"({"details":[1],"description":"d","path":null,"action":"a","tool":"t","id":"i","extra":{"x":1}})",
       PermissionCheckRequest{"i", "t", "a", std::nullopt, "d", json("[1]")}, ""},
      {R"({"id":"i","tool":"t","action":"a","description":"d","details":null})",
       PermissionCheckRequest{"i", "t", "a", std::nullopt, "d", json("null")}, ""},
      {R"({"id":"i","tool":"t","action":"a","path":"/p","description":"d"})", std::nullopt,
       "missing field `details` at line 1 column 64"},
      {R"({"id":"i","tool":"t","action":"a","path":7,"description":"d","details":1})", std::nullopt,
       "invalid type: integer `7`, expected a string at line 1 column 42"},
      {R"({"id":"i","id":"j","tool":"t","action":"a","description":"d","details":1})", std::nullopt,
       "duplicate field `id` at line 1 column 14"},
  });
}

TEST(ToolProtocolJson, ReadsApprovals) {
  const std::string_view req = R"("request":{"id":"perm-1","tool":"edit","action":"write","path":"/w/notes.md",)"
                               R"("description":"Write notes.md","details":{"bytes":12}})";
  const std::string base = std::string(R"({"id":"appr-1","tool_part_id":"prt-1",)") + std::string(req) +
                           R"(,"original_input":{"path":"/w/notes.md","text":"hi"},)"
                           R"("declaration":{"name":"edit","schema":{}},"source_identity":"src-1")";
  const std::string without_optionals = base + "}";
  const std::string with_nulls = base + R"(,"prepared_review":null,"decision":null})";
  const std::string decided = base + R"(,"prepared_review":{"diff":"+hi","n":1.50},"decision":"denied"})";
  const std::string bad_decision = base + R"(,"decision":"timedout"})";
  const std::string no_declaration =
      std::string(R"({"id":"appr-1","tool_part_id":"prt-1",)") + std::string(req) +
      R"(,"original_input":null,"source_identity":"src-1"})";
  expect_reads<ToolApproval>({
      {without_optionals, approval_of(std::nullopt, std::nullopt), ""},
      {with_nulls, approval_of(std::nullopt, std::nullopt), ""},
      {decided, approval_of(json(R"({"diff":"+hi","n":1.50})"), ApprovalDecision::Denied), ""},
      {bad_decision, std::nullopt,
       "unknown variant `timedout`, expected one of `allowed`, `denied`, `cancelled`, `timed_out` at line 1 "
       "column 311"},
      {no_declaration, std::nullopt, "missing field `declaration` at line 1 column 218"},
  });
  // Absent optionals are written back as null.
  auto read = orvex_json::from_text<ToolApproval>(without_optionals);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(orvex_json::to_json(*read), with_nulls);
}

TEST(ToolProtocolJson, ReadsAuthorities) {
  expect_reads<Authority>({
      {R"({"model":"m","provider":"p"})", Authority{"p", "m", std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"provider":"p","model":"m","route":null,"credential_source":null,"credential_identity":"c","x":0})",
       Authority{"p", "m", std::nullopt, std::nullopt, "c"}, ""},
      {R"({"provider":"p","model":"m","route":"r","credential_source":"s","credential_identity":"c"})",
       Authority{"p", "m", "r", "s", "c"}, ""},
      {R"({"provider":"p"})", std::nullopt, "missing field `model` at line 1 column 16"},
      {R"({"provider":"p","model":"m","route":"r","route":"q"})", std::nullopt,
       "duplicate field `route` at line 1 column 47"},
      {R"("p")", std::nullopt, R"(invalid type: string "p", expected struct Authority at line 1 column 3)"},
  });
}

}  // namespace
}  // namespace orvexcode_protocol
