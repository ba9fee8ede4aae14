// What the engine holds of state.json between reads of it, as one of a few
// explicit states; the Updater's install-state methods (state_cache.cc) move
// it between them. Driving thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "update/state.h"

namespace update {

class StateCache {
 public:
  enum class Held {
    kNothing,  // the next look reads the file
    // The header, the text it was read from and the number of files, their
    // table not built: what an install that may need no more than a look at
    // each file reads.
    kHeader,
    // As kHeader, and the pass that read it also looked at every file: all
    // still matched, or one didn't. The next allTrusted takes that answer,
    // which leaves kHeader.
    kHeaderAllMatched,
    kHeaderChanged,
    kWhole,  // all of the state, its files' table built
  };

  Held held() const { return held_; }
  bool whole() const { return held_ == Held::kWhole; }
  bool header() const { return held_ != Held::kNothing && held_ != Held::kWhole; }

  // kWhole: the state; the header states: their header, no files.
  State& state() { return state_; }
  // The header states: the files' part of the text, and their number.
  std::string_view filesText() const {
    return std::string_view(text_).substr(files_.first, files_.second);
  }
  size_t fileCount() const { return fileCount_; }
  const std::string& text() const { return text_; }

  State& SetWhole(State s) {
    Forget();
    state_ = std::move(s);
    held_ = Held::kWhole;
    return state_;
  }
  // `files` views `text`; `looked` says what a look at every file found, if
  // one was made.
  void SetHeader(StateHeader h, std::string&& text, std::string_view files, size_t count,
                 Held looked = Held::kHeader) {
    // Where the files are, before the text moves: a short text's bytes move
    // with it to another place.
    std::pair<size_t, size_t> at{static_cast<size_t>(files.data() - text.data()), files.size()};
    Forget();
    static_cast<StateHeader&>(state_) = std::move(h);
    files_ = at;
    text_ = std::move(text);
    fileCount_ = count;
    held_ = looked;
  }
  // From a header state: what its look found, once (kHeader: none made).
  Held TakeLook() {
    Held got = held_;
    if (got == Held::kHeaderAllMatched || got == Held::kHeaderChanged) held_ = Held::kHeader;
    return got;
  }
  // Gives the text up, once the whole state is built from it.
  std::string TakeText() {
    std::string t = std::move(text_);
    std::string().swap(text_);
    return t;
  }
  void Forget() {
    held_ = Held::kNothing;
    state_ = State{};
    std::string().swap(text_);
    files_ = {};
    fileCount_ = 0;
  }

 private:
  Held held_ = Held::kNothing;
  State state_;
  std::string text_;
  std::pair<size_t, size_t> files_;  // offset and length in text_
  size_t fileCount_ = 0;
};

}  // namespace update
