// The child of the ingestor's crash test: reads one source of the book in the given folder to
// "ready", starts it again and, once the second reading is embedding (its source "indexing" over
// the first reading's chunks), reports "embedding" and waits to be killed.
#include <unistd.h>

#include <future>
#include <string>

#include "libs/sourcebook/sb-ingest/tests/ingest_book.h"
#include "libs/testing/reporting_child.h"

namespace {

class StallingEmbedder final : public sb_embed::Embedder {
 public:
  std::string name() const override { return "hash"; }
  std::expected<std::vector<sb_embed::Vector>, sb_embed::EmbedError> embed(std::span<const std::string> texts) const override {
    if (calls_++ == 0) return hash_.embed(texts);
    orvex_testing::report_progress("embedding");
    for (;;) ::pause();
  }

 private:
  sb_embed::hash::HashEmbedder hash_;
  mutable std::atomic<int> calls_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sb_ingest::testing::Book book(std::make_shared<sb_ingest::testing::FakeReader>(), 3,
                                std::make_shared<StallingEmbedder>(), std::filesystem::path(argv[1]));
  std::promise<std::string> ready;
  std::atomic<bool> once{false};
  book.ingestor->set_on_ready([&](std::string id) {
    if (!once.exchange(true)) ready.set_value(std::move(id));
  });
  const auto added = book.ingestor->add_url("https://example.org/crash");
  if (!added || !*added) return 1;
  const std::string id = ready.get_future().get();
  if (!book.ingestor->start(id)) return 1;
  for (;;) ::pause();
}
