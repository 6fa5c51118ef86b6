#include "desktop/shared/model/seat.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop_model::seat {
namespace {

TEST(CursorColor, PicksThePaletteEntryByTheLowBitsOfTheHash) {
  struct Case {
    std::string_view text;
    std::string_view color;
  } cases[] = {
      // One text for each of the eight entries, in palette order.
      {"e", "#f97316"}, {"f", "#22c55e"},     {"c", "#a855f7"},    {"d", "#06b6d4"},
      {"a", "#ec4899"}, {"b", "#eab308"},     {"g", "#3b82f6"},    {"h", "#ef4444"},
      {"", "#eab308"},  {"amber", "#f97316"}, {"milo", "#3b82f6"}, {"seat-2", "#ef4444"},
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_color(c.text), c.color) << '"' << c.text << '"';
}

TEST(CursorSeatJson, WrittenAndReadBack) {
  const CursorSeat seat{"seat-2", "Milo", cursor_color("seat-2")};
  const std::string json = R"({"id":"seat-2","name":"Milo","color":"#ef4444"})";
  EXPECT_EQ(orvex_json::to_json(seat), json);
  EXPECT_EQ(orvex_json::to_value(seat), *orvex_json::read(json));
  auto back = orvex_json::from_text<CursorSeat>(R"({"color":"#ef4444","name":"Milo","id":"seat-2","x":1})");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, seat);
}

TEST(SeatMarkerJson, WorkspaceStandsBetweenWindowAndHolder) {
  SeatMarker marker{"lease-1", "w-3", std::nullopt, "Milo", ""};
  const std::string minimal = R"({"leaseId":"lease-1","windowId":"w-3","holder":"Milo","title":""})";
  EXPECT_EQ(orvex_json::to_json(marker), minimal);

  marker.workspace_id = "ws-1";
  marker.title = "Checkout \"form\"";
  const std::string full =
      R"({"leaseId":"lease-1","windowId":"w-3","workspaceId":"ws-1","holder":"Milo","title":"Checkout \"form\""})";
  EXPECT_EQ(orvex_json::to_json(marker), full);
  EXPECT_EQ(orvex_json::to_value(marker), *orvex_json::read(full));

  for (const std::string& text : {minimal, full}) {
    auto back = orvex_json::from_text<SeatMarker>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(orvex_json::to_json(*back), text);
  }
  auto null_workspace = orvex_json::from_text<SeatMarker>(
      R"({"leaseId":"l","windowId":"w","workspaceId":null,"holder":"h","title":"t"})");
  ASSERT_TRUE(null_workspace) << null_workspace.error().to_string();
  EXPECT_FALSE(null_workspace->workspace_id);
}

TEST(SeatRecordsJson, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  } markers[] = {
      {R"({"leaseId":"l","windowId":"w","holder":"h"})", "missing field `title` at line 1 column 43"},
      {R"({"leaseId":"l","windowId":"w","holder":"h","title":"t","leaseId":"m"})",
       "duplicate field `leaseId` at line 1 column 64"},
      {R"({"leaseId":"l","windowId":"w","workspaceId":7,"holder":"h","title":"t"})",
       "invalid type: integer `7`, expected a string at line 1 column 45"},
      {R"({"leaseId":"l","windowId":null,"holder":"h","title":"t"})",
       "invalid type: null, expected a string at line 1 column 30"},
  };
  for (const Case& c : markers) {
    auto r = orvex_json::from_text<SeatMarker>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
  auto seat = orvex_json::from_text<CursorSeat>(R"({"id":"s","name":"n"})");
  ASSERT_FALSE(seat);
  EXPECT_EQ(seat.error().to_string(), "missing field `color` at line 1 column 21");
  auto not_object = orvex_json::from_text<CursorSeat>("true");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message, "invalid type: boolean `true`, expected struct CursorSeat");
}

}  // namespace
}  // namespace orvex_desktop_model::seat
