#include "desktop/shared/model/ui.h"

namespace orvex_desktop_model {

std::uint64_t InboxEffect::next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace orvex_desktop_model

namespace orvex_json {

bool Codec<orvex_desktop_model::ViewerContent>::decode(Value&& v, orvex_desktop_model::ViewerContent& out,
                                                      Failure& f) {
  using namespace orvex_desktop_model::viewer;
  Object* o = v.if_object();
  if (!o) return fail_type(f, v, expecting());
  const Value* tag = o->find("type");
  if (!tag) return f.at(v, Anchor::End, "missing field `type`");
  if (!tag->is_string()) return fail_type(f, *tag, "variant identifier");
  const std::string word = tag->as_string();
  // The variant's fields are the object without its tag.
  Value fields(Object{});
  fields.set_source_mark(v.source_mark());
  for (auto& [k, item] : *o) {
    if (k != "type") fields.as_object().push_back(std::move(k), std::move(item));
  }
  auto read = [&]<class T>(T variant) {
    if (!Codec<T>::decode(std::move(fields), variant, f)) return false;
    out.content = std::move(variant);
    return true;
  };
  if (word == Image::kTag) return read(Image{});
  if (word == Text::kTag) return read(Text{});
  if (word == Json::kTag) return read(Json{});
  return f.at(*tag, Anchor::End, "unknown variant `" + word + "`, expected one of `image`, `text`, `json`");
}

}  // namespace orvex_json
