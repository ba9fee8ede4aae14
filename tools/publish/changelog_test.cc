/*
 * Runs UpdateChangelog on feeds given as JSON text and compares the outcome. One test covers where
 * the entry lands and what is kept around it, the other covers feeds and entries that must be
 * refused with an error.
 */
#include "tools/publish/changelog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace publish {
namespace {

TEST(UpdateChangelog, AddsOrReplaces) {
  const ChangeEntry entry{"1.1", "2 May", "new"};
  const std::string fresh = R"({"version":"1.1","date":"2 May","notes":"new"})";
  // In the case with blanks, the match is the second of three entries, so the result shows that
  // its position is kept, its neighbours are untouched and the unknown member extra survives.
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string want;  // the resulting feed as JSON
  } cases[] = {
      {"no feed yet", std::nullopt, "[" + fresh + "]"},
      {"null feed", "null", "[" + fresh + "]"},
      {"goes first", R"([{"version":"1.0","date":"1 May","notes":"old"}])",
       "[" + fresh + R"(,{"version":"1.0","date":"1 May","notes":"old"}])"},
      {"replaces in place, blanks and key case ignored",
       R"([{"version":"1.2"},{"Version":" 1.1 ","notes":"typo"},{"version":"1.0","extra":[1]}])",
       R"([{"version":"1.2"},)" + fresh + R"(,{"version":"1.0","extra":[1]}])"},
      {"only the first of equal versions", R"([{"version":"1.1"},{"version":"1.1"}])",
       "[" + fresh + R"(,{"version":"1.1"}])"},
  };
  for (const auto& c : cases) {
    auto got = UpdateChangelog(c.existing, entry);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    // Both sides are parsed first, so indentation and the final newline don't count, while the
    // order of members in ordered_json still does.
    EXPECT_EQ(nlohmann::ordered_json::parse(*got), nlohmann::ordered_json::parse(c.want)) << c.name;
  }
}

TEST(UpdateChangelog, RefusesWhatTheLauncherWouldReject) {
  // The cases include an object in place of the array, a version that isn't a string, an
  // unterminated array and an element that isn't an object.
  for (std::string bad :
       {R"({"version":"1.0"})", R"([{"version":1}])", R"([{"version":"1.0"})", "[1]", ""}) {
    auto got = UpdateChangelog(bad, ChangeEntry{"1.1", "d", "n"});
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(got.error().message().starts_with("changelog: ")) << got.error().message();
  }
  // The byte 0xff can't occur in UTF-8. With no existing feed, the refusal can come only from the
  // entry itself.
  EXPECT_FALSE(UpdateChangelog(std::nullopt, ChangeEntry{"1.1", "d", "bad \xff"}).has_value());
}

}  // namespace
}  // namespace publish
