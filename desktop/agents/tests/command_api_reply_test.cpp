// Replies to "external" over a real task store: the request event is stored in tasks.sqlite and
// read back through the fake host's inbox, as the sending pipeline reads it.
#include "desktop/agents/command_api_reply.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_agents::command_api_reply {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::args::agents::SendArgs;

SendArgs send_args(std::string to, std::optional<std::string> subject,
                   std::optional<std::string> reply_to = std::nullopt) {
  SendArgs args;
  args.to = std::move(to);
  args.text = "green";
  args.subject = std::move(subject);
  args.reply_to = std::move(reply_to);
  return args;
}

std::string text(const Value& value) { return orvex_json::to_string(value); }
std::string text(const std::optional<Value>& value) { return value ? text(*value) : "(none)"; }

struct ReplyRouting : ::testing::Test {
  orvex_testing::TempDir dir;
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(dir.path() / "tasks.sqlite");

  // Stores a request from the command port to the agent; answers the stored event as the inbox
  // shows it.
  Value request(std::optional<std::string> subject) const {
    rurodi_inbox::inbox::NewInboxEvent event;
    event.kind = "message";
    event.workspace_id = "ws1";
    event.sender = "external";
    event.recipient = "claude/fox";
    event.subject = std::move(subject);
    event.body = "what is the build status?";
    auto posted = rurodi_inbox::store::inbox::InboxStore(store->db()).post_inbox_event_recorded(event, {});
    EXPECT_TRUE(posted.has_value());
    auto shown = host->inbox_get(posted ? posted->event.id : "");
    EXPECT_TRUE(shown.has_value());
    return shown ? *shown : Value();
  }
};

TEST_F(ReplyRouting, OnlyTheWordExternalIsRouted) {
  struct Case {
    std::string_view to;
    bool routed;
  };
  for (const Case c : {Case{"external", true}, Case{"  EXTERNAL \t", true}, Case{"External", true},
                       Case{"externals", false}, Case{"ext", false}, Case{"console", false},
                       Case{"claude/fox", false}}) {
    SendArgs args = send_args(std::string(c.to), "kept as it was");
    const std::optional<Value> marker = route(*host, args);
    EXPECT_EQ(marker.has_value(), c.routed) << c.to;
    if (c.routed) {
      EXPECT_EQ(args.to, "console") << c.to;
      EXPECT_EQ(args.subject, "Reply to a command-API request: kept as it was") << c.to;
    } else {
      EXPECT_EQ(args.to, c.to);
      EXPECT_EQ(args.subject, "kept as it was") << c.to;
    }
  }
}

TEST_F(ReplyRouting, SubjectAndMarker) {
  const Value with_subject = request("  build status  ");
  const Value without_subject = request(std::nullopt);
  const std::string asked = *with_subject.string_at("id");
  const std::string summary = text(Value(Object{{"id", *with_subject.find("id")},
                                                {"from", Value("external")},
                                                {"subject", Value("  build status  ")},
                                                {"at", *with_subject.find("createdAt")}}));
  const std::string bare_id = *without_subject.string_at("id");
  const std::string bare_summary = text(Value(Object{{"id", *without_subject.find("id")},
                                                     {"from", Value("external")},
                                                     {"subject", Value()},
                                                     {"at", *without_subject.find("createdAt")}}));
  struct Case {
    std::string_view name;
    std::optional<std::string> subject;
    std::optional<std::string> reply_to;
    std::string want_subject;
    std::string want_marker;
  };
  const std::string label = R"("label":"Reply to a command-API request")";
  const Case cases[] = {
      {"its own subject wins over the request's", "green", asked, "Reply to a command-API request: green",
       "{" + label + R"(,"requestId":")" + asked + R"(","request":)" + summary + "}"},
      {"the request's subject, trimmed", std::nullopt, asked, "Reply to a command-API request: build status",
       "{" + label + R"(,"requestId":")" + asked + R"(","request":)" + summary + "}"},
      {"a blank subject counts as none", "   ", asked, "Reply to a command-API request: build status",
       "{" + label + R"(,"requestId":")" + asked + R"(","request":)" + summary + "}"},
      {"neither has a subject", std::nullopt, bare_id, "Reply to a command-API request",
       "{" + label + R"(,"requestId":")" + bare_id + R"(","request":)" + bare_summary + "}"},
      {"no replyTo", std::nullopt, std::nullopt, "Reply to a command-API request",
       "{" + label + R"(,"requestId":null,"request":null})"},
      {"a request the inbox does not have", std::nullopt, "ev-missing", "Reply to a command-API request",
       "{" + label + R"(,"requestId":"ev-missing","request":null})"},
  };
  for (const Case& c : cases) {
    SendArgs args = send_args("external", c.subject, c.reply_to);
    const std::optional<Value> marker = route(*host, args);
    EXPECT_EQ(args.subject, c.want_subject) << c.name;
    EXPECT_EQ(text(marker), c.want_marker) << c.name;
    EXPECT_EQ(args.reply_to, c.reply_to) << c.name;
    EXPECT_EQ(args.text, "green") << c.name;  // the rest of the arguments stay
  }
}

TEST_F(ReplyRouting, AnswerSaysWhereTheReplyWent) {
  SendArgs args = send_args("external", std::nullopt, "ev-1");
  const std::optional<Value> marker = route(*host, args);

  const Value answer = answered(marker, json(R"({"status": "queued", "routed": "stale"})"));
  EXPECT_EQ(text(*answer.find("routed")),
            R"({"from":"external","to":"console","label":"Reply to a command-API request","request":"ev-1"})");
  EXPECT_EQ(*answer.string_at("status"), "queued");
  const std::string note = *answer.string_at("note");
  EXPECT_EQ(note.size(), 283u);
  EXPECT_TRUE(note.starts_with(R"("external" is the command API, which has no inbox of its own)")) << note;
  EXPECT_TRUE(note.ends_with("reads its answer from its own call's result.")) << note;

  EXPECT_EQ(text(answered(std::nullopt, json(R"({"status": "queued"})"))), R"({"status":"queued"})");
  EXPECT_EQ(text(answered(marker, json(R"(["queued"])"))), R"(["queued"])");
}

TEST(ReplyMark, OnlyANonNullMarkerMarks) {
  struct Case {
    std::string_view payload;
    bool marked;
  };
  for (const Case c : {Case{R"({"commandApiReply": {"label": "x"}})", true}, Case{R"({"commandApiReply": false})", true},
                       Case{R"({"commandApiReply": 0})", true}, Case{R"({"commandApiReply": null})", false},
                       Case{R"({"other": 1})", false}, Case{R"([{"commandApiReply": 1}])", false},
                       Case{"null", false}}) {
    EXPECT_EQ(is_marked(json(c.payload)), c.marked) << c.payload;
  }
}

}  // namespace
}  // namespace orvex_agents::command_api_reply
