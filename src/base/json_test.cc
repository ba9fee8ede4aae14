/*
 * Exercises the strict and lenient JSON decoders on two small records, reached through the field
 * tables specialised for them. Outer holds Inner as an optional, in a list and in a map, so one
 * input can reach each container kind beside the scalar fields. The cases fix what a caller may
 * rely on: how keys match, which numbers fit, what a failed decode leaves behind, and how null and
 * repeated keys act on a record that already holds values.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace {

struct Inner {
  std::string Name;
  int64_t N = 0;
};
struct Outer {
  std::string Version;
  int64_t Size = 0;
  bool Flag = false;
  std::optional<Inner> Opt;
  std::vector<Inner> List;
  std::map<std::string, Inner> Map;
};

}  // namespace

// A member of base can't be specialised from inside an unnamed namespace, so that namespace is
// closed before the tables and reopened after them.
template <>
struct base::JsonFields<Inner> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("name", &Inner::Name), base::JsonField("n", &Inner::N));
};
template <>
struct base::JsonFields<Outer> {
  static constexpr auto fields = std::make_tuple(
      base::JsonField("version", &Outer::Version), base::JsonField("size", &Outer::Size),
      base::JsonField("flag", &Outer::Flag), base::JsonField("opt", &Outer::Opt),
      base::JsonField("list", &Outer::List), base::JsonField("map", &Outer::Map));
};

namespace {

TEST(Json, CaseInsensitiveNamesLastDuplicateWinsUnknownIgnored) {
  Outer o;
  ASSERT_TRUE(base::DecodeJson(
      R"({"VERSION":"a","Version":"b","x":{"deep":[1,{"y":2}]},"SIZE":7,"flag":true,"version":"c"})",
      o));
  EXPECT_EQ(o.Version, "c");
  EXPECT_EQ(o.Size, 7);
  EXPECT_TRUE(o.Flag);
}

TEST(Json, Int64Exact) {
  // INT64_MAX is 9223372036854775807, so the third text, one higher, must fail. A fraction, an
  // exponent and a quoted number must fail too, even though 1e3 is a whole value.
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  } cases[] = {
      {R"({"size":9223372036854775807})", true, INT64_MAX},
      {R"({"size":-9223372036854775808})", true, INT64_MIN},
      {R"({"size":9223372036854775808})", false, 0},
      {R"({"size":18446744073709551616})", false, 0},
      {R"({"size":1.5})", false, 0},
      {R"({"size":1e3})", false, 0},
      {R"({"size":"12"})", false, 0},
  };
  for (const auto& c : cases) {
    Outer o;
    auto s = base::DecodeJson(c.text, o);
    EXPECT_EQ(s.has_value(), c.ok) << c.text;
    EXPECT_EQ(o.Size, c.want) << c.text;
  }
}

TEST(Json, WrongTypeFailsStrictButLenientKeepsTheRest) {
  // Two values have the wrong type: version, and the name of the second list element. Lenient
  // decoding passes over just these, so that same element still gets its n of 2.
  const char* text =
      R"({"version":5,"size":3,"list":[{"name":"a"},{"name":1,"n":2}],"map":{"k":{"n":1}}})";
  Outer strict;
  auto s = base::DecodeJson(text, strict);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "cannot decode number into field \"version\" of type string");

  Outer lenient;
  lenient.Version = "old";
  ASSERT_TRUE(base::DecodeJsonLenient(text, lenient));
  EXPECT_EQ(lenient.Version, "old");
  EXPECT_EQ(lenient.Size, 3);
  ASSERT_EQ(lenient.List.size(), 2u);
  EXPECT_EQ(lenient.List[1].N, 2);
  EXPECT_EQ(lenient.Map.at("k").N, 1);
}

TEST(Json, SyntaxErrorsAndTopLevelShape) {
  for (std::string bad :
       {"", "{", R"({"version":"a")", "nope", R"({"a":1} x)", "{\"version\":\"\xFF\"}"}) {
    Outer o;
    o.Version = "keep";
    EXPECT_FALSE(base::DecodeJson(bad, o)) << bad;
    EXPECT_FALSE(base::DecodeJsonLenient(bad, o)) << bad;
    // One input breaks off after a complete version member, yet the old value must survive: bad
    // syntax may not leave a half-filled record, even in lenient mode.
    EXPECT_EQ(o.Version, "keep");
  }
  Outer o;
  EXPECT_FALSE(base::DecodeJson("[1,2]", o));
  EXPECT_FALSE(base::DecodeJson(R"("text")", o));
  EXPECT_TRUE(base::DecodeJson("null", o));  // null into a record changes nothing
}

TEST(Json, NullResetsContainersButNotScalars) {
  Outer o;
  ASSERT_TRUE(base::DecodeJson(R"({"version":"v","opt":{"n":3},"list":[{}],"map":{"a":{}}})", o));
  ASSERT_TRUE(o.Opt);
  EXPECT_EQ(o.Opt->N, 3);
  // Decodes into the record filled above, so there is something to clear; the empty objects in the
  // first text were enough to make the list and the map non-empty.
  ASSERT_TRUE(base::DecodeJson(R"({"version":null,"opt":null,"list":null,"map":null})", o));
  EXPECT_EQ(o.Version, "v");
  EXPECT_FALSE(o.Opt);
  EXPECT_TRUE(o.List.empty());
  EXPECT_TRUE(o.Map.empty());
}

TEST(Json, DuplicateMapKeyStartsFresh) {
  Outer o;
  ASSERT_TRUE(base::DecodeJson(R"({"map":{"a":{"name":"x","n":1},"a":{"n":2}}})", o));
  // The second "a" replaces the first instead of merging into it, so the name "x" must be gone.
  EXPECT_EQ(o.Map.at("a").Name, "");
  EXPECT_EQ(o.Map.at("a").N, 2);
}

TEST(Json, EscapesAreDecoded) {
  Outer o;
  ASSERT_TRUE(base::DecodeJson(R"({"version":"a\/b\u00e9\n"})", o));
  // U+00E9 comes out as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(o.Version, "a/b\xC3\xA9\n");
}

}  // namespace
