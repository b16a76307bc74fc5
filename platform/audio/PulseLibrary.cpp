#include "platform/audio/PulseLibrary.h"

#include <dlfcn.h>

#include <new>
#include <string>

namespace torva {
namespace {

// Points `slot` at libpulse's function `name` (without its prefix); false
// when the library has none.
template <typename Function>
bool resolve(void* handle, std::string_view name, std::string_view missing, Function& slot) {
  if (name == missing) return false;
  slot = reinterpret_cast<Function>(::dlsym(handle, ("pa_" + std::string(name)).c_str()));
  return slot != nullptr;
}

}  // namespace

std::unique_ptr<PulseLibrary> PulseLibrary::load(const Faults& faults) {
  void* const handle = ::dlopen(faults.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<PulseLibrary> library(new (std::nothrow) PulseLibrary);
  if (!library) return nullptr;
  bool complete = true;
#define TORVA_PULSE_RESOLVE(name) \
  complete = complete && resolve(handle, #name, faults.missing, library->name);
  TORVA_PULSE_FUNCTIONS(TORVA_PULSE_RESOLVE)
#undef TORVA_PULSE_RESOLVE
  if (!complete) {
    // Nothing of it has run yet.
    ::dlclose(handle);
    return nullptr;
  }
  return library;
}

}  // namespace torva
