#include "hub/versions.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

struct VersionCase {
  const char* a;
  const char* b;
  int want;
};

const VersionCase kVersionCases[] = {
    {"1.10", "1.9", 1},
    {"v2.0", "2.0", 0},
    {"1.01", "1.1", 0},
    {"1.2.3", "1.2.3-beta", 1},
    {"1.2.3-beta", "1.2.3-rc", -1},
    {"1.2.3-beta.2", "1.2.3-beta.10", -1},
    {"1.2.3.1", "1.2.3", 1},
    {"1.2.3+5", "1.2.3", 1},
    {"1.2.a", "1.2.3", -1},
    {"", "1", -1},
    {"V1.0", "1.0", -1},
    {"", "", 0},
    {"v", "", 0},
    {"vv1", "1", -1},       // only one "v" goes
    {"1-2+3", "1.2.3", 0},  // the three separators are alike
    {"1..2", "1.0.2", -1},  // an empty part is text
    {"1.", "1", -1},        // so is a trailing one
    {"1.000000000000000000000000007", "1.7", 0},
    {"1.18446744073709551615", "1.18446744073709551614", 1},
    {"1.18446744073709551616", "1.0", -1},  // past 64 bits: text
    {"1.-1", "1.0", -1},                    // no signs
    {"1.a", "1.b", -1},
    {"1.\xc3\xa9", "1.z", 1},  // bytes, not letters
};

TEST(CompareVersions, Table) {
  for (const auto& c : kVersionCases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

}  // namespace
}  // namespace hub
