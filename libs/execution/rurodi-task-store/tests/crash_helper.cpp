// A writer for the crash test, which kills it with SIGKILL at random moments. It prints one line on
// standard output after each unit of work, so the test can pick the moment without waiting on time.
//
//   crash_helper hosted <db>    writes hosted tasks through the store in a loop until killed
//   crash_helper migrate <db>   brings an old database up to date, one migration after another
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/hosted.h"
#include "libs/execution/rurodi-task-store/migrations.h"
#include "libs/execution/rurodi-task-store/schema.h"

namespace {

namespace hosted = rurodi_task_store::store::hosted;
namespace model = rurodi_model::model;

int fail(const std::string& what) {
  std::fprintf(stderr, "crash_helper: %s\n", what.c_str());
  return 1;
}

void done(unsigned long n) {
  std::printf("%lu\n", n);
  std::fflush(stdout);
}

// Every operation of a hosted task's life, so that a kill can land inside any of their
// transactions.
int write_hosted_tasks(const std::string& path) {
  auto store = rurodi_db::Store::open_with(path, {&rurodi_task_store::store::schema::tasks()});
  if (!store) return fail(store.error().to_string());
  const hosted::HostedTaskStore tasks(*store);
  for (unsigned long n = 1;; ++n) {
    auto number = tasks.next_hosted_number("orvex-desktop", "t");
    if (!number) return fail(number.error().to_string());
    auto id = tasks.create_hosted_task(
        {"orvex-desktop", "t" + std::to_string(*number), "Task " + std::to_string(n), "System", "Context"});
    if (!id) return fail(id.error().to_string());
    const std::vector<model::Message> messages{model::UserMessage{"Go"}, model::AssistantMessage{"Going", {}}};
    const orvex_json::Value arguments = orvex_json::Object{{"n", n}};
    const std::function<rurodi_db::Result<void>()> steps[] = {
        [&] { return tasks.save_hosted_messages(*id, 0, messages); },
        [&] {
          return tasks.record_hosted_result(*id, {"call_" + std::to_string(n), "tool", arguments, "ok", true});
        },
        [&] { return tasks.record_hosted_event(*id, "progress", arguments); },
        [&] { return tasks.finish_hosted(*id, hosted::HostedEnd::Blocked, nullptr); },
        [&] { return tasks.resume_hosted(*id); },
        [&] { return tasks.finish_hosted(*id, hosted::HostedEnd::Completed, "done"); },
    };
    for (const auto& step : steps) {
      if (auto ran = step(); !ran) return fail(ran.error().to_string());
    }
    done(n);
  }
}

// The migrations as the store's open runs them, with a line after each.
int migrate(const std::string& path) {
  auto conn = orvex_sqlite::Connection::open(path);
  if (!conn) return fail(conn.error().to_string());
  if (auto set = conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
      !set) {
    return fail(set.error().to_string());
  }
  if (auto created = conn->execute_batch(rurodi_task_store::store::schema::tasks_ddl()); !created) {
    return fail(created.error().to_string());
  }
  unsigned long n = 0;
  for (const auto& step : rurodi_task_store::store::migrations::all()) {
    if (auto ran = step(*conn); !ran) return fail(ran.error().to_string());
    done(++n);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: crash_helper hosted|migrate <database>");
  if (std::strcmp(argv[1], "hosted") == 0) return write_hosted_tasks(argv[2]);
  if (std::strcmp(argv[1], "migrate") == 0) return migrate(argv[2]);
  return fail(std::string("unknown mode ") + argv[1]);
}
