#include "update/selfupdate.h"

#include "base/native_path.h"
#include "update/replace_exe.h"
#include "update/hash_file.h"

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
  if (*current == artifact->SHA256) return {};
  u.ui->Status("Updating the launcher...");
  u.init();
  auto body = u.get(ctx, artifact->Path, std::chrono::seconds(300), 256ll << 20);
  if (!body) return base::Fail(body.error());
  if (static_cast<int64_t>(body->size()) != artifact->Size ||
      manifest::SHA256Hex(*body) != artifact->SHA256) {
    return base::Fail(base::Error("new launcher doesn't match latest.json"));
  }
  const std::string fresh = exe + ".new";
  if (auto s = u.fs->WriteFile(fresh, *body, 0755); !s) return s;
  // The umask may have taken execute bits off.
  (void)u.fs->MakeExecutable(fresh);
  // On the disk before it takes the launcher's name: unflushed, a power cut
  // soon after left an empty file there, and a launcher that never started.
  if (auto s = u.fs->SyncFile(fresh); !s) return s;
  if (auto s = ReplaceRunningExe(*u.fs, exe); !s) return s;
  u.Log->Logf("launcher updated to {} ({}), active on the next start", artifact->Version,
              std::string_view(artifact->SHA256).substr(0, 12));
  return {};
}

}  // namespace update
