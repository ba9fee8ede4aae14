/*
 * Turns the command line into a Flags value, or into an exit code and a text when there is nothing
 * to run. One table, kDefs, drives both sides: ParseFlags finds names in it and stores through its
 * member pointers, and Usage prints it in order. Parsing stops at the first argument that is not a
 * flag, and the rest goes to the game unchanged.
 */
#include "launcher/flags.h"

#include <fmt/format.h>

namespace launcher {
namespace {

// isBool decides which pointer is followed, b or s; the other one is null.
struct Def {
  const char* name;
  bool isBool;
  const char* help;
  bool Flags::*b;
  std::string Flags::*s;
};

const Def kDefs[] = {
    {"headless", true, "no window (log to stdout)", &Flags::headless, nullptr},
    {"no-launch", true, "update only, don't start the game", &Flags::noLaunch, nullptr},
    {"verify", true, "re-hash every game file and repair what's damaged", &Flags::verify, nullptr},
    {"cdn", false, "update server base URL (overrides the built-in one)", nullptr, &Flags::cdn},
    {"channel", false, "update channel", nullptr, &Flags::channel},
    {"dir", false, "install folder (default: the launcher's folder)", nullptr, &Flags::dir},
};

std::string Usage(const std::string& program) {
  std::string out = fmt::format("Usage: {} [flags] [--] [game arguments...]\n", program);
  for (const Def& d : kDefs) {
    out += fmt::format("  -{}{}\n    \t{}\n", d.name, d.isBool ? "" : " string", d.help);
  }
  return out;
}

std::optional<bool> ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    return false;
  return std::nullopt;
}

}  // namespace

ParseResult ParseFlags(const std::vector<std::string>& args, const std::string& program) {
  Flags f;
  auto fail = [&](const std::string& msg) {
    return ParseResult{std::nullopt, 2, msg + "\n" + Usage(program)};
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is not a flag: it becomes the first game argument.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    // One or two dashes mean the same; a third stays in the name and is refused.
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    std::optional<std::string> value;
    // Splits at the first "=", so "-dir=a=b" gives "a=b" and "-dir=" an empty value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Def* def = nullptr;
    for (const Def& d : kDefs) {
      if (name == d.name) def = &d;
    }
    if (!def) {
      if (name == "h" || name == "help") return {std::nullopt, 0, Usage(program)};
      return fail("flag provided but not defined: -" + name);
    }
    if (def->isBool) {
      bool v = true;
      // A switch takes its value only after "=": in "-verify false", "false" starts the game
      // arguments.
      if (value) {
        auto b = ParseBool(*value);
        if (!b) return fail(fmt::format("invalid boolean value \"{}\" for -{}", *value, name));
        v = *b;
      }
      f.*(def->b) = v;
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        // Takes the next argument whatever it looks like, even "--".
        value = args[++i];
      }
      f.*(def->s) = *value;
    }
  }
  f.gameArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {std::move(f), 0, ""};
}

}  // namespace launcher
