/*
 * Tests the path rules, the hash type, the decoder and both ways of checking a manifest. Base()
 * gives a small valid manifest, which the Validate cases edit to compare the exact message. Json()
 * writes a manifest as text, so that ForEachFile can be held against DecodeManifest followed by
 * Validate on the same input, cut into pieces of several sizes.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/sha256.h"

namespace manifest {
namespace {

// Hashes in form only: the checks look at the digits and don't compare them with content, so the
// tests need no real data.
const std::string kH = std::string(64, 'a');
const std::string kH2 = std::string(64, 'b');

TEST(CheckPath, Rules) {
  // The case with a NUL gives its length, 3, because a plain literal would end at "a" and pass.
  // The bytes \xC3\xA9 are one UTF-8 letter: characters beyond ASCII are accepted, as are a
  // leading space and a tab.
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"a//b", false},
      {"a/", false},
      {"/a", false},
      {"a/./b", false},
      {"a/../b", false},
      {"...", false},
      {"a /b", false},
      {"C:/x", false},
      {"a\\b", false},
      {"", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {std::string("a\0b", 3), false},
      {"..", false},
      {".", false},
      {"a/b.", false},
      {" a/b", true},
      {"a b/c.d", true},
      {"game.exe", true},
      {"Data/Main.pak", true},
      {"\xC3\xA9t\xC3\xA9/x", true},
      {"a\tb", true},
  };
  for (const auto& c : cases) {
    auto s = CheckPath(c.path);
    EXPECT_EQ(s.has_value(), c.ok) << c.path;
    if (!s) {
      EXPECT_EQ(s.error().message(), "bad file path " + base::Quote(c.path));
    }
  }
}

TEST(IsHashAndKeys, Basics) {
  EXPECT_TRUE(IsHash(kH));
  EXPECT_FALSE(IsHash(std::string(63, 'a')));
  EXPECT_FALSE(IsHash(std::string(65, 'a')));
  EXPECT_FALSE(IsHash(std::string(63, 'a') + "A"));
  EXPECT_FALSE(IsHash(std::string(63, 'a') + "g"));
  std::string h = "3f" + std::string(62, '0');
  EXPECT_EQ(ChunkKey(h), "chunks/3f/" + h);
  // The well-known SHA-256 test value for "abc".
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

Manifest Base() {
  Manifest m;
  m.Format = 1;
  m.Launch = "game.exe";
  // Chunks of 1 and 2 bytes add up to the Size of 3; the second file shows that having no chunks
  // goes with Size 0.
  m.Files = {{"game.exe", 3, kH, {{kH, 1}, {kH2, 2}}}, {"empty.txt", 0, kH2, {}}};
  return m;
}

TEST(Validate, Rules) {
  struct Case {
    const char* name;
    void (*edit)(Manifest&);
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](Manifest&) {}, ""},
      {"format 2 first",
       [](Manifest& m) {
         // Two rules are broken at once to pin the order: Format is checked before any path.
         m.Format = 2;
         m.Files[0].Path = "../x";
       },
       "manifest format 2 not supported"},
      {"missing format", [](Manifest& m) { m.Format = 0; }, "manifest format 0 not supported"},
      {"bad path", [](Manifest& m) { m.Files[1].Path = "a//b"; }, "bad file path \"a//b\""},
      {"duplicate by case",
       [](Manifest& m) {
         m.Files[0].Path = "Data/Main.pak";
         // Copying the whole file keeps its sizes and hashes valid, so only the clash of paths can
         // fail. The message spells the second file's path, where the clash is noticed.
         m.Files[1] = m.Files[0];
         m.Files[1].Path = "data/main.pak";
       },
       "duplicate path \"data/main.pak\""},
      {"zero chunk", [](Manifest& m) { m.Files[0].Chunks[0].Size = 0; }, "game.exe: bad chunk"},
      {"upper-case chunk hash",
       [](Manifest& m) { m.Files[0].Chunks[1].Hash = std::string(63, 'b') + "B"; },
       "game.exe: bad chunk"},
      {"sizes", [](Manifest& m) { m.Files[1].Size = 1; }, "empty.txt: chunk sizes don't add up"},
      {"short sha", [](Manifest& m) { m.Files[0].SHA256 = kH.substr(1); },
       "game.exe: chunk sizes don't add up"},
      {"overflowing chunks",
       [](Manifest& m) {
         // INT64_MAX + 2 wraps to INT64_MIN + 1, the very Size set below, so only the overflow
         // flag in CheckChunks can refuse this file.
         m.Files[0].Chunks = {{kH, INT64_MAX}, {kH, 2}};
         m.Files[0].Size = INT64_MIN + 1;
       },
       "game.exe: chunk sizes don't add up"},
      {"another file's temporary name",
       [](Manifest& m) {
         m.Files[1] = m.Files[0];
         m.Files[1].Path = "Game.exe.shnew";
       },
       "Game.exe.shnew: name is the temporary name of another file of this version"},
      {"temporary suffix alone is a name of its own",
       [](Manifest& m) { m.Files[1].Path = "readme.shnew"; }, ""},
      {"empty launch", [](Manifest& m) { m.Launch = ""; }, ""},
      {"launch outside", [](Manifest& m) { m.Launch = "../game.exe"; },
       "bad file path \"../game.exe\""},
  };
  for (const auto& c : cases) {
    Manifest m = Base();
    c.edit(m);
    auto s = m.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(s) << c.name << ": " << s.error().message();
    } else {
      // Ends the test here when there is no error, since the next line reads s.error().
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message(), c.want) << c.name;
    }
  }
}

// A chunk hash of any text reads back as it came, whether held in place
// (64 characters) or not, through the decoder, copies and moves; text that
// isn't a hash still fails validation.
TEST(HexHash, KeepsAnyTextThroughCopiesAndMoves) {
  // The last two are 64 characters long but not hashes, so length alone must not choose the
  // 32-byte form. The NUL also shows that text is kept by its length, not up to a terminator.
  const std::string texts[] = {kH,
                               kH2,
                               "",
                               std::string(63, 'a'),
                               std::string(65, 'a'),
                               std::string(63, 'a') + "A",
                               std::string("\0", 1) + std::string(63, 'a')};
  for (const std::string& t : texts) {
    std::string quoted = !t.empty() && t[0] == '\0' ? "\\u0000" + t.substr(1) : t;
    // Everything but the chunk's hash is valid here, so Validate must agree with IsHash on that
    // text.
    std::string json = R"({"format":1,"files":[{"path":"f","size":1,"sha256":")" + kH +
                       R"(","chunks":[{"h":")" + quoted + R"(","s":1}]}]})";
    auto m = DecodeManifest(json);
    ASSERT_TRUE(m) << t;
    const HexHash& h = m->Files[0].Chunks[0].Hash;
    EXPECT_EQ(std::string(h), t);
    EXPECT_EQ(m->Validate().has_value(), IsHash(t)) << t;

    HexHash copy = h;
    HexHash moved = std::move(copy);
    // The two targets start in different forms, bytes and heap text, so assignment has to replace
    // each kind. The copy from `moved` must come before the move that empties it.
    HexHash assigned = kH2;
    assigned = moved;
    HexHash moveAssigned = std::string(65, 'c');
    moveAssigned = std::move(moved);
    for (const HexHash* x : {&assigned, &moveAssigned}) {
      EXPECT_EQ(x->str(), t);
      EXPECT_TRUE(*x == t);
      EXPECT_EQ(x->size(), t.size());
    }
    // A moved-from hash stays usable.
    copy = kH;
    EXPECT_EQ(copy.str(), kH);
  }
}

// Held as bytes or as text, a hash orders and compares as its text does.
TEST(HexHash, OrdersAndComparesAsItsText) {
  // Digits come before letters both as characters and as values: "9f" is 159 and "a0" is 160. The
  // text starting with "A", 64 long but not a hash, sorts between those two, so bytes and heap
  // text are compared with each other too.
  const std::string texts[] = {
      "",
      "0f" + std::string(62, '0'),
      "10" + std::string(62, '0'),
      "9f" + std::string(62, 'f'),
      "a0" + std::string(62, '0'),
      std::string(64, 'f'),
      std::string(63, 'a'),        // too short: kept as text
      std::string(63, 'a') + "A",  // upper case: kept as text
      "A" + std::string(63, '0'),
  };
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      HexHash x = a, y = b;
      EXPECT_EQ(x == y, a == b) << a << " " << b;
      EXPECT_EQ(x < y, a < b) << a << " " << b;
      EXPECT_EQ(x == b, a == b) << a << " " << b;
    }
    HexHash x = a;
    EXPECT_EQ(x.bytes() != nullptr, IsHash(a)) << a;
    if (x.bytes()) {
      EXPECT_EQ(base::HexOf(*x.bytes()), a);
    }
  }
}

TEST(DecodeManifest, ReadsMembersAndRejectsWrongTypes) {
  // Member names match whatever their case, and the unknown "extra" is skipped. The single chunk
  // of 5 bytes equals the file's size, so the result also passes Validate.
  auto m = DecodeManifest(R"({"Format":1,"version":"1.0","LAUNCH":"g","totalSize":5,"extra":[1],
    "files":[{"path":"g","size":5,"sha256":")" +
                          kH + R"(","chunks":[{"h":")" + kH + R"(","s":5}]}]})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Format, 1);
  EXPECT_EQ(m->Launch, "g");
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Chunks[0].Size, 5);
  EXPECT_TRUE(m->Validate());
  // An integer member takes neither a number in quotes nor one written with a fraction, even 1.0.
  EXPECT_FALSE(DecodeManifest(R"({"format":"1"})"));
  EXPECT_FALSE(DecodeManifest(R"({"files":[{"chunks":[{"s":1.0}]}]})"));
}

// A manifest as JSON text, "format" first or last.
std::string Json(const Manifest& m, bool formatLast = false) {
  // Hashes go in without escaping, which suits hex digits; paths are put through Quote. Members
  // that Validate doesn't look at are left out.
  std::string files;
  for (const File& f : m.Files) {
    std::string chunks;
    for (const Chunk& c : f.Chunks) {
      chunks += (chunks.empty() ? "" : ",") + std::string(R"({"h":")") + std::string(c.Hash) +
                R"(","s":)" + std::to_string(c.Size) + "}";
    }
    files += (files.empty() ? "" : ",") + std::string(R"({"path":)") + base::Quote(f.Path) +
             R"(,"size":)" + std::to_string(f.Size) + R"(,"sha256":")" + std::string(f.SHA256) +
             R"(","chunks":[)" + chunks + "]}";
  }
  std::string format = R"("format":)" + std::to_string(m.Format);
  std::string rest = R"("launch":)" + base::Quote(m.Launch) + R"(,"files":[)" + files + "]";
  // With the format last, files are handed on before its number is known, and ForEachFile must
  // still refuse a wrong one in the end.
  return "{" + (formatLast ? rest + "," + format : format + "," + rest) + "}";
}

void ExpectSameFiles(const std::vector<File>& got, const std::vector<File>& want,
                     const std::string& name) {
  // ASSERT leaves the function when the counts differ, so the loop below can't index past `want`.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Path, want[i].Path) << name;
    EXPECT_EQ(got[i].Size, want[i].Size) << name;
    EXPECT_EQ(got[i].SHA256.str(), want[i].SHA256.str()) << name;
    ASSERT_EQ(got[i].Chunks.size(), want[i].Chunks.size()) << name;
    for (size_t k = 0; k < got[i].Chunks.size(); ++k) {
      EXPECT_EQ(got[i].Chunks[k].Hash.str(), want[i].Chunks[k].Hash.str()) << name;
      EXPECT_EQ(got[i].Chunks[k].Size, want[i].Chunks[k].Size) << name;
    }
  }
}

// Reading a manifest file by file decides as decoding and Validate do, and
// hands on exactly the files the decoder keeps, whatever pieces the text
// comes in.
TEST(ForEachFile, AgreesWithDecodingAndValidate) {
  // Every broken rule of Validate's table, as text.
  auto edited = [](void (*edit)(Manifest&)) {
    Manifest m = Base();
    edit(m);
    return Json(m);
  };
  // Of a repeated member the last one wins: a broken first list doesn't
  // count, a broken last one does.
  const std::string good = Json(Base());
  const std::string badList = R"("files":[{"path":"a//b","size":0,"sha256":")" + kH + R"("}])";
  const struct {
    // The cases with two lists are spliced: substr(1) drops the opening brace of `good` and size()
    // - 1 its closing one, so that the members join into one object.
    std::string name, text;
  } texts[] = {
      {"valid", good},
      {"format last", Json(Base(), true)},
      {"format 2 last",
       [] {
         Manifest m = Base();
         // Each file passes by itself here, so the failure comes from the number read after them.
         m.Format = 2;
         return Json(m, true);
       }()},
      {"bad path", edited([](Manifest& m) { m.Files[1].Path = "a//b"; })},
      {"duplicate by case", edited([](Manifest& m) {
         m.Files[1] = m.Files[0];
         m.Files[1].Path = "GAME.exe";
       })},
      {"zero chunk", edited([](Manifest& m) { m.Files[0].Chunks[0].Size = 0; })},
      {"sizes", edited([](Manifest& m) { m.Files[1].Size = 1; })},
      {"temporary name", edited([](Manifest& m) {
         m.Files[1] = m.Files[0];
         m.Files[1].Path = "game.exe.shnew";
       })},
      {"launch outside", edited([](Manifest& m) { m.Launch = "../game.exe"; })},
      {"no files", edited([](Manifest& m) { m.Files.clear(); })},
      {"broken list, then the good one", "{" + badList + "," + good.substr(1)},
      {"good list, then a broken one", good.substr(0, good.size() - 1) + "," + badList + "}"},
      {"files null at the end", good.substr(0, good.size() - 1) + R"(,"files":null})"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"version of the wrong type", R"({"format":1,"version":[1],"files":[]})"},
      {"wrong type in a chunk", R"({"format":1,"files":[{"path":"g","size":1,"sha256":")" + kH +
                                    R"(","chunks":[{"h":")" + kH + R"(","s":"1"}]}]})"},
  };
  // Pieces of 1 break inside each longer token, 7 cuts at shifting places, and 4096 is longer than
  // each of these texts.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    for (const auto& [name, text] : texts) {
      auto want = DecodeManifest(text);
      // The expected result is worked out, not listed; Validate runs only on a manifest that
      // decoded.
      const bool ok = want && want->Validate();
      std::vector<File> got;
      size_t at = 0;
      auto read = [&](char* buf, size_t n) -> base::Result<size_t> {
        size_t len = std::min({n, piece, text.size() - at});
        std::memcpy(buf, text.data() + at, len);
        at += len;
        return len;
      };
      // Clearing `got` at each restart leaves only the last list, the one DecodeManifest keeps.
      auto s = ForEachFile(
          read, [&](File& f) { got.push_back(f); }, [&] { got.clear(); });
      EXPECT_EQ(s.has_value(), ok) << name << " in pieces of " << piece;
      // Files handed on before a failure are void, so they are compared only on success.
      if (ok && s) ExpectSameFiles(got, want->Files, name);
    }
  }
}

TEST(ForEachFile, FailedReadFailsIt) {
  std::string text = Json(Base());
  size_t at = 0;
  auto read = [&](char* buf, size_t n) -> base::Result<size_t> {
    // The first call gives half of the text, which leaves the decoder in need of more, and the
    // second fails. Its message has to come out unchanged, not as one about text cut short.
    if (at > 0) return base::Fail(base::Error("read manifest.json: I/O error"));
    size_t len = std::min(n, text.size() / 2);
    std::memcpy(buf, text.data(), len);
    at += len;
    return len;
  };
  auto s = ForEachFile(
      read, [](File&) {}, [] {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "read manifest.json: I/O error");
}

}  // namespace
}  // namespace manifest
