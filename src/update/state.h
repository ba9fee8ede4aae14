// The install state: which version is installed and, per game file, the size,
// modification time and hash recorded when the launcher last wrote or verified
// it. A file whose size and time still match is trusted without reading.
// state.json's text, written and read (docs/formats.md).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "manifest/manifest.h"

namespace update {

struct FileState {
  int64_t Size = 0;
  int64_t ModTime = 0;  // nanoseconds since 1970-01-01 UTC
  manifest::HexHash SHA256;
};

// What state.json says besides its files.
struct StateHeader {
  std::string Version;
  std::string Channel;
  std::string ManifestSHA;
  std::string Launch;
};

struct State : StateHeader {
  std::map<std::string, FileState> Files;  // by manifest path; byte order
};

// state.json's text: indented by one blank per level, members in record
// order, no line end after the final brace.
std::string EncodeState(const State& s);
// The same text handed to `out` in order, in pieces of about 64 KiB: a large
// install's runs to megabytes. Stops at the first piece `out` fails.
base::Status EncodeStateTo(const State& s,
                           const std::function<base::Status(std::string_view)>& out);

// state.json's text as a State, never failing: text that isn't JSON gives
// an empty state, members of the wrong type are skipped (base/json.h's
// rules). What EncodeState writes is read in one quick pass
// (state_reader.h).
State DecodeState(std::string_view text);
}  // namespace update

template <>
struct base::JsonFields<update::FileState> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("size", &update::FileState::Size),
                      base::JsonField("mtime", &update::FileState::ModTime),
                      base::JsonField("sha256", &update::FileState::SHA256));
};
template <>
struct base::JsonFields<update::State> {
  static constexpr auto fields = std::make_tuple(
      base::JsonField<update::State, std::string>("version", &update::State::Version),
      base::JsonField<update::State, std::string>("channel", &update::State::Channel),
      base::JsonField<update::State, std::string>("manifestSha256", &update::State::ManifestSHA),
      base::JsonField<update::State, std::string>("launch", &update::State::Launch),
      base::JsonField("files", &update::State::Files));
};
