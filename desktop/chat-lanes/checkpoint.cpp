#include "desktop/chat-lanes/checkpoint.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "desktop/chat-lanes/ledger.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/rows.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::checkpoint {
namespace {

constexpr std::size_t kGoalChars = 200;

std::string joined(const std::vector<std::string>& items) { return orvex_text::join(items, " "); }

// The job id of the step that ran run `n`, when it recorded one.
std::optional<std::string> job_of_run(const std::vector<registry::Step>& steps, std::uint64_t n) {
  for (const registry::Step& step : steps) {
    if (step.run && ledger::run_number(step.run->label) == n) return step.run->run_id;
  }
  return std::nullopt;
}

std::vector<Finding> report_findings(const report::CheckedReport& report, const std::vector<registry::Step>& steps) {
  std::vector<Finding> out;
  out.reserve(report.claims.size());
  for (const report::Checked& claim : report.claims) {
    Finding finding{.id = "f" + std::to_string(out.size() + 1), .text = claim.text, .verified = claim.verified()};
    if (claim.evidence) {
      finding.evidence.push_back(*claim.evidence);
      if (const std::optional<std::uint64_t> n = ledger::run_number(*claim.evidence)) {
        if (std::optional<std::string> job = job_of_run(steps, *n)) finding.runs.push_back(std::move(*job));
      }
    }
    out.push_back(std::move(finding));
  }
  return out;
}

// The findings of the runs that worked, from the runs noted on the task, numbered among those
// alone; only the last `keep` are built, and `omitted` counts the ones before them.
std::vector<Finding> run_findings(const registry::Task& task, std::size_t keep, std::uint64_t& omitted) {
  return task.noted_runs().with([&](const std::vector<registry::Task::NotedRun>& noted) {
    const auto worked = static_cast<std::size_t>(
        std::count_if(noted.begin(), noted.end(), [](const registry::Task::NotedRun& n) { return n.ok; }));
    const std::size_t skip = worked > keep ? worked - keep : 0;
    omitted = skip;
    return task.results.with([&](const std::vector<orvex_json::Value>& results) {
      std::vector<Finding> out;
      out.reserve(worked - skip);
      std::size_t ordinal = 0;
      for (const registry::Task::NotedRun& run : noted) {
        if (!run.ok || ++ordinal <= skip) continue;
        Finding finding = run.finding;
        finding.id = "f" + std::to_string(ordinal);
        finding.verified = report::resolves(finding.evidence.front(), results);
        out.push_back(std::move(finding));
      }
      return out;
    });
  });
}

// The task's findings, the last `keep` of them, with the count of those left out before them.
std::vector<Finding> kept_findings(const registry::Task& task, std::size_t keep, std::uint64_t& omitted) {
  omitted = 0;
  const std::optional<report::CheckedReport> report = task.report();
  std::vector<Finding> out;
  if (report) {
    // The steps are read in place rather than copied (a task's steps carry every request it
    // made).
    out = task.step_list().with(
        [&](const std::vector<registry::Step>& steps) { return report_findings(*report, steps); });
  } else {
    out = run_findings(task, keep, omitted);
  }
  if (out.empty() && omitted == 0 && !report) {
    if (std::optional<Checkpoint> restored = task.restored_from()) out = std::move(restored->findings);
  }
  if (out.size() > keep) {
    const std::size_t cut = out.size() - keep;
    omitted += cut;
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  return out;
}

}  // namespace

std::string clip(std::string_view text, std::size_t max_chars) {
  return orvex_text::clip_chars(orvex_text::trim(text), max_chars);
}

std::string goal_of(std::string_view text) {
  std::string words;
  for (std::string_view word : orvex_text::words(text)) {
    if (!words.empty()) words += ' ';
    words += word;
  }
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const char c = words[i];
    if ((c == '.' || c == '!' || c == '?') && words[i + 1] == ' ') {
      words.resize(i + 1);
      break;
    }
  }
  return clip(words, kGoalChars);
}

std::vector<Finding> findings(const registry::Task& task) {
  std::uint64_t omitted = 0;
  return kept_findings(task, std::numeric_limits<std::size_t>::max(), omitted);
}

Checkpoint capture(const registry::Task& task) {
  Checkpoint c;
  c.task = task.id();
  c.goal = task.brief.with([&](const std::optional<brief::Brief>& brief) {
    return brief ? brief->goal : goal_of(task.text());
  });

  const std::optional<report::CheckedReport> report = task.report();
  if (report) {
    c.remaining = report->not_done;
    c.question = report->question;
    c.status = report->status;
  } else {
    c.remaining.push_back("finish and report: " + c.goal);
    if (std::optional<std::string> progress = task.progress()) c.remaining.push_back("last progress: " + *progress);
  }

  if (std::optional<Checkpoint> restored = task.restored_from()) c.promoted_in = std::move(restored->promoted_in);
  for (Promotion& p : task.pending_promoted()) c.promoted_in.push_back(std::move(p));

  c.findings = kept_findings(task, kKeptFindings, c.findings_omitted);

  // One moment for the four together: steps, results, loaded list, window, in that order.
  task.step_list().with([&](const std::vector<registry::Step>& steps) {
    task.results.with([&](const std::vector<orvex_json::Value>& results) {
      task.loaded.with([&](const std::vector<std::string>& loaded) {
        task.window.with([&](const task_window::WindowState& window) {
          c.step = steps.size();
          c.runs = results.size();
          c.loaded = loaded;
          c.window = window;
        });
      });
    });
  });
  c.read_only = task.diagnostics.load();
  c.origin = task.origin();
  c.turn = task.turn.load();
  c.model = task.model();
  c.title = task.given_title();

  c.created_ms = task.created_ms();
  c.finished_ms = task.finished_ms();
  if (!c.finished_ms && report) c.finished_ms = registry::now_ms(task.clock());
  c.version = 1;
  return c;
}

std::string Promotion::element() const {
  std::string out = "<promoted from=\"" + lanes::rows::tag_safe(from) + "\" finding=\"" +
                    lanes::rows::tag_safe(finding.id) + "\" verified=\"" + (finding.verified ? "true" : "false") +
                    "\" evidence=\"" + lanes::rows::tag_safe(joined(finding.evidence)) + "\" runs=\"" +
                    lanes::rows::tag_safe(joined(finding.runs)) + "\" by=\"" + lanes::rows::tag_safe(by) + "\">";
  lanes::rows::append_element_text(out, orvex_text::trim(finding.text));
  out += "</promoted>";
  return out;
}

std::string to_json(const Checkpoint& checkpoint) { return orvex_json::to_json(checkpoint); }

std::optional<Checkpoint> read(std::string_view text) {
  std::expected<Checkpoint, orvex_json::Error> c = orvex_json::from_text<Checkpoint>(text);
  if (!c) return std::nullopt;
  return std::move(*c);
}

}  // namespace orvex_chat_lanes::lanes::checkpoint
