/*
 * Reads a channel's current pointer and decides whether and under which number a new release may
 * follow it. The result of ReadCurrentRelease feeds both CheckSuccession and NextSequence. An
 * empty optional means the channel has no pointer yet, which passes the check.
 */
#include "tools/publish/guard.h"

#include <algorithm>

#include "base/base64.h"
#include "base/ed25519.h"
#include "base/fs.h"
#include "hub/versions.h"
#include "tools/publish/encode.h"

namespace publish {

base::Result<std::optional<CurrentRelease>> ReadCurrentRelease(const std::string& path,
                                                               std::string_view publicKey) {
  auto text = base::RealFS().ReadFile(path);
  if (!text) {
    // Only a missing file means a new channel. Any other read error is returned, since an empty
    // result would skip the key and version checks.
    if (text.error().Is(base::ErrorKind::kNotFound)) return std::optional<CurrentRelease>();
    return base::Fail(text.error());
  }
  manifest::Envelope env;
  if (auto s = base::DecodeJson(*text, env); !s)
    return base::Fail(base::Wrapf(s.error(), "{}", path));
  CurrentRelease cur;
  if (auto s = base::DecodeJson(env.Signed, cur.latest); !s) {
    return base::Fail(base::Wrapf(s.error(), "{}", path));
  }
  auto sig = base::Base64Decode(env.Sig);
  // A signature that isn't Base64 counts as another key's, not as an error; the && keeps *sig from
  // being read then.
  cur.same_key = sig && base::Ed25519Verify(publicKey, env.Signed, *sig);
  cur.key_id = env.KeyID;
  return std::optional<CurrentRelease>(std::move(cur));
}

base::Status CheckSuccession(const std::optional<CurrentRelease>& current,
                             const std::string& channel, const std::string& version,
                             std::string_view publicKey, bool newKey, bool allowOlder) {
  if (!current) return {};
  // newKey waives only this test; the version is still compared below.
  if (!current->same_key && !newKey) {
    return base::Fail(base::Errorf(
        "channel {} is signed by another key (keyId {}, this key is {}): every launcher built "
        "with that key will refuse this release and stay on {} until its players install a "
        "launcher built with this key's public key; give --new-key if that is meant",
        channel, current->key_id.empty() ? "unknown" : current->key_id, KeyId(publicKey),
        base::Quote(current->latest.Version)));
  }
  // An equal version is refused too: 1.2.0 over 1.2.0 needs allowOlder.
  if (hub::compareVersions(version, current->latest.Version) <= 0 && !allowOlder) {
    return base::Fail(
        base::Errorf("version {} is not newer than {}, the current version of channel {}; give "
                     "--allow-older to publish it as a new release that launchers install over {}",
                     base::Quote(version), base::Quote(current->latest.Version), channel,
                     base::Quote(current->latest.Version)));
  }
  return {};
}

int64_t NextSequence(const std::optional<CurrentRelease>& current,
                     std::span<const Release> history) {
  // A pointer without a sequence counts as 0. With 7 in the pointer and 5 and 9 in the history,
  // the result is 10.
  int64_t top = current && current->latest.Sequence ? *current->latest.Sequence : 0;
  for (const Release& r : history) top = std::max(top, r.sequence);
  return top + 1;
}

}  // namespace publish
