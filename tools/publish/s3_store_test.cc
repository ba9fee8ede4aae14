/*
 * Checks the XML search and the key layout directly, and the store against an in-process HTTP
 * server. Fixture puts one object on disk, serves that folder and builds a store with three tries
 * and very short pauses; the tests then script answers for single paths, call Get, and compare the
 * result and the number of requests the server saw. Refused configurations go to S3Store::Make
 * alone, which needs no server.
 */
#include "tools/publish/s3_store.h"

#include <gtest/gtest.h>

#include "support/fault_server.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tools/publish/layout.h"

namespace publish {
namespace {

TEST(XmlElements, DecodesEntitiesAndFindsEveryElement) {
  // The rows cover decimal and hexadecimal references (0xE9 becomes the two UTF-8 bytes C3 A9), an
  // unknown entity and an '&' without ';' that both stay as written, an element that is never
  // closed, and a longer tag name that must not match.
  const struct {
    std::string xml;
    std::vector<std::string> want;
  } cases[] = {
      {"<a><Key>x</Key><Key>y/z</Key></a>", {"x", "y/z"}},
      {"<Key>a&amp;b&lt;&gt;&quot;&apos;</Key>", {"a&b<>\"'"}},
      {"<Key>&#65;&#x42;&#xE9;</Key>", {"AB\xC3\xA9"}},
      {"<Key>&bogus; &amp</Key>", {"&bogus; &amp"}},
      {"<Key>open", {}},
      {"<Keys>no</Keys>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlElements(c.xml, "Key"), c.want) << c.xml;
}

TEST(Layout, StagesAndHeaders) {
  // Begins with "aa", so the same name is a blob under chunks/aa/ but not under chunks/ab/.
  const std::string h(64, 'a');
  const struct {
    std::string key;
    Stage stage;
    std::string type;
    std::string cache;
  } cases[] = {
      {"chunks/aa/" + h, Stage::kBlob, "application/octet-stream", std::string(kCacheImmutable)},
      {"manifests/" + h + ".json", Stage::kRelease, "application/json",
       std::string(kCacheImmutable)},
      {"launcher/" + h, Stage::kRelease, "application/octet-stream", std::string(kCacheImmutable)},
      {"channels/main/releases.json", Stage::kChannel, "application/json",
       std::string(kCacheChannel)},
      {"channels/beta/changelog.json", Stage::kChannel, "application/json",
       std::string(kCacheChannel)},
      {"channels/main/latest.json", Stage::kPointer, "application/json",
       std::string(kCacheChannel)},
      // Not where the launcher looks: not part of a distribution.
      {"chunks/ab/" + h, Stage::kOther, "", ""},
      {"chunks/aa/short", Stage::kOther, "", ""},
      {"channels/latest.json", Stage::kOther, "", ""},
      {"channels/main/sub/latest.json", Stage::kOther, "", ""},
      {"index.html", Stage::kOther, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StageOf(c.key), c.stage) << c.key;
    // Keys outside the distribution have no headers to compare; their empty columns are
    // placeholders.
    if (c.stage == Stage::kOther) continue;
    EXPECT_EQ(HeadersFor(c.key).content_type, c.type) << c.key;
    EXPECT_EQ(HeadersFor(c.key).cache_control, c.cache) << c.key;
  }
}

// The store against the in-process server, which answers GETs from a folder
// laid out as <bucket>/<key>.
struct Fixture {
  // Members are destroyed in reverse order: the store first, then the server, and the folder it
  // serves last.
  support::TempDir t;
  std::unique_ptr<support::FaultServer> server;
  std::unique_ptr<S3Store> store;

  Fixture() {
    support::WriteFile(t / "bkt/pre/channels/main/latest.json", "pointer");
    server = support::FaultServer::Start(t.path()).value();
    S3Config c;
    // The extra slash here and the missing one in the prefix below make Make tidy both; the
    // scripted paths such as "/bkt/pre/denied" match only if it does.
    c.endpoint = server->url() + "/";
    c.bucket = "bkt";
    c.prefix = "pre";
    c.access_key_id = "AKIDTEST";
    c.secret_access_key = "very-secret";
    c.attempts = 3;
    // Keeps retries quick: the two pauses between three tries come to 0 ms and then 1 or 2 ms.
    c.first_pause = std::chrono::milliseconds(1);
    store = S3Store::Make(c).value();
  }
};

TEST(S3Store, SignsAndRetriesWhatMayPass) {
  Fixture f;
  // Two failures and then the file's content use up exactly the three tries allowed, hence the
  // three requests expected below.
  f.server->Script("/bkt/pre/channels/main/latest.json", {.fail_first = 2});
  auto got = f.store->Get("channels/main/latest.json");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->value_or(""), "pointer");
  auto requests = f.server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : requests.back().headers) headers[name] = value;
  EXPECT_TRUE(headers["Authorization"].starts_with("AWS4-HMAC-SHA256 Credential=AKIDTEST/"))
      << headers["Authorization"];
  EXPECT_NE(headers["Authorization"].find("/us-east-1/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(headers["x-amz-content-sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Looks through the failed tries too, since each one is signed and sent anew.
  for (const auto& r : requests) {
    for (const auto& [name, value] : r.headers) {
      EXPECT_EQ(value.find("very-secret"), std::string::npos) << name;
    }
  }
}

TEST(S3Store, AnswersThatWontPassFailAtOnceAndSayWhy) {
  Fixture f;
  f.server->Script(
      "/bkt/pre/denied",
      {.status = 403, .body = "<Error><Code>AccessDenied</Code><Message></Message></Error>"});
  // With no body there is no code to explain, so the message holds only the status and the number
  // of tries.
  f.server->Script("/bkt/pre/busy", {.status = 503});
  f.server->Script("/bkt/pre/gone",
                   {.status = 404, .body = "<Error><Code>NoSuchKey</Code></Error>"});
  f.server->Script("/bkt/pre/nobucket",
                   {.status = 404, .body = "<Error><Code>NoSuchBucket</Code></Error>"});
  // "gone" and "nobucket" are both 404 and differ only in the code in their XML: one is an empty
  // result, the other an error. The request counts show that 503 alone is retried.
  const struct {
    std::string key;
    std::string want;  // the error, or "" for a missing object
    size_t requests;
  } cases[] = {
      {"denied",
       "GET s3://bkt/pre/denied: HTTP 403 AccessDenied: these credentials may not do this", 1},
      {"busy", "GET s3://bkt/pre/busy: HTTP 503 (tried 3 times)", 3},
      {"gone", "", 1},
      {"nobucket", "GET s3://bkt/pre/nobucket: HTTP 404 NoSuchBucket: the bucket doesn't exist", 1},
  };
  for (const auto& c : cases) {
    // The server's list runs on across the cases, so each one is measured by how much it grew.
    size_t before = f.server->Requests().size();
    auto got = f.store->Get(c.key);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_FALSE(got.has_value()) << c.key;
      EXPECT_EQ(got.error().message(), c.want);
    }
    EXPECT_EQ(f.server->Requests().size() - before, c.requests) << c.key;
  }
}

TEST(S3Store, RefusesAConfigurationNoRequestCouldUse) {
  // The other fields keep their defaults, so each row below has a single fault to be refused for.
  auto config = [](std::string endpoint, std::string bucket, std::string prefix = "",
                   std::string region = "us-east-1") {
    S3Config c;
    c.endpoint = endpoint;
    c.bucket = bucket;
    c.prefix = prefix;
    c.region = region;
    return c;
  };
  const struct {
    S3Config config;
    std::string want;
  } cases[] = {
      {config("ftp://h", "bkt"), "--endpoint \"ftp://h\": not an http:// or https:// URL"},
      {config("http://h", "Bkt"), "--bucket \"Bkt\": 3 to 63 lower-case"},
      {config("http://h", "bkt", "../up"), "--prefix \"../up/\": not a relative path"},
      {config("http://h", "bkt", "", "a:b"), "--region \"a:b\": not a region name"},
  };
  for (const auto& c : cases) {
    auto store = S3Store::Make(c.config);
    ASSERT_FALSE(store.has_value()) << c.want;
    // Compares only the beginning, because the bucket message goes on to list the other characters
    // allowed.
    EXPECT_TRUE(store.error().message().starts_with(c.want)) << store.error().message();
  }
}

}  // namespace
}  // namespace publish
