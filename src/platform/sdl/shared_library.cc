/*
 * Opens shared libraries at run time and passes the address of each requested function to its
 * taker, once all of them are found. The window's libraries are loaded in turn, stopping at the
 * first failure.
 */
#include "platform/sdl/shared_library.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace platform::sdl {

base::Result<void> OpenLibrary(const char* soname, std::span<const LibrarySymbol> symbols) {
  // Bound now, so that a dependency's missing function is an error here and
  // not a crash at some later call.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return base::Fail(base::Errorf("can't load {}: {}", soname, dlerror()));
  std::vector<void*> found(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    // Clears any earlier error, so that a message after a null result belongs to this lookup.
    dlerror();
    found[i] = dlsym(library, symbols[i].name);
    if (!found[i]) {
      const char* why = dlerror();
      // The error text is built before dlclose, which may replace the string dlerror returned.
      base::Error e = base::Errorf("can't load {}: {}", soname,
                                   why ? why : std::string(symbols[i].name) + " is null");
      dlclose(library);
      return base::Fail(std::move(e));
    }
  }
  for (size_t i = 0; i < symbols.size(); ++i) symbols[i].take(found[i]);
  return {};
}

base::Result<void> LoadWindowLibraries() {
  for (auto load :
       {LoadSdl, LoadX11, LoadFreeType, LoadFontconfig, LoadHarfBuzz, LoadFriBidi, LoadSpng}) {
    if (auto s = load(); !s) return s;
  }
  return {};
}

}  // namespace platform::sdl
