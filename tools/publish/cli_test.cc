// Runs the built vantorra-publish binary as a publisher's CI would.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "base/ed25519.h"
#include "manifest/latest.h"
#include "support/bytes.h"
#include "support/dev_key.h"
#include "support/files.h"
#include "support/process.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// Windows' C runtime ends text lines with "\r\n"; the texts compared here are
// the same on every system.
std::string Lines(std::string text) {
  // Elsewhere the text passes through untouched, so a stray "\r\n" printed on another system still
  // fails the comparison.
  if (support::OnWindows()) {
    // Erases only the "\r" at the match, so "a\r\nb" becomes "a\nb". The text shrinks by one
    // character a round, which ends the loop; a "\r" without "\n" after it stays.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  }
  return text;
}

// Puts the binary in front, so callers pass just what follows the program name. Output and errors
// stay separate, which lets the tests check what goes to which stream.
support::ProcessResult Tool(std::vector<std::string> args) {
  args.insert(args.begin(), PUBLISH_BINARY);
  auto r = support::RunProcess(args);
  r.output = Lines(std::move(r.output));
  r.errors = Lines(std::move(r.errors));
  return r;
}

// One run through a publisher's work, where later steps need earlier ones: keygen makes the key,
// publish signs with it, and verify checks with the public key that keygen printed.
TEST(Tool, KeygenPublishVerify) {
  support::TempDir t;
  auto keygen = Tool({"keygen", "--key", t / "release.pem"});
  ASSERT_EQ(keygen.status, 0) << keygen.errors;
  if (!support::OnWindows()) {  // Windows guards the key by its folder's access rights
    EXPECT_EQ(fs::status(t / "release.pem").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // 32 key bytes make 44 Base64 characters, padding included, and the newline makes 45. The next
  // line cuts the newline off so that the text can be passed as an option value.
  ASSERT_EQ(keygen.output.size(), 45u) << keygen.output;
  std::string publicB64 = keygen.output.substr(0, 44);
  auto key = base::Ed25519Key::FromPem(support::ReadFile(t / "release.pem"));
  ASSERT_TRUE(key.has_value());
  // Ties the printed text to the stored key: its decoded bytes must equal the public half of the
  // key read back from the PEM file.
  EXPECT_EQ(base::Base64Decode(publicB64), key->PublicKey());

  // Taken before the second keygen, so that the comparison below shows the refused run left the
  // key file as it was.
  std::string pem = support::ReadFile(t / "release.pem");
  // "/" binds tighter than "+", so the path is joined first and "--key=" is then put before it.
  auto again = Tool({"keygen", "--key=" + t / "release.pem"});
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(again.errors, "vantorra-publish: " + support::SystemPath(t / "release.pem") +
                              ": already exists; not overwriting a key\n");
  EXPECT_EQ(support::ReadFile(t / "release.pem"), pem);
  // Must print the same bytes as keygen did, newline included, from the key file alone.
  auto pub = Tool({"public-key", "--key", t / "release.pem"});
  EXPECT_EQ(pub.status, 0) << pub.errors;
  EXPECT_EQ(pub.output, keygen.output);

  support::WriteFile(t / "game/bin/vantorra", "#!/bin/sh\n");
  // 300 << 10 is 307200 bytes, more than the 256K chunk maximum given below, so this file can't be
  // a single chunk. With the 10-byte script it gives the "0.3 MB" expected of a fresh install.
  support::WriteFile(t / "game/data/world.pak", support::RandomBytes(300 << 10, 1));
  support::WriteFile(t / "notes.md", "## Harbor\n\n- **Faster** loading\n");
  // Mixes "--name VALUE" and "--name=VALUE" on purpose, so that one command line covers both
  // forms.
  pub = Tool({"publish",
              "--key",
              t / "release.pem",
              "--game=" + t / "game",
              "--out",
              t / "srv",
              "--channel=beta",
              "--version",
              "0.9.1",
              "--launch=bin/vantorra",
              "--notes",
              t / "notes.md",
              "--date",
              "3 June 2024",
              "--chunk-min=16K",
              "--chunk-avg",
              "64K",
              "--chunk-max=256K",
              "--jobs",
              "2"});
  ASSERT_EQ(pub.status, 0) << pub.errors;
  // The count is 2 because notes.md lies beside the game folder, not in it.
  EXPECT_TRUE(pub.output.starts_with("published 0.9.1 on beta: 2 files, ")) << pub.output;
  EXPECT_NE(pub.output.find(", release 1\nfresh install: 0.3 MB\n"), std::string::npos)
      << pub.output;
  EXPECT_NE(pub.output.find("\nserving it through a CDN? see docs/cdn.md"), std::string::npos)
      << pub.output;
  EXPECT_EQ(pub.errors, "");  // no progress line when stderr isn't a terminal
  // Opened with the public half of the key that publish was given, so a pointer signed with
  // another key would fail here.
  auto latest =
      manifest::Open(support::ReadFile(t / "srv/channels/beta/latest.json"), key->PublicKey());
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_EQ(latest->Version, "0.9.1");
  EXPECT_EQ(latest->MaxInFlight, 64);  // by default

  // Needs no private key: the output folder, the channel and the text printed by keygen are
  // enough.
  auto ok = Tool({"verify", "--out", t / "srv", "--channel", "beta", "--public-key", publicB64});
  EXPECT_EQ(ok.status, 0) << ok.errors;
  EXPECT_TRUE(ok.output.starts_with("verified 0.9.1 on beta: 2 files, ")) << ok.output;

  // The development key didn't sign this pointer, so the signature check has to fail. That is
  // status 1, a failed run, and not 2, since the command line itself is valid.
  auto wrong =
      Tool({"verify", "--out", t / "srv", "--channel", "beta", "--public-key", DEV_PUBLIC_KEY});
  EXPECT_EQ(wrong.status, 1);
  // With the system's separators: on Windows the line joins the output folder
  // and the pointer's name with "/".
  EXPECT_EQ(support::SystemPath(wrong.errors),
            support::SystemPath("vantorra-publish: " + t / "srv/channels/beta/latest.json" +
                                ": latest.json: bad or missing signature\n") +
                "vantorra-publish: 1 problem found\n");
}

// Bad command lines must exit with status 2, print exactly one error line and leave the output
// empty.
TEST(Tool, UsageErrorsAndHelp) {
  support::TempDir t;
  // A command line with nothing missing, so that what a case appends is the one thing wrong with
  // it. The launch file "x" doesn't exist, so a case that slipped through parsing would still not
  // publish.
  const std::vector<std::string> base = {
      "publish",   "--key", support::DevKeyPath(), "--game", t.path().string(), "--out", t / "srv",
      "--channel", "main",  "--version",           "1",      "--launch",        "x"};
  // Works on a copy, so cases can't affect each other. The extra arguments come last, which makes
  // "--channel beta" the second --channel and leaves a final "--jobs" without a value.
  auto with = [&](std::vector<std::string> extra) {
    auto args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The chunk cases each break one rule. 3000 lies between 1K and the maximum, so just the power
  // of two is at fault; 2M is 2097152, above the average of 65536 that applies when none is given.
  // The --jobs limit depends on the command: 1024 for publish, 64 for upload.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "no command given (try --help)"},
      {{"unpublish"}, "unknown command \"unpublish\" (try --help)"},
      {{"keygen"}, "missing --key"},
      {{"publish", "--key", support::DevKeyPath()}, "missing --game"},
      {with({"--notes", "n.md"}), "--notes and --date go together"},
      {with({"--launcher-version", "2"}), "--launcher and --launcher-version go together"},
      {with({"--frobnicate", "1"}), "unknown option --frobnicate"},
      {with({"--channel", "beta"}), "option --channel given twice"},
      {with({"--jobs"}), "option --jobs needs a value"},
      {with({"--jobs", "0"}), "--jobs: not a count from 1 to 1024: \"0\""},
      {with({"--max-in-flight", "257"}), "--max-in-flight: not a count from 0 to 256: \"257\""},
      {with({"--max-in-flight", "-1"}), "--max-in-flight: not a count from 0 to 256: \"-1\""},
      {with({"--chunk-min", "1K", "--chunk-avg", "3000"}),
       "chunk average 3000 is not a power of two"},
      {with({"--chunk-min", "2M"}),
       "chunk sizes 2097152/65536/262144: need 64 <= min <= avg <= max <= 67108864"},
      {with({"--chunk-max", "lots"}), "--chunk-max: not a size: \"lots\""},
      {with({"stray"}), "unexpected argument \"stray\""},
      {with({"--dry-run=yes"}), "option --dry-run takes no value"},
      {{"public-key"}, "missing --key"},
      {{"verify", "--out", "x", "--channel", "main", "--public-key", "abc"},
       "--public-key: not the Base64 text of a 32-byte Ed25519 public key"},
      {{"upload", "--endpoint", "http://127.0.0.1:1"}, "missing --out"},
      {{"upload", "--out", "x", "--endpoint", "http://127.0.0.1:1", "--bucket", "b", "--jobs",
        "65"},
       "--jobs: not a count from 1 to 64: \"65\""},
      {{"prune", "--out", "x", "--grace", "5w"}, "--grace: not a time like 7d or 36h: \"5w\""},
      {{"prune", "--out", "x", "--keep", "0"}, "--keep: not a count from 1 to 1000: \"0\""},
      {{"prune", "--out", "x", "--bucket", "b"}, "--out and a bucket don't go together"},
      {{"prune", "--out", "x", "--dry-run=yes"}, "option --dry-run takes no value"},
  };
  for (const auto& c : cases) {
    auto r = Tool(c.args);
    // The expected message is printed on failure to show which case it was.
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.errors, "vantorra-publish: " + c.err + "\n");
    EXPECT_EQ(r.output, "");
  }
  // The publish cases name this output folder, so a channel here would mean that one of them wrote
  // something before it was refused.
  EXPECT_FALSE(fs::exists(t / "srv/channels"));
  // The first element spells out its type because the loop deduces the list's type from it; the
  // bare braces after it give none.
  for (std::vector<std::string> help : {std::vector<std::string>{"--help"},
                                        {"keygen", "--help"},
                                        {"publish", "-h"},
                                        {"public-key", "--help"},
                                        {"verify", "--help"},
                                        {"upload", "--help"},
                                        {"prune", "-h"}}) {
    // Help wins over missing options: "keygen" alone is a usage error above, but "keygen --help"
    // succeeds and prints to the output.
    auto r = Tool(help);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.starts_with("Usage: vantorra-publish")) << r.output;
  }
}

// The steps build on one channel in order: release 1, a refused repeat, a dry run, then a release
// with another key.
TEST(Tool, GuardsAndDryRun) {
  support::TempDir t;
  support::WriteFile(t / "game/bin/vantorra", "#!/bin/sh\n");
  support::WriteFile(t / "game/data/world.pak", support::RandomBytes(200 << 10, 1));
  // Publishes the folder as it is at the time of the call, so files written between calls belong
  // to the next release.
  auto publish = [&](const std::string& version, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "publish",   "--key", support::DevKeyPath(), "--game", t / "game", "--out",       t / "srv",
        "--channel", "main",  "--version",           version,  "--launch", "bin/vantorra"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args);
  };
  ASSERT_EQ(publish("1.0.0").status, 0);
  // Kept to show later that the dry run left the live pointer unchanged, byte for byte.
  const std::string pointer = support::ReadFile(t / "srv/channels/main/latest.json");

  // An equal version counts as not newer. The status is 1 because the options are well formed and
  // it is the channel's state that forbids the release.
  auto again = publish("1.0.0");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.errors,
            "vantorra-publish: version \"1.0.0\" is not newer than \"1.0.0\", the current version "
            "of channel main; give --allow-older to publish it as a new release that launchers "
            "install over \"1.0.0\"\n");

  // Adds 100 KiB to the 200 KiB already published, hence 0.1 MB for the update from 1.0.0 and 0.3
  // MB for a fresh install.
  support::WriteFile(t / "game/data/more.pak", support::RandomBytes(100 << 10, 2));
  auto dry = publish("1.1.0", {"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.errors;
  EXPECT_TRUE(dry.output.starts_with("dry run, nothing written: would publish 1.1.0 on main: "))
      << dry.output;
  // Release 2, not 3: the refused publish above used up no number. The count of blobs is left out
  // of the comparison.
  EXPECT_NE(dry.output.find(", release 2\nfrom 1.0.0: 0.1 MB in "), std::string::npos)
      << dry.output;
  EXPECT_NE(dry.output.find(" blobs; fresh install: 0.3 MB\n"), std::string::npos) << dry.output;
  EXPECT_EQ(support::ReadFile(t / "srv/channels/main/latest.json"), pointer);

  support::TempDir other;
  ASSERT_EQ(Tool({"keygen", "--key", other / "new.pem"}).status, 0);
  // 1.1.0 is still newer than the current version, since the dry run published nothing. --new-key
  // takes no value, so it can stand last.
  std::vector<std::string> args = {
      "publish",   "--key", other / "new.pem", "--game", t / "game", "--out",        t / "srv",
      "--channel", "main",  "--version",       "1.1.0",  "--launch", "bin/vantorra", "--new-key"};
  auto newKey = Tool(args);
  EXPECT_EQ(newKey.status, 0) << newKey.errors;
  // The warning belongs to a publish that succeeded, so it is looked for in the output and not in
  // the errors.
  EXPECT_NE(newKey.output.find("channel main is now signed with a new key: launchers built with "
                               "the old key refuse it"),
            std::string::npos)
      << newKey.output;
}

TEST(Tool, FailedPublishIsOneLineAndExitsNonZero) {
  support::TempDir t;
  support::WriteFile(t / "game/bin/vantorra", "x");
  // The game folder holds bin/vantorra but not bin/missing, so the options parse and the publish
  // itself fails.
  auto r = Tool({"publish", "--key", support::DevKeyPath(), "--game", t / "game", "--out",
                 t / "srv", "--channel", "main", "--version", "1.0", "--launch", "bin/missing"});
  EXPECT_EQ(r.status, 1);
  // Compares the whole error stream, so a second line or leftover progress text would fail the
  // test.
  EXPECT_EQ(r.errors, "vantorra-publish: launch path \"bin/missing\" is not a file in " +
                          support::SystemPath(t / "game") + "\n");
  // Without a pointer the channel has no release, so a failed first publish must not leave one.
  EXPECT_FALSE(fs::exists(t / "srv/channels/main/latest.json"));
}

}  // namespace
}  // namespace publish
