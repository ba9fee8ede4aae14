/*
 * Checks the base helpers against fixed inputs: error chains and quoting, strict Base64, SHA-256,
 * Unicode case and trimming, and contexts. The tests share no state and can run in any order. The
 * context tests use the real clock, and one sleeps for up to an hour unless a cancel wakes it, so
 * a broken wake-up shows as a hang, not as a quick failure.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sha256.h"
#include "base/unicode.h"

namespace base {
namespace {

// The kind sits on the innermost error and must be found through two wraps, while the prefixes
// pile up outermost first.
TEST(Error, WrapKeepsKindThroughPrefixes) {
  Error offline("can't reach the update server: boom", ErrorKind::kOffline);
  Error wrapped = Wrapf(Error::Wrap("manifest", offline), "chunk {}", "abc");
  EXPECT_EQ(wrapped.message(), "chunk abc: manifest: can't reach the update server: boom");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kOffline));
  EXPECT_FALSE(wrapped.Is(ErrorKind::kCanceled));
  EXPECT_FALSE(Error("plain").Is(ErrorKind::kOffline));
}

TEST(Error, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"data/main.pak", "\"data/main.pak\""}, {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},   {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},     {"bad\xFF", "\"bad\\xff\""},
      {"nbsp\xC2\xA0", "\"nbsp\\u00a0\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Base64, RoundTripAndStrictness) {
  // Lengths 0 to 6 reach each ending: no padding, one sign and two.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto enc = Base64Encode(s);
    auto dec = Base64Decode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  // These fail for different reasons: wrong length, a pad sign in the middle or in place of
  // digits, a character outside the alphabet, and, for "Zh==" and "Zm9=", unused bits that aren't
  // zero.
  for (std::string bad :
       {"Zm9", "Zm9v\n", "Zm=v", "Zm9v====", "Zg", "Zh==", "Zm9=", "Z!9v", "===="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(Sha256, KnownVectorsOneShotAndStreaming) {
  EXPECT_EQ(Sha256HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.Update("a");
  // Splitting the input must not change the digest.
  h.Update("bc");
  EXPECT_EQ(h.FinishHex(), Sha256HexOf("abc"));
}

TEST(Unicode, LowerTrimAndSpace) {
  EXPECT_EQ(ToLower("Data/MAIN.pak"), "data/main.pak");
  EXPECT_EQ(ToLower("\xC3\x84pfel"), "\xC3\xA4pfel");  // Ä -> ä
  EXPECT_EQ(ToLower("\xCE\xA3"), "\xCF\x83");          // Σ -> σ
  // The no-break space in front and the ideographic space at the end are both trimmed; the inner
  // blank stays.
  EXPECT_EQ(TrimSpace("\xC2\xA0 x y\t\xE3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(IsSpace(0xA0));
  EXPECT_FALSE(IsSpace('x'));
}

TEST(Context, CancelPropagatesToChildrenAndWakesSleepers) {
  auto root = Context::WithCancel(Context::Background());
  auto child = Context::WithTimeout(root, std::chrono::hours(1));
  EXPECT_FALSE(child.Err());
  // The delay makes it likely that the child is already asleep, but the result is the same if the
  // cancel comes first.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    root.Cancel();
  });
  EXPECT_FALSE(child.Sleep(std::chrono::hours(1)));
  t.join();
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(child.Err()->Is(ErrorKind::kCanceled));
  EXPECT_EQ(child.Err()->message(), "context canceled");
  // A child made after the cancel is born cancelled.
  EXPECT_TRUE(Context::WithCancel(root).Err());
}

TEST(Context, DeadlineExpires) {
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(10));
  EXPECT_FALSE(ctx.Sleep(std::chrono::seconds(5)));
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(ctx.Err()->Is(ErrorKind::kDeadlineExceeded));
  // A longer timeout under a shorter parent keeps the parent's deadline.
  auto inner = Context::WithTimeout(ctx, std::chrono::hours(1));
  // The parent's deadline has already passed, so the child is done at once despite its hour.
  EXPECT_TRUE(inner.Err());
  EXPECT_TRUE(Context::Background().Sleep(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace base
