#include "desktop/app-host/ops.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <v8-isolate.h>
#include <v8-primitive.h>
#include <v8-value.h>

namespace orvex_app_host::ops {

namespace {

std::expected<std::uint32_t, orvex_v8::OpError> uint32_of(const orvex_v8::OpArgs& script, int index) {
  const v8::Local<v8::Value> value = script.value(index);
  if (!value->IsUint32()) return std::unexpected(orvex_v8::OpError::type_error("expected u32"));
  return value.As<v8::Uint32>()->Value();
}

bool is_text(Arg kind) { return kind == Arg::text || kind == Arg::json; }

}  // namespace

Args::~Args() {
  for (std::size_t i = 0; i < count_; ++i) {
    if (is_text(entry_->args[i])) std::destroy_at(&slots_[i].text);
  }
}

std::expected<void, orvex_v8::OpError> Args::read(const Entry& entry, const orvex_v8::OpArgs& script) {
  if (entry_ != nullptr) throw std::logic_error("the arguments of " + std::string(entry.name) + " were read twice");
  entry_ = &entry;
  for (std::size_t i = 0; i < entry.args.count; ++i) {
    const int at = static_cast<int>(i);
    Slot& slot = slots_[i];
    switch (entry.args[i]) {
      case Arg::text:
      case Arg::json:
        if (entry.texts == Texts::strings_only) {
          std::construct_at(&slot.text, script.string_or_empty(at));
        } else {
          auto text = script.to_string(at);
          if (!text) return std::unexpected(std::move(text.error()));
          std::construct_at(&slot.text, std::move(*text));
        }
        break;
      case Arg::int32: {
        const auto n = script.i32(at);
        if (!n) return std::unexpected(n.error());
        slot.int32 = *n;
        break;
      }
      case Arg::uint32: {
        const auto n = uint32_of(script, at);
        if (!n) return std::unexpected(n.error());
        slot.uint32 = *n;
        break;
      }
      case Arg::boolean:
        slot.boolean = script.value(at)->BooleanValue(script.isolate());
        break;
      case Arg::flag:
        slot.boolean = script.value(at)->IsTrue();
        break;
    }
    ++count_;  // only now is the slot made
  }
  return {};
}

void Args::check(std::size_t index, Arg kind, Arg other) const {
  if (index < count_ && (entry_->args[index] == kind || entry_->args[index] == other)) return;
  const char* kinds[] = {"text", "JSON text", "32-bit integer", "unsigned 32-bit", "boolean", "flag"};
  throw std::logic_error(std::string(entry_ != nullptr ? entry_->name : "an op") + " has no " +
                         kinds[static_cast<int>(kind)] + " argument " + std::to_string(index));
}

const std::string& Args::text(std::size_t index) const {
  check(index, Arg::text, Arg::json);
  return slots_[index].text;
}

std::string Args::take_text(std::size_t index) {
  check(index, Arg::text, Arg::json);
  return std::move(slots_[index].text);
}

std::int32_t Args::int32(std::size_t index) const {
  check(index, Arg::int32, Arg::int32);
  return slots_[index].int32;
}

std::uint32_t Args::uint32(std::size_t index) const {
  check(index, Arg::uint32, Arg::uint32);
  return slots_[index].uint32;
}

bool Args::boolean(std::size_t index) const {
  check(index, Arg::boolean, Arg::flag);
  return slots_[index].boolean;
}

}  // namespace orvex_app_host::ops
