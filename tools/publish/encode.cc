/*
 * Turns manifests and release pointers into compact JSON and wraps a signed text in its envelope.
 * Members come out in the order they are assigned, because ordered_json keeps insertion order, so
 * moving an assignment changes the bytes that get hashed or signed. Both encoders end in Dump,
 * which turns the JSON library's exceptions into error results.
 */
#include "tools/publish/encode.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/unicode.h"

namespace publish {
namespace {

using Json = nlohmann::ordered_json;

// dump() throws on a string that isn't valid UTF-8; `what` then names the text that failed.
base::Result<std::string> Dump(const Json& j, std::string_view what) {
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("{}: {}", what, e.what()));
  }
}

Json ArtifactJson(const manifest::Artifact& a) {
  Json j;
  j["version"] = a.Version;
  j["path"] = a.Path;
  j["sha256"] = a.SHA256;
  j["size"] = a.Size;
  return j;
}

}  // namespace

// A bad byte decodes as kRuneError with length 1: "a\xFF" passes "a", then fails on the second
// byte. Empty text is valid.
bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = base::DecodeRune(s);
    if (r == base::kRuneError && n == 1) return false;  // a real U+FFFD is 3 bytes
    s.remove_prefix(n);
  }
  return true;
}

base::Result<std::string> EncodeManifest(const manifest::Manifest& m) {
  Json files = Json::array();
  for (const manifest::File& f : m.Files) {
    Json chunks = Json::array();
    for (const manifest::Chunk& c : f.Chunks) {
      Json cj;
      cj["h"] = c.Hash;
      cj["s"] = c.Size;
      // Zero means no stored size, and the member is left out.
      if (c.StoredSize > 0) cj["storedSize"] = c.StoredSize;
      chunks.push_back(std::move(cj));
    }
    Json fj;
    fj["path"] = f.Path;
    fj["size"] = f.Size;
    fj["sha256"] = f.SHA256;
    fj["chunks"] = std::move(chunks);
    files.push_back(std::move(fj));
  }
  Json j;
  j["format"] = m.Format;
  j["version"] = m.Version;
  j["channel"] = m.Channel;
  j["created"] = m.Created;
  j["launch"] = m.Launch;
  j["totalSize"] = m.TotalSize;
  j["files"] = std::move(files);
  return Dump(j, "manifest");
}

base::Result<std::string> EncodeLatest(const manifest::Latest& l) {
  Json j;
  j["format"] = l.Format;
  j["channel"] = l.Channel;
  j["version"] = l.Version;
  j["published"] = l.Published;
  j["manifest"] = l.Manifest;
  j["manifestSha256"] = l.ManifestSHA256;
  j["manifestSize"] = l.ManifestSize;
  j["totalSize"] = l.TotalSize;
  if (!l.ChangelogSHA256.empty()) j["changelogSha256"] = l.ChangelogSHA256;
  // Tests presence, not value: a size of 0 is still written, while a MaxInFlight of 0 below is
  // left out.
  if (l.ChangelogSize) j["changelogSize"] = *l.ChangelogSize;
  if (l.Sequence) j["sequence"] = *l.Sequence;
  if (l.Launcher) j["launcher"] = ArtifactJson(*l.Launcher);
  if (l.Installer) j["installer"] = ArtifactJson(*l.Installer);
  if (l.MaxInFlight != 0) j["maxInFlight"] = l.MaxInFlight;
  return Dump(j, "latest.json");
}

// The signature covers the bytes of `signedText` before JSON escapes its quotes, so a reader must
// unescape "signed" before checking and must not reformat it.
std::string SignEnvelope(const std::string& signedText, const base::Ed25519Key& key) {
  Json j;
  j["signed"] = signedText;
  j["sig"] = base::Base64Encode(key.Sign(signedText));
  j["keyId"] = KeyId(key.PublicKey());
  // The signed text was produced by Dump, so it is valid UTF-8 and can't throw.
  return j.dump() + "\n";
}

// Hashes the raw key bytes; their Base64 text would give another id.
std::string KeyId(std::string_view publicKey) { return base::Sha256HexOf(publicKey).substr(0, 16); }

std::string Rfc3339Utc(std::chrono::system_clock::time_point t) {
  // Calendar arithmetic of <chrono>: no system call, the same on every system.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  // floor rounds down even before 1970, so the time of day is never negative: -1 s gives
  // 1969-12-31 and 23:59:59.
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace publish
