// The publisher's object-storage commands against a real S3 implementation,
// Ceph's gateway on a one-node cluster started here, and the launcher
// installing from the gateway's HTTP endpoint as it would from a CDN's
// origin.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "support/s3_gateway.h"
#include "tools/publish/history.h"
#include "tools/publish/layout.h"
#include "tools/publish/s3_store.h"
#include "tools/publish/upload.h"

namespace e2e {
namespace {

using publish::ObjectHeaders;
using publish::ObjectInfo;
using publish::ObjectStore;
using publish::Stage;

// One gateway for the whole program: bringing a cluster up takes seconds.
support::S3Gateway& Gateway() {
  // Started by the first test that asks and shared from then on. If the start fails, the exception
  // leaves the static uninitialised, so that test fails with the reason and the next call tries
  // again.
  static std::unique_ptr<support::S3Gateway> gateway = [] {
    auto g = support::S3Gateway::Start();
    if (!g) throw std::runtime_error(g.error().message());
    return std::move(*g);
  }();
  return *gateway;
}

// Creates the bucket and returns a store on it, so that a test can look at the objects without
// going through the tool. The checks are EXPECTs because gtest's ASSERT macros can't be used in a
// function that returns a value.
std::unique_ptr<publish::S3Store> Bucket(const std::string& name, const std::string& prefix = "") {
  publish::S3Config c;
  c.endpoint = Gateway().endpoint();
  c.bucket = name;
  c.prefix = prefix;
  c.access_key_id = support::S3Gateway::kAccessKey;
  c.secret_access_key = support::S3Gateway::kSecretKey;
  // The launcher and curl read the bucket over plain HTTP without credentials, so the objects must
  // be publicly readable.
  c.public_read = true;
  auto store = publish::S3Store::Make(c);
  EXPECT_TRUE(store.has_value()) << store.error().message();
  auto s = (*store)->CreateBucket();
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return std::move(*store);
}

// The secret comes first because a wrong secret is the commoner variation; a test that changes
// only the key id has to pass the proper secret along.
std::vector<std::string> Credentials(const std::string& secret = support::S3Gateway::kSecretKey,
                                     const std::string& id = support::S3Gateway::kAccessKey) {
  return {"AWS_ACCESS_KEY_ID=" + id, "AWS_SECRET_ACCESS_KEY=" + secret,
          std::string("AWS_REGION=") + support::S3Gateway::kRegion};
}

// Standard output and errors stay separate here, since the tests parse one for the listed objects
// and hold the other to a single line.
support::ProcessResult Tool(const std::vector<std::string>& args,
                            const std::vector<std::string>& env = Credentials()) {
  std::vector<std::string> argv = {PUBLISH_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return support::RunProcess(argv, env);
}

support::ProcessResult UploadWithTool(World& w, const std::string& bucket,
                                      const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {
      "upload",   "--out", w.server(), "--endpoint", Gateway().endpoint(),
      "--bucket", bucket,  "--acl",    "public-read"};
  args.insert(args.end(), extra.begin(), extra.end());
  return Tool(args);
}

// The launcher, headless, reading the bucket (and a folder in it, as
// "bucket/folder") as its update server. A copy
// of it runs, so that a launcher published in a test can replace nothing
// but the copy.
support::ProcessResult LaunchFrom(World& w, const std::string& bucket) {
  const std::string exe = (w.dir() / "vantorra-launcher").string();
  // Copied only once per World, so a second launch runs whatever the first one left there, a
  // self-updated launcher included.
  if (!std::filesystem::exists(exe)) std::filesystem::copy_file(World::kLauncher, exe);
  std::vector<std::string> argv = {exe,
                                   "-headless",
                                   "-no-launch",
                                   "-dir",
                                   w.install(),
                                   "-cdn",
                                   Gateway().endpoint() + "/" + bucket + "/"};
  return support::RunProcess(argv, w.Env(), support::Streams::kMerged);
}

// The response head of a plain GET, lower-cased names.
std::string HeadOf(const std::string& url) {
  // -D - writes the response head to standard output while -o /dev/null drops the body, so the
  // output is the head alone.
  auto r = support::RunProcess({"/usr/bin/curl", "-s", "-D", "-", "-o", "/dev/null", url});
  std::string head = r.output;
  // Values are lower-cased along with the names, so the expected strings must be all lower case.
  // The cast to unsigned char matters because tolower is undefined for negative values.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head;
}

// The launcher installs `version` from the bucket, with `pak` as its pack.
void ExpectInstalls(World& w, const std::string& bucket, const std::string& version,
                    const std::string& pak) {
  // The ASSERT below leaves only this helper when it fails; the calling test carries on with its
  // next line.
  auto r = LaunchFrom(w, bucket);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("installed " + version), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(w.install() + "/game/data/world.pak"), pak);
}

TEST(S3Upload, AReleaseGoesUpAndTheLauncherInstallsAndUpdatesFromIt) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", std::string(300000, 'a')}}), "1.0.0");
  // Only the creation of the bucket matters here; the returned store is dropped, and the tool does
  // the upload.
  Bucket("release");
  auto up = UploadWithTool(w, "release");
  ASSERT_EQ(up.status, 0) << up.output << up.errors;
  // The leading space ties the match to the whole number: without it "10 already there" would pass
  // as well.
  EXPECT_NE(up.output.find(" 0 already there (0 bytes)"), std::string::npos) << up.output;

  ExpectInstalls(w, "release", "1.0.0", std::string(300000, 'a'));

  // What a CDN in front of the bucket is told.
  auto latest = publish::ReadPointer(ReadFile(w.server() + "/channels/main/latest.json"));
  ASSERT_TRUE(latest.has_value());
  const std::string base = Gateway().endpoint() + "/release/";
  // The manifest's path is read from the pointer, the same way a launcher finds it.
  std::string manifestHead = HeadOf(base + latest->Manifest);
  // 31536000 seconds is 365 days. A cache may hold a manifest that long because a new release is
  // reached through the pointer, which is rewritten in place and so gets only 5 seconds below.
  EXPECT_NE(manifestHead.find("cache-control: public, max-age=31536000, immutable"),
            std::string::npos)
      << manifestHead;
  EXPECT_NE(manifestHead.find("content-type: application/json"), std::string::npos);
  std::string pointerHead = HeadOf(base + "channels/main/latest.json?t=1");
  // The \r is the end of the header line, so neither max-age=50 nor a further directive after the
  // 5 would match.
  EXPECT_NE(pointerHead.find("cache-control: public, max-age=5\r"), std::string::npos)
      << pointerHead;

  // The next version: only what changed goes up, and the launcher updates.
  w.Publish(w.MakeGame("1.1.0", {{"data/world.pak", std::string(300000, 'a') + "tail"}}), "1.1.0");
  // A dry run against the gateway says what would go and leaves the bucket
  // serving 1.0.0.
  auto dry = UploadWithTool(w, "release", {"--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.output << dry.errors;
  EXPECT_TRUE(dry.output.starts_with("would upload ")) << dry.output;
  // Asking through the launcher checks more than the tool's own word: had the dry run replaced the
  // pointer, this run would have found 1.1.0.
  auto still = LaunchFrom(w, "release");
  ASSERT_EQ(still.status, 0) << still.output;
  EXPECT_NE(still.output.find("up to date: 1.0.0"), std::string::npos) << still.output;
  auto second = UploadWithTool(w, "release");
  ASSERT_EQ(second.status, 0) << second.output << second.errors;
  // Already there: the blobs the pack shares with 1.0.0 and the game's.
  EXPECT_EQ(second.output.find(" 0 already there"), std::string::npos) << second.output;
  ExpectInstalls(w, "release", "1.1.0", std::string(300000, 'a') + "tail");
}

// A store in front of another that records what is written, in order, and
// fails every write after the first `allowed`.
class RecordingStore final : public ObjectStore {
 public:
  // The inner store is held by reference and must outlive this one. An `allowed` of 0 refuses
  // every write, and SIZE_MAX in effect refuses none.
  RecordingStore(ObjectStore& inner, size_t allowed) : inner_(inner), allowed_(allowed) {}
  std::string Describe() const override { return inner_.Describe(); }
  base::Result<std::optional<ObjectInfo>> Head(const std::string& key) override {
    return inner_.Head(key);
  }
  base::Result<std::optional<std::string>> Get(const std::string& key) override {
    return inner_.Get(key);
  }
  base::Status Put(const std::string& key, std::string_view data,
                   const ObjectHeaders& headers) override {
    {
      // Counting and recording happen under one lock, so exactly `allowed` writes get through even
      // when several threads arrive together. The lock is released before the inner write, which
      // keeps uploads parallel.
      std::lock_guard lock(mu_);
      if (puts_.size() >= allowed_) return base::Fail(base::Error("connection reset"));
      // Recorded before the write is passed on, so the list shows the order in which writes began,
      // not the order in which they finished.
      puts_.push_back(key);
    }
    return inner_.Put(key, data, headers);
  }
  base::Status Delete(const std::string& key) override { return inner_.Delete(key); }
  base::Result<std::vector<ObjectInfo>> List(const std::string& prefix) override {
    return inner_.List(prefix);
  }
  // Returns a copy made under the lock, so the caller can walk it without holding anything.
  std::vector<std::string> puts() {
    std::lock_guard lock(mu_);
    return puts_;
  }

 private:
  ObjectStore& inner_;
  const size_t allowed_;
  std::mutex mu_;
  std::vector<std::string> puts_;
};

// Stages may repeat but never go back: each key's stage must be at least that of the key before
// it. A list of fewer than two keys passes without a comparison, so callers check separately that
// something was sent.
void ExpectSafeOrder(const std::vector<std::string>& puts) {
  for (size_t i = 1; i < puts.size(); ++i) {
    EXPECT_LE(publish::StageOf(puts[i - 1]), publish::StageOf(puts[i]))
        << puts[i - 1] << " went up after " << puts[i];
  }
}

TEST(S3Upload, AnInterruptedUploadRunAgainSendsOnlyWhatIsMissing) {
  World w;
  std::string pak;
  // 40 runs of 20000 equal letters, each closed by its number, 800070 bytes in all. The letters
  // start over after 26, so run 26 is "a" again and only its number sets it apart from run 0.
  for (int i = 0; i < 40; ++i)
    pak += std::string(20000, static_cast<char>('a' + i % 26)) + std::to_string(i);
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", pak}}), "1.0.0",
            {"--launcher", SAMPLE_GAME_BINARY, "--launcher-version", "9.0"});
  auto bucket = Bucket("resume");

  // Cut after 10 writes, when blobs are still going up.
  RecordingStore cut(*bucket, 10);
  auto broken = publish::Upload({w.server(), &cut, 4, nullptr});
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().message().find("connection reset"), std::string::npos);
  auto sentBefore = cut.puts();
  // More than 10 writes were attempted, since the upload failed, but the refused ones aren't
  // recorded.
  ASSERT_EQ(sentBefore.size(), 10u);
  for (const auto& key : sentBefore) EXPECT_EQ(publish::StageOf(key), Stage::kBlob) << key;
  // The result has two layers: the outer says whether the request worked, the inner whether the
  // object exists. Both are checked, so a failed request can't pass for a missing pointer.
  auto pointer = bucket->Head("channels/main/latest.json");
  ASSERT_TRUE(pointer.has_value());
  EXPECT_FALSE(pointer->has_value()) << "the pointer went up before its blobs";

  RecordingStore rest(*bucket, SIZE_MAX);
  auto done = publish::Upload({w.server(), &rest, 4, nullptr});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  auto sentAfter = rest.puts();
  // The ten objects from the interrupted run are found in the bucket itself; the new
  // RecordingStore knows nothing of them.
  EXPECT_EQ(done->skipped, 10u);
  EXPECT_EQ(done->sent, sentAfter.size());
  for (const auto& key : sentBefore) {
    EXPECT_EQ(std::count(sentAfter.begin(), sentAfter.end(), key), 0) << key << " sent again";
  }
  ExpectSafeOrder(sentAfter);
  ASSERT_FALSE(sentAfter.empty());
  // The pointer makes a release visible, so it goes last: a launcher reading the bucket before
  // then still sees the earlier state.
  EXPECT_EQ(sentAfter.back(), "channels/main/latest.json");
  EXPECT_NE(std::find(sentAfter.begin(), sentAfter.end(), "channels/main/releases.json"),
            sentAfter.end());

  // A third run finds everything there.
  RecordingStore idle(*bucket, 0);
  auto again = publish::Upload({w.server(), &idle, 4, nullptr});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->sent, 0u);
  ExpectInstalls(w, "resume", "1.0.0", pak);
}

TEST(S3Upload, BadCredentialsSayWhatIsWrongAndSendNothing) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {}), "1.0.0");
  auto bucket = Bucket("creds");
  // Each case breaks one thing: the secret, the key id, or the presence of a secret. An
  // AWS_SECRET_ACCESS_KEY that is set but empty has to be reported as missing, not tried against
  // the store.
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {"wrong secret", Credentials("not-the-secret"),
       "HTTP 403 SignatureDoesNotMatch: the secret key doesn't match the access key (check "
       "AWS_SECRET_ACCESS_KEY)"},
      {"unknown key", Credentials(support::S3Gateway::kSecretKey, "NOSUCHKEY"),
       "HTTP 403 InvalidAccessKeyId: the store knows no such access key (check AWS_ACCESS_KEY_ID)"},
      {"no secret",
       {"AWS_ACCESS_KEY_ID=x", "AWS_SECRET_ACCESS_KEY="},
       "missing AWS_SECRET_ACCESS_KEY (or --secret-key-file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Tool(
        {"upload", "--out", w.server(), "--endpoint", Gateway().endpoint(), "--bucket", "creds"},
        c.env);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find(c.want), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("not-the-secret"), std::string::npos) << "the secret is in the log";
    // One newline means one line of errors: the cause is told once, with no retries or follow-up
    // failures after it.
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  }
  // Checked with the good credentials after all the cases, so an object slipped in by any of them
  // would show here.
  auto listed = bucket->List("");
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_TRUE(listed->empty());
}

TEST(S3Prune, KeepsTheLastReleasesOfTheBucketAndTheLauncherStillInstalls) {
  World w;
  // Versions 1.1.0 to 1.4.0, with packs of "b", "c", "d" and "e". The differing letters give each
  // release chunks that no other release lists, while the game's own files are common to them.
  for (int v = 1; v <= 4; ++v) {
    std::string version = fmt::format("1.{}.0", v);
    w.Publish(
        w.MakeGame(version, {{"data/v.pak", std::string(100000, static_cast<char>('a' + v))}}),
        version);
  }
  // Under a prefix, as a bucket shared with other content would be.
  auto bucket = Bucket("prune", "live");
  ASSERT_EQ(UploadWithTool(w, "prune", {"--prefix", "live"}).status, 0);
  auto history = publish::ParseHistory(ReadFile(w.server() + "/channels/main/releases.json"));
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 4u);
  // Every call keeps two releases and allows no grace period, so the dry run and the real one
  // differ only in the extra flag.
  auto prune = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "prune",   "--endpoint", Gateway().endpoint(), "--bucket", "prune", "--keep", "2",
        "--grace", "0",          "--prefix",           "live"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args);
  };

  // The two oldest manifests go, with the blobs only they list.
  std::set<std::string> kept, doomed;
  // The history runs from oldest to newest, so with four releases and two to keep, indexes 0 and 1
  // go and 2 and 3 stay.
  for (size_t i = 0; i < 4; ++i) {
    auto s = publish::ForEachChunkKey(
        ReadFile(w.server() + "/" + (*history)[i].manifest),
        [&](const std::string& key) { (i >= 2 ? kept : doomed).insert(key); });
    ASSERT_TRUE(s.has_value());
  }
  // A chunk listed by both an old and a kept release must survive. Without this step the chunks
  // common to all four releases would be expected among the deleted.
  std::erase_if(doomed, [&](const std::string& key) { return kept.contains(key); });
  ASSERT_FALSE(doomed.empty());
  // Manifests aren't chunks, so the loop above didn't collect them and they are added by hand.
  doomed.insert((*history)[0].manifest);
  doomed.insert((*history)[1].manifest);
  // Cuts the key out of lines such as "deleted chunks/ab (5 bytes)": it starts at 8, after the
  // verb and a space, and " (" at 17 gives a length of 17 - 7 - 1 = 9. Lines with another opening,
  // such as the "pruned" summary, are passed over.
  auto listed = [&](const std::string& output, const std::string& verb) {
    std::set<std::string> keys;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(verb + " "))
        keys.insert(line.substr(verb.size() + 1, line.find(" (") - verb.size() - 1));
    }
    return keys;
  };
  // The store was made with the prefix "live" and gives keys relative to it, so they compare
  // directly with the paths in the history and the manifests.
  auto keysOf = [&]() {
    std::set<std::string> keys;
    auto all = bucket->List("");
    EXPECT_TRUE(all.has_value());
    if (all)
      for (const auto& o : *all) keys.insert(o.key);
    return keys;
  };
  const auto before = keysOf();

  auto dry = prune({"--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.errors;
  EXPECT_EQ(listed(dry.output, "would delete"), doomed) << dry.output;
  // The bucket is listed again because the dry run's output can't prove that nothing was removed.
  EXPECT_EQ(keysOf(), before);

  auto real = prune({});
  ASSERT_EQ(real.status, 0) << real.errors;
  EXPECT_EQ(listed(real.output, "deleted"), doomed) << real.output;
  EXPECT_NE(real.output.find(fmt::format("pruned s3://prune/live/: {} objects (", doomed.size())),
            std::string::npos)
      << real.output;
  // set_difference needs both ranges sorted, which std::set provides. Comparing the complete
  // remainder catches an object deleted without being reported as well as one left behind.
  std::set<std::string> left;
  std::set_difference(before.begin(), before.end(), doomed.begin(), doomed.end(),
                      std::inserter(left, left.end()));
  EXPECT_EQ(keysOf(), left);
  // The folder is part of the update address here, so this also shows that the launcher resolves
  // the pointer, manifest and chunks below a prefix.
  auto installed = LaunchFrom(w, "prune/live");
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_NE(installed.output.find("installed 1.4.0"), std::string::npos) << installed.output;
}

}  // namespace
}  // namespace e2e
