#include <stdlib.h>

#include <ranges>

#include "support/env.h"

namespace support {

namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  Put(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a name set twice ends with its original value.
  for (const auto& [name, value] : std::views::reverse(saved_)) Put(name, value);
}

}  // namespace support
