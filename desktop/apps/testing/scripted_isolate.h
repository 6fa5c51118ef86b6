// A package isolate played by the test: a thread that reads an instance's request queue and
// answers through the shared pending map as the isolate's reply op does, with what the script
// says (nothing: the request stays unanswered). Ending it is the isolate ending: the queue closes
// and later sends find the instance gone. The instance's terminator ends it, as the real
// isolate's does.
//
//   auto played = orvex_testing::ScriptedIsolate::instance(manifest, clock, orvex_testing::ScriptedIsolate::echo);
//   played.app->send("command", "add", payload, std::nullopt);  // answered {"echo": payload}
//   played.isolate->seen();                                     // what the package was sent
//
// Header only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_testing {

class ScriptedIsolate {
 public:
  using AppRequest = orvex_apps::running::AppRequest;
  using Reply = orvex_apps::running::Reply;
  using Script = std::function<std::optional<Reply>(const AppRequest&)>;

  // Answers every request with {"echo": its payload}.
  static std::optional<Reply> echo(const AppRequest& request) {
    return Reply(orvex_json::Value(orvex_json::Object{{"echo", request.payload}}));
  }
  // Answers nothing, ever.
  static std::optional<Reply> silent(const AppRequest&) { return std::nullopt; }

  ScriptedIsolate(orvex_apps::running::RequestReceiver requests, std::shared_ptr<orvex_apps::running::Pending> pending,
                  Script script)
      : requests_(std::move(requests)), pending_(std::move(pending)), script_(std::move(script)) {
    thread_ = std::thread([this] {
      while (std::optional<AppRequest> request = requests_.recv()) {
        std::optional<Reply> reply = script_(*request);
        {
          std::lock_guard lock(mu_);
          seen_.push_back(*request);
        }
        if (reply) pending_->complete(request->id, std::move(*reply));
      }
    });
  }
  ScriptedIsolate(const ScriptedIsolate&) = delete;
  ScriptedIsolate& operator=(const ScriptedIsolate&) = delete;
  ~ScriptedIsolate() { end(); }

  // Closes the queue and waits for the thread. Any thread but the isolate's own; once.
  void end() {
    std::call_once(ended_, [this] {
      requests_.close();
      if (thread_.joinable()) thread_.join();
    });
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::vector<AppRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  const std::shared_ptr<orvex_apps::running::Pending>& pending() const { return pending_; }
  // The kinds of what was seen, in order ("command:add" for a command).
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const AppRequest& request : seen()) out.push_back(request.name ? request.kind + ":" + *request.name : request.kind);
    return out;
  }

  struct Played {
    std::shared_ptr<orvex_apps::running::RunningApp> app;
    std::shared_ptr<ScriptedIsolate> isolate;
  };
  // A running instance of that manifest whose isolate this plays; terminating the instance ends
  // the isolate (on a thread of its own, so that a terminate from the isolate's script is safe).
  static Played instance(orvex_wm_types::manifest::AppManifest manifest, std::shared_ptr<const orvex_clock::Clock> clock,
                         Script script = echo, std::optional<orvex_desktop_model::Workspace> workspace = std::nullopt,
                         std::optional<std::string> hook_token = std::nullopt) {
    auto [sender, receiver] = orvex_apps::running::request_queue();
    auto pending = std::make_shared<orvex_apps::running::Pending>();
    Played out;
    out.app = std::make_shared<orvex_apps::running::RunningApp>(std::move(manifest), std::move(workspace),
                                                                std::move(sender), pending, std::move(hook_token),
                                                                std::move(clock));
    out.isolate = std::make_shared<ScriptedIsolate>(std::move(receiver), pending, std::move(script));
    std::weak_ptr<ScriptedIsolate> weak = out.isolate;
    std::weak_ptr<orvex_apps::running::Pending> slots = pending;
    out.app->set_terminator([weak, slots] {
      if (auto isolate = weak.lock()) {
        {
          std::lock_guard lock(isolate->mu_);
          isolate->closed_ = true;
        }
        isolate->requests_.close();
      }
      if (auto open = slots.lock()) open->clear();
    });
    return out;
  }

 private:
  orvex_apps::running::RequestReceiver requests_;
  std::shared_ptr<orvex_apps::running::Pending> pending_;
  Script script_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::vector<AppRequest> seen_;
  std::once_flag ended_;
  std::thread thread_;
};

}  // namespace orvex_testing
