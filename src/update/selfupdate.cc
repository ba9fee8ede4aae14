/*
 * Hashes the executable on disk and, when the published artifact's hash differs, downloads the
 * replacement, checks it in memory and swaps it in with two renames. Nothing is written before
 * size and hash both match, so a bad download leaves the disk as it was.
 */
#include "update/selfupdate.h"

#include "base/native_path.h"
#include "update/state.h"

namespace update {

void cleanupSelfUpdate(base::FileSystem& fs, const std::string& exe, base::Logger& log) {
  for (const char* suffix : {".old", ".new"}) {
    std::string path = exe + suffix;
    if (fs.Remove(path)) log.Logf("removed {}", base::BaseName(path));
  }
}

base::Status selfUpdate(const base::Context& ctx, Updater& u, const std::string& exe,
                        const std::optional<manifest::Artifact>& artifact,
                        const std::string& version) {
  if (!artifact || version == "dev") return {};
  auto current = hashFile(*u.fs, exe);
  if (!current) return base::Fail(current.error());
  // The hash decides, not the version, so a published older build is installed too.
  if (*current == artifact->SHA256) return {};
  u.ui->Status("Updating the launcher...");
  u.init();
  auto body = u.get(ctx, artifact->Path, std::chrono::seconds(300), 256ll << 20);
  if (!body) return base::Fail(body.error());
  if (static_cast<int64_t>(body->size()) != artifact->Size ||
      manifest::SHA256Hex(*body) != artifact->SHA256) {
    return base::Fail(base::Error("new launcher doesn't match latest.json"));
  }
  const std::string fresh = exe + ".new", old = exe + ".old";
  if (auto s = u.fs->WriteFile(fresh, *body, 0755); !s) return s;
  // A ".new" left from an earlier run may have kept other permission bits.
  (void)u.fs->MakeExecutable(fresh);
  (void)u.fs->Remove(old);
  // Windows lets a running executable be renamed but not overwritten, so it must give up its name
  // first.
  if (auto s = u.fs->Rename(exe, old); !s) return s;
  // On failure the old file gets its name back; the caller sees this rename's error, not the
  // rollback's.
  if (auto s = u.fs->Rename(fresh, exe); !s) {
    (void)u.fs->Rename(old, exe);
    return s;
  }
  u.Log->Logf("launcher updated to {} ({}), active on the next start", artifact->Version,
              std::string_view(artifact->SHA256).substr(0, 12));
  return {};
}

}  // namespace update
