/*
 * Registers the launcher with a Linux desktop's application menu by writing a .desktop entry and
 * its icons under a data folder. Installing first scans the existing entries for one that runs the
 * same program, then picks a file name, writes the icons and last the entry. Writing and reading
 * the Exec line are inverse operations: the path is quoted and escaped in two layers, and the
 * reader peels those layers off in reverse order, so that paths can be compared as plain strings.
 */
#include "launcher/desktop_entry.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/sha256.h"

namespace launcher {

namespace {

// Shared by the entry's file name, the icon files and the Icon key; the menu finds the icon by
// this name, so the three have to agree.
constexpr std::string_view kEntryName = "vantorra-launcher";

// Characters after which an Exec argument has to be quoted.
bool IsReserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

bool HasControl(std::string_view s) {
  // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and count as
  // below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The key file's string escapes, undone.
std::string UnescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (char c = v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        // Covers the doubled backslash, which becomes one; an unknown escape loses its backslash.
        out += c;
    }
  }
  return out;
}

bool Exists(base::FileSystem& fs, const std::string& path) { return fs.Stat(path).has_value(); }

// Whether some entry in `folder` already runs `exe`.
bool AnyEntryRuns(base::FileSystem& fs, const std::string& folder, const std::string& exe) {
  // A missing folder sets ec, so the loop is skipped and the answer is false.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string path = it->path().string();
    if (!path.ends_with(".desktop")) continue;
    auto text = fs.ReadFile(path);
    if (text && DesktopEntryProgram(*text) == exe) return true;
  }
  return false;
}

}  // namespace

std::string DesktopExecArgument(std::string_view path) {
  std::string arg;
  bool quote = false;
  for (char c : path) {
    if (IsReserved(c)) quote = true;
    if (c == '%') {
      arg += "%%";  // a field code otherwise
    } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
      arg += '\\';
      arg += c;
    } else {
      arg += c;
    }
  }
  if (quote) arg = '"' + arg + '"';
  // The key file reads a backslash as the start of an escape.
  std::string value;
  // Runs after the quoting, so its backslashes are doubled too: /opt/a $b becomes "/opt/a \$b" and
  // then "/opt/a \\$b".
  for (char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string DesktopEntryText(std::string_view exe) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vantorra\n"
      "GenericName=Game launcher\n"
      "Comment=Update and play Vantorra\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Game;\n"
      "StartupWMClass=VantorraLauncher\n",
      DesktopExecArgument(exe), kEntryName);
}

std::string DesktopEntryProgram(std::string_view text) {
  bool inMain = false;
  std::string_view value;
  bool found = false;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      inMain = line == "[Desktop Entry]";
    } else if (inMain && line.starts_with("Exec")) {
      std::string_view rest = line.substr(4);
      size_t eq = rest.find('=');
      // Blanks may stand before the equals sign, but a longer key such as ExecX is passed over.
      if (eq == std::string_view::npos ||
          rest.substr(0, eq).find_first_not_of(" \t") != std::string_view::npos) {
        continue;
      }
      // A later Exec line in the main group replaces an earlier one.
      value = rest.substr(eq + 1);
      found = true;
    }
  }
  if (!found) return "";
  // The key file's escapes go first, since the quoting below was applied beneath them.
  std::string exec = UnescapeValue(value);
  size_t i = exec.find_first_not_of(" \t");
  if (i == std::string::npos) return "";
  std::string program;
  if (exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) program += exec[i];
  }
  // "%%" is a literal percent sign in either form.
  std::string out;
  for (size_t j = 0; j < program.size(); ++j) {
    out += program[j];
    // Skipping the second sign turns a%%b into a%b; a single sign stays.
    if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
  }
  return out;
}

base::Result<std::string> InstallDesktopEntry(base::FileSystem& fs, const std::string& dataHome,
                                              const std::string& exe, const IconSource& icons) {
  // A line feed in the path, for example, would end the Exec line early.
  if (HasControl(exe)) {
    return base::Fail(
        base::Errorf("path {} can't be written in a desktop entry", base::Quote(exe)));
  }
  std::string apps = base::JoinPath(dataHome, "applications");
  // The empty string reports success with nothing written.
  if (AnyEntryRuns(fs, apps, exe)) return std::string();

  std::string entry = base::JoinPath(apps, std::string(kEntryName) + ".desktop");
  if (auto old = fs.ReadFile(entry)) {
    std::string other = DesktopEntryProgram(*old);
    // Another install's entry stays while that launcher is there.
    if (!other.empty() && Exists(fs, other)) {
      entry = base::JoinPath(
          apps, fmt::format("{}-{}.desktop", kEntryName, base::Sha256HexOf(exe).substr(0, 12)));
    }
  }
  // Icons first: a menu shows an entry the moment it appears.
  for (int size : kDesktopIconSizes) {
    auto png = icons(size);
    // A size without image data is left out rather than failing the install.
    if (png.empty()) continue;
    std::string folder = base::JoinPath(dataHome, fmt::format("icons/hicolor/{0}x{0}/apps", size));
    if (auto st = fs.MkdirAll(folder, 0755); !st) return base::Fail(st.error());
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto st =
            fs.WriteWhole(base::JoinPath(folder, std::string(kEntryName) + ".png"), bytes, 0644);
        !st) {
      return base::Fail(st.error());
    }
  }
  if (auto st = fs.MkdirAll(apps, 0755); !st) return base::Fail(st.error());
  // Written last, so an earlier failure leaves no new entry, though icons already written stay.
  if (auto st = fs.WriteWhole(entry, DesktopEntryText(exe), 0644); !st) {
    return base::Fail(st.error());
  }
  return entry;
}

}  // namespace launcher
