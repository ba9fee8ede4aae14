#include "platform/sdl/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

namespace platform::sdl {
namespace {

// A function of the C library, taken the way the window's files take theirs.
namespace libc {
PLATFORM_SDL_FUNCTION(strlen)
const LibrarySymbol kStrlen[] = {PLATFORM_SDL_SYMBOL(strlen)};
const LibrarySymbol kStrlenAndAbsent[] = {
    PLATFORM_SDL_SYMBOL(strlen) LibrarySymbol{"vantorra_absent_function", [](void*) {}}};
}  // namespace libc

TEST(OpenLibrary, AMissingLibraryOrFunctionIsAnErrorAndSetsNothing) {
  struct Case {
    const char* soname;
    std::span<const LibrarySymbol> symbols;
    const char* says;  // beside "can't load <soname>: "
  } cases[] = {
      {"libvantorra-absent.so.0", libc::kStrlen, "cannot open shared object file"},
      {"libc.so.6", libc::kStrlenAndAbsent, "vantorra_absent_function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    libc::strlen = nullptr;
    auto s = OpenLibrary(c.soname, c.symbols);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().rfind(std::string("can't load ") + c.soname + ": ", 0), 0u)
        << s.error().message();
    EXPECT_NE(s.error().message().find(c.says), std::string::npos) << s.error().message();
    EXPECT_EQ(libc::strlen, nullptr);
  }
}

TEST(OpenLibrary, FillsEveryPointerWhenAllAreThere) {
  ASSERT_TRUE(OpenLibrary("libc.so.6", libc::kStrlen));
  ASSERT_NE(libc::strlen, nullptr);
  EXPECT_EQ(libc::strlen("Vantorra"), 8u);
}

// The packages scripts/setup.sh installs bring every library by the name the
// window opens it with, with every function it calls.
TEST(OpenLibrary, EveryLibraryOfTheWindowLoads) {
  auto s = LoadWindowLibraries();
  EXPECT_TRUE(s) << s.error().message();
}

}  // namespace
}  // namespace platform::sdl
