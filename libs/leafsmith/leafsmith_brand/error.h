// The error value of the illustration and font checks: eight kinds, each with the text callers
// show. The sanitiser raises only `SvgRejected`, the font inspection only `FontRejected`; the
// other kinds belong to checks of brand documents and exist here as their texts.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace leafsmith_brand {

// One finding of a document check, shown as the path, ": " and the message.
struct Issue {
  std::string path;
  std::string message;
  friend bool operator==(const Issue&, const Issue&) = default;
};

struct BrandError {
  struct Invalid {
    std::vector<Issue> issues;
  };
  struct MalformedJson {
    std::string text;
  };
  struct MissingAsset {
    std::string text;
  };
  struct UnknownBlock {
    std::string text;
  };
  struct InvalidBlock {
    std::vector<Issue> issues;
  };
  struct InvalidSlots {
    std::vector<Issue> issues;
  };
  struct SvgRejected {
    std::string text;
  };
  struct FontRejected {
    std::string text;
  };
  using Kind = std::variant<Invalid, MalformedJson, MissingAsset, UnknownBlock, InvalidBlock, InvalidSlots,
                            SvgRejected, FontRejected>;

  Kind kind;

  static BrandError svg_rejected(std::string text) { return {SvgRejected{std::move(text)}}; }
  static BrandError font_rejected(std::string text) { return {FontRejected{std::move(text)}}; }

  // The message callers show ("svg rejected: …", "font rejected: …").
  std::string display() const;
};

}  // namespace leafsmith_brand
