// Reading state.json: the quick pass must read back whatever EncodeState
// writes, and any text at all must read as the general JSON rules read it.
#include "update/state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace update {
namespace {

// The general rules' reading of a text: the reference for every other one.
std::string Reference(std::string_view text) {
  State s;
  (void)base::DecodeJsonLenient(text, s);
  return EncodeState(s);
}

TEST(StateJson, WrittenStateIsReadBackInOnePass) {
  State odd;
  odd.Version = "2.0.0-\u03b2 <rc&1>";
  odd.Channel = "qa\u2028\u2029";
  odd.ManifestSHA = std::string(64, 'e');
  odd.Launch = "bin/G\u00e4me.exe";
  odd.Files["a \"quoted\" \\ name/x"] = {0, 0, ""};
  odd.Files[std::string("ctl\x01\x1f\t\n\r\x7f/\0nul", 14)] = {1, -1, "x"};
  odd.Files["data/\u00fcn\u00efcode/\u6587\u5b57.pak"] = {INT64_MAX, INT64_MIN,
                                                          std::string(64, 'f')};
  odd.Files["emoji \U0001F600/html <&>/"] = {7, 1'765'000'000'123'456'789, std::string(64, '0')};
  odd.Files[""] = {2, 3, "y"};
  State empty;
  State plain;
  plain.Version = "1.0.0";
  plain.Launch = "game";
  for (int i = 0; i < 50; ++i) {
    plain.Files["d" + std::to_string(i % 3) + "/f" + std::to_string(i)] = {i, i * 1000, "h"};
  }
  for (const State& s : {odd, empty, plain}) {
    std::string text = EncodeState(s);
    State quick;
    ASSERT_TRUE(DecodeStateQuick(text, quick)) << text;
    EXPECT_EQ(EncodeState(quick), text);
    EXPECT_EQ(EncodeState(DecodeState(text)), text);
    EXPECT_EQ(Reference(text), text);
  }
}

TEST(StateJson, AnyTextReadsAsTheGeneralRulesReadIt) {
  // Other spellings of the same kind of text: the quick pass takes them.
  const std::vector<std::string> quick = {
      R"({"files":{"a":{"sha256":"x","mtime":-0,"size":0}},"launch":"l","version":"v"})",
      "\t{ \"version\" : \"v\" ,\"files\":{ } }\r\n",
      R"({"files": {"a": {}, "b": {"size": -12}}})",
      R"({})",
      R"({"version": "\ud83d\ude00 \u00E9 \/ \b\f"})",
  };
  // Everything else: the general rules decide.
  const std::vector<std::string> other = {
      R"({"Version": "v", "VERSION": "w"})",
      R"({"version": "v", "version": "w"})",
      R"({"files": {"b": {"size": 1}, "a": {"size": 2}}})",
      R"({"files": {"a": {"size": 1}, "a": {"mtime": 2}}})",
      R"({"files": {"a": {"size": 1, "size": 2}}})",
      R"({"files": {"a": {"SIZE": 1, "extra": [1, {"x": null}]}}})",
      R"({"files": null, "launch": "l"})",
      R"({"files": {"a": null, "b": {"size": null, "sha256": 5}}})",
      R"({"version": 5, "channel": "c", "files": []})",
      R"({"files": {"a": {"size": 1.0, "mtime": 1e3, "sha256": "x"}}})",
      R"({"files": {"a": {"size": 9223372036854775808, "mtime": -9223372036854775809}}})",
      R"({"files": {"a": {"size": 1e400}}})",
      R"({"files": {"a": {"size": 012}}})",
      R"({"files": {"a": {"size": -}}})",
      R"({"extra": {"version": "x"}, "version": "v"})",
      R"({"version": "\ud83d"})",
      R"({"version": "\udc00x"})",
      R"({"version": "\ud83d\u0041"})",
      R"({"version": "\x"})",
      R"({"version": "\u00g0"})",
      "{\"version\": \"\xff\"}",
      "{\"version\": \"\xed\xa0\x80\"}",
      "{\"version\": \"\xc0\xaf\"}",
      "{\"version\": \"a\x01\"}",
      "\xef\xbb\xbf{\"version\": \"bom\"}",
      R"({"version": "v"} x)",
      R"({"version": "v"}{})",
      R"({"version": "v",})",
      R"({"files": {"a": )",
      R"("just a string")",
      R"([])",
      "",
      " \n",
  };
  for (const auto& [texts, taken] : {std::pair{&quick, true}, std::pair{&other, false}}) {
    for (const std::string& text : *texts) {
      std::string want = Reference(text);
      EXPECT_EQ(EncodeState(DecodeState(text)), want) << text;
      State s;
      bool took = DecodeStateQuick(text, s);
      if (taken) {
        EXPECT_TRUE(took) << text;
      }
      if (took) {
        EXPECT_EQ(EncodeState(s), want) << text << " (quick pass)";
      }
    }
  }
}

}  // namespace
}  // namespace update
