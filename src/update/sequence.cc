#include "update/sequence.h"

#include <map>

#include "base/json.h"
#include "update/updater.h"

namespace update {
namespace {

using Seen = std::map<std::string, int64_t>;

Seen readSeen(Updater& u, const std::string& path) {
  auto data = u.fs->ReadFile(path);
  if (!data) {
    if (!data.error().Is(base::ErrorKind::kNotFound)) {
      u.Log->Logf("release order: {}", data.error().message());
    }
    return {};
  }
  Seen seen;
  if (auto s = base::DecodeJson(*data, seen); !s) {
    // Refusing every pointer for a damaged file would strand the install;
    // the next accepted pointer writes it anew.
    u.Log->Logf("release order: {}: {}", path, s.error().message());
    return {};
  }
  return seen;
}

std::string encodeSeen(const Seen& seen) {
  std::string text = "{";
  for (const auto& [channel, sequence] : seen) {
    if (text.size() > 1) text += ",";
    text += fmt::format("\n {}: {}", base::JsonQuote(channel), sequence);
  }
  return text + "\n}\n";
}

}  // namespace

std::string sequencePath(const Updater& u) { return base::JoinPath(u.DataDir, "sequence.json"); }

base::Status acceptSequence(Updater& u, const manifest::Latest& latest) {
  const std::string path = sequencePath(u);
  Seen seen = readSeen(u, path);
  auto it = seen.find(u.Channel);
  // Without a sequence the pointer is taken as it always was: publishers and
  // pointers from before sequences keep working.
  if (!latest.Sequence) return {};
  if (it != seen.end()) {
    if (*latest.Sequence < it->second) {
      return base::Fail(base::Errorf(
          "latest.json is older than one already seen (sequence {} < {}): refusing a rollback",
          *latest.Sequence, it->second));
    }
    if (*latest.Sequence == it->second) return {};
  }
  seen[u.Channel] = *latest.Sequence;
  if (auto s = base::WriteFileAtomic(*u.fs, path, encodeSeen(seen), true); !s) {
    u.Log->Logf("release order: can't record sequence {} of channel {}: {}", *latest.Sequence,
                u.Channel, s.error().message());
  }
  return {};
}

}  // namespace update
