/*
 * Resolves libpulse's functions into a table of pointers, handed out whole or not at all.
 */
#include "platform/audio/PulseLibrary.h"

#include <new>

#include "platform/posix/LoadedLibrary.h"

namespace torva {

std::unique_ptr<PulseLibrary> PulseLibrary::load(const Faults& faults) {
  LoadedLibrary loaded(faults.soname, "pa_", faults.missing);
  if (!loaded.complete()) return nullptr;
  // A failed allocation yields null here instead of throwing, so it ends like a missing library.
  std::unique_ptr<PulseLibrary> library(new (std::nothrow) PulseLibrary);
  if (!library) return nullptr;
#define TORVA_PULSE_RESOLVE(name) loaded.resolve(#name, library->name);
  TORVA_PULSE_FUNCTIONS(TORVA_PULSE_RESOLVE)
#undef TORVA_PULSE_RESOLVE
  if (!loaded.complete()) return nullptr;
  return library;
}

}  // namespace torva
