#include "desktop/provider/grok_signin.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_provider::grok_auth {
namespace {

using orvex_engine::block_on;
namespace fs = std::filesystem;

// A stand-in for the Grok program. `login` records its process id, then does what the file
// "login-mode" says: "write" (writes the sign-in file and exits 0), "fail" (exits 3) or "hang".
// `logout` exits with the code in "logout-code", or hangs for "hang".
std::string fake_grok(const fs::path& home, const fs::path& state) {
  return "#!/bin/sh\n"
         "state='" + state.string() + "'\n"
         "case \"$1\" in\n"
         "  --version) exit 0 ;;\n"
         "  login)\n"
         "    echo $$ >> \"$state/logins\"\n"
         "    case \"$(cat \"$state/login-mode\")\" in\n"
         "      write) mkdir -p '" + home.string() + "/.grok' && echo '{}' > '" + home.string() + "/.grok/auth.json'; exit 0 ;;\n"
         "      fail) exit 3 ;;\n"
         "      *) exec sleep 1000 ;;\n"
         "    esac ;;\n"
         "  logout)\n"
         "    code=\"$(cat \"$state/logout-code\")\"\n"
         "    if [ \"$code\" = hang ]; then exec sleep 1000; fi\n"
         "    exit \"$code\" ;;\n"
         "esac\n"
         "exit 64\n";
}

class GrokSignInTest : public ::testing::Test {
 protected:
  // Installs the fake program in `bin` (on the search path) or in ".grok/bin" of the home folder.
  void install(const fs::path& where) {
    const fs::path program = where / "grok";
    orvex_testing::write_file(program, fake_grok(home(), state()));
    fs::permissions(program, fs::perms::owner_all);
  }
  void set(std::string_view file, std::string_view text) { orvex_testing::write_file(state() / file, text); }

  fs::path home() const { return root_.path() / "home"; }
  fs::path bin() const { return root_.path() / "bin"; }
  fs::path state() const { return root_.path() / "state"; }
  fs::path sign_in_file() const { return home() / ".grok/auth.json"; }

  GrokAuth::Options options() {
    fs::create_directories(bin());
    fs::create_directories(home());
    return {.lookup = {.path = bin().string(), .home = home()}, .logout_limit = std::chrono::milliseconds(200)};
  }
  // The process ids of the logins started so far, once `count` have written theirs.
  std::vector<pid_t> logins(std::size_t count) {
    std::vector<pid_t> pids;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      pids.clear();
      std::ifstream in(state() / "logins");
      for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
      return pids.size() >= count;
    }));
    return pids;
  }
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
  Poll poll_until_settled(GrokAuth& auth) {
    Poll poll;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      poll = block_on(engine_, auth.poll_login());
      return poll.state != Poll::State::waiting;
    }));
    return poll;
  }

  orvex_testing::TempDir root_{"grok-signin"};
  orvex_engine::Engine engine_{2};
};

TEST_F(GrokSignInTest, TheProgramIsFoundOnThePathElseInTheHomeFolder) {
  GrokAuth::Options none = options();
  EXPECT_EQ(GrokAuth(none).grok_bin(), std::nullopt);
  none.lookup.home.reset();
  EXPECT_EQ(GrokAuth(none).auth_file(), std::nullopt);
  EXPECT_EQ(GrokAuth(none).grok_bin(), std::nullopt);

  install(home() / ".grok/bin");
  EXPECT_EQ(GrokAuth(options()).grok_bin(), (home() / ".grok/bin/grok").string());
  install(bin());
  EXPECT_EQ(GrokAuth(options()).grok_bin(), "grok");
  EXPECT_EQ(GrokAuth(options()).auth_file(), sign_in_file());
}

TEST_F(GrokSignInTest, ALoginRunsOnceAndEndsSignedInWhenItsFileAppears) {
  install(home() / ".grok/bin");  // only the copy in the home folder
  set("login-mode", "hang");
  GrokAuth auth(options());
  EXPECT_FALSE(auth.signed_in());
  EXPECT_EQ(block_on(engine_, auth.poll_login()), Poll::idle());

  EXPECT_EQ(block_on(engine_, auth.start_login()), std::string(kSignInUrl));
  EXPECT_EQ(block_on(engine_, auth.start_login()), std::string(kSignInUrl));
  const std::vector<pid_t> started = logins(1);
  EXPECT_EQ(block_on(engine_, auth.poll_login()), Poll::waiting());
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(orvex_json::to_string(block_on(engine_, auth.status()).to_json()),
            R"({"signedIn":false,"mode":null,"email":null,"pendingUrl":"https://accounts.x.ai/sign-in"})");

  orvex_testing::write_file(sign_in_file(), "{}");
  EXPECT_EQ(block_on(engine_, auth.poll_login()), Poll::signed_in());
  EXPECT_TRUE(auth.signed_in());
  EXPECT_TRUE(gone(started[0]));  // killed and reaped
  EXPECT_EQ(block_on(engine_, auth.poll_login()), Poll::idle());
  const Status now = block_on(engine_, auth.status());
  EXPECT_TRUE(now.signed_in);
  EXPECT_EQ(now.mode, "Grok subscription");
  EXPECT_EQ(now.pending_url, std::nullopt);
}

TEST_F(GrokSignInTest, TheLoginsExitDecidesThePoll) {
  install(bin());
  struct Case {
    const char* mode;
    Poll want;
  };
  const std::vector<Case> cases = {
      {"fail", Poll::failed("grok login exited exit status: 3")},
      {"write", Poll::signed_in()},
  };
  GrokAuth auth(options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set("login-mode", c.mode);
    ASSERT_TRUE(block_on(engine_, auth.start_login()));
    EXPECT_EQ(poll_until_settled(auth), c.want);
    EXPECT_EQ(auth.signed_in(), c.want.state == Poll::State::signed_in);
    EXPECT_EQ(block_on(engine_, auth.poll_login()), Poll::idle());
  }
}

TEST_F(GrokSignInTest, ANewerLoginOrASignOutKillsTheRunningOne) {
  install(bin());
  set("login-mode", "hang");
  set("logout-code", "0");
  GrokAuth auth(options());
  ASSERT_TRUE(block_on(engine_, auth.start_login()));
  const pid_t first = logins(1)[0];
  ASSERT_TRUE(block_on(engine_, auth.sign_out()));
  EXPECT_TRUE(gone(first));
  EXPECT_EQ(block_on(engine_, auth.status()).pending_url, std::nullopt);
}

TEST_F(GrokSignInTest, SignOutRunsLogoutAndClearsTheFlag) {
  struct Case {
    const char* name;
    bool program;
    const char* code;
    bool want;
  };
  const std::vector<Case> cases = {
      {"no program", false, "0", false},
      {"logout succeeds", true, "0", true},
      {"logout fails", true, "1", false},
      {"logout hangs past its limit", true, "hang", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin());
    if (c.program) install(bin());
    set("logout-code", c.code);
    orvex_testing::write_file(sign_in_file(), "{}");
    GrokAuth auth(options());
    EXPECT_TRUE(auth.signed_in());  // the file exists at first use
    EXPECT_EQ(block_on(engine_, auth.sign_out()), c.want);
    EXPECT_FALSE(auth.signed_in());
    // The file is the program's to remove; a status reads it again.
    EXPECT_TRUE(block_on(engine_, auth.status()).signed_in);
  }
}

TEST_F(GrokSignInTest, ALoginThatCannotStartSaysWhy) {
  GrokAuth missing(options());
  EXPECT_EQ(block_on(engine_, missing.start_login()), std::unexpected(std::string(kNotFound)));

  // Found in the home folder, where a folder stands in place of the program.
  GrokAuth::Options options = this->options();
  fs::create_directories(home() / ".grok/bin/grok");
  options.lookup.path = (root_.path() / "nowhere").string();
  GrokAuth not_runnable(options);
  auto started = block_on(engine_, not_runnable.start_login());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("could not start grok login: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace orvex_provider::grok_auth
