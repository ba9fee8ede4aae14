/*
 * Runs the publisher's command line: RunCli picks a command by its first argument and passes the
 * rest to that command's function. Each of these has CommandFlags parse its options or print its
 * help, turns the option texts into checked values, and calls the library code that does the work.
 * Results go to `out` and errors to `err`, and the return value is the exit status: kExitUsage
 * when the options are at fault, kExitFailed when the work itself failed. Upload and prune share
 * the options that describe a bucket, which StoreFromFlags turns into a store.
 */
#include "tools/publish/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/byte_count.h"
#include "base/ed25519.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "tools/publish/key_file.h"
#include "tools/publish/prune.h"
#include "tools/publish/publish.h"
#include "tools/publish/s3_store.h"
#include "tools/publish/upload.h"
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
    "  public-key\n"
    "           print the public key of a signing key\n"
    "  publish  publish a version of the game on a channel\n"
    "  verify   check a published folder against a public key\n"
    "  upload   send a published folder to S3-compatible object storage\n"
    "  prune    delete blobs and manifests no kept release needs\n"
    "\n"
    "Run \"vantorra-publish COMMAND --help\" for a command's options.\n";

constexpr std::string_view kKeygenHelp =
    "Usage: vantorra-publish keygen --key FILE\n"
    "\n"
    "Writes a new Ed25519 private key to FILE (PKCS#8 PEM, permissions 0600; an\n"
    "existing file is never overwritten) and prints its public key in Base64, the\n"
    "text to build the launcher with.\n";

constexpr std::string_view kPublicKeyHelp =
    "Usage: vantorra-publish public-key --key FILE\n"
    "\n"
    "Prints the public key of the Ed25519 private key in FILE in Base64, the text\n"
    "to build the launcher with.\n";

// Plain text that nothing checks against the code: the chunk sizes repeat the defaults of
// ChunkSizes, and the limit of 256 repeats the test in PublishCommand. Change them together.
constexpr std::string_view kPublishHelp =
    "Usage: vantorra-publish publish --key FILE --game DIR --out DIR --channel NAME\n"
    "         --version TEXT --launch PATH [--notes FILE.md --date TEXT]\n"
    "         [--launcher FILE --launcher-version TEXT]\n"
    "         [--chunk-min N --chunk-avg N --chunk-max N] [--jobs N]\n"
    "         [--dry-run] [--allow-older] [--new-key] [--max-in-flight N]\n"
    "\n"
    "Publishes the files under --game as version TEXT of channel NAME into the\n"
    "server folder --out: chunk blobs, the manifest, the release notes and, last,\n"
    "the signed pointer channels/NAME/latest.json. Then prints what a player on\n"
    "each of the channel's last few versions downloads.\n"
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
    "  --dry-run               do everything but write: checks, sizes, preview\n"
    "  --allow-older           publish a version that isn't newer than the\n"
    "                          channel's current one (a deliberate rollback)\n"
    "  --new-key               publish with a key other than the one that signed\n"
    "                          the channel (launchers built with the old key then\n"
    "                          refuse the channel until they are replaced)\n"
    "  --max-in-flight N       chunk requests a launcher may keep in flight, 0 to\n"
    "                          leave it to the launcher (8); at most 256 (default 64)\n"
    "\n"
    "Sizes take a K, M or G suffix (powers of 1024).\n";

constexpr std::string_view kVerifyHelp =
    "Usage: vantorra-publish verify --out DIR --channel NAME --public-key BASE64\n"
    "\n"
    "Checks a published folder as the launcher will: the pointer's signature, the\n"
    "manifest, every chunk blob and the launcher. Prints every problem found.\n";

// The environment variables and the us-east-1 fallback named here are applied in StoreFromFlags,
// so a change there needs one here.
constexpr std::string_view kUploadHelp =
    "Usage: vantorra-publish upload --out DIR --endpoint URL --bucket NAME\n"
    "         [--region NAME] [--prefix PATH] [--acl private|public-read] [--jobs N]\n"
    "         [--allow-older] [--dry-run]\n"
    "         [--access-key-id ID] [--secret-key-file FILE]\n"
    "\n"
    "Sends the published folder DIR to an S3 bucket, in the order that keeps every\n"
    "channel whole for launchers reading meanwhile: blobs, then manifests and\n"
    "launcher files, then release histories and notes, the pointers last. Objects\n"
    "already in the bucket are not sent again, so an interrupted upload is simply\n"
    "run again. Objects get the Cache-Control and Content-Type a CDN needs\n"
    "(docs/cdn.md).\n"
    "\n"
    "  --out DIR               the published folder\n"
    "  --endpoint URL          the store, e.g. https://s3.eu-west-1.amazonaws.com\n"
    "                          (default: $AWS_ENDPOINT_URL)\n"
    "  --bucket NAME           the bucket, addressed path-style\n"
    "  --region NAME           the region signed for (default: $AWS_REGION,\n"
    "                          $AWS_DEFAULT_REGION, else us-east-1)\n"
    "  --prefix PATH           a folder in the bucket to publish under\n"
    "  --acl NAME              the canned ACL of every object (default: the bucket's)\n"
    "  --jobs N                requests at a time (default 8)\n"
    "  --dry-run               check and compare everything, send nothing\n"
    "  --allow-older           replace a pointer in the bucket that was published\n"
    "                          later than the folder's (refused otherwise)\n"
    "  --access-key-id ID      default: $AWS_ACCESS_KEY_ID\n"
    "  --secret-key-file FILE  a file holding the secret key (default:\n"
    "                          $AWS_SECRET_ACCESS_KEY); $AWS_SESSION_TOKEN is sent\n"
    "                          when set\n";

// The defaults quoted here aren't set in this text's command: PruneCommand leaves the fields of
// PruneOptions alone when an option is absent.
constexpr std::string_view kPruneHelp =
    "Usage: vantorra-publish prune (--out DIR | --endpoint URL --bucket NAME ...)\n"
    "         [--keep N] [--grace TIME] [--dry-run]\n"
    "\n"
    "Deletes the manifests that no kept release of any channel names and the blobs\n"
    "that no kept manifest lists. Kept are, per channel, the last N releases of its\n"
    "history, every release published within the grace period and the release its\n"
    "pointer names, and every manifest and blob written within the grace period.\n"
    "Launcher files and channel files are never deleted.\n"
    "\n"
    "  --out DIR               a published folder, or the bucket options of upload\n"
    "  --keep N                releases kept per channel (default 3)\n"
    "  --grace TIME            e.g. 7d, 36h, 90m, 0 (default 7d)\n"
    "  --dry-run               list what would be deleted and its size, delete nothing\n";

// The options given on one command line, keyed by name without the dashes. A switch is stored with
// an empty value, so its presence in the map is what counts.
struct Flags {
  // std::less<> allows lookups by string_view without building a std::string for each.
  std::map<std::string, std::string, std::less<>> values;
  bool help = false;

  bool Has(std::string_view name) const { return values.contains(name); }

  // Nothing means the option was absent. An option given with empty text, such as "--prefix=",
  // comes back as an empty string, so callers that fall back to a default do so only for absence.
  std::optional<std::string> Get(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Tests presence, not content, and reports the first missing name in the order of `names`. After
  // it has passed, a command may dereference Get() for these names without a check.
  base::Status Require(std::initializer_list<std::string_view> names) const {
    for (std::string_view n : names) {
      if (!values.contains(n)) return base::Fail(base::Errorf("missing --{}", n));
    }
    return {};
  }
};

// Parses "--name VALUE" and "--name=VALUE" for the names in `known`, the
// bare "--name" of the names in `switches`, and "--help" or "-h". Errors are
// usage errors.
base::Result<Flags> ParseFlags(std::span<const std::string> args,
                               std::span<const std::string_view> known,
                               std::span<const std::string_view> switches) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Help ends the parse at once, so what follows isn't looked at, but an error before it still
    // wins: "--help --bogus" prints the help, "--bogus --help" reports the unknown option.
    if (a == "--help" || a == "-h") {
      flags.help = true;
      return flags;
    }
    if (!a.starts_with("--")) {
      return base::Fail(base::Errorf("unexpected argument {}", base::Quote(a)));
    }
    std::string_view name = a.substr(2);
    std::optional<std::string> value;
    // Splits at the first '=' only, so a value may contain more of them: "--public-key=abc=" gives
    // the name "public-key" and the value "abc=", which keeps Base64 padding intact. The value has
    // to be taken before `name` is shortened, because `eq` is a position in the full text.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    bool isSwitch = std::find(switches.begin(), switches.end(), name) != switches.end();
    if (!isSwitch && std::find(known.begin(), known.end(), name) == known.end()) {
      return base::Fail(base::Errorf("unknown option --{}", name));
    }
    // Without this, "--dry-run=no" would turn the switch on, since commands only ask whether the
    // name is present.
    if (isSwitch && value) return base::Fail(base::Errorf("option --{} takes no value", name));
    if (isSwitch) {
      value = "";
    } else if (!value) {
      if (i + 1 >= args.size()) return base::Fail(base::Errorf("option --{} needs a value", name));
      // The next argument is taken whatever it looks like, so a value may start with dashes: in
      // "--key --help" the text "--help" is the key's file name. Advancing `i` keeps the loop from
      // parsing the value as an option of its own.
      value = args[++i];
    }
    // emplace leaves an existing entry alone and says so in `second`. The two spellings share one
    // name, so "--jobs 2 --jobs=3" is caught as well.
    if (!flags.values.emplace(std::string(name), std::move(*value)).second) {
      return base::Fail(base::Errorf("option --{} given twice", name));
    }
  }
  return flags;
}

void PrintError(std::FILE* err, std::string_view message) {
  std::string line(message);
  // Keeps one report on one line even if the message, which may quote file names or system text,
  // contains line breaks.
  std::replace(line.begin(), line.end(), '\n', ' ');
  fmt::print(err, "vantorra-publish: {}\n", line);
}

// The flags of a command, or nothing when its help was printed or a usage
// error reported; `status` is then the exit status.
std::optional<Flags> CommandFlags(std::span<const std::string> args,
                                  std::span<const std::string_view> known,
                                  std::initializer_list<std::string_view> required,
                                  std::string_view help, std::FILE* out, std::FILE* err,
                                  int& status, std::span<const std::string_view> switches = {}) {
  auto flags = ParseFlags(args, known, switches);
  // Help is handled before the required options are checked, so "publish --help" works without any
  // of them.
  if (flags && flags->help) {
    fmt::print(out, "{}", help);
    status = kExitOk;
    return std::nullopt;
  }
  // Joins both kinds of usage error, a failed parse and a missing option, so that they are
  // reported in one place. Require runs only when the parse succeeded.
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
  // The public key is printed only after the private key is in its file, so a key that someone
  // builds into a launcher has its private half stored. A failed write prints no key at all.
  if (auto s = WriteNewKeyFile(path, key->Pem()); !s) {
    PrintError(err, s.error().message());
    return kExitFailed;
  }
  fmt::print(out, "{}\n", base::Base64Encode(key->PublicKey()));
  return kExitOk;
}

int PublicKeyCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  static constexpr std::string_view kKnown[] = {"key"};
  int status = kExitOk;
  auto flags = CommandFlags(args, kKnown, {"key"}, kPublicKeyHelp, out, err, status);
  if (!flags) return status;
  // Derives the public key from the private one, so the text that keygen printed can be had again
  // as long as the file exists.
  auto key = LoadKey(*flags->Get("key"));
  if (!key) {
    PrintError(err, key.error().message());
    return kExitFailed;
  }
  fmt::print(out, "{}\n", base::Base64Encode(key->PublicKey()));
  return kExitOk;
}

int PublishCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                   bool progressLine) {
  // ParseFlags accepts only names listed here or in kSwitches, so a new option has to be added to
  // one of them. A required name missing from both could never be given.
  static constexpr std::string_view kKnown[] = {
      "key",       "game",      "out",       "channel",  "version",
      "launch",    "notes",     "date",      "launcher", "launcher-version",
      "chunk-min", "chunk-avg", "chunk-max", "jobs",     "max-in-flight"};
  static constexpr std::string_view kSwitches[] = {"dry-run", "allow-older", "new-key"};
  int status = kExitOk;
  auto flags = CommandFlags(args, kKnown, {"key", "game", "out", "channel", "version", "launch"},
                            kPublishHelp, out, err, status, kSwitches);
  if (!flags) return status;
  // Prints and yields the exit status in one go, so that each check below can end the command with
  // a single return.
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
  // Unequal means exactly one was given: --notes alone compares true with false and is refused,
  // while both or neither pass.
  if (o.notes_file.has_value() != o.date.has_value()) {
    return usageError("--notes and --date go together");
  }
  o.launcher_file = flags->Get("launcher");
  o.launcher_version = flags->Get("launcher-version");
  if (o.launcher_file.has_value() != o.launcher_version.has_value()) {
    return usageError("--launcher and --launcher-version go together");
  }
  // Pairs each option with the field it fills. An absent option leaves the field's default, so any
  // subset of the three may be given.
  for (auto [name, field] :
       {std::pair{"chunk-min", &o.chunks.min}, std::pair{"chunk-avg", &o.chunks.avg},
        std::pair{"chunk-max", &o.chunks.max}}) {
    if (auto text = flags->Get(name)) {
      auto v = base::ParseByteCount(*text);
      if (!v) return usageError(fmt::format("--{}: not a size: {}", name, base::Quote(*text)));
      *field = static_cast<size_t>(*v);
    }
  }
  // Has to come after all three are read, because the sizes are judged against each other: with
  // the default average of 65536, "--chunk-min 128K" alone gives 131072 and is refused, but passes
  // together with "--chunk-avg 128K". Passing this check is also what Chunker's constructor
  // requires.
  if (auto s = o.chunks.Check(); !s) return usageError(s.error().message());
  if (auto text = flags->Get("jobs")) {
    auto v = base::ParseByteCount(*text);
    // ParseByteCount understands size suffixes, which make no sense for a count: "1K" would parse
    // as 1024 and pass the range test, so anything but digits is refused separately. `!v` has to
    // stay first, since the tests after it read the value.
    if (!v || *v < 1 || *v > 1024 || text->find_first_not_of("0123456789") != std::string::npos) {
      return usageError(fmt::format("--jobs: not a count from 1 to 1024: {}", base::Quote(*text)));
    }
    o.jobs = static_cast<int>(*v);
  }
  o.dry_run = flags->Has("dry-run");
  o.allow_older = flags->Has("allow-older");
  o.new_key = flags->Has("new-key");
  if (auto text = flags->Get("max-in-flight")) {
    auto v = base::ParseByteCount(*text);
    // There is no lower bound because 0 has a meaning here: it leaves the number to the launcher.
    if (!v || *v > 256 || text->find_first_not_of("0123456789") != std::string::npos) {
      return usageError(
          fmt::format("--max-in-flight: not a count from 0 to 256: {}", base::Quote(*text)));
    }
    o.max_in_flight = static_cast<int>(*v);
  }
  // Lent to Publish by pointer, so it has to live until the call returns.
  Progress progress(progressLine);
  o.progress = &progress;
  auto sum = Publish(o);
  // Ends the progress display before either outcome is printed, so that the error or the summary
  // doesn't mix with it.
  progress.End();
  if (!sum) {
    PrintError(err, sum.error().message());
    return kExitFailed;
  }
  // A dry run reports the same figures as a real one, and only the opening words tell the two
  // apart.
  fmt::print(out,
             "{} {} on {}: {} files, {} bytes, {} chunks, {} unique ({} bytes), {} new ({} "
             "bytes -> {} "
             "bytes of blobs), manifest {}, release {}\n",
             o.dry_run ? "dry run, nothing written: would publish" : "published", o.version,
             o.channel, sum->files, sum->total_bytes, sum->chunks, sum->unique_chunks,
             sum->unique_bytes, sum->new_chunks, sum->new_bytes, sum->blob_bytes,
             sum->manifest_path, sum->sequence);
  fmt::print(out, "{}\n", PreviewText(sum->preview));
  // Also printed for a dry run, so the consequence can be seen before the pointer is signed with
  // the new key.
  if (sum->key_changed) {
    fmt::print(out,
               "channel {} {} signed with a new key: launchers built with the old key refuse it "
               "and stay on their version until players install a launcher built with the new "
               "public key\n",
               o.channel, o.dry_run ? "would be" : "is now");
  }
  // Pointless after a dry run, which leaves nothing to serve.
  if (!o.dry_run) {
    fmt::print(out,
               "serving it through a CDN? see docs/cdn.md for the caching each folder needs; "
               "\"vantorra-publish upload\" sends it to object storage in a safe order\n");
  }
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
  // An Ed25519 public key is always 32 bytes. A malformed one is reported as a usage error, so
  // that a script can tell a mistyped key from a folder that fails the check.
  if (!key || key->size() != 32) {
    PrintError(err, "--public-key: not the Base64 text of a 32-byte Ed25519 public key");
    return kExitUsage;
  }
  std::string channel = *flags->Get("channel");
  Progress progress(progressLine);
  VerifyReport r = Verify(*flags->Get("out"), channel, *key, 0, &progress);
  // Every problem gets its own line and the count comes last. A single problem is enough for
  // kExitFailed, and the success line appears only when the list is empty.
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

// The bucket options shared by upload and prune, with the environment's
// defaults. The secret is read from the environment or a file, never from
// the command line, where every user of the machine could read it.
base::Result<std::unique_ptr<S3Store>> StoreFromFlags(const Flags& flags) {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so an empty AWS_REGION falls through to
    // AWS_DEFAULT_REGION.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  S3Config c;
  auto endpoint = flags.Get("endpoint");
  if (!endpoint) endpoint = env("AWS_ENDPOINT_URL");
  if (!endpoint) return base::Fail(base::Error("missing --endpoint (or AWS_ENDPOINT_URL)"));
  c.endpoint = *endpoint;
  // Unlike the endpoint, the bucket has no environment variable to fall back on.
  auto bucket = flags.Get("bucket");
  if (!bucket) return base::Fail(base::Error("missing --bucket"));
  c.bucket = *bucket;
  // The first one present wins: --region, AWS_REGION, AWS_DEFAULT_REGION, then us-east-1.
  c.region = flags.Get("region").value_or(
      env("AWS_REGION").value_or(env("AWS_DEFAULT_REGION").value_or("us-east-1")));
  c.prefix = flags.Get("prefix").value_or("");
  auto id = flags.Get("access-key-id");
  if (!id) id = env("AWS_ACCESS_KEY_ID");
  if (!id) return base::Fail(base::Error("missing --access-key-id (or AWS_ACCESS_KEY_ID)"));
  c.access_key_id = *id;
  // The file takes precedence over the environment. If it can't be read, that is an error and not
  // a reason to try the variable, which might hold the key of another account.
  if (auto file = flags.Get("secret-key-file")) {
    auto text = base::RealFS().ReadFile(*file);
    if (!text) return base::Fail(base::Error::Wrap("--secret-key-file", text.error()));
    // Text files usually end in a line break. Left in, it would become part of the secret, and
    // every signature made with it would be wrong.
    c.secret_access_key = std::string(base::TrimSpace(*text));
  } else if (auto secret = env("AWS_SECRET_ACCESS_KEY")) {
    c.secret_access_key = *secret;
  } else {
    return base::Fail(base::Error("missing AWS_SECRET_ACCESS_KEY (or --secret-key-file)"));
  }
  // Comes from the environment only and stays empty when there is none, as with long-term
  // credentials.
  c.session_token = env("AWS_SESSION_TOKEN").value_or("");
  // Without --acl the field keeps the default that S3Config gives it.
  if (auto acl = flags.Get("acl")) {
    if (*acl != "private" && *acl != "public-read") {
      return base::Fail(base::Errorf("--acl {}: private or public-read", base::Quote(*acl)));
    }
    c.public_read = *acl == "public-read";
  }
  return S3Store::Make(std::move(c));
}

// The options that StoreFromFlags reads. One added there has to be listed here too, or ParseFlags
// refuses it as unknown.
constexpr std::string_view kStoreFlags[] = {"endpoint",      "bucket",          "region", "prefix",
                                            "access-key-id", "secret-key-file", "acl"};

// Joins a command's own option names with the shared ones at compile time: upload's 2 and the 7
// above make an array of 9. Callers keep the result in a static constexpr variable, as
// CommandFlags only gets a span over it.
template <size_t N>
constexpr auto WithStoreFlags(const std::string_view (&own)[N]) {
  std::array<std::string_view, N + std::size(kStoreFlags)> all{};
  std::copy(std::begin(own), std::end(own), all.begin());
  std::copy(std::begin(kStoreFlags), std::end(kStoreFlags), all.begin() + N);
  return all;
}

int UploadCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                  bool progressLine) {
  static constexpr std::string_view kOwn[] = {"out", "jobs"};
  static constexpr auto kKnown = WithStoreFlags(kOwn);
  static constexpr std::string_view kSwitches[] = {"allow-older", "dry-run"};
  int status = kExitOk;
  // Only --out is required at this point. The endpoint and the credentials may come from the
  // environment, so StoreFromFlags decides whether they are missing.
  auto flags = CommandFlags(args, kKnown, {"out"}, kUploadHelp, out, err, status, kSwitches);
  if (!flags) return status;
  UploadOptions o;
  o.folder = *flags->Get("out");
  o.allow_older = flags->Has("allow-older");
  o.dry_run = flags->Has("dry-run");
  if (auto text = flags->Get("jobs")) {
    auto v = base::ParseByteCount(*text);
    if (!v || *v < 1 || *v > 64 || text->find_first_not_of("0123456789") != std::string::npos) {
      PrintError(err, fmt::format("--jobs: not a count from 1 to 64: {}", base::Quote(*text)));
      return kExitUsage;
    }
    o.jobs = static_cast<int>(*v);
  }
  auto store = StoreFromFlags(*flags);
  // Whatever stops the store from being set up, even an unreadable secret file, ends as a usage
  // error, since the upload hasn't begun. Failures of the upload itself give kExitFailed.
  if (!store) {
    PrintError(err, store.error().message());
    return kExitUsage;
  }
  // A borrowed pointer: `store` keeps ownership and has to outlive both Upload and the Describe
  // calls in the messages below.
  o.store = store->get();
  Progress progress(progressLine);
  o.progress = &progress;
  auto sum = Upload(o);
  progress.End();
  if (!sum) {
    PrintError(err, fmt::format("upload to {}: {}", o.store->Describe(), sum.error().message()));
    return kExitFailed;
  }
  // Skipped files are named on `err` but don't change the exit status, so an upload that left some
  // out still counts as a success.
  for (const std::string& key : sum->ignored) {
    PrintError(err, fmt::format("not part of a distribution, not uploaded: {}", key));
  }
  fmt::print(out, "{} {} to {}: {} objects {} ({} bytes), {} already there ({} bytes)\n",
             o.dry_run ? "would upload" : "uploaded", o.folder, o.store->Describe(), sum->sent,
             o.dry_run ? "to send" : "sent", sum->bytes_sent, sum->skipped, sum->bytes_skipped);
  return kExitOk;
}

// "7d", "36h", "90m", "45s" or "0".
std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  // The one form without a unit. "0d" works too, through the general path below.
  if (text == "0") return std::chrono::seconds(0);
  // Requires at least one digit before the unit, so "d" alone is refused. It also keeps back()
  // from being called on an empty text, which would be undefined.
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 'd':
      unit = 86400;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'm':
      unit = 60;
      break;
    case 's':
      unit = 1;
      break;
    default:
      return std::nullopt;
  }
  std::string_view digits = text.substr(0, text.size() - 1);
  int64_t n = 0;
  // from_chars skips no blanks and stops at the first character that isn't part of the number, so
  // `end` has to reach the end of the digits: "1.5d" stops at the dot and is refused. A number too
  // large for int64_t is reported through `ec`.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The limit is 100 years of 365 days. Dividing it by the unit, instead of multiplying `n`, means
  // the product below can't overflow: for days the bound is 36500, so "36500d" passes and "36501d"
  // doesn't. "36h" gives 36 * 3600 = 129600 seconds.
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 0 ||
      n > int64_t{100} * 365 * 86400 / unit) {
    return std::nullopt;
  }
  return std::chrono::seconds(n * unit);
}

int PruneCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  static constexpr std::string_view kOwn[] = {"out", "keep", "grace"};
  static constexpr auto kKnown = WithStoreFlags(kOwn);
  static constexpr std::string_view kSwitches[] = {"dry-run"};
  int status = kExitOk;
  // Nothing is required up front because either a folder or a bucket will do. The choice is
  // settled further down.
  auto flags = CommandFlags(args, kKnown, {}, kPruneHelp, out, err, status, kSwitches);
  if (!flags) return status;
  auto usageError = [&](std::string message) {
    PrintError(err, message);
    return kExitUsage;
  };
  PruneOptions o;
  o.dry_run = flags->Has("dry-run");
  if (auto text = flags->Get("keep")) {
    auto v = base::ParseByteCount(*text);
    // At least 1, so a run can't be asked to keep no releases from a channel's history.
    if (!v || *v < 1 || *v > 1000 || text->find_first_not_of("0123456789") != std::string::npos) {
      return usageError(fmt::format("--keep: not a count from 1 to 1000: {}", base::Quote(*text)));
    }
    o.keep = static_cast<int>(*v);
  }
  if (auto text = flags->Get("grace")) {
    auto v = ParseDuration(*text);
    if (!v)
      return usageError(fmt::format("--grace: not a time like 7d or 36h: {}", base::Quote(*text)));
    o.grace = *v;
  }
  // Held through the common interface, so that pruning and reporting are the same for a folder and
  // a bucket.
  std::unique_ptr<ObjectStore> store;
  if (auto folder = flags->Get("out")) {
    // Looks at the options only, not the environment: having AWS_ENDPOINT_URL set doesn't get in
    // the way of pruning a local folder.
    if (flags->Has("endpoint") || flags->Has("bucket")) {
      return usageError("--out and a bucket don't go together");
    }
    store = std::make_unique<FolderStore>(*folder);
  } else {
    auto s3 = StoreFromFlags(*flags);
    // Someone who gave neither kind of target ends up here with a message about the endpoint, so
    // the hint names the other way out.
    if (!s3) return usageError(s3.error().message() + " (or give --out)");
    store = std::move(*s3);
  }
  o.store = store.get();
  auto sum = Prune(o);
  if (!sum) {
    PrintError(err, fmt::format("prune {}: {}", store->Describe(), sum.error().message()));
    return kExitFailed;
  }
  // In a dry run the same list holds the objects that would go, so each line changes its wording
  // and not its content.
  for (const ObjectInfo& obj : sum->deleted) {
    fmt::print(out, "{} {} ({} bytes)\n", o.dry_run ? "would delete" : "deleted", obj.key,
               obj.size);
  }
  fmt::print(out,
             "{} {}: {} objects ({} bytes) {}; kept {} manifests and {} blobs of {} channel{}\n",
             o.dry_run ? "dry run of prune on" : "pruned", store->Describe(), sum->deleted.size(),
             sum->bytes, o.dry_run ? "would be deleted" : "deleted", sum->kept_manifests,
             sum->kept_blobs, sum->channels.size(), sum->channels.size() == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace

int RunCli(std::span<const std::string> args, std::FILE* out, std::FILE* err, bool progress) {
  // `args` starts at the command, without the program's name. Checking for an empty list here is
  // what makes args[0] and subspan(1) valid below.
  if (args.empty()) {
    PrintError(err, "no command given (try --help)");
    return kExitUsage;
  }
  std::string_view cmd = args[0];
  // Empty when the command stands alone. The command then reports its own missing options.
  auto rest = args.subspan(1);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    fmt::print(out, "{}", kToolHelp);
    return kExitOk;
  }
  if (cmd == "keygen") return Keygen(rest, out, err);
  if (cmd == "public-key") return PublicKeyCommand(rest, out, err);
  // `progress` is passed on only to the commands that drive a Progress object: publish, verify and
  // upload.
  if (cmd == "publish") return PublishCommand(rest, out, err, progress);
  if (cmd == "verify") return VerifyCommand(rest, out, err, progress);
  if (cmd == "upload") return UploadCommand(rest, out, err, progress);
  if (cmd == "prune") return PruneCommand(rest, out, err);
  PrintError(err, fmt::format("unknown command {} (try --help)", base::Quote(cmd)));
  return kExitUsage;
}

}  // namespace publish
