#include "desktop/computer-use/computer/record.h"

#include <utility>

#include "desktop/computer-use/computer/table.h"
#include "desktop/host/audit.h"
#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/event.h"

namespace orvex_computer_use::computer {

bool acting(std::string_view name, const orvex_json::Value& args) {
  const table::Command* command = table::find_command(name);
  if (command == nullptr) return false;
  switch (command->acting) {
    case table::Acting::No:
      return false;
    case table::Acting::Yes:
      return true;
    case table::Acting::WithPath: {
      const orvex_json::Value* path = args.find("path");
      return path != nullptr && !path->is_null();
    }
  }
  return false;
}

std::optional<std::string> window_of_record(const orvex_json::Value& args) {
  if (const std::string* window = args.string_at("windowId")) return *window;
  return std::nullopt;
}

void caption(orvex_host::host::Host& host, std::string_view summary) {
  orvex_desktop_model::events::InputCursor event;
  event.action = "caption";
  event.label = std::string(summary);
  host.bus().emit(orvex_desktop_model::WmEvent(std::move(event)));
}

void record(orvex_host::host::Host& host, std::string_view recorder, std::string_view action,
            std::optional<std::string> subject, std::string_view summary, const Result<orvex_json::Value>& result) {
  orvex_host::audit::Record entry;
  entry.kind = "computer";
  entry.action = std::string(table::strip_namespace(action));
  entry.recorder = std::string(recorder);
  entry.subject = std::move(subject);
  if (!result) {
    entry.outcome = result.error().code;
  } else if (const std::string* word = result->string_at("result")) {
    entry.outcome = *word;
  } else {
    entry.outcome = "success";
  }
  entry.note = std::string(summary);
  (void)orvex_host::audit::append(host, std::move(entry));
}

}  // namespace orvex_computer_use::computer
