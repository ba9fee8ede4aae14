#include "tools/publish/publish.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "base/ed25519.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "manifest/blob.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"
#include "tools/publish/blob_codec.h"
#include "tools/publish/changelog.h"
#include "tools/publish/encode.h"
#include "tools/publish/game_tree.h"
#include "tools/publish/guard.h"
#include "tools/publish/history.h"
#include "tools/publish/object_store.h"

namespace publish {
namespace {

using base::Errorf;
using base::Fail;

// One chunk's place in its file. Hash and size are those of the raw bytes, not of the compressed
// blob.
struct ChunkRef {
  base::Digest hash;
  uint64_t offset = 0;
  uint32_t size = 0;
};

// The scan result of one file. The chunks are in file order and without gaps: each starts where
// the one before it ends.
struct ScannedFile {
  base::Digest sha{};
  std::vector<ChunkRef> chunks;
};

// Takes the first bytes of the digest as the bucket hash. The map still compares whole digests, so
// two that share these bytes are not mixed up.
struct DigestHash {
  size_t operator()(const base::Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);  // already uniformly distributed
    return h;
  }
};

// A view, not a copy: it is valid only until the buffer is refilled or resized.
std::string_view AsChars(const uint8_t* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// The temporary name lies in the target's own folder, since a rename is atomic only within one
// file system.
base::Status WriteOutput(const std::string& path, std::string_view data, bool sync = false) {
  return base::WriteFileAtomic(base::RealFS(), path, data, sync, TempPath(base::Dir(path)));
}

// "<path>: <reason>" from an error that names the operation too.
base::Error Plain(const std::string& path, const std::error_code& ec) {
  return Errorf("{}: {}", path, ec.message());
}

base::Status CheckChannel(const std::string& channel) {
  // The launcher puts the channel into a URL path and the server into a folder
  // name, unescaped: keep it to characters that are safe in both.
  bool ok = !channel.empty() && channel.front() != '.';
  // `ok` can only turn from true to false here. "beta-2" passes, "a/b" fails at the slash, and the
  // test of the first character has already ruled out "." and "..".
  for (char c : channel) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-');
  }
  if (!ok) {
    return Fail(Errorf("channel {}: use letters, digits, '.', '_' and '-' (not first '.')",
                       base::Quote(channel)));
  }
  return {};
}

base::Status CheckLabel(std::string_view what, const std::string& text) {
  // Trimming must not shorten the text: " 1.2" goes from 4 bytes to 3 and is refused.
  if (text.empty() || !IsValidUtf8(text) || base::TrimSpace(text).size() != text.size()) {
    return Fail(
        Errorf("{} {}: must be non-empty UTF-8 without blanks around it", what, base::Quote(text)));
  }
  return {};
}

base::Status CheckOptions(const PublishOptions& o) {
  if (o.key_file.empty()) return Fail(base::Error("no key file given"));
  if (o.game_dir.empty()) return Fail(base::Error("no game folder given"));
  if (o.out_dir.empty()) return Fail(base::Error("no output folder given"));
  if (auto s = CheckChannel(o.channel); !s) return s;
  if (auto s = CheckLabel("version", o.version); !s) return s;
  if (o.launch.empty()) return Fail(base::Error("no launch path given"));
  // Both or neither. Publish reads the date without a test whenever a notes file is given, and
  // relies on this check.
  if (o.notes_file.has_value() != o.date.has_value()) {
    return Fail(base::Error("release notes need both a notes file and a date"));
  }
  if (o.date && !IsValidUtf8(*o.date)) return Fail(base::Error("date is not valid UTF-8"));
  // The same pairing rule: Publish dereferences the launcher version as soon as a launcher file is
  // set.
  if (o.launcher_file.has_value() != o.launcher_version.has_value()) {
    return Fail(base::Error("a launcher needs both its file and its version"));
  }
  if (o.launcher_version) {
    if (auto s = CheckLabel("launcher version", *o.launcher_version); !s) return s;
  }
  return o.chunks.Check();
}

// Refuses an output folder inside the game folder: the next publish would
// ship the server's files as part of the game.
base::Status CheckOutsideGame(const std::string& gameDir, const std::string& outDir) {
  std::error_code ec;
  auto game = std::filesystem::canonical(gameDir, ec);
  if (ec) return Fail(Plain(gameDir, ec));
  // A dry run may name an output folder that doesn't exist yet.
  auto out = std::filesystem::weakly_canonical(outDir, ec);
  if (ec) return Fail(Plain(outDir, ec));
  // By components: Windows takes either separator, and a folder may be given
  // with both.
  if (std::mismatch(game.begin(), game.end(), out.begin(), out.end()).first == game.end()) {
    return Fail(Errorf("{}: the output folder is inside the game folder {}", outDir, gameDir));
  }
  return {};
}

// Reads a file once, computing its SHA-256 and its chunks with a buffer of
// bounded size. `buf` is the worker's scratch.
base::Status ScanFile(const std::string& path, uint64_t wantSize, const Chunker& chunker,
                      std::vector<uint8_t>& buf, Progress* progress, ScannedFile& out) {
  auto file = base::RealFS().OpenRead(path);
  if (!file) return Fail(file.error());
  const size_t max = chunker.sizes().max;
  // Twice the maximum leaves room for at least one more full chunk when a refill starts with less
  // than one. A maximum of 256 KiB gets the 1 MiB floor, one of 4 MiB gets 8 MiB. The buffer keeps
  // its size for the worker's next file.
  if (buf.size() < 2 * max) buf.resize(std::max<size_t>(2 * max, 1 << 20));
  base::Sha256 whole;
  size_t start = 0, end = 0;
  bool eof = false;
  uint64_t offset = 0;
  while (true) {
    // The chunker must see at least `max` bytes or the whole rest of the file. Otherwise a cut
    // could depend on how the reads happened to fall, and equal content would no longer give equal
    // chunks.
    if (!eof && end - start < max) {
      // The unread tail moves to the front; source and target may overlap, so memcpy wouldn't do.
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
      // A short read is not the end of the file, only a read of zero bytes is, so the loop goes on
      // until the buffer is full.
      while (end < buf.size() && !eof) {
        auto n = (*file)->Read(reinterpret_cast<char*>(buf.data()) + end, buf.size() - end);
        if (!n) return Fail(n.error());
        if (*n == 0) eof = true;
        // Bytes enter the whole-file hash as they arrive, once each; the moved tail must not be
        // added again.
        whole.Update(buf.data() + end, *n);
        end += *n;
        if (progress) progress->Add(static_cast<uint64_t>(*n));
      }
    }
    if (start == end) break;
    // Next has to return at least 1 and at most the bytes it is given, or the loop would never end
    // or would run past the data.
    size_t len = chunker.Next({buf.data() + start, end - start});
    out.chunks.push_back(
        {base::Sha256Of(AsChars(buf.data() + start, len)), offset, static_cast<uint32_t>(len)});
    start += len;
    offset += len;
  }
  // The manifest takes the size from the folder scan and the hashes from this read, so both must
  // agree on the length.
  if (offset != wantSize) return Fail(Errorf("{}: file changed while publishing", path));
  out.sha = whole.Finish();
  return {};
}

// A distinct chunk, kept once however often it occurs. `file` is an index into the sorted file
// list, and the offset in `ref` counts within that file.
struct UniqueChunk {
  size_t file = 0;  // where its first occurrence lies
  ChunkRef ref;
  std::string hex;
};

// Compresses one chunk read back from its file and stores it as a blob. The
// content is hashed again: a file changed since the scan must not put a blob
// under a name that doesn't match it.
base::Status WriteBlob(const std::string& outDir, const std::string& srcPath, const UniqueChunk& c,
                       std::string& buf, uint64_t& blobSize, bool write) {
  auto file = base::RealFS().OpenRead(srcPath);
  if (!file) return Fail(file.error());
  buf.resize(c.ref.size);
  auto got = (*file)->ReadAt(static_cast<int64_t>(c.ref.offset), buf.data(), buf.size());
  if (!got) return Fail(got.error());
  if (*got != buf.size() || base::Sha256Of(buf) != c.ref.hash) {
    return Fail(Errorf("{}: file changed while publishing", srcPath));
  }
  std::string blob = MakeBlob(buf);
  blobSize = blob.size();
  if (!write) return {};
  std::string finalPath = base::JoinPath(outDir, manifest::ChunkKey(c.hex));
  auto tmp = base::AtomicFile::Create(base::RealFS(), TempPath(base::Dir(finalPath)));
  if (!tmp) return Fail(tmp.error());
  if (auto s = tmp->Write(blob); !s) return s;
  return tmp->Commit(finalPath);
}

// Any failure of Stat counts as absent, not just a missing file. For a blob that means it is
// written again.
bool Exists(const std::string& path) { return base::RealFS().Stat(path).has_value(); }

// Copies the launcher into launcher/<sha256> while hashing it.
base::Result<manifest::Artifact> PublishLauncher(const std::string& outDir, const std::string& file,
                                                 const std::string& version, bool write) {
  auto plain = IsPlainFile(file);
  if (!plain) return Fail(base::Error::Wrap("launcher", plain.error()));
  if (!*plain) return Fail(Errorf("launcher {}: not a plain file", file));
  auto in = base::RealFS().OpenRead(file);
  if (!in) return Fail(base::Error::Wrap("launcher", in.error()));
  std::string dir = base::JoinPath(outDir, "launcher");
  std::optional<base::AtomicFile> tmp;
  if (write) {
    if (auto s = base::RealFS().MkdirAll(dir, 0755); !s) return Fail(s.error());
    auto made = base::AtomicFile::Create(base::RealFS(), TempPath(dir));
    if (!made) return Fail(made.error());
    tmp.emplace(std::move(*made));
  }
  base::Sha256 sha;
  std::vector<char> buf(1 << 20);
  int64_t size = 0;
  while (true) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    std::string_view part(buf.data(), *n);
    sha.Update(part);
    if (tmp) {
      if (auto s = tmp->Write(part); !s) return Fail(s.error());
    }
    size += static_cast<int64_t>(*n);
  }
  manifest::Artifact a;
  a.Version = version;
  a.SHA256 = sha.FinishHex();
  a.Path = "launcher/" + a.SHA256;
  a.Size = size;
  std::string finalPath = base::JoinPath(outDir, a.Path);
  if (tmp && !Exists(finalPath)) {
    if (auto s = tmp->Commit(finalPath); !s) return Fail(s.error());
  }
  return a;
}

// The current text of a channel file (feed, history), if there is one.
base::Result<std::optional<std::string>> ReadOptional(const std::string& path) {
  auto text = base::RealFS().ReadFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (!Exists(path)) return std::optional<std::string>();
  return Fail(text.error());
}

}  // namespace

base::Result<base::Ed25519Key> LoadKey(const std::string& path) {
  auto pem = base::RealFS().ReadFile(path);
  if (!pem) return Fail(base::Error::Wrap("key file", pem.error()));
  auto key = base::Ed25519Key::FromPem(*pem);
  if (!key) return Fail(base::Wrapf(key.error(), "key file {}", path));
  return key;
}

base::Result<PublishSummary> Publish(const PublishOptions& opts) {
  if (auto s = CheckOptions(opts); !s) return Fail(s.error());
  // Everything that can be wrong with the inputs is checked before the long
  // work starts and before anything is written.
  auto key = LoadKey(opts.key_file);
  if (!key) return Fail(key.error());
  auto files = ScanGame(opts.game_dir);
  if (!files) return Fail(files.error());
  auto launch = std::find_if(files->begin(), files->end(),
                             [&](const GameFile& f) { return f.path == opts.launch; });
  if (launch == files->end()) {
    return Fail(
        Errorf("launch path {} is not a file in {}", base::Quote(opts.launch), opts.game_dir));
  }
  if (!opts.dry_run) {
    if (auto s = base::RealFS().MkdirAll(opts.out_dir, 0755); !s) return Fail(s.error());
  }
  if (auto s = CheckOutsideGame(opts.game_dir, opts.out_dir); !s) return Fail(s.error());

  const std::string channelDir = base::JoinPath(opts.out_dir, "channels/" + opts.channel);
  const std::string feedPath = base::JoinPath(channelDir, "changelog.json");
  std::optional<std::string> feed;
  if (opts.notes_file) {
    auto notes = base::RealFS().ReadFile(*opts.notes_file);
    if (!notes) return Fail(base::Error::Wrap("release notes", notes.error()));
    if (!IsValidUtf8(*notes)) return Fail(Errorf("{}: not valid UTF-8", *opts.notes_file));
    auto current = ReadOptional(feedPath);
    if (!current) return Fail(current.error());
    auto updated = UpdateChangelog(*current, ChangeEntry{opts.version, *opts.date, *notes});
    if (!updated) return Fail(base::Error::Wrap(feedPath, updated.error()));
    feed = std::move(*updated);
  }
  const std::string historyPath = base::JoinPath(opts.out_dir, HistoryKey(opts.channel));
  auto history = ReadOptional(historyPath);
  if (!history) return Fail(history.error());
  std::vector<Release> releases;
  if (*history) {
    auto parsed = ParseHistory(**history);
    if (!parsed) return Fail(base::Error::Wrap(historyPath, parsed.error()));
    releases = std::move(*parsed);
  }
  // The release must follow the channel's current one for the launchers
  // already on it: the same key, a newer version, a higher sequence.
  auto current = ReadCurrentRelease(base::JoinPath(channelDir, "latest.json"), key->PublicKey());
  if (!current) return Fail(current.error());
  if (auto s = CheckSuccession(*current, opts.channel, opts.version, key->PublicKey(), opts.new_key,
                               opts.allow_older);
      !s) {
    return Fail(s.error());
  }
  // The pointer vouches for the feed as it will be served, so the feed is
  // always there: an empty one on a channel that has none yet.
  std::optional<std::string> servedFeed = feed;
  if (!servedFeed) {
    auto served = ReadOptional(feedPath);
    if (!served) return Fail(served.error());
    if (*served) {
      servedFeed = std::move(**served);
    } else {
      feed = servedFeed = "[]\n";
    }
  }
  if (opts.launcher_file) {
    auto plain = IsPlainFile(*opts.launcher_file);
    if (!plain) return Fail(base::Error::Wrap("launcher", plain.error()));
    if (!*plain) {
      return Fail(Errorf("launcher {}: not a plain file", *opts.launcher_file));
    }
  }

  // Phase 1: hash and chunk every file, a file per worker, largest first so
  // the big packs don't all end up on one worker at the end.
  const size_t jobs = base::ThreadCount(static_cast<size_t>(std::max(opts.jobs, 0)));
  const Chunker chunker(opts.chunks);
  PublishSummary sum;
  sum.sequence = NextSequence(*current, releases);
  sum.key_changed = *current && !(*current)->same_key;
  sum.files = files->size();
  for (const GameFile& f : *files) sum.total_bytes += f.size;
  std::vector<size_t> order(files->size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return (*files)[a].size != (*files)[b].size ? (*files)[a].size > (*files)[b].size : a < b;
  });
  std::vector<ScannedFile> scanned(files->size());
  std::vector<std::vector<uint8_t>> scanBufs(jobs);
  if (opts.progress) opts.progress->Begin("Reading", sum.total_bytes);
  auto phase1 = base::ParallelFor(order.size(), jobs, [&](size_t i, size_t worker) -> base::Status {
    size_t idx = order[i];
    return ScanFile(base::JoinPath(opts.game_dir, (*files)[idx].path), (*files)[idx].size, chunker,
                    scanBufs[worker], opts.progress, scanned[idx]);
  });
  if (opts.progress) opts.progress->End();
  if (!phase1) return Fail(phase1.error());
  scanBufs.clear();

  manifest::Manifest m;
  m.Format = 1;
  m.Version = opts.version;
  m.Channel = opts.channel;
  m.Created = Rfc3339Utc(std::chrono::system_clock::now());
  m.Launch = opts.launch;
  m.TotalSize = static_cast<int64_t>(sum.total_bytes);
  std::vector<UniqueChunk> unique;
  std::unordered_map<base::Digest, size_t, DigestHash> seen;
  std::vector<size_t> chunkOf;  // each chunk reference's index in `unique`, in manifest order
  m.Files.reserve(files->size());
  for (size_t i = 0; i < files->size(); ++i) {
    manifest::File f;
    f.Path = (*files)[i].path;
    f.Size = static_cast<int64_t>((*files)[i].size);
    f.SHA256 = base::HexOf(scanned[i].sha);
    f.Chunks.reserve(scanned[i].chunks.size());
    for (const ChunkRef& c : scanned[i].chunks) {
      auto [it, fresh] = seen.emplace(c.hash, unique.size());
      if (fresh) unique.push_back({i, c, base::HexOf(c.hash)});
      f.Chunks.push_back({unique[it->second].hex, static_cast<int64_t>(c.size), 0});
      chunkOf.push_back(it->second);
      ++sum.chunks;
    }
    m.Files.push_back(std::move(f));
  }
  scanned.clear();
  if (auto s = m.Validate(); !s) return Fail(base::Error::Wrap("manifest", s.error()));

  // Phase 2: compress and store the chunks the output folder doesn't have yet.
  // A blob already there is left alone: it is content-addressed, so it holds
  // the same bytes, and rewriting it would disturb mirrors for nothing.
  std::vector<const UniqueChunk*> todo;
  std::vector<BlobSize> blobSizes(unique.size());
  sum.unique_chunks = unique.size();
  for (size_t i = 0; i < unique.size(); ++i) {
    const UniqueChunk& c = unique[i];
    sum.unique_bytes += c.ref.size;
    blobSizes[i].hash = c.hex;
    if (auto info = base::RealFS().Stat(base::JoinPath(opts.out_dir, manifest::ChunkKey(c.hex)))) {
      blobSizes[i].size = static_cast<uint64_t>(info->size);
    } else {
      todo.push_back(&c);
      sum.new_bytes += c.ref.size;
    }
  }
  sum.new_chunks = todo.size();
  if (!opts.dry_run) {
    std::vector<bool> made(256, false);
    for (const UniqueChunk* c : todo) {
      size_t prefix = static_cast<size_t>(std::strtoul(c->hex.substr(0, 2).c_str(), nullptr, 16));
      if (made[prefix]) continue;
      made[prefix] = true;
      if (auto s = base::RealFS().MkdirAll(
              base::JoinPath(opts.out_dir, "chunks/" + c->hex.substr(0, 2)), 0755);
          !s) {
        return Fail(s.error());
      }
    }
  }
  std::atomic<uint64_t> blobBytes{0};
  std::vector<std::string> blobBufs(jobs);
  if (opts.progress) opts.progress->Begin("Compressing", sum.new_bytes);
  auto phase2 = base::ParallelFor(todo.size(), jobs, [&](size_t i, size_t worker) -> base::Status {
    const UniqueChunk& c = *todo[i];
    uint64_t size = 0;
    auto s = WriteBlob(opts.out_dir, base::JoinPath(opts.game_dir, (*files)[c.file].path), c,
                       blobBufs[worker], size, !opts.dry_run);
    blobBytes.fetch_add(size);
    blobSizes[static_cast<size_t>(&c - unique.data())].size = size;
    if (opts.progress) opts.progress->Add(c.ref.size);
    return s;
  });
  if (opts.progress) opts.progress->End();
  if (!phase2) return Fail(phase2.error());
  sum.blob_bytes = blobBytes.load();

  std::optional<manifest::Latest> currentLatest;
  if (*current) currentLatest = (*current)->latest;
  sum.preview = PreviewDownloads(opts.out_dir, blobSizes, EarlierReleases(releases, currentLatest));
  // Every chunk says what its blob weighs, so that a launcher knows what a
  // run downloads before it starts: the blobs written now, and the ones an
  // earlier release stored, as they lie there.
  size_t ref = 0;
  for (manifest::File& f : m.Files) {
    for (manifest::Chunk& c : f.Chunks)
      c.StoredSize = static_cast<int64_t>(blobSizes[chunkOf[ref++]].size);
  }
  auto manifestText = EncodeManifest(m);
  if (!manifestText) return Fail(manifestText.error());

  const std::string manifestSha = manifest::SHA256Hex(*manifestText);
  sum.manifest_path = "manifests/" + manifestSha + ".json";
  if (!opts.dry_run) {
    if (auto s = base::RealFS().MkdirAll(base::JoinPath(opts.out_dir, "manifests"), 0755); !s)
      return Fail(s.error());
    if (std::string path = base::JoinPath(opts.out_dir, sum.manifest_path); !Exists(path)) {
      if (auto s = WriteOutput(path, *manifestText); !s) return Fail(s.error());
    }
  }

  manifest::Latest latest;
  latest.Format = 1;
  latest.Channel = opts.channel;
  latest.Version = opts.version;
  latest.Published = m.Created;
  latest.Manifest = sum.manifest_path;
  latest.ManifestSHA256 = manifestSha;
  latest.ManifestSize = static_cast<int64_t>(manifestText->size());
  latest.TotalSize = m.TotalSize;
  if (servedFeed) {
    latest.ChangelogSHA256 = manifest::SHA256Hex(*servedFeed);
    latest.ChangelogSize = static_cast<int64_t>(servedFeed->size());
  }
  latest.Sequence = sum.sequence;
  latest.MaxInFlight = opts.max_in_flight;
  if (opts.launcher_file) {
    auto artifact =
        PublishLauncher(opts.out_dir, *opts.launcher_file, *opts.launcher_version, !opts.dry_run);
    if (!artifact) return Fail(artifact.error());
    latest.Launcher = std::move(*artifact);
  }
  auto signedText = EncodeLatest(latest);
  if (!signedText) return Fail(signedText.error());

  if (opts.dry_run) return sum;
  if (auto s = base::RealFS().MkdirAll(channelDir, 0755); !s) return Fail(s.error());
  if (feed) {
    if (auto s = WriteOutput(feedPath, *feed); !s) return Fail(s.error());
  }
  // The history names the manifest before any pointer does, so prune never
  // takes a served manifest for a stray one.
  auto historyText = AppendRelease(*history, Release{opts.version, sum.manifest_path, manifestSha,
                                                     sum.sequence, latest.Published});
  if (!historyText) return Fail(base::Error::Wrap(historyPath, historyText.error()));
  if (auto s = WriteOutput(historyPath, *historyText); !s) return Fail(s.error());
  // Everything the pointer leads to must be on the disk before the pointer:
  // after a crash the channel shows the old release or the whole new one.
  if (auto s = base::SyncFileSystem(opts.out_dir); !s) return Fail(s.error());
  if (auto s = WriteOutput(base::JoinPath(channelDir, "latest.json"),
                           SignEnvelope(*signedText, *key), true);
      !s) {
    return Fail(s.error());
  }
  return sum;
}

}  // namespace publish
