// The seven SourceBook tools agents consult the chosen books with: one lookup that answers a
// question from all of them at once, and the book chat's six tools under a "sourcebook_" prefix.
// All tools of one set share one book-chat context, so a passage number one of them hands out
// can be read with any other, and every answer carries the citations of all passages numbered so
// far.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-chat/context.h"
#include "libs/tools/orvexcode-tools-core/tool.h"

namespace dudo_sourcebook_runtime::tools {

inline constexpr std::string_view kLookup = "sourcebook_lookup";
inline constexpr std::string_view kIdPrefix = "sourcebook_";
inline constexpr std::string_view kDescriptionPrefix = "SourceBooks: ";
inline constexpr std::string_view kNoQuestion = "Enter the question to look up";
inline constexpr std::string_view kInterrupted = "The SourceBook lookup was interrupted";
inline constexpr std::string_view kLookupTitle = "Looked in the SourceBooks";

// One set's book-chat context, used by one call at a time.
struct SharedContext {
  std::mutex mu;
  sb_chat::context::Context context;
  explicit SharedContext(std::vector<sb_chat::context::Shelf> shelves) : context(std::move(shelves)) {}
};

class SourcebookTool final : public orvexcode_tools_core::tool::Tool {
 public:
  SourcebookTool(std::string id, std::string description, std::optional<std::string> tool, orvex_json::Value schema,
                 std::shared_ptr<SharedContext> context)
      : id_(std::move(id)),
        description_(std::move(description)),
        tool_(std::move(tool)),
        schema_(std::move(schema)),
        context_(std::move(context)) {}

  std::string_view id() const override { return id_; }
  std::string_view description() const override { return description_; }
  orvex_json::Value parameters_schema() const override { return schema_; }
  // On the blocking pool, with the set's context held for the whole call.
  orvex_engine::Task<orvexcode_tools_core::tool::ToolResult> execute(
      orvex_json::Value arguments, const orvexcode_tools_core::tool::ToolContext& context) const override;

  const std::shared_ptr<SharedContext>& context() const noexcept { return context_; }

 private:
  static orvexcode_tools_core::tool::ToolResult run(const std::optional<std::string>& tool, SharedContext& shared,
                                                    const orvex_json::Value& arguments);

  std::string id_;
  std::string description_;
  std::optional<std::string> tool_;
  orvex_json::Value schema_;
  std::shared_ptr<SharedContext> context_;
};

using Tools = std::vector<std::shared_ptr<SourcebookTool>>;

// The set for the books: empty for none.
Tools tools_for(std::vector<sb_chat::context::Shelf> shelves);

// The citations of passages 1 to the highest number handed out; numbers without one skipped.
orvex_json::Value citations(const sb_chat::context::Context& context);

}  // namespace dudo_sourcebook_runtime::tools
