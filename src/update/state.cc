#include "update/state.h"

#include <fmt/format.h>

#include "base/json.h"
#include "update/state_reader.h"

namespace update {

base::Status EncodeStateTo(const State& s,
                           const std::function<base::Status(std::string_view)>& out) {
  constexpr size_t kPiece = 64 << 10;
  std::string piece = "{\n";
  piece += " \"version\": " + base::JsonQuote(s.Version) + ",\n";
  piece += " \"channel\": " + base::JsonQuote(s.Channel) + ",\n";
  piece += " \"manifestSha256\": " + base::JsonQuote(s.ManifestSHA) + ",\n";
  piece += " \"launch\": " + base::JsonQuote(s.Launch) + ",\n";
  if (s.Files.empty()) return out(piece + " \"files\": {}\n}");
  piece += " \"files\": {\n";
  piece.reserve(kPiece + 1024);
  bool first = true;
  for (const auto& [path, f] : s.Files) {
    if (!first) piece += ",\n";
    first = false;
    piece += "  " + base::JsonQuote(path) + ": {\n";
    piece += fmt::format("   \"size\": {},\n   \"mtime\": {},\n   \"sha256\": {}\n  }}", f.Size,
                         f.ModTime, base::JsonQuote(f.SHA256.text()));
    if (piece.size() >= kPiece) {
      if (auto st = out(piece); !st) return st;
      piece.clear();
    }
  }
  piece += "\n }\n}";
  return out(piece);
}

std::string EncodeState(const State& s) {
  // Sized up front: a large install's text would otherwise be copied on
  // every doubling, the old and the new copy held at once.
  size_t want = 256 + s.Version.size() + s.Channel.size() + s.ManifestSHA.size() + s.Launch.size();
  for (const auto& [path, f] : s.Files) want += path.size() + f.SHA256.size() + 128;
  std::string text;
  text.reserve(want);
  (void)EncodeStateTo(s, [&](std::string_view piece) {
    text += piece;
    return base::Status{};
  });
  return text;
}

State DecodeState(std::string_view text) {
  State s;
  if (DecodeStateQuick(text, s)) return s;
  s = State{};
  // Bad JSON yields nothing; members of the wrong type are skipped.
  (void)base::DecodeJsonLenient(text, s);
  return s;
}

}  // namespace update
