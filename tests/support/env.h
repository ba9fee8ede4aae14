// Sets or unsets environment variables for one test and puts the old values
// back at destruction. Only while no other thread reads the environment.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // `value` empty: unset.
  void Set(const std::string& name, std::optional<std::string> value);

 private:
  // Sets (or, `value` empty, unsets) what getenv and started programs see; per system.
  static void Put(const std::string& name, const std::optional<std::string>& value);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // in order of change
};

// `env` with every proxy setting emptied, for a program a test starts: its
// requests go straight to the test's own servers whatever the machine sets.
std::vector<std::string> WithoutProxies(std::vector<std::string> env);

}  // namespace support
