#include "update/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "update/updater.h"

namespace update {

std::string JsonQuote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, len] = base::DecodeRune(s.substr(i));
    if (r == base::kRuneError && len <= 1) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // HTML-sensitive characters and the JavaScript line separators are
      // escaped, as the usual JSON writers for web use do.
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        break;
      default:
        if (r < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

base::Status EncodeStateTo(const State& s,
                           const std::function<base::Status(std::string_view)>& out) {
  constexpr size_t kPiece = 64 << 10;
  std::string piece = "{\n";
  piece += " \"version\": " + JsonQuote(s.Version) + ",\n";
  piece += " \"channel\": " + JsonQuote(s.Channel) + ",\n";
  piece += " \"manifestSha256\": " + JsonQuote(s.ManifestSHA) + ",\n";
  piece += " \"launch\": " + JsonQuote(s.Launch) + ",\n";
  if (s.Files.empty()) return out(piece + " \"files\": {}\n}");
  piece += " \"files\": {\n";
  piece.reserve(kPiece + 1024);
  bool first = true;
  for (const auto& [path, f] : s.Files) {
    if (!first) piece += ",\n";
    first = false;
    piece += "  " + JsonQuote(path) + ": {\n";
    piece += fmt::format("   \"size\": {},\n   \"mtime\": {},\n   \"sha256\": {}\n  }}", f.Size,
                         f.ModTime, JsonQuote(f.SHA256.text()));
    if (piece.size() >= kPiece) {
      if (auto st = out(piece); !st) return st;
      piece.clear();
    }
  }
  piece += "\n }\n}";
  return out(piece);
}

std::string EncodeState(const State& s) {
  // Sized up front: a large install's text would otherwise be copied on
  // every doubling, the old and the new copy held at once.
  size_t want = 256 + s.Version.size() + s.Channel.size() + s.ManifestSHA.size() + s.Launch.size();
  for (const auto& [path, f] : s.Files) want += path.size() + f.SHA256.size() + 128;
  std::string text;
  text.reserve(want);
  (void)EncodeStateTo(s, [&](std::string_view piece) {
    text += piece;
    return base::Status{};
  });
  return text;
}

namespace {

// Reads the text EncodeState writes, in one pass straight into the record:
// the members it writes in any order, each once, any blanks between tokens,
// the keys of "files" in ascending byte order. Anything else (other names or
// letter cases, repeats, other types, numbers other than plain integers)
// makes it give up, never decide: the general rules then read the text.
class QuickStateReader {
 public:
  explicit QuickStateReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(State& out) {
    return members(out, [&] { return files(out.Files); });
  }

  // As Read, but the files are only found, not read: they must be the last
  // member (EncodeState puts them there), and `files` is left viewing what
  // is between their braces.
  bool ReadHeader(StateHeader& out, std::string_view& files) {
    return members(out, [&] {
      if (!take('{')) return false;
      // The files' closing brace is the one before the text's last.
      const char* close = end_;
      for (int braces = 0; braces < 2; ++braces) {
        while (close > p_ && isBlank(close[-1])) --close;
        if (close == p_ || close[-1] != '}') return false;
        --close;
      }
      files = std::string_view(p_, close);
      p_ = close + 1;
      return true;
    });
  }

  // The files object's entries from here to the end of the text, with a
  // comma after the last when `more`; fn(path, entry) for each, in order,
  // until it returns false. The keys must ascend; `first` and `last` are
  // set to the first and last key read.
  enum class Entries { kAll, kStopped, kUnreadable };
  template <typename Fn>
  Entries ReadEntries(bool more, std::string& first, std::string& last, const Fn& fn) {
    FileState f;
    blanks();
    if (p_ == end_) return more ? Entries::kUnreadable : Entries::kAll;
    for (bool any = false;; any = true) {
      if (!string(key_) || !take(':')) return Entries::kUnreadable;
      if (!any) {
        first = key_;
      } else if (!(last < key_)) {
        return Entries::kUnreadable;
      }
      last.swap(key_);
      f = FileState{};
      if (!entry(f)) return Entries::kUnreadable;
      if (!fn(last, f)) return Entries::kStopped;
      bool comma = take(',');
      blanks();
      if (p_ == end_) return comma == more ? Entries::kAll : Entries::kUnreadable;
      if (!comma) return Entries::kUnreadable;
    }
  }

 private:
  // The top-level object; `files` reads the value of "files".
  template <typename FilesFn>
  bool members(StateHeader& out, const FilesFn& files) {
    std::string* strings[] = {&out.Version, &out.Channel, &out.ManifestSHA, &out.Launch};
    constexpr std::string_view kNames[] = {"version", "channel", "manifestSha256", "launch",
                                           "files"};
    unsigned seen = 0;
    if (!take('{')) return false;
    if (!take('}')) {
      do {
        if (!string(key_) || !take(':')) return false;
        size_t i = std::ranges::find(kNames, key_) - std::begin(kNames);
        if (i == std::size(kNames) || (seen & (1u << i))) return false;
        seen |= 1u << i;
        if (!(i < std::size(strings) ? string(*strings[i]) : files())) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    blanks();
    return p_ == end_;
  }

  static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  bool files(std::map<std::string, FileState>& files) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      if (!string(key_) || !take(':')) return false;
      if (!files.empty() && !(files.rbegin()->first < key_)) return false;
      auto it = files.emplace_hint(files.end(), key_, FileState{});
      if (!entry(it->second)) return false;
    } while (take(','));
    return take('}');
  }

  bool entry(FileState& f) {
    unsigned seen = 0;
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      if (!string(key_) || !take(':')) return false;
      unsigned bit = key_ == "size" ? 1 : key_ == "mtime" ? 2 : key_ == "sha256" ? 4 : 0;
      if (bit == 0 || (seen & bit)) return false;
      seen |= bit;
      if (bit == 4) {
        if (!string(key_)) return false;
        f.SHA256.assign(key_);
      } else if (!integer(bit == 1 ? f.Size : f.ModTime)) {
        return false;
      }
    } while (take(','));
    return take('}');
  }

  void blanks() {
    while (p_ < end_ && isBlank(*p_)) ++p_;
  }

  bool take(char c) {
    blanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // -?(0|[1-9][0-9]*) within 64 bits.
  bool integer(int64_t& out) {
    blanks();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return false;
    auto [q, ec] = std::from_chars(start, p_, out);
    return ec == std::errc() && q == p_;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    while (true) {
      const char* run = p_;
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, p_);
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        auto [r, len] = base::DecodeRune(std::string_view(p_, end_));
        if (r == base::kRuneError && len <= 1) return false;
        out.append(p_, len);
        p_ += len;
      }
    }
  }

  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    char32_t r = 0;
    if (!hex4(r) || (r >= 0xDC00 && r <= 0xDFFF)) return false;
    if (r >= 0xD800 && r <= 0xDBFF) {
      char32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
    }
    base::AppendRune(out, r);
    return true;
  }

  bool hex4(char32_t& r) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i, ++p_) {
      char c = *p_;
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      r = r * 16 + static_cast<char32_t>(d);
    }
    return true;
  }

  // String bytes taken as they are: printable ASCII but the quote and the
  // backslash.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();

  const char* p_;
  const char* end_;
  std::string key_;  // reused for every key: one allocation, not one per key
};

}  // namespace

bool DecodeStateQuick(std::string_view text, State& out) {
  return QuickStateReader(text).Read(out);
}

namespace {

// Where the files' text is cut for reading on several threads: each piece
// but the first starts where EncodeState starts a file's line. Only the
// text decides, so every pass over the same text cuts it alike.
std::vector<std::string_view> StatePieces(std::string_view files, size_t threads,
                                          size_t pieceBytes) {
  // A few pieces per thread even out their speeds.
  size_t want = std::min(files.size() / std::max<size_t>(pieceBytes, 1) + 1, threads * 4);
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t k = 1; k < want; ++k) {
    size_t at = files.find("\n  \"", std::max(begin, files.size() / want * k));
    if (at == std::string_view::npos) break;
    at += 3;  // the key's opening quote
    pieces.push_back(files.substr(begin, at - begin));
    begin = at;
  }
  pieces.push_back(files.substr(begin));
  return pieces;
}

}  // namespace

bool ReadStateHeader(std::string_view text, StateHeader& out, std::string_view& files) {
  files = text.substr(text.size());  // no files: none, at the text's end
  return QuickStateReader(text).ReadHeader(out, files);
}

bool ForEachStateFile(
    std::string_view files, size_t threads,
    const std::function<bool(size_t worker, const std::string& path, const FileState& f)>& fn,
    size_t* count, size_t pieceBytes) {
  std::vector<std::string_view> pieces = StatePieces(files, threads, pieceBytes);
  struct Read {
    std::string first, last;
    size_t count = 0;
  };
  std::vector<Read> reads(pieces.size());
  std::atomic<bool> stop = false;  // the other threads' pieces end early too
  auto all =
      base::ParallelFor(pieces.size(), threads, [&](size_t i, size_t worker) -> base::Status {
        Read& r = reads[i];
        auto got = QuickStateReader(pieces[i]).ReadEntries(
            i + 1 < pieces.size(), r.first, r.last,
            [&](const std::string& path, const FileState& f) {
              ++r.count;
              if (stop.load(std::memory_order_relaxed) || !fn(worker, path, f)) {
                stop = true;
                return false;
              }
              return true;
            });
        if (got != QuickStateReader::Entries::kAll) {
          stop = true;
          return base::Fail(base::Error("stopped"));
        }
        return {};
      });
  if (!all) return false;
  size_t n = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    // Each piece's keys ascend; so must they across the joins.
    if (i > 0 && reads[i].count > 0 && !(reads[i - 1].last < reads[i].first)) return false;
    n += reads[i].count;
  }
  if (count) *count = n;
  return true;
}

State DecodeState(std::string_view text) {
  State s;
  if (DecodeStateQuick(text, s)) return s;
  s = State{};
  // Bad JSON yields nothing; members of the wrong type are skipped.
  (void)base::DecodeJsonLenient(text, s);
  return s;
}

base::Status writeAtomic(base::FileSystem& fs, const std::string& path, std::string_view data,
                         bool durable) {
  return base::WriteFileAtomic(fs, path, data, durable);
}

base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path) {
  base::PageBuffer buf;
  return hashFile(fs, path, buf);
}

base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path,
                                   base::PageBuffer& buf) {
  auto f = fs.OpenRead(path);
  if (!f) return base::Fail(f.error());
  base::Sha256 h;
  // Small enough to stay in the core's cache between the copy and the hash,
  // and one per hashing thread: 64 KiB hash as fast as 256 KiB did (the
  // 1 GiB game's -verify took 0.13 s either way) for a quarter of the memory.
  constexpr size_t kBuffer = 64 << 10;
  if (!buf) buf = base::PageBuffer(kBuffer);
  if (!buf) return base::Fail(base::Errorf("read {}: out of memory", path));
  while (true) {
    auto n = (*f)->Read(buf.data(), buf.size());
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    h.Update(buf.data(), *n);
  }
  return h.FinishHex();
}

namespace {

// Whether the file at `path` still looks as `entry` recorded it; `stat`
// looks a manifest path up under the game folder.
template <typename StatFn>
bool Matches(const StatFn& stat, const std::string& path, const FileState& entry) {
  // A hand-edited entry must never lead outside the game folder.
  if (!manifest::CheckPath(path)) return false;
  base::Result<base::FileInfo> fi = stat(path);
  if (!fi || fi->type != base::FileType::kRegular || fi->size != entry.Size) return false;
  return fi->mtime_ns == entry.ModTime;
}

// Whether state entries still match the files under `root`, looked up from
// several threads: each keeps its own look-up, and as it reads neighbouring
// paths, opens each folder about once.
class FileLooks {
 public:
  FileLooks(base::FileSystem& fs, const std::string& root, size_t threads)
      : fs_(fs), root_(root), lookups_(threads) {}

  bool Matches(size_t worker, const std::string& path, const FileState& f) {
    auto& lookup = lookups_[worker];
    if (!lookup) lookup = fs_.LookUpUnder(root_);
    return update::Matches([&](const std::string& p) { return lookup->Stat(p); }, path, f);
  }

 private:
  base::FileSystem& fs_;
  const std::string& root_;
  std::vector<std::unique_ptr<base::FolderLookup>> lookups_;
};

}  // namespace

// ---- Updater: install state ----

std::string Updater::statePath() const { return base::JoinPath(DataDir, "state.json"); }

std::string Updater::gamePath(std::string_view rel) const { return base::JoinPath(GameDir, rel); }

State& Updater::LoadState() {
  if (state_) return *state_;
  lookedAtFiles_.reset();
  if (header_) {
    state_ = DecodeState(stateText_);
    std::string().swap(stateText_);
    return *state_;
  }
  auto data = fs->ReadFile(statePath());
  state_ = data ? DecodeState(*data) : State{};
  return *state_;
}

void Updater::ForgetState() {
  state_.reset();
  header_.reset();
  std::string().swap(stateText_);
  lookedAtFiles_.reset();
}

const StateHeader& Updater::LoadStateHeader() { return loadStateHeader(nullptr); }

const StateHeader& Updater::LoadStateHeader(const manifest::Latest& latest) {
  return loadStateHeader(&latest);
}

const StateHeader& Updater::loadStateHeader(const manifest::Latest* latest) {
  if (state_) return *state_;
  if (header_) return *header_;
  auto data = fs->ReadFile(statePath());
  if (!data) return LoadState();
  StateHeader h;
  std::string_view files;
  bool quick = ReadStateHeader(*data, h, files);
  // Where the up-to-date check will follow, it looks at the files in this
  // same pass over the text.
  const bool look = quick && latest && !Verify && h.ManifestSHA == latest->ManifestSHA256;
  size_t threads = base::ThreadCount(0);
  FileLooks looks(*fs, GameDir, threads);
  std::atomic<bool> changed = false;
  quick = quick && ForEachStateFile(
                       files, threads,
                       [&](size_t worker, const std::string& path, const FileState& f) {
                         if (look && !changed.load(std::memory_order_relaxed) &&
                             !looks.Matches(worker, path, f)) {
                           changed = true;
                         }
                         // Read to the end all the same: the header is
                         // trusted only once all of the text is.
                         return true;
                       },
                       &stateFileCount_);
  if (!quick) {
    state_ = DecodeState(*data);
    return *state_;
  }
  if (look) lookedAtFiles_ = !changed;
  stateFiles_ = {static_cast<size_t>(files.data() - data->data()), files.size()};
  stateText_ = std::move(*data);
  header_ = std::move(h);
  return *header_;
}

base::Status Updater::saveState() {
  // A large install's text runs to megabytes: it is written as it is made,
  // never held whole. As a durable writeAtomic does: the folder first, then
  // a ".part" file flushed and renamed into place, then the folder flushed.
  // Unflushed, a power cut soon after an install left the file cut short or
  // empty, and the next start took the game for not installed.
  const std::string path = statePath();
  const std::string dir(base::Dir(path));
  (void)fs->MkdirAll(dir, 0755);
  auto f = base::AtomicFile::Create(*fs, path + ".part");
  if (!f) return base::Fail(f.error());
  auto s = EncodeStateTo(LoadState(), [&](std::string_view piece) { return f->Write(piece); });
  if (!s) return s;
  if (s = f->Sync(); !s) return s;
  if (s = f->Commit(path); !s) return s;
  return fs->SyncDir(dir);
}

size_t Updater::stateFileCount() {
  LoadStateHeader();
  return state_ ? state_->Files.size() : stateFileCount_;
}

std::string Updater::Installed() {
  const StateHeader& s = LoadStateHeader();
  if (s.Launch.empty() || !manifest::CheckPath(s.Launch)) return "";
  std::string p = gamePath(s.Launch);
  auto fi = fs->Stat(p);
  if (!fi || fi->type == base::FileType::kDir) return "";
  return p;
}

std::string Updater::installedVersion() {
  return Installed().empty() ? "" : LoadStateHeader().Version;
}

bool Updater::trusted(const std::string& path) {
  const State& s = LoadState();
  auto it = s.Files.find(path);
  return it != s.Files.end() &&
         Matches([&](const std::string& p) { return fs->Stat(gamePath(p)); }, path, it->second);
}

bool Updater::allTrusted() {
  if (LoadStateHeader(); !state_) {
    // Straight from the state's text: an unchanged install builds no table
    // of its files. The pass that read the state may have looked already,
    // just before this.
    bool all = false;
    if (lookedAtFiles_) {
      all = *std::exchange(lookedAtFiles_, std::nullopt);
    } else {
      size_t threads = base::ThreadCount(0);
      FileLooks looks(*fs, GameDir, threads);
      std::string_view files =
          std::string_view(stateText_).substr(stateFiles_.first, stateFiles_.second);
      all = ForEachStateFile(files, threads,
                             [&](size_t worker, const std::string& path, const FileState& f) {
                               return looks.Matches(worker, path, f);
                             });
    }
    return all && !Installed().empty();
  }
  const State& s = *state_;
  // The look-ups are all an unchanged install costs, one per file: a large
  // install spreads them over the cores. A thread takes a run of
  // neighbouring paths at a time, so its look-up opens each folder about
  // once. The first mismatch stops them all.
  constexpr size_t kPerThread = 2048;  // fewer aren't worth a thread
  constexpr size_t kRun = 256;
  std::vector<std::map<std::string, FileState>::const_iterator> runs;
  size_t k = 0;
  for (auto it = s.Files.begin(); it != s.Files.end(); ++it, ++k) {
    if (k % kRun == 0) runs.push_back(it);
  }
  runs.push_back(s.Files.end());
  size_t threads = std::min(base::ThreadCount(0), std::max<size_t>(1, k / kPerThread));
  FileLooks looks(*fs, GameDir, threads);
  auto all =
      base::ParallelFor(runs.size() - 1, threads, [&](size_t run, size_t worker) -> base::Status {
        for (auto it = runs[run]; it != runs[run + 1]; ++it) {
          if (!looks.Matches(worker, it->first, it->second))
            return base::Fail(base::Error("changed"));
        }
        return {};
      });
  return all && !Installed().empty();
}

std::optional<manifest::Manifest> Updater::loadInstalledManifest() {
  auto data = fs->ReadFile(base::JoinPath(DataDir, "manifest.json"));
  if (!data) return std::nullopt;
  auto m = manifest::DecodeManifest(*data);
  if (!m || !m->Validate()) return std::nullopt;
  return std::move(*m);
}

base::Status forEachFileIn(base::FileSystem& fs, const std::string& path,
                           const std::function<void(manifest::File&)>& each,
                           const std::function<void()>& restart) {
  auto file = fs.OpenRead(path);
  if (!file) return base::Fail(file.error());
  return manifest::ForEachFile([&](char* buf, size_t n) { return (*file)->Read(buf, n); }, each,
                               restart);
}

base::Status Updater::forEachInstalledFile(const std::function<void(manifest::File&)>& each,
                                           const std::function<void()>& restart) {
  return forEachFileIn(*fs, base::JoinPath(DataDir, "manifest.json"), each, restart);
}

void Stats::Reset() {
  DownloadedBytes = 0;
  DownloadedChunks = 0;
  ReusedChunks = 0;
  ReusedBytes = 0;
  StagedChunks = 0;
  FilesRebuilt = FilesDeleted = FilesUpToDate = 0;
}

}  // namespace update
