// gen-game: writes a deterministic game tree for benchmarks and tests, or the
// next version of one. See gen_game.h.
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_count.h"
#include "base/fs.h"
#include "tools/gen-game/gen_game.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: gen-game --out DIR --size BYTES [--files N] [--seed S]\n"
    "       gen-game --out DIR --edit-from OLD [--seed S] [--new-pieces DIR]\n"
    "\n"
    "Writes a deterministic game of about BYTES (K, M, G suffixes: powers of 1024)\n"
    "into the new or empty folder DIR: a few large packs, hundreds of medium files\n"
    "and thousands of small ones, random, structured and text-like.\n"
    "With --edit-from OLD, writes the next version of OLD instead (--size and\n"
    "--files are ignored): most files hard-linked unchanged, insertions in large\n"
    "packs, and files rewritten, appended to, renamed, removed and added.\n"
    "--new-pieces PIECES also writes every run of new bytes of the edit into the\n"
    "new or empty folder PIECES, one file each.\n";

// Status 2 marks a command line that could not be used; main returns 1 when Generate or Edit
// itself fails, so a calling script can tell the two apart.
int Fail(const std::string& message) {
  fmt::print(stderr, "gen-game: {}\n", message);
  return 2;
}

}  // namespace

// Collects all options before acting on them, so their order doesn't matter, then runs Edit if
// --edit-from was given and Generate otherwise.
int main(int argc, char** argv) {
  std::map<std::string, std::string, std::less<>> opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      fmt::print("{}", kHelp);
      return 0;
    }
    if (!a.starts_with("--")) return Fail(fmt::format("unexpected argument {}", a));
    std::string name(a.substr(2)), value;
    // Both spellings work: "--seed=7" splits at the first '=', so a value may itself contain one,
    // while "--seed 7" takes the next argument as it stands and moves i past it.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Fail(fmt::format("option --{} needs a value", name));
    }
    if (name != "out" && name != "size" && name != "files" && name != "seed" &&
        name != "edit-from" && name != "new-pieces") {
      return Fail(fmt::format("unknown option --{}", name));
    }
    // A repeated option overwrites the earlier value, so the last one counts.
    opts[name] = value;
  }
  if (!opts.contains("out")) return Fail("missing --out");
  uint64_t seed = 1, files = 0, size = 0;
  // One parser serves all three, so suffixes apply to each: "--files 2K" asks for 2048 files. This
  // runs before the mode is chosen, so a malformed --size is refused even with --edit-from, which
  // otherwise ignores it.
  for (auto [name, field] :
       {std::pair{"seed", &seed}, std::pair{"files", &files}, std::pair{"size", &size}}) {
    if (auto it = opts.find(name); it != opts.end()) {
      auto v = base::ParseByteCount(it->second);
      if (!v) return Fail(fmt::format("--{}: not a number: {}", name, it->second));
      *field = *v;
    }
  }
  if (auto it = opts.find("edit-from"); it != opts.end()) {
    // For an absent --new-pieces, operator[] inserts a default value, so the call needs no branch
    // of its own.
    auto st = gengame::Edit(it->second, opts["out"], seed, opts["new-pieces"]);
    if (!st) {
      fmt::print(stderr, "gen-game: {}\n", st.error().message());
      return 1;
    }
    fmt::print(
        "wrote {} bytes: {} unchanged, {} edited, {} rewritten, {} appended, {} renamed, {} "
        "removed, "
        "{} added; {} new bytes\n",
        st->bytes, st->unchanged, st->edited, st->rewritten, st->appended, st->renamed, st->removed,
        st->added, st->new_bytes);
    return 0;
  }
  // Required only here, since an edit starts from an existing tree. The test is for presence:
  // "--size 0" passes it.
  if (!opts.contains("size")) return Fail("missing --size");
  auto st = gengame::Generate(opts["out"], size, files, seed);
  if (!st) {
    fmt::print(stderr, "gen-game: {}\n", st.error().message());
    return 1;
  }
  fmt::print("wrote {} files, {} bytes\n", st->files, st->bytes);
  return 0;
}
