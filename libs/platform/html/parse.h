// HTML parsed by gumbo, in a form safe for text from anywhere: the tree lives in an arena released
// at once (gumbo's own destroy walks the tree recursively, so a deep tree would exhaust the
// thread's stack), parse errors are not recorded (gumbo copies the stack of open elements into
// each one), and elements nested deeper than `kMaxDepth` lose their tags before the parse (gumbo
// 0.10.1 scans the whole stack of open elements for many start tags, so 100,000 nested divs parse
// for minutes). Walks over the tree must keep their own stack for the same reason.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_html {

// The deepest nesting whose tags survive the parse.
inline constexpr std::size_t kMaxDepth = 256;

// The text with the tags of elements nested deeper than kMaxDepth cut out (their text stays), found
// by a light scan of its tags (comments and raw text skipped, end tags closing the nearest open
// element of their name); none when nothing is that deep, so the common text is parsed as it is.
std::optional<std::string> cap_depth(std::string_view html);

enum class Mode {
  document,  // a whole page
  fragment,  // the content of a body element: the tree's root is the element "html", holding it
};

// What the tree holds beyond the parse. Read `without_scripts`, it is the page a browser that
// runs no scripts shows: a declarative shadow root (`<template shadowrootmode>`) is a box in
// place of its template, as the browser attaches it to its host, and a noscript that holds blocks
// of text (two or more paragraphs, headings, lists, tables, quotes or code) is the box it is
// without scripts; a noscript of one line ("Please enable JavaScript") or of an image stays one.
enum class Reading {
  as_parsed,
  without_scripts,
};

class Parsed {
 public:
  Parsed(Parsed&&) noexcept;
  Parsed& operator=(Parsed&&) noexcept;
  ~Parsed();

  // The document node.
  const GumboNode* document() const noexcept;
  // The root element ("html").
  const GumboNode* root() const noexcept;
  // Whether tags were cut for their depth before the parse.
  bool capped() const noexcept;

 private:
  friend Parsed parse(std::string_view html, Mode mode, Reading reading);
  struct State;
  explicit Parsed(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// The text parsed as `mode` says, read as `reading` says.
Parsed parse(std::string_view html, Mode mode = Mode::document, Reading reading = Reading::as_parsed);

// The children of an element, a template or the document; none for other nodes.
const GumboVector* children_of(const GumboNode* node) noexcept;

}  // namespace orvex_html
