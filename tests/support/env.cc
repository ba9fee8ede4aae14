#include "support/env.h"

#include <cstdlib>
#include <ranges>

namespace support {

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  Put(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a name set twice ends with its original value.
  for (const auto& [name, value] : std::views::reverse(saved_)) Put(name, value);
}

std::vector<std::string> WithoutProxies(std::vector<std::string> env) {
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    env.push_back(std::string(name) + "=");
  return env;
}

}  // namespace support
