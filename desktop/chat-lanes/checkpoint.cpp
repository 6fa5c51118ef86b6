#include "desktop/chat-lanes/checkpoint.h"

#include <algorithm>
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

std::vector<Finding> run_findings(const registry::Task& task, const std::vector<registry::Step>& steps) {
  const std::vector<ledger::Entry> entries = ledger::entries(steps);
  return task.results.with([&](const std::vector<orvex_json::Value>& results) {
    std::vector<Finding> out;
    for (const ledger::Entry& entry : entries) {
      if (!entry.ok()) continue;
      const std::string label = "r" + std::to_string(entry.run);
      Finding finding{.id = "f" + std::to_string(out.size() + 1),
                      .text = entry.claim(),
                      .evidence = {label},
                      .verified = report::resolve(label, results).has_value()};
      if (entry.job) finding.runs.emplace_back(*entry.job);
      out.push_back(std::move(finding));
    }
    return out;
  });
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
  const std::optional<report::CheckedReport> report = task.report();
  // The steps are read in place rather than copied (a task's steps carry every request it
  // made); their lock comes before the results' lock, as everywhere.
  std::vector<Finding> out = task.step_list().with([&](const std::vector<registry::Step>& steps) {
    return report ? report_findings(*report, steps) : run_findings(task, steps);
  });
  if (out.empty() && !report) {
    if (std::optional<Checkpoint> restored = task.restored_from()) return std::move(restored->findings);
  }
  return out;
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

  c.findings = findings(task);
  if (c.findings.size() > kKeptFindings) {
    c.findings_omitted = c.findings.size() - kKeptFindings;
    c.findings.erase(c.findings.begin(), c.findings.begin() + static_cast<std::ptrdiff_t>(c.findings_omitted));
  }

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
