// Playbooks: the short built-in procedures a task agent follows for one kind of work. Five are
// fixed in the program. A task sees the ones its request calls for in its first message, every
// opening prompt lists all of them in an index, and the model may ask for any of them by name
// with a `<load>` tag. Naming self-diagnostics outright (or loading it) also runs the task's
// scripts under the read-only diagnostics policy.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_chat_lanes::playbooks {

struct Playbook {
  std::string_view name;
  std::string_view summary;                    // one line, for the index
  std::span<const std::string_view> triggers;  // lower-case words of a request that call for it
  std::string_view text;                       // a heading line followed by numbered instructions
};

// The prefix that names a playbook outright in a request or a `<load>` tag.
inline constexpr std::string_view kPrefix = "playbook:";

// The playbook that puts a task under the diagnostics policy.
inline constexpr std::string_view kDiagnostics = "self-diagnostics";

// All five, in their fixed order: steering, client-work, package-dev, self-diagnostics,
// browser-use. Every list below keeps this order.
std::span<const Playbook> all();

// The playbooks the request names explicitly: its lower-cased tokens (runs of letters, digits,
// ":" and "-") that begin with "playbook:" and go on past it, the rest with trailing ":" removed,
// compared with the names.
std::vector<const Playbook*> named_outright(std::string_view request);

// The playbooks the request calls for: those with a trigger among its lower-cased words (runs of
// letters, digits and "-", matched whole), and those it names outright.
std::vector<const Playbook*> named_by(std::string_view request);

// The playbook a `<load>` name stands for: white space trimmed, leading "playbook:" prefixes
// dropped, trimmed again, compared with the names without ASCII letter case. Null when none.
const Playbook* find(std::string_view name);

// One line per playbook, "// playbook:" + name + " — " + summary, joined by newlines.
std::string index();

// Each playbook as `<playbook name="…">`, a newline, its text, a newline and `</playbook>`; the
// pieces joined by newlines. An empty list gives an empty text.
std::string render(std::span<const Playbook* const> list);

}  // namespace orvex_chat_lanes::playbooks
