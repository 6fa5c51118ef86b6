#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/surface/typescript.h"
#include "desktop/wm-types/args.h"

namespace orvex_surface {
namespace {

enum class Mode : unsigned char { Light, Hard };
auto json_words(std::type_identity<Mode>) { return orvex_json::words<Mode>({{Mode::Light, "light"}, {Mode::Hard, "hard"}}); }

struct Point {
  double x = 0;
  double y = 0;
  static auto json_record() { return orvex_json::record<Point>("Point", orvex_json::field("x", &Point::x), orvex_json::field("y", &Point::y)); }
};

struct Paging {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
  static auto json_record() {
    return orvex_json::record<Paging>("Paging", orvex_json::field("limit", &Paging::limit),
                                      orvex_json::field("cursor", &Paging::cursor));
  }
};

// Every kind of member in one record.
struct Everything {
  std::string name;
  bool on = false;
  std::int64_t count = 0;
  Mode mode = Mode::Light;
  std::vector<std::string> tags;
  std::vector<Mode> modes;
  std::map<std::string, std::optional<std::string>> styles;
  std::array<double, 2> at{};
  std::pair<std::string, std::uint32_t> pair;
  Point point;
  std::optional<std::vector<Point>> points;
  orvex_json::Value payload;
  orvex_json::Object extra;
  Paging paging;

  static auto json_record() {
    using S = Everything;
    using orvex_json::field;
    return orvex_json::record<S>("Everything", field("name", &S::name), field("on", &S::on, false),
                                 field("count", &S::count, orvex_json::defaulted), field("mode", &S::mode),
                                 field("tags", &S::tags), field("modes", &S::modes), field("styles", &S::styles),
                                 field("at", &S::at), field("pair", &S::pair), field("point", &S::point),
                                 field("points", &S::points), field("payload", &S::payload),
                                 field("extra", &S::extra), orvex_json::flatten(&S::paging));
  }
};

TEST(TypeScriptTypes, MembersAsJsonCarriesThem) {
  EXPECT_EQ(ts::object_of<Everything>(),
            "{ name: string; on?: boolean; count?: number; mode: \"light\" | \"hard\"; tags: string[]; "
            "modes: (\"light\" | \"hard\")[]; styles: Record<string, string | null>; at: [number, number]; "
            "pair: [string, number]; point: { x: number; y: number }; points?: { x: number; y: number }[]; "
            "payload: unknown; extra: Record<string, unknown>; limit?: number; cursor?: string }");
}

TEST(TypeScriptTypes, CommandArgumentRecords) {
  namespace args = orvex_wm_types::args;
  struct Case {
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {ts::object_of<args::window::CaptureArgs>(), "{ windowId: string; path?: string }"},
      {ts::object_of<args::workspace::CloseArgs>(), "{ id?: string; force?: boolean; stop?: boolean; confirm?: string }"},
      {ts::object_of<args::fs::ReadArgs>(), "{ path: string; offset?: number; limit?: number }"},
      {ts::object_of<args::agents::DeliveryMetricsArgs>(), "{ workspaceId?: string; limit?: number }"},
      {ts::type_of<args::agents::Delivery>(), "\"immediate\" | \"whenIdle\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace orvex_surface
