#include "update/state.h"

#include <fmt/format.h>

#include <algorithm>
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

std::string EncodeState(const State& s) {
  std::string out = "{\n";
  out += " \"version\": " + JsonQuote(s.Version) + ",\n";
  out += " \"channel\": " + JsonQuote(s.Channel) + ",\n";
  out += " \"manifestSha256\": " + JsonQuote(s.ManifestSHA) + ",\n";
  out += " \"launch\": " + JsonQuote(s.Launch) + ",\n";
  if (s.Files.empty()) {
    out += " \"files\": {}\n}";
    return out;
  }
  out += " \"files\": {\n";
  bool first = true;
  for (const auto& [path, f] : s.Files) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + JsonQuote(path) + ": {\n";
    out += fmt::format("   \"size\": {},\n   \"mtime\": {},\n   \"sha256\": {}\n  }}", f.Size,
                       f.ModTime, JsonQuote(f.SHA256));
  }
  out += "\n }\n}";
  return out;
}

base::Status writeAtomic(base::FileSystem& fs, const std::string& path, std::string_view data) {
  return base::WriteFileAtomic(fs, path, data);
}

base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path) {
  auto f = fs.OpenRead(path);
  if (!f) return base::Fail(f.error());
  base::Sha256 h;
  std::string buf(1 << 20, '\0');
  while (true) {
    auto n = (*f)->Read(buf.data(), buf.size());
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    h.Update(buf.data(), *n);
  }
  return h.FinishHex();
}

// ---- Updater: install state ----

std::string Updater::statePath() const { return base::JoinPath(DataDir, "state.json"); }

std::string Updater::gamePath(std::string_view rel) const { return base::JoinPath(GameDir, rel); }

State& Updater::LoadState() {
  if (state_) return *state_;
  State s;
  if (auto data = fs->ReadFile(statePath())) {
    // Bad JSON yields nothing; members of the wrong type are skipped.
    (void)base::DecodeJsonLenient(*data, s);
  }
  state_ = std::move(s);
  return *state_;
}

base::Status Updater::saveState() {
  return writeAtomic(*fs, statePath(), EncodeState(LoadState()));
}

std::string Updater::Installed() {
  const State& s = LoadState();
  if (s.Launch.empty() || !manifest::CheckPath(s.Launch)) return "";
  std::string p = gamePath(s.Launch);
  auto fi = fs->Stat(p);
  if (!fi || fi->type == base::FileType::kDir) return "";
  return p;
}

std::string Updater::installedVersion() { return Installed().empty() ? "" : LoadState().Version; }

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

}  // namespace

bool Updater::trusted(const std::string& path) {
  const State& s = LoadState();
  auto it = s.Files.find(path);
  return it != s.Files.end() &&
         Matches([&](const std::string& p) { return fs->Stat(gamePath(p)); }, path, it->second);
}

bool Updater::allTrusted() {
  const State& s = LoadState();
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
  std::vector<std::unique_ptr<base::FolderLookup>> lookups;
  for (size_t i = 0; i < threads; ++i) lookups.push_back(fs->LookUpUnder(GameDir));
  auto all =
      base::ParallelFor(runs.size() - 1, threads, [&](size_t run, size_t worker) -> base::Status {
        auto stat = [&](const std::string& p) { return lookups[worker]->Stat(p); };
        for (auto it = runs[run]; it != runs[run + 1]; ++it) {
          if (!Matches(stat, it->first, it->second)) return base::Fail(base::Error("changed"));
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

void Stats::Reset() {
  DownloadedBytes = 0;
  DownloadedChunks = 0;
  ReusedChunks = 0;
  ReusedBytes = 0;
  StagedChunks = 0;
  FilesRebuilt = FilesDeleted = FilesUpToDate = 0;
}

}  // namespace update
