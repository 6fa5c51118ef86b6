// The routing script's device label: written as the exact JSON string the page compares with.
// (The script at work in a page is tested on WebKitGTK, in gtk/tests/speakers_gtk_test.cpp.)
#include "desktop/native-views/speakers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_native_views::speakers {
namespace {

TEST(RouteScript, WritesTheLabelAsTheExactJsonString) {
  struct Case {
    std::string label;
    std::string wanted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"Desk \"Speakers\" \\ 2", R"("Desk \"Speakers\" \\ 2")"},
      {"Line\nTwo</script>", R"("Line\nTwo</script>")"},
      {"Kopfhörer ✓", "\"Kopfhörer ✓\""},
      // Not UTF-8: no JSON form, so the system default.
      {"bad \xff label", R"("")"},
  };
  for (const Case& c : cases) {
    const std::string script = route_script(c.label);
    EXPECT_NE(script.find("  const wanted = " + c.wanted + ";\n"), std::string::npos) << c.label;
  }
}

TEST(SpeakerFeatures, AreTheThreeKeysExactly) {
  for (std::string_view key : kFeatures) EXPECT_TRUE(is_speaker_feature(key)) << key;
  for (std::string_view key : {"ExposeSpeakersEnabled", "exposespeakers", "", "SpeakerSelectionRequiresUserGesture"}) {
    EXPECT_FALSE(is_speaker_feature(key)) << key;
  }
}

}  // namespace
}  // namespace orvex_native_views::speakers
