// The elements of an assistant reply in the tag protocol, in reply order.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvex_desktop_protocol::protocol {

struct Say {
  std::string text;
  std::optional<std::string> persona;  // the persona named on the tag
  friend bool operator==(const Say&, const Say&) = default;
};
struct Run {
  std::string code;
  friend bool operator==(const Run&, const Run&) = default;
};
struct Result {
  std::string text;
  friend bool operator==(const Result&, const Result&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Sleep {
  friend bool operator==(const Sleep&, const Sleep&) = default;
};
struct Persona {
  std::string name;
  friend bool operator==(const Persona&, const Persona&) = default;
};
struct Wait {
  std::optional<std::string> attribute;  // the tag's attribute text
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Task {
  std::string brief;
  std::optional<std::string> id;
  std::optional<std::string> title;
  friend bool operator==(const Task&, const Task&) = default;
};
struct Cancel {
  std::string text;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Load {
  std::vector<std::string> names;
  friend bool operator==(const Load&, const Load&) = default;
};
struct Progress {
  std::string text;
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct Report {
  std::string text;
  friend bool operator==(const Report&, const Report&) = default;
};
// Loose text outside any tag, or a tag that is unknown or not allowed where it stands.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};

using Element = std::variant<Say, Run, Result, Stop, Sleep, Persona, Wait, Task, Cancel, Load, Progress, Report, Text>;

// A parsed reply.
struct Reply {
  std::vector<Element> elements;
  friend bool operator==(const Reply&, const Reply&) = default;
};

}  // namespace orvex_desktop_protocol::protocol
