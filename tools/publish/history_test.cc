/*
 * Tests the history text from both sides: what AppendRelease writes must read back equal, and
 * damaged texts must be refused by parsing and appending alike. It also covers the lenient cases,
 * null and unknown members, and the round trip of publication times.
 */
#include "tools/publish/history.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tools/publish/encode.h"

namespace publish {
namespace {

// Has the length and digits of a SHA-256 in hex, so the samples pass the hash check.
const std::string kSha(64, 'a');

Release Sample(std::string version, int64_t sequence) {
  return {version, "manifests/" + kSha + ".json", kSha, sequence, "2026-12-15T05:02:22Z"};
}

TEST(History, AppendsOldestFirstAndReadsBack) {
  auto first = AppendRelease(std::nullopt, Sample("1.0.0", 1));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = AppendRelease(*first, Sample("1.1.0", 2));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  auto back = ParseHistory(*second);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Compares every field as well as the order of the releases.
  EXPECT_EQ(*back, (std::vector<Release>{Sample("1.0.0", 1), Sample("1.1.0", 2)}));
  // Looks at the raw text, because a member name misspelled in both writer and reader would
  // survive a round trip.
  EXPECT_NE(second->find("\"manifestSha256\": \"" + kSha + "\""), std::string::npos) << *second;
  EXPECT_EQ(HistoryKey("beta"), "channels/beta/releases.json");
}

TEST(History, ReadsNullAndIgnoresUnknownMembers) {
  auto empty = ParseHistory("null");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // This entry leaves out "sequence", which must then keep its default of 0.
  auto extra = ParseHistory(R"([{"version":"1","manifest":"manifests/)" + kSha +
                            R"(.json","manifestSha256":")" + kSha +
                            R"(","published":"2026-01-02T03:04:05Z","note":[1]}])");
  ASSERT_TRUE(extra.has_value()) << extra.error().message();
  EXPECT_EQ((*extra)[0].sequence, 0);
}

TEST(History, RefusesDamage) {
  // A valid hash and time for the cases below, so that each of those fails for its own fault only.
  const std::string good =
      R"("manifestSha256":")" + kSha + R"(","published":"2026-01-02T03:04:05Z")";
  const std::vector<std::string> cases = {
      R"({"version":"1"})",
      "[1]",
      "[{",
      R"([{"version":"","manifest":"manifests/a.json",)" + good + "}]",
      R"([{"version":"1","manifest":"chunks/aa/b",)" + good + "}]",
      R"([{"version":"1","manifest":"manifests/../x",)" + good + "}]",
      R"([{"version":"1","manifest":"manifests/a.json","manifestSha256":"xy","published":"2026-01-02T03:04:05Z"}])",
      R"([{"version":"1","manifest":"manifests/a.json","manifestSha256":")" + kSha +
          R"(","published":"yesterday"}])",
      R"([{"version":"1","manifest":"manifests/a.json",)" + good + R"(,"sequence":1.5}])",
  };
  for (const std::string& bad : cases) {
    auto got = ParseHistory(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(got.error().message().starts_with("releases.json: ")) << got.error().message();
    // Appending to a damaged text must fail as well, or the rewrite would lose the earlier
    // releases.
    EXPECT_FALSE(AppendRelease(bad, Sample("2", 2)).has_value()) << bad;
  }
}

TEST(History, TimesRoundTrip) {
  using namespace std::chrono;
  // A leap day just before midnight exercises the calendar check and the upper limits of the time
  // fields.
  const auto t = sys_days(year(2024) / 2 / 29) + hours(23) + minutes(59) + seconds(58);
  EXPECT_EQ(ParseRfc3339Utc(Rfc3339Utc(t)), t);
  // "+024" has the right length and separators, so only the digit parser can refuse it.
  for (const char* bad : {"2024-02-30T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01 00:00:00Z",
                          "2024-01-01T00:00:00", "2024-1-01T00:00:00Z", "+024-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRfc3339Utc(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace publish
