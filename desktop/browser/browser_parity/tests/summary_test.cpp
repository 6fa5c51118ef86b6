// Action summaries: the check of the summary text, the caption on a real window registry (only
// the shown tab, the point moved to where the page sits) and the audit record read back from a
// real audit log.
#include "desktop/browser/browser_parity/summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "desktop/host/audit.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_browser::browser_parity::summary {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_model::WindowKind;
using orvex_desktop_model::events::InputCursor;

std::string text_of(const Result<std::optional<std::string>>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return *answer ? "\"" + **answer + "\"" : "none";
}

constexpr std::string_view kCredential =
    "invalid_args: actionSummary must not contain a password, key or token: it is shown to the person and kept in "
    "the audit log";

std::string needs(std::string_view action) {
  return "invalid_args: " + std::string(action) +
         " needs an actionSummary: a few words stating the effect on the page, such as \"Opens the Filters menu\"; "
         "no reasons, no secrets";
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SummaryCheck, TrimsLimitsAndScreens) {
  struct Case {
    std::string name;
    std::string action;
    std::optional<std::string> summary;
    std::string answer;
  };
  const std::string long_letters(30, 'q');
  const std::vector<Case> cases{
      {"trimmed", "left_click", "  Opens the Filters menu \n", "\"Opens the Filters menu\""},
      {"160 characters, counted as characters", "left_click", repeated("é", 160), "\"" + repeated("é", 160) + "\""},
      {"161 characters", "left_click", repeated("é", 161),
       "invalid_args: actionSummary is a short phrase, at most 160 characters"},
      {"160 after trimming", "type", "   " + std::string(160, 'a') + "   ", "\"" + std::string(160, 'a') + "\""},
      {"password with a colon, any case", "type", "Types PassWord: hunter2", std::string(kCredential)},
      {"password with an equals sign", "type", "Sets password=abc", std::string(kCredential)},
      {"passwd", "type", "Fills the passwd field", std::string(kCredential)},
      {"secret with a colon", "type", "Enters Secret: abc", std::string(kCredential)},
      {"token with a colon", "type", "Pastes TOKEN: abc", std::string(kCredential)},
      {"api key with a colon", "type", "Enters the API Key: abc", std::string(kCredential)},
      {"the Passwords page", "left_click", "Opens the Passwords page", "\"Opens the Passwords page\""},
      {"the word token alone", "left_click", "Copies the token to the field", "\"Copies the token to the field\""},
      {"a model provider's key", "type", "Types sk-abcdefghijklmnopqrstu", std::string(kCredential)},
      {"a payment provider's live key", "type", "Uses sk_live_abcdefgh", std::string(kCredential)},
      {"a code host's personal token, in quotes", "type", "Enters \"ghp_abcdefghijklmnopqrst\"",
       std::string(kCredential)},
      {"a code host's OAuth token", "type", "Enters gho_abcdefghijklmnopqrst", std::string(kCredential)},
      {"a chat bot token", "type", "Enters xoxb-abcdefghij", std::string(kCredential)},
      {"a chat user token", "type", "Enters xoxp-abcdefghij", std::string(kCredential)},
      {"a cloud access key id, upper case", "type", "Enters AKIAABCDEFGHIJKLMNOP", std::string(kCredential)},
      {"a web API key", "type", "Enters AIzaabcdefghijklmnopqrstuvwxyzabcd", std::string(kCredential)},
      {"a short word with a key prefix", "left_click", "Opens sk-menu", "\"Opens sk-menu\""},
      {"a word that only begins like a key", "left_click", "Opens the Asia-Pacific page",
       "\"Opens the Asia-Pacific page\""},
      {"a UUID", "left_click", "Opens order 123e4567-e89b-12d3-a456-426614174000", std::string(kCredential)},
      {"a 24-character run with a digit", "left_click", "Opens abcdefghijklmnopqrstuvw1", std::string(kCredential)},
      {"a 23-character run with a digit", "left_click", "Opens abcdefghijklmnopqrstuv1",
       "\"Opens abcdefghijklmnopqrstuv1\""},
      {"a 30-letter word without digits", "left_click", "Opens " + long_letters, "\"Opens " + long_letters + "\""},
      {"a long run of digits alone", "left_click", "Opens " + std::string(30, '7'),
       "\"Opens " + std::string(30, '7') + "\""},
      {"blank for a required action", "left_click", "   ", needs("left_click")},
      {"absent for a required action", "left_click_drag", std::nullopt, needs("left_click_drag")},
      {"blank for another action", "screenshot", " \t ", "none"},
      {"absent for another action", "scroll", std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> summary =
        c.summary ? std::optional<std::string_view>(*c.summary) : std::nullopt;
    EXPECT_EQ(text_of(check(c.action, summary)), c.answer) << c.name;
  }
  for (const std::string_view action : kRequiredFor) {
    EXPECT_EQ(text_of(check(action, std::nullopt)), needs(action)) << action;
  }
}

// A registry with the browser window "w1" at (100, 50) showing its tab "t1" of the tabs "t1" and
// "t2", a lone browser window "solo", and a subscriber of the bus.
struct Windows {
  orvex_windows::testing::RegistryHost r;
  orvex_host::events::EventBus::Receiver events = r.host->bus().subscribe();

  Windows() {
    r.add("w1", WindowKind::Browser);
    r.add("t1", WindowKind::Browser, std::nullopt, "w1");
    r.add("t2", WindowKind::Browser, std::nullopt, "w1");
    r.add("solo", WindowKind::Browser);
    auto state = r.registry->lock();
    for (auto& w : state->windows) {
      if (w.id == "w1") {
        w.rect = {100, 50, 800, 600};
        w.tabs = {"t1", "t2"};
        w.active_tab = "t1";
      }
      if (w.id == "t1") w.url = "https://Docs.Example.com/page";
      if (w.id == "t2") w.url = "about:blank";
    }
  }

  std::vector<InputCursor> captions() {
    std::vector<InputCursor> out;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (auto* cursor = std::get_if<InputCursor>(&got->event)) out.push_back(*cursor);
    }
    return out;
  }
};

TEST(SummaryCaption, OnlyTheShownTabWithThePointOnThePage) {
  Windows w;
  const std::optional<orvex_windows::windows::ContentPlacement> placement =
      orvex_windows::windows::content_placement(*w.r.host, "t1");
  ASSERT_TRUE(placement);

  caption(*w.r.host, "t1", "left_click", args::Point{10, 20}, "Opens the Filters menu");
  std::vector<InputCursor> shown = w.captions();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].x, placement->page.x + 10);
  EXPECT_EQ(shown[0].y, placement->page.y + 20);
  EXPECT_EQ(shown[0].action, "left_click");
  EXPECT_EQ(shown[0].window_id, "t1");
  EXPECT_EQ(shown[0].label, "Opens the Filters menu");
  EXPECT_EQ(shown[0].seat, std::nullopt);

  // The background tab of the window: nothing.
  caption(*w.r.host, "t2", "left_click", args::Point{10, 20}, "Opens the menu");
  EXPECT_TRUE(w.captions().empty());

  // Without a point, and for a window of its own.
  caption(*w.r.host, "solo", "type", std::nullopt, "Types the city");
  shown = w.captions();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].x, std::nullopt);
  EXPECT_EQ(shown[0].y, std::nullopt);
  EXPECT_EQ(shown[0].window_id, "solo");
  EXPECT_EQ(shown[0].label, "Types the city");

  // A tab the registry does not know has no placement: a caption without a point.
  caption(*w.r.host, "gone", "key", args::Point{1, 2}, "Presses Enter");
  shown = w.captions();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].x, std::nullopt);
  EXPECT_EQ(shown[0].y, std::nullopt);
}

TEST(SummaryCaption, NothingWithoutARegistry) {
  orvex_windows::testing::RegistryHost r(false);
  auto events = r.host->bus().subscribe();
  caption(*r.host, "t1", "left_click", args::Point{1, 1}, "Opens the menu");
  (void)orvex_testing::take_warnings();
  for (auto got = events.try_recv(); got; got = events.try_recv()) {
    EXPECT_FALSE(std::holds_alternative<InputCursor>(got->event));
  }
}

// The audit log beside a settings file of the test's own.
struct AuditLog {
  Windows w;
  orvex_testing::TempDir temp{"orvex-summary-audit"};
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS"};
  fs::path log = temp.path() / "audit.jsonl";

  AuditLog() { ::setenv("VAVOVEZ_ER_SETTINGS", (temp.path() / "settings.json").c_str(), 1); }
};

TEST(SummaryAudit, OneBrowserLinePerAction) {
  AuditLog a;
  const Caller caller = Caller::Task{"task-a"};
  audit(*a.w.r.host, caller, "t1", "left_click", "Opens the Filters menu");
  audit(*a.w.r.host, caller, "t2", "file_upload", "Uploads report.pdf");
  audit(*a.w.r.host, caller, "gone", "upload_image", "Uploads img_1");

  const std::string text = orvex_testing::read_file(a.log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const std::vector<orvex_host::audit::Record> records = orvex_host::audit::list_at(a.log, "browser", 10);
  ASSERT_EQ(records.size(), 3U);  // newest first

  orvex_host::audit::Record expected;
  expected.kind = "browser";
  expected.action = "left_click";
  expected.recorder = caller.address();
  expected.recipient = "docs.example.com";
  expected.subject = "Opens the Filters menu";
  expected.note = "t1";
  expected.at = records[2].at;
  EXPECT_FALSE(expected.at.empty());
  EXPECT_EQ(records[2], expected);

  // A page without a host, and a tab the registry does not know: no recipient.
  EXPECT_EQ(records[1].action, "file_upload");
  EXPECT_EQ(records[1].recipient, std::nullopt);
  EXPECT_EQ(records[1].subject, "Uploads report.pdf");
  EXPECT_EQ(records[1].note, "t2");
  EXPECT_EQ(records[0].recipient, std::nullopt);
  EXPECT_EQ(records[0].note, "gone");
}

TEST(SummaryAudit, AFailureIsLoggedAndSwallowed) {
  AuditLog a;
  // The log's folder is a file: the append cannot succeed.
  orvex_testing::write_file(a.temp.path() / "blocked", "");
  ::setenv("VAVOVEZ_ER_SETTINGS", (a.temp.path() / "blocked" / "settings.json").c_str(), 1);
  (void)orvex_testing::take_warnings();

  audit(*a.w.r.host, Caller::Task{"task-a"}, "t1", "left_click", "Opens the Filters menu");

  const std::vector<std::string> warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with(std::string(kLogTarget) + ": browser: could not audit left_click on t1: "))
      << warnings[0];
  EXPECT_FALSE(fs::exists(a.temp.path() / "blocked" / "audit.jsonl"));
}

}  // namespace
}  // namespace orvex_browser::browser_parity::summary
