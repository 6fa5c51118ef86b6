// A member's parameters are written from its command's argument record, and every way the two can
// disagree is reported: the declaration the models see must be what the handler decodes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/surface/builtin.h"

namespace orvex_surface {
namespace {

using areas::rec;
using areas::Spec;

struct MoveArgs {
  std::string window_id;
  double x = 0;
  double y = 0;
  std::optional<std::string> mode;
  std::optional<bool> animate;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<MoveArgs>("MoveArgs", field("windowId", &MoveArgs::window_id), field("x", &MoveArgs::x),
                                        field("y", &MoveArgs::y), field("mode", &MoveArgs::mode),
                                        field("animate", &MoveArgs::animate));
  }
};

struct Case {
  std::string_view params;
  std::string_view sets;
  std::string_view signature;
  std::vector<std::string> problems;
};

TEST(Signature, WrittenFromTheRecordWithEveryDisagreementReported) {
  const Case cases[] = {
      {"windowId, x, y, ...opts", "",
       "(windowId: string, x: number, y: number, opts?: { mode?: string; animate?: boolean }): Promise<void>", {}},
      {"windowId, x, y, ...opts(mode)", "",
       "(windowId: string, x: number, y: number, opts?: { mode?: string }): Promise<void>", {}},
      {"...args", "", "(args: { windowId: string; x: number; y: number; mode?: string; animate?: boolean }): Promise<void>",
       {}},
      // The method fills windowId in itself.
      {"x, y", "windowId", "(x: number, y: number): Promise<void>", {}},
      // A literal type for a key, with the record's optionality.
      {"windowId, x, y, mode?: \"light\" | \"hard\"", "",
       "(windowId: string, x: number, y: number, mode?: \"light\" | \"hard\"): Promise<void>", {}},
      {"windowId, x", "", "(windowId: string, x: number): Promise<void>",
       {"`window.move`: its record requires `y`, which no parameter passes"}},
      // The call requires a key the decoder would take absent.
      {"windowId, x, y, mode!", "", "(windowId: string, x: number, y: number, mode: string): Promise<void>", {}},
      {"windowId, x, y, mode!: \"light\" | \"hard\"", "",
       "(windowId: string, x: number, y: number, mode: \"light\" | \"hard\"): Promise<void>", {}},
      // Keys of an options object are written as positional parameters are.
      {"windowId, x, y, ...opts(mode: \"light\" | \"hard\", animate!)", "",
       "(windowId: string, x: number, y: number, opts: { mode?: \"light\" | \"hard\"; animate: boolean }): Promise<void>",
       {}},
      {"windowId!, x, y", "", "(windowId: string, x: number, y: number): Promise<void>",
       {"`window.move`: its parameter `windowId` is required in its record already: drop the \"!\""}},
      {"windowId, x, y, z", "", "(windowId: string, x: number, y: number, z): Promise<void>",
       {"`window.move`: its parameter `z` is not a key of its record"}},
      {"windowId, x, y, mode: string", "", "(windowId: string, x: number, y: number, mode?: string): Promise<void>", {}},
      {"windowId, x?: number, y", "", "(windowId: string, x: number, y: number): Promise<void>",
       {"`window.move`: its parameter `x` is required in its record"}},
      {"windowId, x?, y", "", "(windowId: string, x: number, y: number): Promise<void>",
       {"`window.move`: its parameter `x` takes its optionality from the record: drop the \"?\""}},
      {"windowId, x, y, ...opts(speed)", "", "(windowId: string, x: number, y: number, opts?: {}): Promise<void>",
       {"`window.move`: its parameter `speed` is not a key of its record",
        "`window.move`: its options object `opts` has no keys"}},
      {"x, y", "window", "(x: number, y: number): Promise<void>",
       {"`window.move`: sets `window`, which its record does not have",
        "`window.move`: its record requires `windowId`, which no parameter passes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params));
    const Spec spec{.wire = "window.move", .params = c.params, .reply = "Promise<void>", .summary = "Move.",
                    .record = rec<MoveArgs>, .sets = c.sets};
    std::vector<std::string> problems;
    EXPECT_EQ(areas::signature(spec, &problems), c.signature);
    EXPECT_EQ(problems, c.problems);
  }
}

TEST(Signature, WithoutARecordTheParametersStandAsWritten) {
  const Spec spec{.wire = "system.bind", .params = "keys: string, run: string | { script?: string }",
                  .reply = "Promise<void>", .summary = "Bind."};
  std::vector<std::string> problems;
  EXPECT_EQ(areas::signature(spec, &problems), "(keys: string, run: string | { script?: string }): Promise<void>");
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace orvex_surface
