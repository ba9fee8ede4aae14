/*
 * Builds synthetic game trees from a seed, and derives a patched successor from an existing tree.
 * Generate plans paths, sizes and content classes, then writes each file from a seed derived from
 * a path, so a planned duplicate repeats the bytes of its original. Edit lists an old tree, draws
 * one fate per file and writes the result to a new tree, while Pieces counts the new bytes and can
 * store them as separate files. Both run on small seeded generators, so the order of draws is part
 * of the output: adding or moving one changes what follows it. They pass one work buffer of
 * kSegment bytes down to the helpers, which rely on that size.
 */
#include "tools/gen-game/gen_game.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "tools/gen-game/tree_fs.h"

namespace gengame {
namespace {

// xoshiro256** seeded through splitmix64: fast, and the same everywhere.
class Rng {
 public:
  // Expands the one-word seed into four state words. The mixing is reversible and the four counter
  // values differ, so at most one word can be zero; an all-zero state would make Next return zero
  // for good.
  explicit Rng(uint64_t seed) {
    for (auto& w : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
  }
  // The result comes from s_[1] before the update, and the shifted copy is also saved first,
  // because the xor steps below overwrite that word.
  uint64_t Next() {
    uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform in [lo, hi].
  uint64_t Range(uint64_t lo, uint64_t hi) { return lo + Next() % (hi - lo + 1); }
  // Keeps the top 53 bits, as many as a double holds exactly, so the value lies in [0, 1) and
  // never rounds up to 1.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  // k must be from 1 to 63: with 0 the right shift would be by 64, which is undefined.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Turns a seed and a label into a seed for a separate stream. The multiplier is odd, so for one
// `a` different labels give different results. Plan uses label 1, the added files in Edit use 2,
// and single files use the hash of a path.
uint64_t Derive(uint64_t a, uint64_t b) {
  Rng r(a ^ (b * 0xd6e8feb86659fd93ULL));
  return r.Next();
}

// Going through unsigned char keeps bytes above 0x7F from being sign-extended where char is
// signed, which would change the hash.
uint64_t HashText(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// Must stay at 64 entries, since Fill indexes it with six random bits and no range check.
constexpr std::string_view kWords[64] = {
    "the ",    "harbor ",   "wind ",  "lantern ", "of ",    "Vantorra ", "stone ", "sails ",
    "keep ",   "north ",    "and ",   "quiet ",   "river ", "map\n",     "gold ",  "tower ",
    "road ",   "ember ",    "guild ", "a ",       "to ",    "bridge ",   "salt ",  "crown ",
    "{\n",     "}\n",       "id=",    "value ",   "true, ", "false, ",   "0.5, ",  "1, ",
    "spawn ",  "quest ",    "npc ",   "door ",    "light ", "shadow ",   "iron ",  "cloak ",
    "market ", "merchant ", "rain ",  "storm ",   "coast ", "cliff ",    "sword ", "shield ",
    "in ",     "on ",       "with ",  "from ",    "every ", "night ",    "day ",   "song ",
    "bell ",   "gate ",     "wall ",  "field ",   "wheat ", "mill ",     "forge ", "ash.\n",
};

}  // namespace

// Writes exactly n bytes, whatever n is. For kRandom with n = 20, two steps of 8 bytes are
// followed by 4 single tail bytes. memcpy is used because `out` need not be aligned.
void Fill(Content kind, uint64_t seed, char* out, size_t n) {
  Rng rng(seed);
  char* end = out + n;
  switch (kind) {
    case Content::kRandom:
      while (out + 8 <= end) {
        uint64_t v = rng.Next();
        std::memcpy(out, &v, 8);
        out += 8;
      }
      break;
    case Content::kStructured: {
      // Records of eight 32-bit fields near per-stream bases, like vertex or
      // table data: the high bytes repeat, the low ones don't.
      uint32_t base[8];
      // Drawn once per call, so the bases hold for one segment; the next call to Fill starts from
      // others.
      for (auto& b : base) b = static_cast<uint32_t>(rng.Next());
      while (out + 32 <= end) {
        uint64_t noise = rng.Next();
        for (int j = 0; j < 8; ++j) {
          // Each field takes its own byte of the noise, doubled for odd j. With a noise byte of
          // 0xFF, field 2 is its base plus 255 and field 3 its base plus 510, wrapping at 32 bits.
          uint32_t v = base[j] + static_cast<uint32_t>((noise >> (8 * j)) & 0xFF) * ((j & 1) + 1);
          std::memcpy(out + 4 * j, &v, 4);
        }
        out += 32;
      }
      break;
    }
    case Content::kText:
      while (out < end) {
        uint64_t v = rng.Next();
        // Ten words use 60 of the 64 bits drawn, six per word.
        for (int k = 0; k < 10 && out < end; ++k, v >>= 6) {
          std::string_view w = kWords[v & 63];
          // The last word is cut to the space left, so text leaves nothing for the tail loop.
          size_t len = std::min<size_t>(w.size(), static_cast<size_t>(end - out));
          std::memcpy(out, w.data(), len);
          out += len;
        }
      }
      break;
  }
  // The tail shorter than one step of the random and structured kinds.
  while (out < end) *out++ = static_cast<char>(rng.Next());
}

namespace {

// Length of the work buffers, and so the upper limit for a single Fill into one.
constexpr size_t kSegment = 1 << 20;
// Files from this size on are packs: they get insertions instead of a rewrite.
constexpr uint64_t kLargeFile = 4 << 20;

// Which content a file is made of: packs mix all kinds segment by segment.
enum class Mix { kPack, kMedium, kSmall };

// Takes one draw. The limits are cumulative: a pack segment is random for 45%, structured for 35%
// and text for 20% of draws, so u = 0.5 gives structured.
Content Pick(Mix mix, Rng& rng) {
  double u = rng.Unit();
  switch (mix) {
    case Mix::kPack:
      return u < 0.45 ? Content::kRandom : u < 0.80 ? Content::kStructured : Content::kText;
    case Mix::kMedium:
      return u < 0.40 ? Content::kRandom : u < 0.80 ? Content::kStructured : Content::kText;
    case Mix::kSmall:
      return u < 0.20 ? Content::kRandom : u < 0.40 ? Content::kStructured : Content::kText;
  }
  return Content::kRandom;
}

// The same size, mix and seed give the same bytes, which Generate relies on for duplicates. `buf`
// must hold kSegment bytes. A size of 0 still creates an empty file.
base::Status WriteGenerated(const std::string& path, uint64_t size, Mix mix, uint64_t seed,
                            std::vector<char>& buf) {
  auto w = Writer::Create(path);
  if (!w) return base::Fail(w.error());
  Rng rng(seed);
  const Content fileKind = Pick(mix, rng);
  for (uint64_t done = 0; done < size;) {
    // Packs change kind from segment to segment; other files keep one kind.
    bool pack = mix == Mix::kPack;
    // A pack segment is 256 KiB to 1 MiB, cut to what is left. Other files go in 1 MiB steps: 2.5
    // MiB takes three, each with a fresh fill seed.
    size_t n = static_cast<size_t>(
        std::min<uint64_t>(size - done, pack ? rng.Range(kSegment / 4, kSegment) : kSegment));
    Content kind = pack ? Pick(mix, rng) : fileKind;
    Fill(kind, rng.Next(), buf.data(), n);
    if (auto s = w->Write(buf.data(), n); !s) return s;
    done += n;
  }
  return w->Close();
}

struct Planned {
  std::string path;
  uint64_t size;
  Mix mix;
  std::string content_of;  // the path whose content this file repeats, or empty
};

// Games ship the same asset under several names: one file in 25 repeats an
// earlier one of its class. Both get the mean of their sizes, so the total holds.
std::vector<size_t> PairUp(std::vector<uint64_t>& sizes) {
  // SIZE_MAX marks a file that is not a copy.
  std::vector<size_t> copyOf(sizes.size(), SIZE_MAX);
  // Copies sit at 24, 49, 74 and so on, their originals 12 places earlier, so an original is never
  // itself a copy. The last index is left out because it absorbs the odd bytes. Sizes 101 and 200
  // become 150 each, and the last file gains 1.
  for (size_t k = 24; k + 1 < sizes.size(); k += 25) {
    size_t a = k - 12;
    uint64_t sum = sizes[a] + sizes[k];
    sizes[a] = sizes[k] = sum / 2;
    sizes.back() += sum % 2;
    copyOf[k] = a;
  }
  return copyOf;
}

// Spreads `total` over `n` sizes that vary by `spread` around the mean and add up exactly.
std::vector<uint64_t> Spread(uint64_t total, uint64_t n, double spread, Rng& rng) {
  // The weights lie around 1, from 1 - spread to 1 + spread, and are scaled by their sum.
  std::vector<double> w(n);
  double sum = 0;
  for (auto& x : w) sum += (x = 1.0 - spread + 2 * spread * rng.Unit());
  std::vector<uint64_t> sizes(n);
  uint64_t used = 0;
  for (uint64_t i = 0; i + 1 < n; ++i)
    used += (sizes[i] = static_cast<uint64_t>(static_cast<double>(total) * w[i] / sum));
  // Every other size was rounded down, so the last one takes the remainder: a total of 10 over
  // three equal weights gives 3, 3 and 4.
  if (n) sizes[n - 1] = total - used;
  return sizes;
}

// Entry k here goes with entry k of kSmallExt, so "shaders" gets ".glsl". The index is reduced by
// the length of this array alone, so both must grow together. The medium arrays pair up the same
// way.
const char* const kSmallDirs[] = {"config",     "scripts/ai",    "scripts/quests", "ui/layouts",
                                  "locale/en",  "locale/de",     "shaders",        "maps/harbor",
                                  "maps/coast", "textures/icons"};
const char* const kSmallExt[] = {".cfg", ".lua",  ".lua", ".xml", ".txt",
                                 ".txt", ".glsl", ".ent", ".ent", ".dds"};
const char* const kMediumDirs[] = {"textures", "models", "audio/sfx", "audio/voice", "video"};
const char* const kMediumExt[] = {".dds", ".mesh", ".ogg", ".ogg", ".bik"};

std::vector<Planned> Plan(uint64_t size, uint64_t files, uint64_t seed) {
  // Zero means choose a count, one file per 256 KiB within 20 to 5000: 1 GiB gives 4096.
  if (files == 0) files = std::clamp<uint64_t>(size / (256 << 10), 20, 5000);
  // Three is the least that leaves one file for each class. With 100 files the split is 4 packs,
  // 12 medium and 84 small.
  files = std::max<uint64_t>(files, 3);
  Rng rng(Derive(seed, 1));
  uint64_t packs = std::clamp<uint64_t>(files / 10, 1, 4);
  uint64_t medium = std::max<uint64_t>(1, files * 12 / 100);
  uint64_t small = files - packs - medium;
  uint64_t packBytes = size * 55 / 100, mediumBytes = size * 35 / 100;
  // Taken by subtraction, so the rounding of the two percentages is not lost from the total.
  uint64_t smallBytes = size - packBytes - mediumBytes;
  std::vector<Planned> plan;
  auto packSizes = Spread(packBytes, packs, 0.5, rng);
  for (uint64_t i = 0; i < packs; ++i)
    plan.push_back({fmt::format("packs/data{:02}.pak", i), packSizes[i], Mix::kPack, ""});
  auto addClass = [&](uint64_t n, uint64_t bytes, double spread, Mix mix, auto name) {
    auto sizes = Spread(bytes, n, spread, rng);
    auto copyOf = PairUp(sizes);
    size_t first = plan.size();
    for (uint64_t i = 0; i < n; ++i) {
      // PairUp's indices count from the start of the class, hence `first`. The original comes
      // earlier in the class, so its entry is already in the plan.
      std::string of = copyOf[i] == SIZE_MAX ? "" : plan[first + copyOf[i]].path;
      plan.push_back({name(i), sizes[i], mix, of});
    }
  };
  addClass(medium, mediumBytes, 0.7, Mix::kMedium, [](uint64_t i) {
    size_t k = i % std::size(kMediumDirs);
    return fmt::format("{}/asset{:04}{}", kMediumDirs[k], i, kMediumExt[k]);
  });
  addClass(small, smallBytes, 0.9, Mix::kSmall, [](uint64_t i) {
    size_t k = i % std::size(kSmallDirs);
    return fmt::format("{}/file{:05}{}", kSmallDirs[k], i, kSmallExt[k]);
  });
  return plan;
}

// Appends all of `from` to `w`.
base::Status CopyAll(const std::string& from, Writer& w, std::vector<char>& buf) {
  auto in = base::RealFS().OpenRead(from);
  if (!in) return base::Fail(in.error());
  while (true) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n) return base::Fail(n.error());
    if (*n == 0) return {};
    if (auto s = w.Write(buf.data(), *n); !s) return s;
  }
}

base::Status CopyFile(const std::string& from, const std::string& to) {
  auto w = Writer::Create(to);
  if (!w) return base::Fail(w.error());
  std::vector<char> buf(kSegment);
  if (auto s = CopyAll(from, *w, buf); !s) return s;
  return w->Close();
}

// The parent directories must exist before the link is tried. If linking fails, as it does across
// file systems, the bytes are copied instead. A linked file shares its data with `from`, so
// changing either in place changes both.
base::Status LinkOrCopy(const std::string& from, const std::string& to) {
  if (auto s = MakeParents(to); !s) return s;
  if (HardLink(from, to)) return {};
  return CopyFile(from, to);
}

// Where the new bytes of an edit are kept, one file per run of them.
class Pieces {
 public:
  // Keeps a reference to the caller's counter, which must outlive this object. With an empty `dir`
  // the bytes are counted but not stored.
  Pieces(std::string dir, uint64_t& total) : dir_(std::move(dir)), total_(total) {}

  base::Status Add(const char* p, size_t n) {
    total_ += n;
    if (dir_.empty()) return {};
    auto w = Writer::Create(Next());
    if (!w) return base::Fail(w.error());
    if (auto s = w->Write(p, n); !s) return s;
    return w->Close();
  }
  // A whole file of new bytes, already written at `path`.
  base::Status AddFile(const std::string& path, uint64_t size) {
    total_ += size;
    if (dir_.empty()) return {};
    return LinkOrCopy(path, Next());
  }

 private:
  // Zero-padded numbers make the names sort in the order the pieces were added, up to 99999.
  std::string Next() { return fmt::format("{}/{:05}", dir_, count_++); }
  std::string dir_;
  uint64_t& total_;
  uint64_t count_ = 0;
};

// Copies `from` with a few insertions of new bytes and one overwrite, as a
// patch to a pack does; returns the new size.
base::Result<uint64_t> CopyEdited(const std::string& from, const std::string& to, uint64_t size,
                                  Rng& rng, std::vector<char>& buf, Pieces& pieces) {
  struct EditPoint {
    uint64_t at;
    uint64_t insert;     // bytes added before `at`
    uint64_t overwrite;  // bytes replaced from `at` on
  };
  std::vector<EditPoint> edits;
  int insertions = static_cast<int>(rng.Range(1, 3));
  for (int i = 0; i < insertions; ++i) {
    // Insertions fall in the middle three fifths of the file. The braces fix the order of the two
    // draws, position before length. `size` must be at least 2 or the modulus is zero; Edit calls
    // this from kLargeFile up.
    edits.push_back({size / 5 + rng.Next() % (size * 3 / 5), rng.Range(1 << 10, 64 << 10), 0});
  }
  edits.push_back({size / 10 + rng.Next() % (size * 4 / 5), 0, 16 << 10});
  // The copy below moves through the old file once, front to back, so the edits must come in order
  // of position.
  std::sort(edits.begin(), edits.end(),
            [](const EditPoint& a, const EditPoint& b) { return a.at < b.at; });
  auto in = base::RealFS().OpenRead(from);
  if (!in) return base::Fail(in.error());
  auto w = Writer::Create(to);
  if (!w) return base::Fail(w.error());
  uint64_t pos = 0, written = 0;
  auto copyUntil = [&](uint64_t end) -> base::Status {
    while (pos < end) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(end - pos, buf.size()));
      auto got = (*in)->ReadAt(static_cast<int64_t>(pos), buf.data(), n);
      if (!got) return base::Fail(got.error());
      // An empty read before `end` means the file is shorter than its listed size; without this
      // check the loop would not finish.
      if (*got == 0) return base::Fail(base::Errorf("{}: shorter than listed", from));
      if (auto s = w->Write(buf.data(), *got); !s) return s;
      pos += *got;
      written += *got;
    }
    return {};
  };
  for (const EditPoint& e : edits) {
    // An edit that falls inside the range just overwritten moves to its end. After an overwrite at
    // 1,000,000, which covers 16,384 bytes, an insertion at 1,010,000 lands at 1,016,384.
    uint64_t at = std::max(e.at, pos);
    if (auto s = copyUntil(std::min(at, size)); !s) return base::Fail(s.error());
    // At most 64 KiB, well within `buf`. The overwrite is clipped to the end of the file, so only
    // insertions make the file grow.
    uint64_t n = e.insert + std::min(e.overwrite, size - pos);
    Fill(Content::kRandom, rng.Next(), buf.data(), static_cast<size_t>(n));
    if (auto s = w->Write(buf.data(), static_cast<size_t>(n)); !s) return base::Fail(s.error());
    if (auto s = pieces.Add(buf.data(), static_cast<size_t>(n)); !s) return base::Fail(s.error());
    written += n;
    // `pos` counts through the old file and `written` through the new one. Inserted bytes advance
    // only `written`; overwritten ones advance both.
    pos += std::min(e.overwrite, size - pos);
  }
  if (auto s = copyUntil(size); !s) return base::Fail(s.error());
  if (auto s = w->Close(); !s) return base::Fail(s.error());
  return written;
}

// Copies `from` and appends new bytes of the file's own kind, as a patch
// that extends a table or a script does; returns the new size.
base::Result<uint64_t> CopyAppended(const std::string& from, const std::string& to, uint64_t size,
                                    Rng& rng, std::vector<char>& buf, Pieces& pieces) {
  auto w = Writer::Create(to);
  if (!w) return base::Fail(w.error());
  if (auto s = CopyAll(from, *w, buf); !s) return base::Fail(s.error());
  // Between a twentieth and a quarter of the old size, with floors of 512 and 4096 that keep the
  // range valid for tiny files. A file of 1,000,000 bytes gains 50,000 to 250,000; one of 100
  // bytes gains 512 to 4096.
  size_t n = static_cast<size_t>(std::min<uint64_t>(
      buf.size(),
      rng.Range(std::max<uint64_t>(size / 20, 512), std::max<uint64_t>(size / 4, 4096))));
  Fill(Pick(Mix::kSmall, rng), rng.Next(), buf.data(), n);
  if (auto s = w->Write(buf.data(), n); !s) return base::Fail(s.error());
  if (auto s = w->Close(); !s) return base::Fail(s.error());
  if (auto s = pieces.Add(buf.data(), n); !s) return base::Fail(s.error());
  return size + n;
}

}  // namespace

base::Result<TreeStats> Generate(const std::string& out, uint64_t size, uint64_t files,
                                 uint64_t seed) {
  if (auto s = PrepareOut(out); !s) return base::Fail(s.error());
  std::vector<char> buf(kSegment);
  TreeStats st;
  for (const Planned& p : Plan(size, files, seed)) {
    // A duplicate is seeded by its original's path. As PairUp gave both the same size and they
    // share a mix, the contents come out identical.
    const std::string& key = p.content_of.empty() ? p.path : p.content_of;
    if (auto s =
            WriteGenerated(out + "/" + p.path, p.size, p.mix, Derive(seed, HashText(key)), buf);
        !s) {
      return base::Fail(s.error());
    }
    ++st.files;
    st.bytes += p.size;
  }
  return st;
}

base::Result<EditStats> Edit(const std::string& old, const std::string& out, uint64_t seed,
                             const std::string& piecesDir) {
  std::vector<std::pair<std::string, uint64_t>> files;
  if (auto s = List(old, "", files); !s) return base::Fail(s.error());
  // Sorting makes the numbering of the pieces independent of the order in which the directory was
  // listed.
  std::sort(files.begin(), files.end());
  if (auto s = PrepareOut(out); !s) return base::Fail(s.error());
  if (!piecesDir.empty()) {
    if (auto s = PrepareOut(piecesDir); !s) return base::Fail(s.error());
  }
  std::vector<char> buf(kSegment);
  EditStats st;
  Pieces pieces(piecesDir, st.new_bytes);
  for (const auto& [path, size] : files) {
    // Seeded by path, so a file's fate does not shift when other files come or go.
    Rng rng(Derive(seed, HashText(path)));
    double u = rng.Unit();
    std::string from = old + "/" + path, to = out + "/" + path;
    base::Status s;
    if (size >= kLargeFile) {
      // Half of the large files are edited and the rest are linked or copied. Smaller files use
      // cumulative bands: 3% removed, 2% renamed, 5% rewritten, 3% appended to, and the other 87%
      // unchanged.
      if (u < 0.5) {
        auto n = CopyEdited(from, to, size, rng, buf, pieces);
        if (!n) return base::Fail(n.error());
        ++st.edited;
        st.bytes += *n;
        // Skips the shared lines at the end of the loop, which add the old size; this branch has
        // already added the new one.
        continue;
      }
      s = LinkOrCopy(from, to);
      ++st.unchanged;
    } else if (u < 0.03) {
      ++st.removed;
      continue;
    } else if (u < 0.05) {
      size_t slash = path.find_last_of('/');
      // Only the last path component changes: "maps/coast/a.ent" becomes
      // "maps/coast/renamed-a.ent", and a name without a slash just gets the prefix.
      to = out + "/" + (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "renamed-" +
           path.substr(slash == std::string::npos ? 0 : slash + 1);
      s = LinkOrCopy(from, to);
      ++st.renamed;
    } else if (u < 0.10) {
      s = WriteGenerated(to, size, Mix::kSmall, rng.Next(), buf);
      // Runs only if the write succeeded, since the piece is linked or copied from the finished
      // file. A rewrite keeps the old size, so the shared total below is right for it.
      if (s) s = pieces.AddFile(to, size);
      ++st.rewritten;
    } else if (u < 0.13) {
      auto n = CopyAppended(from, to, size, rng, buf, pieces);
      if (!n) return base::Fail(n.error());
      ++st.appended;
      st.bytes += *n;
      continue;
    } else {
      s = LinkOrCopy(from, to);
      ++st.unchanged;
    }
    if (!s) return base::Fail(s.error());
    st.bytes += size;
  }
  Rng rng(Derive(seed, 2));
  // Three percent of the old file count, at least one: 200 files give 6, 20 give 1.
  uint64_t added = std::max<uint64_t>(1, files.size() * 3 / 100);
  for (uint64_t i = 0; i < added; ++i) {
    // Indices 0, 10, 20 and so on get the larger range, so even a single added file is one of 256
    // KiB to 2 MiB.
    uint64_t size = i % 10 == 0 ? rng.Range(256 << 10, 2 << 20) : rng.Range(1 << 10, 64 << 10);
    std::string to = fmt::format("{}/patch/added{:04}.dat", out, i);
    if (auto s =
            WriteGenerated(to, size, i % 10 == 0 ? Mix::kMedium : Mix::kSmall, rng.Next(), buf);
        !s) {
      return base::Fail(s.error());
    }
    if (auto s = pieces.AddFile(to, size); !s) return base::Fail(s.error());
    ++st.added;
    st.bytes += size;
  }
  return st;
}

}  // namespace gengame
