#include "platform/sdl/SdlLibrary.h"

#include <dlfcn.h>

#include <new>
#include <string>

namespace torva {
namespace {

// Points `slot` at SDL's function `name` (without its prefix); false when
// the library has none.
template <typename Function>
bool resolve(void* handle, std::string_view name, std::string_view missing, Function& slot) {
  if (name == missing) return false;
  slot = reinterpret_cast<Function>(::dlsym(handle, ("SDL_" + std::string(name)).c_str()));
  return slot != nullptr;
}

}  // namespace

std::unique_ptr<SdlLibrary> SdlLibrary::load(const Faults& faults) {
  void* const handle = ::dlopen(faults.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<SdlLibrary> library(new (std::nothrow) SdlLibrary);
  if (!library) return nullptr;
  bool complete = true;
#define TORVA_SDL_RESOLVE(name) \
  complete = complete && resolve(handle, #name, faults.missing, library->name);
  TORVA_SDL_FUNCTIONS(TORVA_SDL_RESOLVE)
#undef TORVA_SDL_RESOLVE
  if (!complete) {
    // Nothing of it has run yet.
    ::dlclose(handle);
    return nullptr;
  }
  if (faults.noWindowSurface) {
    library->GetWindowSurface = [](SDL_Window*) -> SDL_Surface* { return nullptr; };
  }
  return library;
}

}  // namespace torva
