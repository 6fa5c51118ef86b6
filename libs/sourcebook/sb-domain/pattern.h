// The regular expressions of SourceBooks' text steps: RE2, each compiled once on first use and only
// read afterwards. Its "\s" and "\d" are ASCII only; patterns that mean Unicode white space and
// digits write out `text::kWhiteSpaceClass` and `text::kDigitClass`.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

namespace sb_domain {

// The pattern compiled, or none when it does not compile: the step that uses it is then skipped.
inline std::unique_ptr<RE2> compile_pattern(std::string_view pattern, bool ignore_case = false) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return nullptr;
  return re;
}

}  // namespace sb_domain
