#include "hub/controller.h"

#include <atomic>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "hub/size_text.h"
#include "hub/versions.h"
#include "manifest/manifest.h"
#include "update/disk_space.h"
#include "update/hash_file.h"
#include "update/offline.h"
#include "update/selfupdate.h"
#include "update/stats.h"
#include "update/update_size.h"
#include "update/write_atomic.h"

namespace hub {
namespace {

// 1048576 bytes, for both the download and the cache file; a cache file of exactly this size is
// still accepted.
constexpr int64_t kFeedLimit = 1 << 20;

// The list is const once shared, so copies of a view can point to the same entries without copying
// them.
Changelog Share(std::vector<ChangeEntry> v) {
  return std::make_shared<const std::vector<ChangeEntry>>(std::move(v));
}

// What the available update downloads, looked up on a thread of its own
// while the hub waits for the player; dropping it cancels the lookup and
// waits for its thread, which then ends at once.
class SizeLookup {
 public:
  SizeLookup(update::Updater& u, manifest::Latest latest)
      : ctx_(base::Context::WithCancel(base::Context::Background())) {
    auto look = [this, &u, latest = std::move(latest)] {
      // Nothing may escape a thread: a failure only leaves the size unknown.
      try {
        result_ = update::DownloadSize(u, ctx_, latest);
      } catch (const std::exception& e) {
        result_ = base::Fail(base::Error(e.what()));
      }
      done_ = true;
    };
    try {
      thread_ = std::jthread(look);
    } catch (const std::system_error&) {
      look();  // no thread to spare: the view waits for it instead
    }
  }
  ~SizeLookup() { ctx_.Cancel(); }  // before the thread is joined

  bool done() const { return done_; }
  base::Result<std::optional<int64_t>>& result() { return result_; }

 private:
  base::Context ctx_;
  std::atomic<bool> done_{false};
  base::Result<std::optional<int64_t>> result_{std::nullopt};
  std::jthread thread_;  // last: joined first
};

}  // namespace

std::string changelogCache(const update::Updater& u) {
  return base::JoinPath(u.DataDir, "changelog.json");
}

base::Result<std::vector<ChangeEntry>> FetchChangelog(update::Updater& u, const base::Context& ctx,
                                                      const manifest::Latest& latest) {
  u.init();
  std::string path = fmt::format("channels/{}/changelog.json?t={}", u.Channel,
                                 static_cast<int64_t>(std::time(nullptr)));
  auto body = u.get(ctx, path, std::chrono::seconds(8), kFeedLimit);
  if (!body) return base::Fail(body.error());
  // The feed isn't signed; a pointer that names it decides whether this body
  // is the one published. Checked before parsing, so a forged body is never
  // read, shown or cached.
  const auto size = static_cast<int64_t>(body->size());
  std::string sha = manifest::SHA256Hex(*body);
  if ((latest.ChangelogSize && *latest.ChangelogSize != size) ||
      (!latest.ChangelogSHA256.empty() && latest.ChangelogSHA256 != sha)) {
    return base::Fail(base::Errorf(
        "changelog.json ({} bytes, sha256 {}) doesn't match latest.json ({} bytes, sha256 {}); "
        "keeping the notes shown before",
        size, sha.substr(0, 12),
        latest.ChangelogSize ? std::to_string(*latest.ChangelogSize) : "any",
        latest.ChangelogSHA256.empty() ? "any" : latest.ChangelogSHA256.substr(0, 12)));
  }
  auto entries = ParseChangelog(*body);
  if (!entries) return base::Fail(base::Error::Wrap("changelog", entries.error()));
  // Only a body that parsed replaces the cache, so a bad download never hides good notes.
  (void)update::writeAtomic(*u.fs, changelogCache(u), *body);
  return entries;
}

std::vector<ChangeEntry> CachedChangelog(update::Updater& u) {
  std::string path = changelogCache(u);
  auto fi = u.fs->Stat(path);
  // The size is checked before reading, so a huge file is not loaded, and again on the data, since
  // the file can grow in between.
  if (!fi || fi->size > kFeedLimit) return {};
  auto data = u.fs->ReadFile(path);
  if (!data || static_cast<int64_t>(data->size()) > kFeedLimit) return {};
  auto entries = ParseChangelog(*data);
  if (!entries) return {};
  return std::move(*entries);
}

Availability checkAvailable(update::Updater& u, const std::string& exe,
                            const manifest::Latest& latest, const std::string& version) {
  Availability a;
  const update::StateHeader& st = u.LoadStateHeader();
  // The manifest hash decides, not the version text, so a release published again under the same
  // version counts as an update. Repair is looked at only when no update is due.
  if (st.ManifestSHA != latest.ManifestSHA256 || u.Installed().empty()) {
    a.update = true;
  } else {
    a.repair = u.Verify || !u.allTrusted();
  }
  if (latest.Launcher && version != "dev" &&
      compareVersions(latest.Launcher->Version, version) > 0) {
    // The version compared above is that of the running process. After a self-update the file on
    // disk may already be the new one: running 1.2 with 1.3 published and in place gives equal
    // hashes, so nothing is offered. A file that can't be hashed gives no offer either.
    auto h = update::hashFile(*u.fs, exe);
    a.launcher = h && *h != latest.Launcher->SHA256;
  }
  return a;
}

HubView hubViewFor(update::Updater& u, const std::string& exe, const manifest::Latest& latest,
                   const std::vector<ChangeEntry>& notes, const std::string& done,
                   const std::string& version, std::optional<int64_t> downloadSize) {
  HubView v;
  std::string installed = u.installedVersion();
  auto prepared = prepareChangelog(notes, latest.Version, installed);
  v.Installed = installed;
  v.CanPlay = !installed.empty();
  if (prepared.empty()) v.Note = "No release notes yet.";
  v.Changelog = Share(std::move(prepared));
  Availability a = checkAvailable(u, exe, latest, version);
  if (a.update && installed.empty()) {
    v.Status = fmt::format("Ready to install version {}  \u00b7  {}", latest.Version,
                           sizeText(latest.TotalSize));
    v.Tone = ToneAvailable;
    v.UpdateLabel = "Install";
  } else if (a.update) {
    v.Status = "Update available \u2014 " + latest.Version;
    if (downloadSize) v.Status += "  \u00b7  " + update::spaceText(*downloadSize);
    v.Tone = ToneAvailable;
    v.UpdateLabel = "Update";
  } else if (a.repair) {
    v.Status = "Some game files changed or are damaged";
    v.Tone = ToneError;
    v.UpdateLabel = "Repair";
  } else if (a.launcher && latest.Launcher) {
    v.Status = "Launcher update available \u2014 " + latest.Launcher->Version;
    v.Tone = ToneAvailable;
    v.UpdateLabel = "Update";
  } else {
    v.Status = done.empty() ? "Up to date" : done;
    v.Tone = ToneOK;
  }
  return v;
}

int runHub(Hub& hub, update::Updater& u, const std::string& exe, const Play& play,
           const std::string& version) {
  const auto ctx = base::Context::Background();
  bool checkPending = true, compose = false, firstRun = true;
  // The last check or run failed and the view offers "Retry": the button then
  // checks again instead of starting a run. Cleared whenever the view is
  // built anew.
  bool failed = false;
  std::optional<manifest::Latest> pointer;
  std::vector<ChangeEntry> notes;
  std::string done;
  // What the available update downloads, once looked up for its manifest.
  std::optional<int64_t> size;
  std::string sizeFor;
  bool lookUpSize = false;  // once the view waits for the player
  std::unique_ptr<SizeLookup> lookup;
  const std::vector<ChangeEntry> cached = CachedChangelog(u);

  HubView view;
  view.Installed = u.installedVersion();
  view.Status = "Checking for updates...";
  view.CanPlay = !u.Installed().empty();
  view.Changelog = Share(prepareChangelog(cached, "", view.Installed));

  auto check = [&] {
    view.Busy = false;
    view.UpdateLabel.clear();
    failed = false;
    view.Status = "Checking for updates...";
    view.Tone = ToneNeutral;
    hub.Show(view);
    base::Result<manifest::Latest> r =
        u.CDN.empty() ? base::Fail(update::OfflineError(base::Error("no update server configured")))
                      : u.FetchLatest(ctx);
    if (!r) {
      pointer.reset();
      u.Log->Logf("update check failed: {}", r.error().message());
      view.Status = update::IsProxyAuth(r.error()) ? update::kProxyAuthText
                    : update::IsOffline(r.error()) ? "Update server unreachable"
                                                   : "Update check failed: " + r.error().message();
      view.Tone = ToneError;
      view.UpdateLabel = "Retry";
      failed = true;
      auto prepared = prepareChangelog(cached, "", view.Installed);
      view.Note = prepared.empty()
                      ? "Release notes appear here once the update server can be reached."
                      : "";
      view.Changelog = Share(std::move(prepared));
    } else {
      pointer = std::move(*r);
      u.Log->Logf("channel {}: latest {} (installed {})", u.Channel, pointer->Version,
                  base::Quote(view.Installed));
      if (auto fetched = FetchChangelog(u, ctx, *pointer)) {
        notes = std::move(*fetched);
      } else {
        u.Log->Logf("changelog: {}", fetched.error().message());
        notes = cached;
      }
    }
    compose = true;
  };

  // The player's next action; meanwhile the size lookup may finish and the
  // view gains the size. An action first ends the lookup: the Updater is
  // one thread's at a time.
  auto receive = [&]() -> Action {
    // Started only now: from here until the player acts this thread leaves
    // the Updater to the look-up.
    if (std::exchange(lookUpSize, false) && pointer)
      lookup = std::make_unique<SizeLookup>(u, *pointer);
    while (lookup) {
      if (auto a = hub.Actions().ReceiveFor(std::chrono::milliseconds(50))) {
        lookup.reset();
        return *a;
      }
      if (!lookup->done()) continue;
      auto r = std::move(lookup->result());
      lookup.reset();
      if (!r) {
        u.Log->Logf("update size unknown: {}", r.error().message());
      } else if (*r && pointer) {
        size = *r;
        u.Log->Logf("update {}: {} bytes to download", pointer->Version, *size);
        view = hubViewFor(u, exe, *pointer, notes, done, version, size);
        view.CanPlay = !u.Installed().empty();
        hub.Show(view);
      }
    }
    return hub.Actions().Receive();
  };

  auto updateRun = [&] {
    view.Busy = true;
    view.CanPlay = false;
    view.Status = "Preparing update...";
    view.Tone = ToneNeutral;
    hub.Show(view);
    u.stats.Reset();
    auto s = u.Run(ctx, *pointer);
    firstRun = false;
    sizeFor.clear();  // what a run staged or installed changes what is left
    if (!s) {
      u.Log->Logf("update failed: {}", s.error().message());
      update::logStats(u);
      view = hubViewFor(u, exe, *pointer, notes, "", version);
      // A full disk and a running game say so in a sentence of their own.
      view.Status =
          s.error().Is(base::ErrorKind::kNoSpace) || s.error().Is(base::ErrorKind::kGameRunning)
              ? s.error().message()
          : update::IsProxyAuth(s.error()) ? update::kProxyAuthText
          : update::IsOffline(s.error())   ? "Download interrupted: update server unreachable"
                                           : "Update failed: " + s.error().message();
      view.Tone = ToneError;
      view.UpdateLabel = "Retry";
      failed = true;
      compose = false;
      return;
    }
    u.Verify = false;  // a repair asked for on the command line is done
    if (auto su = update::selfUpdate(ctx, u, exe, pointer->Launcher, version); !su) {
      u.Log->Logf("launcher self-update skipped: {}", su.error().message());
    }
    update::logStats(u);
    done = "Updated to " + pointer->Version;
    if (pointer->Launcher && pointer->Launcher->Version != version && version != "dev" &&
        !checkAvailable(u, exe, *pointer, version).launcher) {
      done += "  \u00b7  new launcher from the next start";
    }
    compose = true;
  };

  while (true) {
    if (checkPending) {
      checkPending = false;
      check();
    }
    if (compose && pointer) {
      view = hubViewFor(u, exe, *pointer, notes, done, version,
                        sizeFor == pointer->ManifestSHA256 ? size : std::nullopt);
      failed = false;
      // The size needs the manifest: it is looked up while the view waits
      // for the player, and shown when it comes.
      if (sizeFor != pointer->ManifestSHA256 && !view.Installed.empty() &&
          checkAvailable(u, exe, *pointer, version).update) {
        sizeFor = pointer->ManifestSHA256;
        size.reset();
        lookUpSize = true;
      }
    }
    view.CanPlay = !u.Installed().empty() && !view.Busy;
    Action action;
    if (pointer && view.Installed.empty() && firstRun) {
      action = ActionUpdate;  // a missing game is installed without asking, once
    } else {
      hub.Show(view);
      action = receive();
    }
    switch (action) {
      case ActionPlay: {
        if (play(hub)) return 0;
        view.Status = "Couldn't start the game (see launcher-data/launcher.log)";
        view.Tone = ToneError;
        compose = false;
        break;
      }
      case ActionClose:
        return 1;
      case ActionUpdate:
        if (!pointer || failed) {
          checkPending = true;
          compose = false;
        } else {
          updateRun();
        }
        break;
      default:
        compose = false;
    }
  }
}

}  // namespace hub
