#include "update/state.h"

#include <fmt/format.h>

#include <algorithm>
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
  // Sized up front: a large install's text would otherwise be copied on
  // every doubling, the old and the new copy held at once.
  size_t want = out.size() + 16;
  for (const auto& [path, f] : s.Files) want += path.size() + f.SHA256.size() + 128;
  out.reserve(want);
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

// Whether the file at `path` still looks as `entry` recorded it.
bool Matches(base::FileSystem& fs, const std::string& gameDir, const std::string& path,
             const FileState& entry) {
  // A hand-edited entry must never lead outside the game folder.
  if (!manifest::CheckPath(path)) return false;
  auto fi = fs.Stat(base::JoinPath(gameDir, path));
  if (!fi || fi->type != base::FileType::kRegular || fi->size != entry.Size) return false;
  return fi->mtime_ns == entry.ModTime;
}

}  // namespace

bool Updater::trusted(const std::string& path) {
  const State& s = LoadState();
  auto it = s.Files.find(path);
  return it != s.Files.end() && Matches(*fs, GameDir, path, it->second);
}

bool Updater::allTrusted() {
  const State& s = LoadState();
  // The look-ups are all an unchanged install costs, one per file: a large
  // install spreads them over the cores. The first mismatch stops them all.
  std::vector<std::pair<const std::string*, const FileState*>> entries;
  entries.reserve(s.Files.size());
  for (const auto& [path, entry] : s.Files) entries.emplace_back(&path, &entry);
  constexpr size_t kPerThread = 2048;  // fewer aren't worth a thread
  size_t threads = std::min(base::ThreadCount(0), std::max<size_t>(1, entries.size() / kPerThread));
  auto all = base::ParallelFor(entries.size(), threads, [&](size_t i, size_t) -> base::Status {
    if (!Matches(*fs, GameDir, *entries[i].first, *entries[i].second))
      return base::Fail(base::Error("changed"));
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
