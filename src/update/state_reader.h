// The quick reader of state.json: what EncodeState writes, read in one pass
// straight into the record, or the header alone with the files then read on
// several threads. Any other text makes it give up, never decide: the
// general JSON rules (base/json.h) then read it, and wherever this reader
// accepts a text they read the same State from it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "update/state.h"

namespace update {

// The quick pass over all of the text: false for any text other than
// EncodeState's kind, with `out` then partly filled.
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

}  // namespace update
