#include "desktop/chat/transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/chat/record.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"

namespace orvex_chat::chat {

void PrintTo(const SaidLine& said, std::ostream* os) { *os << "(" << said.line << ", " << said.filler << ")"; }

namespace {

using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;
using stamp::Surface;

constexpr std::string_view kApproval = "I'll need you to approve that — one moment.";
constexpr std::string_view kBringUp = "Give me a second to bring that up.";
constexpr std::string_view kClosing = "One moment, closing that.";
constexpr std::string_view kOneMoment = "One moment.";
constexpr std::string_view kLookUp = "Let me look that up.";

SaidLine shown(std::string_view line) { return {std::string(line), false}; }
SaidLine filler(std::string_view line) { return {std::string(line), true}; }

TEST(SaidLine, RepliesInTheTagProtocol) {
  struct Case {
    std::string_view reply;
    std::optional<SaidLine> want;
  } cases[] = {
      // Shown texts, joined; code beside them changes nothing.
      {"<say>Hello there.</say>", shown("Hello there.")},
      {"<say>First.</say><run>await wm.fs.write('a', 'b')</run><say>Second.</say>", shown("First.\n\nSecond.")},
      {"thinking… <say persona=\"Ada\">Sure.</say>", shown("Sure.")},
      // Shown nothing, code to run: the phrase of the first rule that matches.
      {"<run>await wm.fs.write('/tmp/a', 'b')</run>", filler(kApproval)},
      {"<say>  </say><run>wm.terminal.exec({ command: 'ls' })</run>", filler(kApproval)},
      {"<run>wm.app.installFromGit('x')</run>", filler(kApproval)},
      {"<run>await wm.dev.fork(\"pkg\")</run>", filler(kApproval)},
      {"<run>await wm.store.installFromGit(url)</run>", filler(kApproval)},
      {"<run>wm.window.list(); wm.clipboard.write('x')</run>", filler(kApproval)},  // rule 1 before rule 5
      {"<run>wm.window.open({ url })</run>", filler(kBringUp)},
      {"<run>wm.browser.navigate('https://example.org')</run>", filler(kBringUp)},
      {"<run>wm.window.close(3)</run>", filler(kClosing)},
      {"<run>wm.system.settings()</run>", filler(kOneMoment)},
      {"<run>wm.workspace.list()</run>", filler(kOneMoment)},  // rule 4 before rule 5
      {"<run>const apps = await wm.app.list()</run>", filler(kLookUp)},
      {"<run>wm.voice.status()</run>", filler(kLookUp)},
      {"<run>wm.dev.start</run>", filler(kOneMoment)},  // the dev forms need their "("
      {"<run>const x = 1 + 1</run>", filler(kOneMoment)},
      {"<run>const x = 1</run><run>wm.window.close()</run>", filler(kClosing)},  // any of the scripts
      // Well formed, nothing shown, nothing run.
      {"<stop/>", std::nullopt},
      {"<wait reason='thinking'/>", std::nullopt},
      {"<say> </say>", std::nullopt},
      // Not well formed: the stray text, trimmed.
      {"  I forgot the tags.\n", shown("(off-protocol) I forgot the tags.")},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(said_line(c.reply), c.want) << c.reply;
}

class TranscriptTest : public ::testing::Test {
 protected:
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::seconds(1'800'000'000));
  Chat chat{clock};

  std::uint64_t reply(std::string text) { return chat.push_stamped(AssistantMessage{std::move(text), {}}, Stamp::on_call()); }
  std::uint64_t person(std::string text) { return chat.push_stamped(UserMessage{std::move(text)}, Stamp::person(Surface::Chat)); }
  void call(std::uint64_t at, std::string input, std::optional<record::Outcome> outcome) {
    const std::uint64_t id = chat.begin(at, "run", std::move(input), Stamp::on_call());
    if (outcome) chat.finish_spoken_call(id, std::move(*outcome));
  }
};

TEST_F(TranscriptTest, EmptyConversationGivesEmptyText) { EXPECT_EQ(chat.transcript(), ""); }

TEST_F(TranscriptTest, LinesCallsAndOutcomes) {
  person("  open my notes \n");
  const std::uint64_t looked = reply("<run>\n  await wm.fs.write('notes.md', '')\n</run>");
  call(looked, "\n  await wm.fs.write('notes.md', '')\n", record::Outcome::value(orvex_json::read(R"({"ok":true,"n":[1,2]})").value()));
  person("<result>{\"ok\":true}</result>");  // a result handed back to the model
  chat.push_stamped(ToolMessage{"t1", "run", orvex_json::Value("x")}, Stamp::on_call());
  const std::uint64_t failed = reply("<say>Trying.</say>");
  call(failed, "wm.window.close(9)", record::Outcome::failed("no such window"));
  call(failed, "wm.window.list()", std::nullopt);
  const std::uint64_t silent = reply("<stop/>");  // no line, and its calls are left out too
  call(silent, "wm.secret()", record::Outcome::value(orvex_json::Value(1)));
  reply("plain words ");
  chat.push_stamped(AssistantMessage{std::nullopt, {}}, Stamp::on_call());

  EXPECT_EQ(chat.transcript(),
            "You: open my notes\n\n"
            "Orvex: I'll need you to approve that — one moment.\n\n"
            "```typescript\nawait wm.fs.write('notes.md', '')\n```\n\n"
            "→ {\n  \"ok\": true,\n  \"n\": [\n    1,\n    2\n  ]\n}\n\n"
            "Orvex: Trying.\n\n"
            "```typescript\nwm.window.close(9)\n```\n\n✕ no such window\n\n"
            "```typescript\nwm.window.list()\n```\n\n(still running)\n\n"
            "Orvex: (off-protocol) plain words");
}

// 2600 archived messages, the newest 2000 restored into the window: the transcript reads the
// older ones from the archive page by page, every message once and in order, and shows held
// outcomes whole, whether the call was read back from the archive or is still in the window.
TEST_F(TranscriptTest, ReadsTheArchiveAndShowsHeldOutcomesWhole) {
  auto archive = std::make_shared<record::InMemory>();
  const orvex_json::Value big(orvex_json::Object{{"text", orvex_json::Value(std::string(5000, 'x'))}});
  for (std::uint64_t i = 0; i < 2600; ++i) {
    record::Said said{{}, Stamp::person(Surface::Chat), UserMessage{"m" + std::to_string(i)}, 0, Uuid::new_v4(), i};
    if (i == 10) said = record::Said{{}, Stamp::on_call(), AssistantMessage{"<say>Old.</say>", {}}, 0, Uuid::new_v4(), i};
    archive->append(std::move(said));
  }
  record::Call old;
  old.at = 10;
  old.name = "run";
  old.input = "wm.old()";
  old.stamp = Stamp::on_call();
  old.id = Uuid::new_v4();
  old.finished = record::Finished{false, 0, record::Outcome::value(big), std::nullopt};
  archive->append(record::CallFinished{old});
  ASSERT_TRUE(chat.attach_record(archive));
  ASSERT_EQ(chat.window().first_index, 600u);
  ASSERT_TRUE(chat.calls().open.empty());  // the old call lies before the window

  const std::uint64_t now = reply("<say>New.</say>");
  call(now, "wm.new()", record::Outcome::value(big));
  ASSERT_TRUE(chat.calls().open.at(0).held);

  const std::string text = chat.transcript();
  const std::string whole = "→ " + orvex_json::to_pretty_string(big);
  std::string want;
  for (std::uint64_t i = 0; i < 2600; ++i) {
    want += i == 10 ? "Orvex: Old.\n\n```typescript\nwm.old()\n```\n\n" + whole : "You: m" + std::to_string(i);
    want += "\n\n";
  }
  want += "Orvex: New.\n\n```typescript\nwm.new()\n```\n\n" + whole;
  EXPECT_EQ(text, want);
}

}  // namespace
}  // namespace orvex_chat::chat
