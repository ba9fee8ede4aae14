/*
 * Drives the Ed25519 check with a file of published vectors, then Open with envelopes built and
 * signed in memory. The fixture loads a development key from the test data, and its helpers
 * assemble the envelope text by hand, so that a test controls both what is signed and how it is
 * spelled. Tests vary one thing at a time, such as the signature, the escaping, the body or the
 * chunk limit, and compare the resulting pointer or the error text.
 */
#include "manifest/latest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/ed25519.h"
#include "base/fs.h"

namespace manifest {
namespace {

// Takes two digits at a time: "0aff" gives the bytes 0x0a and 0xff. A lone last digit is dropped,
// an empty string gives no bytes, and std::stoi throws on a pair that doesn't start with a hex
// digit.
std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Every Wycheproof case is decided as marked ("acceptable" cases don't occur for Ed25519).
TEST(Ed25519, WycheproofVectors) {
  auto text = base::RealFS().ReadFile(std::string(TESTDATA_DIR) + "/ed25519_wycheproof.json");
  ASSERT_TRUE(text) << text.error().message();
  auto doc = nlohmann::json::parse(*text);
  int count = 0;
  for (const auto& group : doc["testGroups"]) {
    std::string pk = Unhex(group["publicKey"]["pk"].get<std::string>());
    for (const auto& t : group["tests"]) {
      bool want = t["result"] == "valid";
      // Any result but "valid" counts as a refusal above, so an "acceptable" case has to stop the
      // test instead of passing as invalid.
      ASSERT_NE(t["result"], "acceptable");
      bool got = base::Ed25519Verify(pk, Unhex(t["msg"].get<std::string>()),
                                     Unhex(t["sig"].get<std::string>()));
      EXPECT_EQ(got, want) << "tcId " << t["tcId"] << ": " << t["comment"];
      ++count;
    }
  }
  // Without the count, a vector file with empty groups would run no checks and still pass.
  EXPECT_EQ(count, 151);
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pem = base::RealFS().ReadFile(std::string(TESTDATA_DIR) + "/dev-key/dev-private.pem");
    // A fatal failure here keeps googletest from running the test body, so no test goes on with an
    // unset key.
    ASSERT_TRUE(pem) << pem.error().message();
    key_ = *base::Ed25519Key::FromPem(*pem);
    pub_ = key_.PublicKey();
  }
  // An envelope signed over `signOver`, with the "signed" string written as
  // `signedJson` (already a JSON string literal).
  std::string Envelope(const std::string& signedJson, const std::string& signOver,
                       const std::string& extra = "") {
    // Joined as text because a JSON library would choose its own escapes for "signed". `extra`
    // lands after "sig" and has to bring its own leading comma.
    return R"({"signed":)" + signedJson + R"(,"sig":")" + base::Base64Encode(key_.Sign(signOver)) +
           "\"" + extra + "}";
  }
  // dump() quotes and escapes the body as a JSON string; decoding undoes that, so Open verifies
  // the very bytes signed here.
  std::string Signed(const std::string& body) {
    return Envelope(nlohmann::json(body).dump(), body);
  }

  base::Ed25519Key key_;
  std::string pub_;
};

// The member "unknown" shows that keys without a field are ignored, and the two-digit "sha256"
// that Open doesn't check a hash's length. There is no "installer", so that optional stays unset.
const std::string kBody =
    R"({"format":1,"channel":"main","version":"1.4.0","manifest":"manifests/x.json","manifestSha256":")" +
    std::string(64, 'a') +
    R"(","manifestSize":12,"totalSize":99,"launcher":{"version":"1.3.0","path":"l/x","sha256":"ab","size":4},"unknown":true})";

TEST_F(OpenTest, AcceptsASignedPointer) {
  auto l = Open(Signed(kBody), pub_);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->Version, "1.4.0");
  EXPECT_EQ(l->ManifestSize, 12);
  EXPECT_EQ(l->TotalSize, 99);
  ASSERT_TRUE(l->Launcher);
  EXPECT_EQ(l->Launcher->Version, "1.3.0");
  EXPECT_FALSE(l->Installer);
  // An older publisher's pointer vouches for neither the notes nor the order.
  EXPECT_EQ(l->ChangelogSHA256, "");
  EXPECT_FALSE(l->ChangelogSize);
  EXPECT_FALSE(l->Sequence);

  std::string vouching = kBody;
  // Position size() - 1 is just before the closing brace, so the new members join the same object.
  // kBody therefore has to end in its brace.
  vouching.insert(vouching.size() - 1, R"(,"changelogSha256":")" + std::string(64, 'c') +
                                           R"(","changelogSize":0,"sequence":42)");
  l = Open(Signed(vouching), pub_);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->ChangelogSHA256, std::string(64, 'c'));
  EXPECT_EQ(l->ChangelogSize, 0);  // present, though zero
  EXPECT_EQ(l->Sequence, 42);
}

TEST_F(OpenTest, SignatureCoversTheDecodedStringExactly) {
  // The same text with a slash escaped differently inside the envelope verifies.
  std::string body = R"({"format":1,"version":"1","manifest":"a/b"})";
  std::string escaped = nlohmann::json(body).dump();
  // The C++ literal is a\/b in the envelope, which JSON decodes to a/b: different bytes on the
  // wire, the same string under the signature.
  escaped.replace(escaped.find("a/b"), 3, "a\\/b");
  EXPECT_TRUE(Open(Envelope(escaped, body), pub_));
  // Any other text, even one more blank, does not.
  std::string spaced = R"({"format":1, "version":"1","manifest":"a/b"})";
  // Signed over `body` but carrying `spaced`: both parse to the same values, so only a check on
  // the raw text can tell them apart.
  auto r = Open(Envelope(nlohmann::json(spaced).dump(), body), pub_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "latest.json: bad or missing signature");
}

TEST_F(OpenTest, Failures) {
  std::string good = Signed(kBody);
  std::string noSig = R"({"signed":)" + nlohmann::json(kBody).dump() + "}";
  // 63 of the 64 signature bytes, encoded afresh: the Base64 is valid, so the refusal has to come
  // from the length and not from the decoding.
  std::string shortSig = R"({"signed":)" + nlohmann::json(kBody).dump() + R"(,"sig":")" +
                         base::Base64Encode(key_.Sign(kBody).substr(0, 63)) + "\"}";
  std::string badB64 = R"({"signed":)" + nlohmann::json(kBody).dump() + R"(,"sig":"!!!!"})";
  // A well-formed signature over the right text, made with a fresh key that doesn't match pub_.
  base::Ed25519Key other = *base::Ed25519Key::Generate();
  std::string otherKey = R"({"signed":)" + nlohmann::json(kBody).dump() + R"(,"sig":")" +
                         base::Base64Encode(other.Sign(kBody)) + "\"}";
  struct Case {
    const char* name;
    std::string data;
    std::string want;  // message, or prefix ending in ": " for decoder errors
  } cases[] = {
      {"not json", "nope", "latest.json: "},
      {"array", "[]", "latest.json: "},
      {"signed not a string", R"({"signed":{},"sig":""})", "latest.json: "},
      {"no sig", noSig, "latest.json: bad or missing signature"},
      {"empty sig", R"({"signed":"x","sig":""})", "latest.json: bad or missing signature"},
      {"bad base64", badB64, "latest.json: bad or missing signature"},
      {"63-byte sig", shortSig, "latest.json: bad or missing signature"},
      {"other key", otherKey, "latest.json: bad or missing signature"},
      {"body not an object", Signed("[1]"), "latest.json body: "},
      {"body wrong type", Signed(R"({"format":1,"totalSize":"9"})"), "latest.json body: "},
      {"sequence not an integer", Signed(R"({"format":1,"sequence":4.5})"), "latest.json body: "},
      {"format 2", Signed(R"({"format":2})"),
       "latest.json format 2 not supported (update the launcher)"},
      {"format missing", Signed(R"({"version":"1"})"),
       "latest.json format 0 not supported (update the launcher)"},
  };
  for (const auto& c : cases) {
    auto r = Open(c.data, pub_);
    ASSERT_FALSE(r) << c.name;
    const std::string& msg = r.error().message();
    // The decoder words its own causes, so these cases fix only the prefix and require some text
    // after it.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(msg.starts_with(c.want) && msg.size() > c.want.size()) << c.name << ": " << msg;
      // The signature error also begins with "latest.json: ", so the prefix test alone would take
      // it for a JSON error.
      EXPECT_FALSE(msg.starts_with("latest.json: bad")) << c.name;
    } else {
      EXPECT_EQ(msg, c.want) << c.name;
    }
    // A pointer that arrived but is refused must not look like a missing connection.
    EXPECT_FALSE(r.error().Is(base::ErrorKind::kOffline));
  }
  // keyId and unknown envelope members change nothing.
  EXPECT_TRUE(
      Open(Envelope(nlohmann::json(kBody).dump(), kBody, R"(,"keyId":"whatever","x":[1])"), pub_));
  EXPECT_TRUE(good.size() > 0);
}

TEST_F(OpenTest, MaxInFlightIsReadAndBounded) {
  auto with = [&](const std::string& member) {
    auto l = Open(Signed(R"({"format":1,"version":"1")" + member + "}"), pub_);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda gives an int.
    // The -1 matches no expected limit, so a failed Open also fails the comparison.
    EXPECT_TRUE(l) << member << ": " << l.error().message();
    return l ? ChunksInFlight(*l) : -1;
  };
  // 0 and -5 rise to the floor of 8, 9 is the first value to pass unchanged, and 257 falls to 256.
  // The capitalised "MaxInFlight" also gives 64, so keys match whatever their case.
  struct Case {
    std::string member;
    int want;
  } cases[] = {
      {"", 8},
      {R"(,"maxInFlight":0)", 8},
      {R"(,"maxInFlight":-5)", 8},
      {R"(,"maxInFlight":8)", 8},
      {R"(,"maxInFlight":9)", 9},
      {R"(,"maxInFlight":64)", 64},
      {R"(,"MaxInFlight":64)", 64},
      {R"(,"maxInFlight":256)", 256},
      {R"(,"maxInFlight":257)", 256},
      {R"(,"maxInFlight":9000000000)", 256},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.member), c.want) << c.member;
  // Numbers out of range are clamped, but a string is a decoding error even when it holds digits.
  auto wrongType = Open(Signed(R"({"format":1,"maxInFlight":"64"})"), pub_);
  ASSERT_FALSE(wrongType);
  EXPECT_TRUE(wrongType.error().message().starts_with("latest.json body: "));
}

}  // namespace
}  // namespace manifest
