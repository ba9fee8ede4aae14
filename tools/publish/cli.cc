#include "tools/publish/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/ed25519.h"
#include "base/fs.h"
#include "tools/publish/key_file.h"
#include "tools/publish/publish.h"
#include "tools/publish/verify.h"

namespace publish {
namespace {

constexpr std::string_view kToolHelp =
    "Usage: vantorra-publish COMMAND [OPTIONS]\n"
    "\n"
    "Turns a game folder into a signed distribution for a static update server.\n"
    "\n"
    "Commands:\n"
    "  keygen   make a new signing key\n"
    "  publish  publish a version of the game on a channel\n"
    "  verify   check a published folder against a public key\n"
    "\n"
    "Run \"vantorra-publish COMMAND --help\" for a command's options.\n";

constexpr std::string_view kKeygenHelp =
    "Usage: vantorra-publish keygen --key FILE\n"
    "\n"
    "Writes a new Ed25519 private key to FILE (PKCS#8 PEM, permissions 0600; an\n"
    "existing file is never overwritten) and prints its public key in Base64, the\n"
    "text to build the launcher with.\n";

constexpr std::string_view kPublishHelp =
    "Usage: vantorra-publish publish --key FILE --game DIR --out DIR --channel NAME\n"
    "         --version TEXT --launch PATH [--notes FILE.md --date TEXT]\n"
    "         [--launcher FILE --launcher-version TEXT]\n"
    "         [--chunk-min N --chunk-avg N --chunk-max N] [--jobs N]\n"
    "         [--max-in-flight N]\n"
    "\n"
    "Publishes the files under --game as version TEXT of channel NAME into the\n"
    "server folder --out: chunk blobs, the manifest, the release notes and, last,\n"
    "the signed pointer channels/NAME/latest.json.\n"
    "\n"
    "  --key FILE              Ed25519 private key (PEM) that signs the pointer\n"
    "  --game DIR              the game folder as it should be installed\n"
    "  --out DIR               the update server's folder (created if missing)\n"
    "  --channel NAME          letters, digits, '.', '_' and '-'\n"
    "  --version TEXT          the version text players see\n"
    "  --launch PATH           the game's executable, relative to --game\n"
    "  --notes FILE.md         release notes (Markdown) for the channel's feed\n"
    "  --date TEXT             the date shown with the notes\n"
    "  --launcher FILE         a launcher executable to publish for self-update\n"
    "  --launcher-version TEXT its version\n"
    "  --chunk-min N           smallest chunk (default 32K)\n"
    "  --chunk-avg N           average chunk, a power of two (default 64K)\n"
    "  --chunk-max N           largest chunk (default 256K)\n"
    "  --jobs N                worker threads (default: one per core)\n"
    "  --max-in-flight N       chunk requests a launcher may keep in flight, 0 to\n"
    "                          leave it to the launcher (8); at most 256 (default 64)\n"
    "\n"
    "Sizes take a K, M or G suffix (powers of 1024).\n";

constexpr std::string_view kVerifyHelp =
    "Usage: vantorra-publish verify --out DIR --channel NAME --public-key BASE64\n"
    "\n"
    "Checks a published folder as the launcher will: the pointer's signature, the\n"
    "manifest, every chunk blob and the launcher. Prints every problem found.\n";

struct Flags {
  std::map<std::string, std::string, std::less<>> values;
  bool help = false;

  std::optional<std::string> Get(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  base::Status Require(std::initializer_list<std::string_view> names) const {
    for (std::string_view n : names) {
      if (!values.contains(n)) return base::Fail(base::Errorf("missing --{}", n));
    }
    return {};
  }
};

// Parses "--name VALUE" and "--name=VALUE" for the names in `known`, and
// "--help" or "-h". Errors are usage errors.
base::Result<Flags> ParseFlags(std::span<const std::string> args,
                               std::span<const std::string_view> known) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      flags.help = true;
      return flags;
    }
    if (!a.starts_with("--")) {
      return base::Fail(base::Errorf("unexpected argument {}", base::Quote(a)));
    }
    std::string_view name = a.substr(2);
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return base::Fail(base::Errorf("unknown option --{}", name));
    }
    if (!value) {
      if (i + 1 >= args.size()) return base::Fail(base::Errorf("option --{} needs a value", name));
      value = args[++i];
    }
    if (!flags.values.emplace(std::string(name), std::move(*value)).second) {
      return base::Fail(base::Errorf("option --{} given twice", name));
    }
  }
  return flags;
}

void PrintError(std::FILE* err, std::string_view message) {
  std::string line(message);
  std::replace(line.begin(), line.end(), '\n', ' ');
  fmt::print(err, "vantorra-publish: {}\n", line);
}

// The flags of a command, or nothing when its help was printed or a usage
// error reported; `status` is then the exit status.
std::optional<Flags> CommandFlags(std::span<const std::string> args,
                                  std::span<const std::string_view> known,
                                  std::initializer_list<std::string_view> required,
                                  std::string_view help, std::FILE* out, std::FILE* err,
                                  int& status) {
  auto flags = ParseFlags(args, known);
  if (flags && flags->help) {
    fmt::print(out, "{}", help);
    status = kExitOk;
    return std::nullopt;
  }
  base::Status ok = flags ? flags->Require(required) : base::Fail(flags.error());
  if (!ok) {
    PrintError(err, ok.error().message());
    status = kExitUsage;
    return std::nullopt;
  }
  return std::move(*flags);
}

int Keygen(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  static constexpr std::string_view kKnown[] = {"key"};
  int status = kExitOk;
  auto flags = CommandFlags(args, kKnown, {"key"}, kKeygenHelp, out, err, status);
  if (!flags) return status;
  std::string path = *flags->Get("key");
  auto key = base::Ed25519Key::Generate();
  if (!key) {
    PrintError(err, key.error().message());
    return kExitFailed;
  }
  if (auto s = WriteNewKeyFile(path, key->Pem()); !s) {
    PrintError(err, s.error().message());
    return kExitFailed;
  }
  fmt::print(out, "{}\n", base::Base64Encode(key->PublicKey()));
  return kExitOk;
}

int PublishCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                   bool progressLine) {
  static constexpr std::string_view kKnown[] = {
      "key",       "game",      "out",       "channel",  "version",
      "launch",    "notes",     "date",      "launcher", "launcher-version",
      "chunk-min", "chunk-avg", "chunk-max", "jobs",     "max-in-flight"};
  int status = kExitOk;
  auto flags = CommandFlags(args, kKnown, {"key", "game", "out", "channel", "version", "launch"},
                            kPublishHelp, out, err, status);
  if (!flags) return status;
  auto usageError = [&](std::string message) {
    PrintError(err, message);
    return kExitUsage;
  };
  PublishOptions o;
  o.key_file = *flags->Get("key");
  o.game_dir = *flags->Get("game");
  o.out_dir = *flags->Get("out");
  o.channel = *flags->Get("channel");
  o.version = *flags->Get("version");
  o.launch = *flags->Get("launch");
  o.notes_file = flags->Get("notes");
  o.date = flags->Get("date");
  if (o.notes_file.has_value() != o.date.has_value()) {
    return usageError("--notes and --date go together");
  }
  o.launcher_file = flags->Get("launcher");
  o.launcher_version = flags->Get("launcher-version");
  if (o.launcher_file.has_value() != o.launcher_version.has_value()) {
    return usageError("--launcher and --launcher-version go together");
  }
  for (auto [name, field] :
       {std::pair{"chunk-min", &o.chunks.min}, std::pair{"chunk-avg", &o.chunks.avg},
        std::pair{"chunk-max", &o.chunks.max}}) {
    if (auto text = flags->Get(name)) {
      auto v = base::ParseByteCount(*text);
      if (!v) return usageError(fmt::format("--{}: not a size: {}", name, base::Quote(*text)));
      *field = static_cast<size_t>(*v);
    }
  }
  if (auto s = o.chunks.Check(); !s) return usageError(s.error().message());
  if (auto text = flags->Get("jobs")) {
    auto v = base::ParseByteCount(*text);
    if (!v || *v < 1 || *v > 1024 || text->find_first_not_of("0123456789") != std::string::npos) {
      return usageError(fmt::format("--jobs: not a count from 1 to 1024: {}", base::Quote(*text)));
    }
    o.jobs = static_cast<int>(*v);
  }
  if (auto text = flags->Get("max-in-flight")) {
    auto v = base::ParseByteCount(*text);
    if (!v || *v > 256 || text->find_first_not_of("0123456789") != std::string::npos) {
      return usageError(
          fmt::format("--max-in-flight: not a count from 0 to 256: {}", base::Quote(*text)));
    }
    o.max_in_flight = static_cast<int>(*v);
  }
  Progress progress(progressLine);
  o.progress = &progress;
  auto sum = Publish(o);
  progress.End();
  if (!sum) {
    PrintError(err, sum.error().message());
    return kExitFailed;
  }
  fmt::print(out,
             "published {} on {}: {} files, {} bytes, {} chunks, {} unique ({} bytes), {} new ({} "
             "bytes -> {} "
             "bytes of blobs), manifest {}\n",
             o.version, o.channel, sum->files, sum->total_bytes, sum->chunks, sum->unique_chunks,
             sum->unique_bytes, sum->new_chunks, sum->new_bytes, sum->blob_bytes,
             sum->manifest_path);
  return kExitOk;
}

int VerifyCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                  bool progressLine) {
  static constexpr std::string_view kKnown[] = {"out", "channel", "public-key"};
  int status = kExitOk;
  auto flags =
      CommandFlags(args, kKnown, {"out", "channel", "public-key"}, kVerifyHelp, out, err, status);
  if (!flags) return status;
  auto key = base::Base64Decode(*flags->Get("public-key"));
  if (!key || key->size() != 32) {
    PrintError(err, "--public-key: not the Base64 text of a 32-byte Ed25519 public key");
    return kExitUsage;
  }
  std::string channel = *flags->Get("channel");
  Progress progress(progressLine);
  VerifyReport r = Verify(*flags->Get("out"), channel, *key, 0, &progress);
  for (const auto& p : r.problems) PrintError(err, p);
  if (!r.problems.empty()) {
    PrintError(err, fmt::format("{} problem{} found", r.problems.size(),
                                r.problems.size() == 1 ? "" : "s"));
    return kExitFailed;
  }
  fmt::print(out, "verified {} on {}: {} files, {} chunks, {} bytes\n", r.version, channel, r.files,
             r.chunks, r.bytes);
  return kExitOk;
}

}  // namespace

int RunCli(std::span<const std::string> args, std::FILE* out, std::FILE* err, bool progress) {
  if (args.empty()) {
    PrintError(err, "no command given (try --help)");
    return kExitUsage;
  }
  std::string_view cmd = args[0];
  auto rest = args.subspan(1);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    fmt::print(out, "{}", kToolHelp);
    return kExitOk;
  }
  if (cmd == "keygen") return Keygen(rest, out, err);
  if (cmd == "publish") return PublishCommand(rest, out, err, progress);
  if (cmd == "verify") return VerifyCommand(rest, out, err, progress);
  PrintError(err, fmt::format("unknown command {} (try --help)", base::Quote(cmd)));
  return kExitUsage;
}

}  // namespace publish
