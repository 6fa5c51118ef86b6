// A real core served on 127.0.0.1 for the whole run of a benchmark program, its profile in a
// temporary HOME (the environment it points there is put back at the end), and the calls a client
// makes to it: each command one HTTP POST /command on a new connection, from connecting to the
// whole answer read.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "bench/served_core.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/port_client.h"

namespace orvex_bench {

class ServedHome {
 public:
  ServedHome(std::string_view temp_name, std::string token) : home_(std::string(temp_name)), token_(std::move(token)) {
    served_.start(engine_, home_.path(), token_);
  }
  ~ServedHome() {
    served_.stop();
    engine_.shutdown();
  }
  ServedHome(const ServedHome&) = delete;
  ServedHome& operator=(const ServedHome&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  orvex_desktop::api::Core& core() const { return *served_.core; }

  // One command on a new connection: the whole answer, head and body.
  std::string call(const std::string& body) const {
    return orvex_testing::http_exchange(served_.listener->port(),
                                        orvex_testing::http_request("POST", "/command", body, "Bearer " + token_));
  }

  // `call`, ending the program with the answer on standard error unless the command succeeded:
  // a benchmark that times failures measures nothing.
  std::string call_ok(const std::string& body) const {
    std::string answer = call(body);
    if (answer.find(R"({"ok":true)") == std::string::npos) {
      std::fprintf(stderr, "bench: %s answered %s\n", body.c_str(), answer.c_str());
      std::exit(1);
    }
    return answer;
  }

 private:
  orvex_testing::SavedEnv saved_{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home_;
  std::string token_;
  orvex_engine::Engine engine_{4, 8};
  ServedCore served_;
};

}  // namespace orvex_bench
