#include "libs/platform/v8/ops.h"

#include <v8-context.h>
#include <v8-isolate.h>
#include <v8-primitive.h>
#include <v8-value.h>

namespace orvex_v8 {

std::string utf8_of(v8::Isolate* isolate, v8::Local<v8::String> text) {
  const int length = text->Utf8Length(isolate);
  std::string out(static_cast<std::size_t>(length), '\0');
  text->WriteUtf8(isolate, out.data(), length, nullptr,
                  v8::String::REPLACE_INVALID_UTF8 | v8::String::NO_NULL_TERMINATION);
  return out;
}

std::expected<std::string, OpError> OpArgs::to_string(int index) const {
  v8::Local<v8::String> text;
  if (!info_[index]->ToString(isolate()->GetCurrentContext()).ToLocal(&text)) return std::unexpected(OpError::thrown());
  return utf8_of(isolate(), text);
}

std::string OpArgs::string_or_empty(int index) const {
  const v8::Local<v8::Value> value = info_[index];
  if (!value->IsString()) return {};
  return utf8_of(isolate(), value.As<v8::String>());
}

std::expected<std::int32_t, OpError> OpArgs::i32(int index) const {
  const v8::Local<v8::Value> value = info_[index];
  if (!value->IsInt32()) return std::unexpected(OpError::type_error("expected i32"));
  return value.As<v8::Int32>()->Value();
}

}  // namespace orvex_v8
