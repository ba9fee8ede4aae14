// The install state: which version is installed and, per game file, the size,
// modification time and hash recorded when the launcher last wrote or verified
// it. A file whose size and time still match is trusted without reading.
// Also the two file helpers several parts share: writeAtomic and hashFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "base/heap.h"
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
// rules). What EncodeState writes is read in one quick pass.
State DecodeState(std::string_view text);
// That quick pass alone: false for any text other than EncodeState's kind,
// with `out` then partly filled.
bool DecodeStateQuick(std::string_view text, State& out);

// The quick pass without building the files, for a large install that may
// need nothing more than a look at each file. First the header: false when
// the text isn't EncodeState's kind as far as the header shows, the files
// being the last member; `files` then views the text between their braces.
bool ReadStateHeader(std::string_view text, StateHeader& out, std::string_view& files);

// Then the files: fn(worker, path, entry) for each entry of `files`, in pieces
// of at least `pieceBytes` on up to `threads` threads, `worker` telling which
// thread's scratch to use. True when all of `files` is EncodeState's kind and
// every call returned true (calls stop soon after one returns false); `count`
// is then the number of entries. Entries read before the text proved
// otherwise may have been handed to fn. A text whose header and files both
// pass is read by DecodeState as these two read it.
constexpr size_t kStatePieceBytes = 256 << 10;
bool ForEachStateFile(
    std::string_view files, size_t threads,
    const std::function<bool(size_t worker, const std::string& path, const FileState& f)>& fn,
    size_t* count = nullptr, size_t pieceBytes = kStatePieceBytes);

// Writes `data` to path + ".part" (0644), then renames it onto `path`. The
// parent folder is created first. Nothing is flushed unless `durable`: then
// the content reaches the disk before the rename, and the rename before the
// call returns, so a power cut leaves the old file or the new one, whole.
// What the next start relies on (the install state, the installed
// manifest, the journal of what moved aside) is written durably; staged
// chunks and the release-notes cache are not worth a flush.
base::Status writeAtomic(base::FileSystem& fs, const std::string& path, std::string_view data,
                         bool durable = false);

// SHA-256 of a file's content, streamed to the end of the file. `buf` is
// scratch for the reads, made on first use: a caller hashing many files keeps
// one per thread, so no file costs fresh memory.
base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path);
base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path,
                                   base::PageBuffer& buf);

// manifest::ForEachFile over the manifest file at `path`; fails too when it
// can't be opened.
base::Status forEachFileIn(base::FileSystem& fs, const std::string& path,
                           const std::function<void(manifest::File&)>& each,
                           const std::function<void()>& restart);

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
  static constexpr auto fields = std::make_tuple(
      base::JsonField<update::State, std::string>("version", &update::State::Version),
      base::JsonField<update::State, std::string>("channel", &update::State::Channel),
      base::JsonField<update::State, std::string>("manifestSha256", &update::State::ManifestSHA),
      base::JsonField<update::State, std::string>("launch", &update::State::Launch),
      base::JsonField("files", &update::State::Files));
};
