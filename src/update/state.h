// The install state: which version is installed and, per game file, the size,
// modification time and hash recorded when the launcher last wrote or verified
// it. A file whose size and time still match is trusted without reading.
// Also the two file helpers several parts share: writeAtomic and hashFile.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"
#include "manifest/manifest.h"

namespace update {

struct FileState {
  int64_t Size = 0;
  int64_t ModTime = 0;  // nanoseconds since 1970-01-01 UTC
  manifest::HexHash SHA256;
};

struct State {
  std::string Version;
  std::string Channel;
  std::string ManifestSHA;
  std::string Launch;
  std::map<std::string, FileState> Files;  // by manifest path; byte order
};

// state.json's text: indented by one blank per level, members in record
// order, no line end after the final brace.
std::string EncodeState(const State& s);

// state.json's text as a State, never failing: text that isn't JSON gives
// an empty state, members of the wrong type are skipped (base/json.h's
// rules). What EncodeState writes is read in one quick pass.
State DecodeState(std::string_view text);
// That quick pass alone: false for any text other than EncodeState's kind,
// with `out` then partly filled.
bool DecodeStateQuick(std::string_view text, State& out);

// Writes `data` to path + ".part" (0644), then renames it onto `path`. The
// parent folder is created first. Nothing is flushed.
base::Status writeAtomic(base::FileSystem& fs, const std::string& path, std::string_view data);

// SHA-256 of a file's content, streamed to the end of the file. `buf` is
// scratch for the reads: a caller hashing many files keeps one per thread,
// so no file costs fresh memory.
base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path);
base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path, std::string& buf);

// A JSON string literal with the escapes our writers use.
std::string JsonQuote(std::string_view s);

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
  static constexpr auto fields =
      std::make_tuple(base::JsonField("version", &update::State::Version),
                      base::JsonField("channel", &update::State::Channel),
                      base::JsonField("manifestSha256", &update::State::ManifestSHA),
                      base::JsonField("launch", &update::State::Launch),
                      base::JsonField("files", &update::State::Files));
};
