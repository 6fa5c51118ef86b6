// The page scripts of page input, embedded into the program from input/page_scripts/*.js, and the
// writing of the values that go into them.
//
// A page script is one immediately invoked function expression whose value is the answer. The C++
// side writes the values a script needs at its head ("(() => { const P=[[10,20],[30,40]], B=0; ")
// and appends the body of the script file, which ends the expression. Values always go in as JSON
// written by the JSON writer, never as raw text: texts through `json_text`, numbers in their
// plain shortest decimal form (`plain`).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/computer-use/input/cursor.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::input::page_scripts {

// The embedded file of that name ("pointer.js"); none for a name not embedded.
std::optional<std::string_view> embedded_file(std::string_view key);
// The embedded file of that name; aborts for a name the build did not embed (a programming error).
std::string_view script(std::string_view key);

// `deepAt(x, y)`: the innermost element at a viewport point, through open shadow roots.
std::string_view deep_at();

// A double in its shortest plain decimal form: no exponent, whole numbers without a point ("12",
// "-3.5", "0.1"). The value is finite.
std::string plain(double d);
// The JSON text of a value, fit to stand in a script (line separators escaped).
std::string json_text(const orvex_json::Value& v);
// A text as a JSON string, fit to stand in a script.
std::string json_text(std::string_view text);
// "[x,y]" with both numbers plain.
std::string point_json(CanvasPoint p);
// "[[x,y],[x,y],...]".
std::string points_json(std::span<const CanvasPoint> points);

}  // namespace orvex_computer_use::input::page_scripts
