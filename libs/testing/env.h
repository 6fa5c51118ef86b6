// Environment variables of a test: saved when the guard is made and put back when it goes,
// whatever the test set or removed in between.
//
// A variable added to the environment while another thread of the process reads it can move the
// environment away under that thread: a test sets what its threads will read before it starts
// them (SetEnv, made first), and puts it back after they are gone.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex_testing {

// Sets the variable, or unsets it for none.
inline void put_env(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

class SavedEnv {
 public:
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (const auto& [name, value] : saved_) put_env(name.c_str(), value ? value->c_str() : nullptr);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets the variables (a value of none unsets it) when made, and puts back what they were when it
// goes: a fixture's first member, or made before the fixture starts its threads.
class SetEnv {
 public:
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit SetEnv(Values values) {
    for (auto& [name, value] : values) {
      const char* was = ::getenv(name.c_str());
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      put_env(name.c_str(), value ? value->c_str() : nullptr);
    }
  }
  ~SetEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      put_env(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }
  SetEnv(const SetEnv&) = delete;
  SetEnv& operator=(const SetEnv&) = delete;

 private:
  Values saved_;
};

}  // namespace orvex_testing
