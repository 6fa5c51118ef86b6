#include "desktop/memory-engine/boot_adapter.h"

#include <utility>

#include "desktop/chat/chat.h"
#include "desktop/memory-engine/llm.h"
#include "desktop/memory-engine/retire_adapter.h"
#include "desktop/memory-engine/sourcebooks_boot.h"
#include "desktop/memory-engine/span_sink.h"
#include "desktop/provider/profiles.h"
#include "libs/ai/dudo-memory-runtime/runtime.h"
#include "libs/ai/dudo-sourcebook-runtime/runtime.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/profile.h"

namespace orvex_memory_engine::boot_adapter {

constinit SetOnce<Engine> ENGINE;
constinit SetOnce<std::shared_ptr<dag_record::DagRecord>> RECORD;

namespace {

// One boot at a time: a second boot waits for the first and then finds the engine kept, so the
// chat can never hold one boot's record while the engine cell holds another's engine.
orvex_engine::AsyncMutex& boot_lock() {
  static orvex_engine::AsyncMutex lock;
  return lock;
}

}  // namespace

std::optional<std::filesystem::path> root() { return orvex_fs::named_or_home_folder("ORVEX_MEMORY_ENGINE"); }

std::optional<std::filesystem::path> folder() {
  std::optional<std::filesystem::path> found = root();
  if (found) *found /= dudo_memory_runtime::kEngineFolder;
  return found;
}

namespace {

// The chat's record while the memory is not open: the chat's own copy, which says at every turn
// and in the history that the conversation is not being kept, and why.
class Unkept final : public orvex_chat::chat::record::Record {
 public:
  explicit Unkept(std::string why) : problem_("The conversation is not being kept: " + std::move(why)) {}
  void append(orvex_chat::chat::record::Entry entry) override { copy_.append(std::move(entry)); }
  std::uint64_t len() const override { return copy_.len(); }
  std::vector<orvex_chat::chat::record::Said> messages(std::uint64_t from, std::uint64_t to) const override {
    return copy_.messages(from, to);
  }
  std::vector<orvex_chat::chat::record::Call> calls(std::uint64_t from, std::uint64_t to) const override {
    return copy_.calls(from, to);
  }
  std::vector<orvex_chat::chat::record::Call> waiting_calls() const override { return copy_.waiting_calls(); }
  std::optional<orvex_chat::chat::record::Outcome> call_result(const orvex_chat::chat::record::Uuid& call) const override {
    return copy_.call_result(call);
  }
  std::optional<std::uint64_t> observed_upto() const override { return std::nullopt; }
  std::optional<std::string> problem() const override { return problem_; }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  std::string problem_;
  orvex_chat::chat::record::InMemory copy_;
};

}  // namespace

orvex_engine::Task<std::expected<void, std::string>> boot(std::shared_ptr<orvex_host::host::Host> host,
                                                          orvex_chat::chat::Chat& chat) {
  auto booted = co_await boot_memory(std::move(host), chat);
  // A memory that did not open leaves the chat saying so, never answering as if it kept the turn.
  if (!booted && ENGINE.get() == nullptr && chat.attached_record() == nullptr)
    (void)chat.attach_record(std::make_shared<Unkept>(booted.error()));
  co_return booted;
}

orvex_engine::Task<std::expected<void, std::string>> boot_memory(std::shared_ptr<orvex_host::host::Host> host,
                                                                 orvex_chat::chat::Chat& chat) {
  const orvex_engine::AsyncMutex::Guard held = co_await boot_lock().lock();
  if (ENGINE.get() != nullptr) co_return std::expected<void, std::string>{};
  span_sink::install();

  co_await orvex_engine::blocking([] { retire_adapter::retire_old_data(); });
  sourcebooks::boot(std::make_shared<const llm::LaneRouting>(host));

  const std::optional<std::filesystem::path> found = root();
  if (!found) co_return std::unexpected(std::string(kNoRoot));

  std::shared_ptr<const memory_host::llm::StageModels> models = std::make_shared<const llm::LaneRouting>(std::move(host));
  std::expected<Engine, std::string> opened = co_await Engine::open(*found, std::move(models));
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  dag_record::Memory memory = *opened->memory;
  dag_record::DagRecord::Choice choice = dag_record::Memory::ContinueOrNew{};
  orvex_provider::Sources sources;
  std::optional<std::filesystem::path> notes = *found / dudo_memory_runtime::kEngineFolder / kChatNotesFile;
  auto made = co_await dag_record::DagRecord::open(std::move(memory), std::move(choice), std::move(sources),
                                                   std::move(notes));
  if (!made) co_return std::unexpected(made.error().to_string());
  std::shared_ptr<dag_record::DagRecord> record = std::move(*made);

  if (chat.attached_record() != nullptr) co_return std::unexpected(std::string(kChatHasRecord));
  (void)chat.attach_record(record);
  (void)RECORD.set(std::move(record));
  if (!ENGINE.set(std::move(*opened))) co_return std::unexpected(std::string(kOpenedTwice));
  co_return std::expected<void, std::string>{};
}

const Engine* engine() { return ENGINE.get(); }

void close() {
  if (std::shared_ptr<dag_record::DagRecord> kept = record()) kept->close_notes();
  if (const Engine* kept = engine(); kept != nullptr && kept->runtime) kept->runtime->close();
  if (std::shared_ptr<memory_host::sourcebooks::Library> library = sourcebooks::library()) {
    library->runtime()->service().library->close();
  }
}

std::shared_ptr<dag_record::DagRecord> record() {
  const std::shared_ptr<dag_record::DagRecord>* kept = RECORD.get();
  return kept != nullptr ? *kept : nullptr;
}

std::optional<Live> live() {
  const Engine* kept = ENGINE.get();
  if (kept == nullptr) return std::nullopt;
  const std::shared_ptr<dag_record::DagRecord>* transcript = RECORD.get();
  if (transcript == nullptr || *transcript == nullptr) return std::nullopt;
  return Live{kept->memory, (*transcript)->conversation_id()};
}

}  // namespace orvex_memory_engine::boot_adapter
