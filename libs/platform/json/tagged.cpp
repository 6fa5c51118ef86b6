#include "libs/platform/json/tagged.h"

namespace orvex_json::detail {

std::size_t take_tag(Value& whole, std::string_view tag_key, const std::string_view* tags, std::size_t count,
                     std::string_view tag_expects, Failure& f) {
  auto& members = whole.as_object().members();
  auto found = members.end();
  std::size_t index = count;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != tag_key) continue;
    const Value& tag = it->second;
    if (found != members.end()) {
      f.at(tag, Anchor::AfterKey, duplicate_field_message(tag_key));
      return count;
    }
    if (!tag.is_string()) {
      fail_type(f, tag, tag_expects);
      return count;
    }
    const std::string& word = tag.as_string();
    for (index = 0; index < count && tags[index] != word; ++index) {
    }
    if (index == count) {
      f.at(tag, Anchor::End, unknown_variant_message(word, std::vector<std::string_view>(tags, tags + count)));
      return count;
    }
    found = it;
  }
  if (found == members.end()) {
    f.at(whole, Anchor::End, missing_field_message(tag_key));
    return count;
  }
  members.erase(found);
  return index;
}

}  // namespace orvex_json::detail
