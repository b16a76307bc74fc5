#pragma once
// SDL, loaded at run time and only by what needs it, so that a run that
// never asks for sound maps no audio library at all. The program is
// compiled against SDL's headers but not linked to the library: every
// function it calls is resolved here, typed from SDL's own declaration.

#include <SDL.h>

#include <memory>
#include <string_view>

// SDL_GetWindowWMInfo is declared in SDL_syswm.h, which brings in the window
// systems' own headers and their macros; only the window includes it.
struct SDL_SysWMinfo;
extern "C" SDL_bool SDLCALL SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

namespace torva {

// Every SDL function the program calls, without its "SDL_" prefix. A new
// user of SDL (a window, its events, text input) adds its functions here.
#define TORVA_SDL_FUNCTIONS(X) \
  X(InitSubSystem)             \
  X(QuitSubSystem)             \
  X(WasInit)                   \
  X(Quit)                      \
  X(SetHint)                   \
  X(GetError)                  \
  X(LogSetOutputFunction)      \
  X(OpenAudioDevice)           \
  X(PauseAudioDevice)          \
  X(CloseAudioDevice)          \
  X(TLSCleanup)                \
  X(GetCurrentVideoDriver)     \
  X(GetDisplayUsableBounds)    \
  X(CreateWindow)              \
  X(DestroyWindow)             \
  X(SetWindowTitle)            \
  X(GetWindowWMInfo)           \
  X(GetWindowSize)             \
  X(GetWindowSurface)          \
  X(UpdateWindowSurfaceRects)  \
  X(LockSurface)               \
  X(UnlockSurface)             \
  X(ConvertPixels)             \
  X(StartTextInput)            \
  X(PumpEvents)                \
  X(PollEvent)                 \
  X(HasEvents)                 \
  X(EventState)

class SdlLibrary {
 public:
  static constexpr const char* kSoname = "libSDL2-2.0.so.0";

  // Ways to make the loading fail as it would for real, for the tests.
  struct Faults {
    const char* soname = kSoname;   // another name: the library is missing
    std::string_view missing;       // a function resolved as absent
    // SDL gives a window no surface to draw into, as its Wayland driver
    // does without a graphics driver.
    bool noWindowSurface = false;
  };

  // The library with every function of the list resolved, or nothing when
  // it cannot be loaded or lacks one of them. The library stays loaded for
  // the rest of the process: the libraries SDL brings in keep threads and
  // handlers of their own that must not be unmapped under them.
  static std::unique_ptr<SdlLibrary> load(const Faults& faults);
  static std::unique_ptr<SdlLibrary> load() { return load(Faults{}); }

#define TORVA_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  TORVA_SDL_FUNCTIONS(TORVA_SDL_POINTER)
#undef TORVA_SDL_POINTER
};

}  // namespace torva
