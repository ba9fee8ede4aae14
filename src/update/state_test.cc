// Reading state.json: the quick pass must read back whatever EncodeState
// writes, and any text at all must read as the general JSON rules read it.
#include "update/state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "update/state_cache.h"
#include "update/state_reader.h"

namespace update {
namespace {

// The general rules' reading of a text: the reference for every other one.
std::string Reference(std::string_view text) {
  State s;
  (void)base::DecodeJsonLenient(text, s);
  return EncodeState(s);
}

// States of every kind EncodeState meets: odd names and values, none, many.
std::vector<State> WrittenStates() {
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
  return {odd, empty, plain};
}

TEST(StateJson, WrittenStateIsReadBackInOnePass) {
  for (const State& s : WrittenStates()) {
    std::string text = EncodeState(s);
    State quick;
    ASSERT_TRUE(DecodeStateQuick(text, quick)) << text;
    EXPECT_EQ(EncodeState(quick), text);
    EXPECT_EQ(EncodeState(DecodeState(text)), text);
    EXPECT_EQ(Reference(text), text);
  }
}

// Other spellings of the same kind of text: the quick pass takes them.
const std::vector<std::string> kQuickTexts = {
    R"({"files":{"a":{"sha256":"x","mtime":-0,"size":0}},"launch":"l","version":"v"})",
    "\t{ \"version\" : \"v\" ,\"files\":{ } }\r\n",
    R"({"files": {"a": {}, "b": {"size": -12}}})",
    R"({})",
    R"({"version": "\ud83d\ude00 \u00E9 \/ \b\f"})",
    R"({"version": "v", "files": {"a": {"size": 1}}, "launch": "l"})",
};
// Everything else: the general rules decide.
const std::vector<std::string> kOtherTexts = {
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
    R"({"files": {"a": {"size": 1}}, "launch": {}})",
    R"({"files": {"a": {"size": 1}}, "x": {"b": {}}})",
    R"({"files": {"a": {"size": 1}}}})",
    R"("just a string")",
    R"([])",
    "",
    " \n",
};

TEST(StateJson, AnyTextReadsAsTheGeneralRulesReadIt) {
  for (const auto& [texts, taken] :
       {std::pair{&kQuickTexts, true}, std::pair{&kOtherTexts, false}}) {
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

// The state ReadStateHeader and ForEachStateFile find in `text`, written
// out; nothing when they leave the text to DecodeState.
std::optional<std::string> ReadInPieces(std::string_view text, size_t threads, size_t pieceBytes) {
  State s;
  std::string_view files;
  if (!ReadStateHeader(text, s, files)) return std::nullopt;
  std::mutex mu;
  size_t count = 0;
  bool repeated = false;
  bool all = ForEachStateFile(
      files, threads,
      [&](size_t, const std::string& path, const FileState& f) {
        std::lock_guard lock(mu);
        repeated |= !s.Files.emplace(path, f).second;
        return true;
      },
      &count, pieceBytes);
  if (!all) return std::nullopt;
  EXPECT_FALSE(repeated);
  EXPECT_EQ(count, s.Files.size());
  return EncodeState(s);
}

// Reading in pieces on several threads finds what the whole text says, or
// leaves the text to the general rules; it never finds something else.
TEST(StateJson, ReadInPiecesOrNotAtAll) {
  std::vector<std::string> written;
  for (const State& s : WrittenStates()) written.push_back(EncodeState(s));
  State large;
  large.Version = "3.1.4";
  for (int i = 0; i < 3000; ++i) {
    large.Files[fmt::format("pak{}/chunk_{:06}.bin", i % 11, i)] = {i, i * 7, std::string(64, 'a')};
  }
  written.push_back(EncodeState(large));
  struct Split {
    size_t threads, pieceBytes;
  } splits[] = {{1, kStatePieceBytes}, {2, kStatePieceBytes}, {3, 1}, {16, 1}};
  for (const Split& split : splits) {
    for (const std::string& text : written) {
      auto got = ReadInPieces(text, split.threads, split.pieceBytes);
      ASSERT_TRUE(got.has_value()) << split.threads << " threads: " << text.substr(0, 200);
      EXPECT_EQ(*got, text);
    }
    for (const auto* texts : {&kQuickTexts, &kOtherTexts}) {
      for (const std::string& text : *texts) {
        auto got = ReadInPieces(text, split.threads, split.pieceBytes);
        if (got) {
          EXPECT_EQ(*got, Reference(text)) << text;
        }
      }
    }
  }
}

// Keys must ascend across the pieces' joins as within them: a swap or a
// repeat anywhere is left to the general rules.
TEST(StateJson, KeysOutOfOrderAreLeftToTheGeneralRulesWhereverThePiecesJoin) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(fmt::format("k{:02}", i));
  auto text = [](const std::vector<std::string>& ks) {
    std::string t = "{\n \"version\": \"1\",\n \"files\": {\n";
    for (size_t i = 0; i < ks.size(); ++i) {
      t += fmt::format(
          "{}  \"{}\": {{\n   \"size\": 1,\n   \"mtime\": 2,\n   \"sha256\": \"h\"\n  }}",
          i ? ",\n" : "", ks[i]);
    }
    return t + "\n }\n}";
  };
  // With 16 threads and one-byte pieces every join is a cut.
  for (size_t threads : {1, 16}) {
    ASSERT_TRUE(ReadInPieces(text(keys), threads, 1).has_value());
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      std::vector<std::string> swapped = keys, repeated = keys;
      std::swap(swapped[i], swapped[i + 1]);
      repeated[i + 1] = repeated[i];
      EXPECT_FALSE(ReadInPieces(text(swapped), threads, 1).has_value()) << threads << " " << i;
      EXPECT_FALSE(ReadInPieces(text(repeated), threads, 1).has_value()) << threads << " " << i;
    }
  }
}

// The cache keeps where the files are in the text it takes over, a text too
// short to keep its bytes in place when it moves included.
TEST(StateCache, HeaderKeepsWhereTheFilesAreInTheTextItTakes) {
  State one;
  one.Version = "1.0.0";
  one.Files["a"] = {3, 17, manifest::HexHash("00ff")};
  for (std::string text : {std::string(R"({"files":{}})"), EncodeState(one)}) {
    StateHeader h;
    std::string_view files;
    ASSERT_TRUE(ReadStateHeader(text, h, files)) << text;
    const std::string want(files);
    StateCache cache;
    cache.SetHeader(std::move(h), std::move(text), files, 0);
    EXPECT_TRUE(cache.header());
    EXPECT_EQ(cache.filesText(), want);
  }
}

}  // namespace
}  // namespace update
