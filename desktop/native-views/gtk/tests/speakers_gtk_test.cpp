// Speaker choice in real WebKitGTK views: which of the speaker features this WebKit has and that
// they are switched on, whether pages have `setSinkId`, and the routing script at work in a page
// (with the page's device list and `setSinkId` stood in for, as no test machine has speakers).
#include "desktop/native-views/gtk/speakers_gtk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_native_views::gtk {
namespace {

// A device label with quotes and a backslash, which the script must keep exact.
const std::string kOddLabel = "Desk \"Speakers\" \\ 2";

std::string media_page() {
  std::string label;
  orvex_json::write_string(label, kOddLabel);
  return "<!doctype html><html><head><title>media ready</title></head><body>"
         "<audio id=\"a1\"></audio><video id=\"v1\"></video><audio id=\"bad\"></audio>"
         "<div><audio id=\"a2\"></audio></div><script>\n"
         "window.calls = [];\n"
         "HTMLMediaElement.prototype.setSinkId = function (id) {\n"
         "  if (this.id === 'bad') throw new Error('refused');\n"
         "  window.calls.push(this.id + '=' + id);\n"
         "  return Promise.resolve();\n"
         "};\n"
         "const devices = [\n"
         "  { kind: 'audioinput', label: " + label + ", deviceId: 'in-1' },\n"
         "  { kind: 'audiooutput', label: 'Other', deviceId: 'out-1' },\n"
         "  { kind: 'audiooutput', label: " + label + ", deviceId: 'out-2' },\n"
         "];\n"
         "Object.defineProperty(navigator, 'mediaDevices', { configurable: true,\n"
         "  value: { enumerateDevices: async () => devices } });\n"
         "</script></body></html>";
}

class SpeakersGtkTest : public testing_support::StageTest {
 protected:
  void add_page(const std::string& label, const std::string& text, const std::string& ready) {
    write_page(label + ".html", text);
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html", Rect{0, 0, 300, 200})).has_value());
    ASSERT_TRUE(until([&] { return title(label) == ready; })) << title(label);
  }

  // The page's value of `expression`, as compact JSON; "none" without an answer.
  std::string value_of(const std::string& label, const std::string& expression) {
    EvalAnswer answer = run(views_->evaluate(label, expression, std::nullopt, Gesture::With));
    if (!answer) return "none";
    if (!*answer) return "error " + answer->error().message;
    return orvex_json::to_string(**answer);
  }

  // Waits until the page's `calls` read `expected`, then empties them.
  ::testing::AssertionResult calls_become(const std::string& expected) {
    std::string seen;
    const bool ok = orvex_testing::eventually([&] { return (seen = value_of("media", "window.calls")) == expected; });
    value_of("media", "window.calls = []; true");
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "calls were " << seen << ", not " << expected;
  }
};

TEST_F(SpeakersGtkTest, SwitchesOnTheSpeakerFeaturesThisWebKitHas) {
  add_page("page", "<!doctype html><title>page ready</title>", "page ready");
  // What this WebKit offers, in its own order.
  std::vector<std::string> present;
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    const char* key = webkit_feature_get_identifier(webkit_feature_list_get(all, i));
    if (key != nullptr && speakers::is_speaker_feature(key)) present.emplace_back(key);
  }
  for (std::string_view key : speakers::kFeatures) {
    const bool has = std::find(present.begin(), present.end(), key) != present.end();
    std::cout << "[ speakers ] feature " << key << ": " << (has ? "present" : "absent") << "\n";
    RecordProperty(std::string(key), has ? "present" : "absent");
  }

  GtkSpeakers speakers(views_);
  EXPECT_EQ(speakers.enable_for("page"), present);
  WebKitSettings* settings = webkit_web_view_get_settings(views_->view_for("page"));
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (speakers::is_speaker_feature(webkit_feature_get_identifier(feature))) {
      EXPECT_TRUE(webkit_settings_get_feature_enabled(settings, feature)) << webkit_feature_get_identifier(feature);
    }
  }
  webkit_feature_list_unref(all);
  // A label without a view: nothing.
  EXPECT_TRUE(speakers.enable_for("no-such-view").empty());
}

TEST_F(SpeakersGtkTest, FromAnotherThreadTheMainThreadSwitchesThemAndTheCallerHearsWhich) {
  add_page("page", "<!doctype html><title>page ready</title>", "page ready");
  GtkSpeakers speakers(views_);
  std::vector<std::string> answer{"unset"};
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    answer = speakers.enable_for("page");
    answered = true;
  });
  ASSERT_TRUE(until([&] { return answered.load(); }));
  caller.join();
  // The step the main loop ran switched them, and the caller waited to hear which.
  WebKitSettings* settings = webkit_web_view_get_settings(views_->view_for("page"));
  WebKitFeatureList* all = webkit_settings_get_all_features();
  std::vector<WebKitFeature*> wanted;
  std::vector<std::string> keys;
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (speakers::is_speaker_feature(webkit_feature_get_identifier(feature))) {
      wanted.push_back(feature);
      keys.emplace_back(webkit_feature_get_identifier(feature));
    }
  }
  EXPECT_EQ(answer, keys);
  EXPECT_TRUE(until([&] {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](WebKitFeature* f) { return webkit_settings_get_feature_enabled(settings, f) != FALSE; });
  }));
  webkit_feature_list_unref(all);
}

TEST_F(SpeakersGtkTest, ReportsWhetherPagesHaveSetSinkId) {
  add_page("plain", "<!doctype html><title>plain ready</title><audio></audio>", "plain ready");
  const std::string before = value_of("plain", "typeof HTMLMediaElement.prototype.setSinkId");
  GtkSpeakers speakers(views_);
  speakers.enable_for("plain");
  // A page loaded after the switch.
  write_page("after.html", "<!doctype html><title>after ready</title><audio></audio>");
  views_->load_url("plain", "wm://ui/after.html");
  ASSERT_TRUE(until([&] { return title("plain") == "after ready"; }));
  const std::string after = value_of("plain", "typeof HTMLMediaElement.prototype.setSinkId");
  const std::string devices = value_of("plain", "typeof navigator.mediaDevices");
  std::cout << "[ speakers ] typeof HTMLMediaElement.prototype.setSinkId: " << before
            << " before the features, " << after << " after; typeof navigator.mediaDevices: " << devices << "\n";
  RecordProperty("setSinkId", after);
  RecordProperty("mediaDevices", devices);
  // This WebKit hides `setSinkId` until the features are on.
  EXPECT_EQ(after, "\"function\"");
  // With both there, the script keeps the chosen sink id on the window.
  speakers.route_media({"plain"}, "");
  const bool choice = after == "\"function\"" && devices == "\"object\"";
  EXPECT_EQ(value_of("plain", "typeof window.__wmSinkId"), choice ? "\"string\"" : "\"undefined\"");
}

TEST_F(SpeakersGtkTest, PagesWithoutSpeakerChoiceAreLeftAlone) {
  struct Case {
    std::string name;
    std::string takes_away;
  };
  const std::vector<Case> cases = {
      {"no setSinkId", "delete HTMLMediaElement.prototype.setSinkId; true"},
      {"no media devices",
       "Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: undefined }); true"},
  };
  for (const Case& c : cases) {
    add_page("media", media_page(), "media ready");
    ASSERT_EQ(value_of("media", c.takes_away), "true") << c.name;
    GtkSpeakers speakers(views_);
    speakers.route_media({"media"}, "");
    // The script's checks run before it waits for anything, so an evaluation queued after it
    // sees what it did: nothing.
    EXPECT_EQ(value_of("media", "[typeof window.__wmSinkId, window.calls.length]"), R"(["undefined",0])") << c.name;
    views_->close("media");
    ASSERT_TRUE(until([&] { return !views_->has("media"); }));
  }
}

TEST_F(SpeakersGtkTest, TheRouteScriptSendsEveryPlayerToTheNamedDevice) {
  add_page("media", media_page(), "media ready");
  GtkSpeakers speakers(views_);
  // An empty label: the system default, for every element but the one whose setSinkId throws.
  speakers.route_media({"no-such-view", "media"}, "");
  EXPECT_TRUE(calls_become(R"(["a1=","v1=","a2="])"));
  // The output device whose label is exactly that, not the input of the same label.
  speakers.route_media({"media"}, kOddLabel);
  EXPECT_TRUE(calls_become(R"(["a1=out-2","v1=out-2","a2=out-2"])"));
  // Players the page adds later follow, each once: the earlier run's observer is gone.
  value_of("media",
           "const s = document.createElement('section'); s.innerHTML = '<video id=\"late\"></video>';"
           "document.body.appendChild(s); const l = document.createElement('audio'); l.id = 'late2';"
           "document.body.appendChild(l); true");
  EXPECT_TRUE(calls_become(R"(["late=out-2","late2=out-2"])"));
  // A device that is gone: the system default rather than silence.
  speakers.route_media({"media"}, "Gone");
  EXPECT_TRUE(calls_become(R"(["a1=","v1=","a2=","late=","late2="])"));
  EXPECT_EQ(value_of("media", "window.__wmSinkId"), "\"\"");
}

}  // namespace
}  // namespace orvex_native_views::gtk
