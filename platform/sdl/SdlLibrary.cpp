/*
 * Fills a table of SDL function pointers from a library opened at run time, returning it complete
 * or not at all.
 */
#include "platform/sdl/SdlLibrary.h"

#include <new>

#include "platform/posix/LoadedLibrary.h"

namespace torva {

std::unique_ptr<SdlLibrary> SdlLibrary::load(const Faults& faults) {
  LoadedLibrary loaded(faults.soname, "SDL_", faults.missing);
  if (!loaded.complete()) return nullptr;
  std::unique_ptr<SdlLibrary> library(new (std::nothrow) SdlLibrary);
  if (!library) return nullptr;
#define TORVA_SDL_RESOLVE(name) loaded.resolve(#name, library->name);
  // One resolve() per listed function; a single check afterwards covers them all.
  TORVA_SDL_FUNCTIONS(TORVA_SDL_RESOLVE)
#undef TORVA_SDL_RESOLVE
  if (!loaded.complete()) return nullptr;
  if (faults.noWindowSurface) {
    library->GetWindowSurface = [](SDL_Window*) -> SDL_Surface* { return nullptr; };
  }
  return library;
}

}  // namespace torva
