// The diagram document: the statements a diagram's source holds, in source order, as plain values
// that own everything they hold. The D2 reader and the Mermaid import make it; the compiler reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvex_diagrams_ast {

// The 22 shape kinds, in the order every consumer enumerates them, each named by one text.
class ShapeKind {
 public:
  enum Kind : std::uint8_t {
    Rectangle,
    RoundedRectangle,
    Circle,
    Oval,
    Diamond,
    Hexagon,
    Cloud,
    Cylinder,
    Page,
    Person,
    Parallelogram,
    StoredData,
    Callout,
    Queue,
    Step,
    Package,
    Class,
    SqlTable,
    Image,
    Code,
    Text,
    SequenceDiagram,
  };
  static constexpr std::size_t kCount = 22;

  constexpr ShapeKind(Kind kind) noexcept : kind_(kind) {}  // NOLINT: a kind is its value
  constexpr Kind kind() const noexcept { return kind_; }
  // The kind whose text is `text` in any case of its letters ("Circle"; blanks count), or none.
  static std::optional<ShapeKind> from_str(std::string_view text);
  std::string_view text() const;

  friend constexpr bool operator==(ShapeKind, ShapeKind) = default;

 private:
  Kind kind_;
};

// A dotted path naming a shape; "_" first stands for the enclosing container.
struct Key {
  std::vector<std::string> path;
  bool quoted = false;  // one quoted segment ("label"): a name, never a keyword

  static Key simple(std::string segment);
  // The segments joined with "." (unescaped).
  std::string full_path() const;

  friend bool operator==(const Key&, const Key&) = default;
};

struct Label {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Markdown {
    std::string text;
    friend bool operator==(const Markdown&, const Markdown&) = default;
  };
  struct Code {
    std::string content;
    std::string language;
    friend bool operator==(const Code&, const Code&) = default;
  };
  std::variant<Text, Markdown, Code> value;

  // What a caption shows: the text, or a code label's content.
  std::string_view caption() const;

  friend bool operator==(const Label&, const Label&) = default;
};

// The operator written between two ends; the values are the lexer's token numbers.
enum class ArrowKind : std::uint8_t { Forward = 0, Backward = 1, Both = 2, None = 3 };

struct ArrowheadStyle {
  std::optional<std::string> shape;  // the arrowhead's name in small letters
  // Whether the head is filled in ("style.filled"); unset, it is drawn filled, as a chart imported
  // from another language draws it.
  std::optional<bool> filled{};
  friend bool operator==(const ArrowheadStyle&, const ArrowheadStyle&) = default;
};

struct StyleValue {
  struct Color {
    std::string text;
    friend bool operator==(const Color&, const Color&) = default;
  };
  struct Number {
    double value = 0;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  std::variant<Color, Number, Bool, Text> value;

  friend bool operator==(const StyleValue&, const StyleValue&) = default;
};

// Style keys to values, in byte order of the keys.
struct StyleMap {
  std::map<std::string, StyleValue> entries;

  // Inserts or replaces.
  void set(std::string key, StyleValue value);

  friend bool operator==(const StyleMap&, const StyleMap&) = default;
};

// A variable's or an attribute's value.
struct Value {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Number {
    double value = 0;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  std::variant<Text, Number, Bool> value;

  friend bool operator==(const Value&, const Value&) = default;
};

struct ClassDef {
  StyleMap style;
  std::optional<ShapeKind> shape;
  std::optional<std::string> label;
  friend bool operator==(const ClassDef&, const ClassDef&) = default;
};

struct Connection {
  Key src;
  Key dst;
  std::optional<ArrowheadStyle> source_arrowhead;
  std::optional<ArrowheadStyle> target_arrowhead;
  std::optional<Label> label;
  StyleMap style;
  ArrowKind arrow = ArrowKind::Forward;
  // How many ranks the connection spans at least, where the source gives it (an imported link's
  // length); 1 otherwise.
  std::uint32_t length = 1;
  // The class or list of classes ("[a; b]") it is given, as written; empty for none.
  std::string classes{};
  friend bool operator==(const Connection&, const Connection&) = default;
};

// One statement.
struct Node {
  struct Shape {
    Key key;
    std::optional<Label> label;
    StyleMap style;
    std::map<std::string, Value> attributes;
    std::optional<ShapeKind> shape;
    // The label is the shape's "label" field ("x.label: …"), which a later "x: …" does not replace.
    bool label_field = false;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  struct Container {
    Key key;
    std::optional<Label> label;
    std::vector<Node> children;
    StyleMap style;
    friend bool operator==(const Container&, const Container&);
  };
  struct Comment {
    std::string text;
    friend bool operator==(const Comment&, const Comment&) = default;
  };
  struct Vars {
    std::map<std::string, Value> vars;
    friend bool operator==(const Vars&, const Vars&) = default;
  };
  struct Classes {
    std::map<std::string, ClassDef> classes;
    friend bool operator==(const Classes&, const Classes&) = default;
  };
  struct GlobStyle {
    std::string pattern;  // "*" or "**"
    std::vector<std::string> path;
    StyleValue value;
    friend bool operator==(const GlobStyle&, const GlobStyle&) = default;
  };
  struct Import {
    std::string path;
    friend bool operator==(const Import&, const Import&) = default;
  };
  std::variant<Shape, Connection, Container, Comment, Vars, Classes, GlobStyle, Import> value;

  friend bool operator==(const Node&, const Node&) = default;
};

inline bool operator==(const Node::Container& a, const Node::Container& b) {
  return a.key == b.key && a.label == b.label && a.children == b.children && a.style == b.style;
}

struct D2File {
  std::vector<Node> nodes;
  // Keys name one shape whatever the case of their letters ("Bob" and "bob"), as the language
  // has it, unless set: a chart imported from another language whose names are case-sensitive.
  bool case_sensitive_keys = false;
  friend bool operator==(const D2File&, const D2File&) = default;
};

// The number a text reads as when the whole of it is one: an optional sign ("+" too), digits with
// an optional fraction and exponent, or "inf", "infinity" and "nan" in any case. Out of range
// reads as ±infinity; hexadecimal and "nan(…)" forms do not read.
std::optional<double> read_float(std::string_view text);

}  // namespace orvex_diagrams_ast
