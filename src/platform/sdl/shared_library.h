// The window's libraries (SDL2, Xlib, FreeType, fontconfig, HarfBuzz,
// FriBidi, spng) are opened at run time, the first time a window, a text
// renderer or a PNG decoder is needed, so that a run without a window never maps them. Each user
// file declares, in this namespace, one pointer per function it calls, named and typed as the
// library's header declares it (PLATFORM_SDL_FUNCTION), so unqualified calls resolve to the
// pointers and the compiler checks them.
//
// A library is loaded once per process, from any thread; its load result is
// kept. A missing library or function is an error, and then none of that
// library's pointers is set. Libraries are never unloaded: the window's
// threads may outlive any owner.
#pragma once

#include <array>
#include <span>

#include "base/error.h"

namespace platform::sdl {

// base::Result<void> is base::Status, spelt out here and where these are
// defined because Xlib's header defines Status as a macro.

// One function to take from a library, and where to put its address.
struct LibrarySymbol {
  const char* name;
  void (*take)(void* address);
};

// Opens `soname` and looks up every symbol; only when all are there is each
// one's `take` called. Errors: "can't load {soname}: <dlerror's text>" for a
// missing library or symbol.
base::Result<void> OpenLibrary(const char* soname, std::span<const LibrarySymbol> symbols);

// Loads SDL2 and Xlib, FreeType, fontconfig, HarfBuzz and FriBidi, spng:
// everything a window needs. Returns the first failure; the same one on every later call.
base::Result<void> LoadWindowLibraries();

// Each loads one library, once (window_host.cc, text_renderer.cc, png.cc).
base::Result<void> LoadSdl();
base::Result<void> LoadX11();
base::Result<void> LoadFreeType();
base::Result<void> LoadFontconfig();
base::Result<void> LoadHarfBuzz();
base::Result<void> LoadFriBidi();
base::Result<void> LoadSpng();

}  // namespace platform::sdl

// For a list of functions `f`: the pointer, inside platform::sdl, and its
// entry in the list given to OpenLibrary.
#define PLATFORM_SDL_FUNCTION(f) decltype(&::f) f = nullptr;
#define PLATFORM_SDL_SYMBOL(f) \
  LibrarySymbol{#f, [](void* address) { f = reinterpret_cast<decltype(f)>(address); }},
// Defines `load`, which opens `soname` once and takes the functions of `list`.
#define PLATFORM_SDL_LIBRARY(load, soname, list)                         \
  base::Result<void> load() {                                            \
    static const base::Result<void> loaded =                             \
        OpenLibrary(soname, std::to_array({list(PLATFORM_SDL_SYMBOL)})); \
    return loaded;                                                       \
  }
