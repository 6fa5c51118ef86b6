// How the program's own surface is written down: one `Spec` per declared member of `wm`, grouped by
// area, each area in its own file with the shared types its members return.
//
// A member whose command decodes an argument record names that record, and its parameters are
// written from the record's keys, so that the declaration and the decoder cannot drift:
//
//   {.wire = "window.move", .params = "windowId, x, y", .reply = "Promise<void>",
//    .summary = "Move a window's top-left corner to x, y.", .record = rec<args::window::MoveArgs>}
//
// declares `move(windowId: string, x: number, y: number): Promise<void>`. With a record, `params`
// is a list of items separated by ", ":
//   - a key of the record: a positional parameter typed from the record ("key?" when the record
//     lets the key be absent);
//   - "...opts": an options object of every record key not named positionally, optional when none
//     of them is required; "...opts(a, b)" takes only the keys a and b, each written as a
//     positional parameter may be ("...opts(button: MouseButton, count)");
//   - "key!" (or "key!: T"): a key the record lets be absent but that the call requires, because
//     the handler refuses a call without it (an empty path, say);
//   - "key: T" for a key of the record: the type written out (for a member whose record type
//     says less than the call does), optional as the record has it ("key?: T" says so, and is
//     refused for a key the record requires).
// Without a record, `params` is the parameter list as it stands ("text: string, opts?: {...}").
// `sets` lists record keys the method fills in itself (`action` of the comment methods), which the
// caller therefore never passes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/surface/surface.h"
#include "desktop/surface/typescript.h"

namespace orvex_surface::areas {

using MembersFn = std::vector<ts::Member> (*)();

// The members of an argument record, for `Spec::record`.
template <class R>
inline constexpr MembersFn rec = &ts::members_of<R>;

struct Spec {
  Shape shape = Shape::plain;
  std::string_view field{};    // the result field a `Shape::field` member returns
  std::string_view wire{};     // the command a call dispatches
  std::string_view name{};     // the member's dotted path under `wm`, when it is not the wire
  std::string_view params{};   // see above
  std::string_view reply{};    // "Promise<WindowInfo[]>"
  std::string_view summary{};  // the one-line doc comment
  MembersFn record = nullptr;
  std::string_view sets{};     // record keys the method fills in, ", "-separated
};

// One area of the surface: its members and the shared types text it contributes. The first area's
// text opens the whole declaration text.
struct Area {
  std::string_view types;
  std::span<const Spec> specs;
};

// The areas, in catalogue order. Each is defined in its own file.
Area windows();    // windows, tabs, canvas annotations, background, viewer, clipboard, palette, prompt, storage
Area workspaces(); // input, workspaces, work items, schedules
Area chat();       // chat, agents, inbox, jobs, operations
Area providers();  // providers, memory, wiki, sourcebook, ask, audit, policy, permissions, mcp, web, tools
Area system();     // system, perf, seat, cdp, terminal
Area packages();   // voice, fs, app, dev, store
// The two namespaces declared compactly: `types` is the namespace's own types text.
Area computer();
Area browser();

}  // namespace orvex_surface::areas
