#include "platform/window/SdlWindow.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

// Last: it brings the window systems' headers and their macros.
#include <SDL_syswm.h>

namespace torva {
namespace {

// Signals belong to the program's thread, whose waits they wake: while SDL
// and the libraries it loads come up, any thread they start inherits them
// blocked. Faults stay with the thread that causes them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, fault);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// A function of a library that SDL has already loaded (privately, so it is
// not among the program's own symbols), or null.
template <typename Function>
Function loadedFunction(const char* soname, const char* name) {
  void* const handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto* function = reinterpret_cast<Function>(::dlsym(handle, name));
  // The library stays loaded by SDL; this handle only counted one more use.
  ::dlclose(handle);
  return function;
}

// The displays the environment names, for a message.
std::string namedDisplays() {
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(variable)) named += (named.empty() ? "" : " or ") + std::string(variable) + "=" + value;
  }
  return named;
}

// Pixels the program can write as 0x00RRGGBB words.
bool takesWords(const SDL_Surface* surface) {
  const Uint32 format = surface->format->format;
  return (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) && !SDL_MUSTLOCK(surface) &&
         surface->pitch % 4 == 0;
}

}  // namespace

SdlWindow::SdlWindow(PictureAspect aspect, SdlLibrary::Faults faults) : aspect_(aspect), faults_(faults) {}

SdlWindow::~SdlWindow() { shutdown(); }

void SdlWindow::init() {
  if (window_ != nullptr) return;
  // The window systems whose display the environment names, X first (as
  // SDL prefers it): SDL's other video drivers show nothing on a desktop,
  // or nothing the program's wait could poll.
  std::string drivers;
  if (std::getenv("DISPLAY") != nullptr) drivers = "x11";
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) drivers += drivers.empty() ? "wayland" : ",wayland";
  if (drivers.empty()) {
    throw WindowUnavailable("there is no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  if (!sdl_) sdl_ = SdlLibrary::load(faults_);
  if (!sdl_) throw WindowUnavailable("SDL 2 (" + std::string(SdlLibrary::kSoname) + ") cannot be loaded");
  const SdlLibrary& sdl = *sdl_;
  sdlUsed_ = true;
  // The program's own signal handlers stay; the window's pixels are drawn
  // here, not through a graphics driver; the screen saver may run while
  // the game waits; a compositor may go on compositing.
  sdl.SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());  // SDL_VIDEODRIVER, when set, has the last word
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  sdl.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  sdl.SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  {
    const SignalsBlocked blocked;
    if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) {
      const std::string why = sdl.GetError();
      shutdown();
      throw WindowUnavailable("no window can be opened on " + namedDisplays() + ": " + why);
    }
    videoUp_ = true;
    if (const char* driver = sdl.GetCurrentVideoDriver()) videoDriver_ = driver;
    if (videoDriver_ != "x11" && videoDriver_ != "wayland") {
      shutdown();
      throw WindowUnavailable("SDL's video driver '" + videoDriver_ + "' opens no window on a display");
    }
    SDL_Rect usable{0, 0, kPictureWidth, kPictureHeight + kWindowFrameAllowance};
    if (sdl.GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, kPictureWidth, kPictureHeight};
    const PixelRect size = firstWindowSize(usable.w, usable.h, aspect_);
    window_ = sdl.CreateWindow(kTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, size.width, size.height,
                               SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      const std::string why = sdl.GetError();
      shutdown();
      throw WindowUnavailable("the window cannot be opened: " + why);
    }
  }
  sdl.StartTextInput();
  findConnection();
  repeatNeedsPumping_ = videoDriver_ == "wayland";
}

void SdlWindow::findConnection() {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  connectionFd_ = -1;
  if (sdl_->GetWindowWMInfo(window_, &info) != SDL_TRUE) return;
  if (info.subsystem == SDL_SYSWM_X11) {
    using ConnectionNumber = int (*)(void*);
    if (auto* number = loadedFunction<ConnectionNumber>("libX11.so.6", "XConnectionNumber")) {
      connectionFd_ = number(info.info.x11.display);
    }
  } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
    using DisplayFd = int (*)(void*);
    if (auto* fd = loadedFunction<DisplayFd>("libwayland-client.so.0", "wl_display_get_fd")) {
      connectionFd_ = fd(info.info.wl.display);
    }
  }
}

void SdlWindow::setTitle(const std::string& title) {
  if (window_ != nullptr) sdl_->SetWindowTitle(window_, title.c_str());
}

void SdlWindow::shutdown() {
  if (!sdl_) return;
  if (window_ != nullptr) {
    sdl_->DestroyWindow(window_);
    window_ = nullptr;
  }
  stagingFor_ = nullptr;
  connectionFd_ = -1;
  if (videoUp_) {
    videoUp_ = false;
    sdl_->QuitSubSystem(SDL_INIT_VIDEO);
  }
  // The rest of SDL (its hints, its event queue) goes too, unless the audio
  // is still up: a device thread hung in a sound library is left alone.
  if (sdlUsed_ && sdl_->WasInit(SDL_INIT_AUDIO) == 0) sdl_->Quit();
  sdlUsed_ = false;
}

bool SdlWindow::eventsWaiting() const {
  return window_ != nullptr && sdl_->HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

bool SdlWindow::nextEvent(SDL_Event& event) { return window_ != nullptr && sdl_->PollEvent(&event) == 1; }

CanvasPixels SdlWindow::pixels() {
  if (window_ == nullptr) return {};
  SDL_Surface* const surface = sdl_->GetWindowSurface(window_);
  if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return {};
  if (takesWords(surface)) {
    stagingFor_ = nullptr;
    return {static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4};
  }
  if (stagingFor_ != surface) {
    staging_.assign(static_cast<std::size_t>(surface->w) * static_cast<std::size_t>(surface->h), 0);
    stagingFor_ = surface;
  }
  return {staging_.data(), surface->w, surface->h, surface->w};
}

void SdlWindow::show(std::span<const PixelRect> parts) {
  if (window_ == nullptr || parts.empty()) return;
  SDL_Surface* const surface = sdl_->GetWindowSurface(window_);
  if (surface == nullptr) return;
  std::vector<SDL_Rect> rects;
  rects.reserve(parts.size());
  for (const PixelRect& part : parts) rects.push_back(SDL_Rect{part.x, part.y, part.width, part.height});
  if (stagingFor_ == surface && sdl_->LockSurface(surface) == 0) {
    const auto bytesPerPixel = surface->format->BytesPerPixel;
    for (const SDL_Rect& r : rects) {
      const std::uint32_t* from = staging_.data() + static_cast<std::ptrdiff_t>(r.y) * surface->w + r.x;
      auto* to = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(r.y) * surface->pitch +
                 static_cast<std::ptrdiff_t>(r.x) * bytesPerPixel;
      sdl_->ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888, from, surface->w * 4, surface->format->format, to,
                          surface->pitch);
    }
    sdl_->UnlockSurface(surface);
  }
  sdl_->UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
  // The update waits for the display server, which may send events
  // meanwhile: they go into SDL's queue now, where the wait sees them.
  sdl_->PumpEvents();
}

}  // namespace torva
