/*
 * Checks the release-notes list from feed text to what is displayed. ParseChangelog is tested on
 * whole documents, prepareChangelog on lists built in memory, and sameChangelog on copies that
 * differ in one place. The small builders keep New and Current at their defaults, so an expected
 * entry states just what a case is about. Most preparation tests compare the version texts alone,
 * in order, since order and exact spelling are what the rules decide.
 */
#include "hub/changelog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub {
namespace {

std::vector<std::string> Versions(const std::vector<ChangeEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Version);
  return out;
}

// New and Current are left unset, so comparing with such an entry also checks that neither mark
// was set.
ChangeEntry E(std::string version, std::string date = "", std::string notes = "") {
  ChangeEntry e;
  e.Version = std::move(version);
  e.Date = std::move(date);
  e.Notes = std::move(notes);
  return e;
}

std::vector<ChangeEntry> Entries(const std::vector<std::string>& versions) {
  std::vector<ChangeEntry> out;
  for (const auto& v : versions) out.push_back(E(v));
  return out;
}

using V = std::vector<std::string>;

TEST(ParseChangelog, ReadsKeysInAnyCaseAndIgnoresOthers) {
  // The null element is not skipped: it becomes an entry with all members at their defaults. Such
  // a row is dropped later by prepareChangelog, because its version is empty.
  auto got = ParseChangelog(R"([
    {"Version": "1.1", "DATE": "May 2024", "notes": "- fix", "extra": [1, {"a": null}], "new": true},
    {"version": "1.0"},
    null
  ])");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<ChangeEntry> want = {
      E("1.1", "May 2024", "- fix"),  // "new" is never read
      E("1.0"),
      {},
  };
  EXPECT_EQ(*got, want);
}

TEST(ParseChangelog, NullOrEmptyDocumentIsEmptyList) {
  // An empty list is a success here, unlike the empty string in the next test, which is no JSON
  // document at all.
  for (const char* doc : {"null", " null\n", "[]"}) {
    auto got = ParseChangelog(doc);
    ASSERT_TRUE(got.has_value()) << doc << ": " << got.error().message();
    EXPECT_TRUE(got->empty()) << doc;
  }
}

TEST(ParseChangelog, InvalidDocumentFailsWhole) {
  // Several documents begin with a good entry, to show that no partial list is returned when a
  // later part fails.
  for (const char* doc : {
           R"({"version": "1.0"})",                      // object, not array
           R"([{"version": "1.0"}, {"version": 1.1}])",  // number in "version"
           R"([{"version": "1.0", "notes": ["a"]}])",    // array in "notes"
           R"(["1.0"])",                                 // element not an object
           R"([{"version": "1.0"}, {"version": "1.1")",  // cut off
           "",
           R"([] [])",
       }) {
    auto got = ParseChangelog(doc);
    ASSERT_FALSE(got.has_value()) << doc;
    EXPECT_FALSE(got.error().message().empty()) << doc;
    // FetchChangelog puts "changelog" in front of the message itself; a prefix here would appear
    // twice.
    EXPECT_FALSE(got.error().message().starts_with("changelog")) << got.error().message();
  }
}

TEST(PrepareChangelog, TrimsAndDropsEmptyAndRepeatedVersions) {
  std::vector<ChangeEntry> in = {
      E("1.0", "d0"),
      E("\u00a0 1.1\t", "first"),  // Unicode white space is trimmed too
      E("1.1", "second"),
      E(" ", "blank"),
  };
  // Trimming comes before the check for repeats, so the padded 1.1 is the first of its version and
  // keeps its date. The plain 1.1 after it is dropped.
  auto got = prepareChangelog(in, "", "");
  std::vector<ChangeEntry> want = {E("1.1", "first"), E("1.0", "d0")};
  EXPECT_EQ(got, want);
}

TEST(PrepareChangelog, LatestBoundsTheList) {
  const auto in = Entries({"1.1", "1.2", "1.0"});
  const struct {
    const char* latest;
    V want;
  } cases[] = {
      {"", {"1.2", "1.1", "1.0"}},              // nothing dropped or added
      {"1.1", {"1.1", "1.0"}},                  // newer than latest dropped
      {"1.3", {"1.3", "1.2", "1.1", "1.0"}},    // latest gets a row
      {"v1.2", {"1.2", "v1.2", "1.1", "1.0"}},  // exact text; the added row sorts after its equal
  };
  // In the last case v1.2 compares equal to 1.2, so nothing is dropped, but its text is not in the
  // list and a row is added. That row comes last in the input order, which places it behind 1.2.
  for (const auto& c : cases) {
    auto got = prepareChangelog(in, c.latest, "");
    EXPECT_EQ(Versions(got), c.want) << "latest " << c.latest;
  }
  auto added = prepareChangelog(in, "1.3", "");
  // The added row has a version and nothing else: no date, no notes and no marks.
  EXPECT_EQ(added[0], E("1.3"));
}

TEST(PrepareChangelog, MarksNewAndCurrent) {
  auto in = Entries({"1.0", "1.3", "1.1", "1.2"});
  for (auto& e : in) e.New = e.Current = true;  // stale marks never survive
  const struct {
    const char* installed;
    std::vector<bool> want_new;
    std::vector<bool> want_current;
  } cases[] = {
      {"1.1", {true, true, false, false}, {false, false, true, false}},
      {"", {false, false, false, false}, {false, false, false, false}},
      {"v1.1",
       {true, true, false, false},
       {false, false, false, false}},  // equal, not the same text
  };
  // New goes by version order and Current by text. With v1.1 installed, 1.1 is not newer and not
  // the same text, so it gets neither mark.
  for (const auto& c : cases) {
    auto got = prepareChangelog(in, "", c.installed);
    ASSERT_EQ(Versions(got), (V{"1.3", "1.2", "1.1", "1.0"}));
    std::vector<bool> isNew, isCurrent;
    for (const auto& e : got) {
      isNew.push_back(e.New);
      isCurrent.push_back(e.Current);
    }
    EXPECT_EQ(isNew, c.want_new) << "installed " << c.installed;
    EXPECT_EQ(isCurrent, c.want_current) << "installed " << c.installed;
  }
}

TEST(PrepareChangelog, EqualVersionsKeepTheirOrder) {
  // Long enough that an unstable sort would reorder the equal ones.
  V in, wantEqual, wantNewer;
  // The equal versions differ in spelling, 1.0, v1.00, 1.000 and so on, so they are not dropped as
  // repeats. The 2.x entries between them force the sort to move things.
  for (int k = 0; k < 40; ++k) {
    in.push_back((k % 2 ? "v1." : "1.") + std::string(k + 1, '0'));  // all equal to 1.0
    in.push_back("2." + std::to_string(k));
    wantEqual.push_back(in[in.size() - 2]);
    // Inserted at the front because the newest comes first: 2.39 leads and 2.0 ends this half,
    // followed by the equal ones in input order.
    wantNewer.insert(wantNewer.begin(), in.back());
  }
  V want = wantNewer;
  want.insert(want.end(), wantEqual.begin(), wantEqual.end());
  EXPECT_EQ(Versions(prepareChangelog(Entries(in), "", "")), want);
}

TEST(SameChangelog, ComparesEveryField) {
  const std::vector<ChangeEntry> base = {E("1.1", "d", "n"), E("1.0")};
  // Each change is made to a fresh copy, so a difference found is due to that change alone.
  auto with = [&](auto change) {
    auto l = base;
    change(l);
    return l;
  };
  EXPECT_TRUE(sameChangelog(base, base));
  EXPECT_TRUE(sameChangelog({}, {}));
  EXPECT_FALSE(sameChangelog(base, with([](auto& l) { l.pop_back(); })));
  EXPECT_FALSE(sameChangelog(base, with([](auto& l) { l[1].Notes = "x"; })));
  EXPECT_FALSE(sameChangelog(base, with([](auto& l) { l[0].Date = "e"; })));
  EXPECT_FALSE(sameChangelog(base, with([](auto& l) { l[0].New = true; })));
  EXPECT_FALSE(sameChangelog(base, with([](auto& l) { l[1].Current = true; })));
}

}  // namespace
}  // namespace hub
