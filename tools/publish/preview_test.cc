/*
 * Pins down which earlier releases the download preview compares against and how it words the
 * result. The first test passes EarlierReleases a hand-written history, or a lone channel pointer,
 * and checks order, duplicates and limit. The second compares MegabytesText and PreviewText with
 * exact strings, so a change of wording or rounding shows up here.
 */
#include "tools/publish/preview.h"

#include <gtest/gtest.h>

namespace publish {
namespace {

TEST(Preview, EarlierReleasesAreTheLastFewVersionsNewestFirst) {
  auto r = [](const char* version, const char* manifest) {
    return Release{version, manifest, std::string(64, 'a'), 0, "2026-01-01T00:00:00Z"};
  };
  // 1.0.0 was published again (--allow-older) after 1.1.0: its latest
  // manifest stands for it, once.
  std::vector<Release> history = {r("0.9.0", "manifests/a.json"), r("1.0.0", "manifests/b.json"),
                                  r("1.1.0", "manifests/c.json"), r("1.0.0", "manifests/d.json")};
  auto got = EarlierReleases(history, std::nullopt);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].version, "1.0.0");
  EXPECT_EQ(got[0].manifest, "manifests/d.json");
  EXPECT_EQ(got[1].version, "1.1.0");
  EXPECT_EQ(got[2].version, "0.9.0");
  // The third argument caps the result: three distinct versions are cut to one.
  EXPECT_EQ(EarlierReleases(history, std::nullopt, 1).size(), 1u);

  // A channel published before it kept a history: its pointer alone.
  manifest::Latest current;
  current.Version = "0.8";
  current.Manifest = "manifests/e.json";
  got = EarlierReleases({}, current);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].version, "0.8");
  EXPECT_EQ(got[0].manifest, "manifests/e.json");
  EXPECT_TRUE(EarlierReleases({}, std::nullopt).empty());
}

TEST(Preview, Texts) {
  // The sizes sit at rounding edges: 99.94 MB stays "99.9 MB", 99.96 MB would round to 100.0 and
  // so drops its decimal, and 999.6 MB moves on to "1.0 GB".
  const struct {
    uint64_t bytes;
    const char* want;
  } sizes[] = {
      {0, "0.0 MB"},           {26'700'000, "26.7 MB"},     {99'940'000, "99.9 MB"},
      {99'960'000, "100 MB"},  {652'000'000, "652 MB"},     {999'400'000, "999 MB"},
      {999'600'000, "1.0 GB"}, {12'340'000'000, "12.3 GB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(MegabytesText(c.bytes), c.want) << c.bytes;

  DownloadPreview p;
  // The rows cover no blobs, the plural, the singular and an unknown release.
  p.from = {{"1.1.0", true, 0, 0},
            {"1.0.0", true, 26'700'000, 412},
            {"0.9.0", true, 5'000, 1},
            {"0.8.0", false, 0, 0}};
  p.fresh_bytes = 652'000'000;
  EXPECT_EQ(PreviewText(p),
            "from 1.1.0: nothing to download; from 1.0.0: 26.7 MB in 412 blobs; from 0.9.0: 0.0 MB "
            "in 1 blob; from 0.8.0: unknown (its manifest isn't in the output folder); fresh "
            "install: 652 MB");
  EXPECT_EQ(PreviewText(DownloadPreview{}), "fresh install: 0.0 MB");
}

}  // namespace
}  // namespace publish
