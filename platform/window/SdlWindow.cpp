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

// Xlib's handlers as they were before the window's, and how to set them.
using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IOErrorHandler = int (*)(Display*);
using IOErrorExitHandler = void (*)(Display*, void*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);
using SetIOErrorExitHandler = void (*)(Display*, IOErrorExitHandler, void*);
using Sync = int (*)(Display*, Bool);
constexpr const char* kXlib = "libX11.so.6";

SdlWindow* gWatched = nullptr;
ErrorHandler gPreviousError = nullptr;
IOErrorHandler gPreviousIOError = nullptr;

}  // namespace

// Xlib's handlers while the window is open on X. Their defaults end the
// process with status 1 at once, past the program's end: an error that a
// request of the window's caused (its window destroyed by another client)
// and a cut connection (the client killed, the server gone) make the
// window lost instead, which ends the program as a hang-up. The handlers
// run on the program's thread, inside the Xlib call that met the error.
class XConnectionWatch {
 public:
  static void start(SdlWindow& window) {
    const auto setError = loadedFunction<SetErrorHandler>(kXlib, "XSetErrorHandler");
    const auto setIOError = loadedFunction<SetIOErrorHandler>(kXlib, "XSetIOErrorHandler");
    // Since libX11 1.7: a handler that lets the program go on after the
    // connection is cut (Xlib's calls on it then return at once). Without
    // it an IO error handler can only end the process, so Xlib's stays.
    const auto setIOErrorExit = loadedFunction<SetIOErrorExitHandler>(kXlib, "XSetIOErrorExitHandler");
    if (setError == nullptr) return;
    gWatched = &window;
    gPreviousError = setError(&onError);
    if (setIOError != nullptr && setIOErrorExit != nullptr) {
      gPreviousIOError = setIOError(&onIOError);
      setIOErrorExit(static_cast<Display*>(window.xDisplay_), &onIOErrorExit, nullptr);
    }
  }

  // Before the window goes, over a cut connection: SDL would hide a window
  // it takes for mapped and wait for the server's UnmapNotify, which can
  // never come. The event is put into Xlib's queue as the server would
  // have sent it, and taken in, so that SDL takes the window for hidden.
  static void forgetMapping(SdlWindow& window) {
    if (gWatched != &window || !window.connectionLost_) return;
    using PutBackEvent = int (*)(Display*, XEvent*);
    const auto putBack = loadedFunction<PutBackEvent>(kXlib, "XPutBackEvent");
    if (putBack == nullptr) return;
    XEvent unmap{};
    unmap.xunmap.type = UnmapNotify;
    unmap.xunmap.display = static_cast<Display*>(window.xDisplay_);
    unmap.xunmap.event = window.xWindow_;
    unmap.xunmap.window = window.xWindow_;
    putBack(unmap.xunmap.display, &unmap);
    window.sdl_->PumpEvents();
  }

  // Whether the X server of a cut connection is still there (the client
  // was killed) rather than gone (the session has ended).
  static bool serverAnswers(SdlWindow& window) {
    using DisplayString = char* (*)(Display*);
    using OpenDisplay = Display* (*)(const char*);
    using CloseDisplay = int (*)(Display*);
    const auto name = loadedFunction<DisplayString>(kXlib, "XDisplayString");
    const auto open = loadedFunction<OpenDisplay>(kXlib, "XOpenDisplay");
    const auto close = loadedFunction<CloseDisplay>(kXlib, "XCloseDisplay");
    if (name == nullptr || open == nullptr || close == nullptr) return false;
    Display* const probe = open(name(static_cast<Display*>(window.xDisplay_)));
    if (probe == nullptr) return false;
    close(probe);
    return true;
  }

  // Before SDL's video ends: what the window's destruction makes the server
  // answer arrives while the window's handler is still there.
  static void drain(SdlWindow& window) {
    if (gWatched != &window || window.connectionLost_) return;
    if (const auto sync = loadedFunction<Sync>(kXlib, "XSync")) sync(static_cast<Display*>(window.xDisplay_), False);
  }

  // After SDL's video has ended: Xlib's own handlers back, where Xlib is
  // still loaded and the window's are still set (SDL puts back its own;
  // the one it had before the window's may be gone with its X driver).
  static void stop(SdlWindow& window) {
    if (gWatched != &window) return;
    gWatched = nullptr;
    if (const auto setError = loadedFunction<SetErrorHandler>(kXlib, "XSetErrorHandler")) {
      if (const ErrorHandler now = setError(nullptr); now != &onError) setError(now);
    }
    if (const auto setIOError = loadedFunction<SetIOErrorHandler>(kXlib, "XSetIOErrorHandler")) {
      if (const IOErrorHandler now = setIOError(gPreviousIOError); now != &onIOError && now != nullptr) setIOError(now);
    }
    gPreviousError = nullptr;
    gPreviousIOError = nullptr;
  }

 private:
  static bool ours(Display* display) { return gWatched != nullptr && display == gWatched->xDisplay_; }

  static int onError(Display* display, XErrorEvent* error) {
    if (ours(display)) {
      gWatched->lose(false);
      return 0;
    }
    return gPreviousError != nullptr ? gPreviousError(display, error) : 0;
  }

  static int onIOError(Display* display) {
    if (ours(display)) {
      gWatched->lose(true);
      return 0;
    }
    return gPreviousIOError != nullptr ? gPreviousIOError(display) : 0;
  }

  // Returning leaves the connection marked as failed: the program goes on
  // to its end, where SDL closes it.
  static void onIOErrorExit(Display*, void*) {}
};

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
  checkDrawable();
  repeatNeedsPumping_ = videoDriver_ == "wayland";
}

// A window that cannot be drawn would run the game unseen: it is refused
// before the game starts.
void SdlWindow::checkDrawable() {
  std::string why;
  if (videoDriver_ == "wayland") {
    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    if (sdl_->GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_WAYLAND) {
      int width = 0;
      int height = 0;
      sdl_->GetWindowSize(window_, &width, &height);
      wayland_ = WaylandBuffers::open(info.info.wl.display, info.info.wl.surface, width, height, why);
    } else {
      why = "SDL gives no Wayland surface";
    }
    if (wayland_) return;
  } else {
    if (sdl_->GetWindowSurface(window_) != nullptr) return;
    const std::string error = sdl_->GetError();
    why = "SDL gives it no surface" + (error.empty() ? "" : ": " + error);
  }
  const std::string where = displayName();
  shutdown();
  throw WindowUnavailable("the window on " + where + " cannot be drawn: " + why);
}

std::string SdlWindow::displayName() const {
  const char* variable = videoDriver_ == "wayland" ? "WAYLAND_DISPLAY" : "DISPLAY";
  const char* value = std::getenv(variable);
  return std::string(variable) + "=" + (value != nullptr ? value : "");
}

void SdlWindow::lose(bool connection) {
  if (!windowLost_ || (connection && !connectionLost_)) lossToTell_ = true;
  windowLost_ = true;
  connectionLost_ = connectionLost_ || connection;
}

void SdlWindow::noteSystemEvent(const SDL_Event& event) {
  const SDL_SysWMmsg* const message = event.syswm.msg;
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = message->msg.x11.event;
  if (x.type == DestroyNotify && x.xdestroywindow.window == xWindow_) lose(false);
}

void SdlWindow::findConnection() {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  connectionFd_ = -1;
  if (sdl_->GetWindowWMInfo(window_, &info) != SDL_TRUE) return;
  if (info.subsystem == SDL_SYSWM_X11) {
    using ConnectionNumber = int (*)(void*);
    if (auto* number = loadedFunction<ConnectionNumber>(kXlib, "XConnectionNumber")) {
      connectionFd_ = number(info.info.x11.display);
    }
    xDisplay_ = info.info.x11.display;
    xWindow_ = info.info.x11.window;
    XConnectionWatch::start(*this);
    // The window destroyed by another client shows as its DestroyNotify,
    // which SDL passes on only as a system event.
    sdl_->EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
    using DisplayFd = int (*)(void*);
    if (auto* fd = loadedFunction<DisplayFd>("libwayland-client.so.0", "wl_display_get_fd")) {
      connectionFd_ = fd(info.info.wl.display);
    }
  }
}

void SdlWindow::setTitle(const std::string& title) {
  if (window_ != nullptr && !windowLost_) sdl_->SetWindowTitle(window_, title.c_str());
}

void SdlWindow::shutdown() {
  if (!sdl_) return;
  // The buffers go before the surface and the connection they were made on.
  wayland_.reset();
  if (window_ != nullptr) {
    XConnectionWatch::forgetMapping(*this);
    sdl_->DestroyWindow(window_);
    window_ = nullptr;
  }
  XConnectionWatch::drain(*this);
  stagingFor_ = nullptr;
  connectionFd_ = -1;
  // SDL keeps a second connection of its own to the X server, which its
  // video closes at the end: were the server gone, Xlib's default handlers
  // would end the process there with status 1. Over a server that has gone
  // SDL's video is left to the process's exit.
  const bool serverGone = connectionLost_ && xDisplay_ != nullptr && !XConnectionWatch::serverAnswers(*this);
  if (serverGone) {
    videoUp_ = false;
    sdlUsed_ = false;
  }
  if (videoUp_) {
    videoUp_ = false;
    sdl_->QuitSubSystem(SDL_INIT_VIDEO);
  }
  XConnectionWatch::stop(*this);
  xDisplay_ = nullptr;
  xWindow_ = 0;
  windowLost_ = connectionLost_ = lossToTell_ = false;
  // The rest of SDL (its hints, its event queue) goes too, unless the audio
  // is still up: a device thread hung in a sound library is left alone.
  if (sdlUsed_ && sdl_->WasInit(SDL_INIT_AUDIO) == 0) sdl_->Quit();
  sdlUsed_ = false;
}

bool SdlWindow::eventsWaiting() const {
  return window_ != nullptr && (lossToTell_ || sdl_->HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE);
}

bool SdlWindow::nextEvent(SDL_Event& event) {
  if (window_ == nullptr) return false;
  while (sdl_->PollEvent(&event) == 1) {
    if (event.type != SDL_SYSWMEVENT) return true;
    noteSystemEvent(event);
  }
  if (wayland_) {
    // What SDL's dispatch read for the buffers' queue: buffers given back.
    wayland_->takeReleases();
    if (!connectionLost_ && wayland_->failed()) lose(true);
  }
  if (!lossToTell_) return false;
  lossToTell_ = false;
  event = SDL_Event{};
  event.type = SDL_QUIT;
  return true;
}

CanvasPixels SdlWindow::pixels() {
  if (window_ == nullptr || windowLost_) return {};
  if (wayland_) {
    int width = 0;
    int height = 0;
    sdl_->GetWindowSize(window_, &width, &height);
    return wayland_->pixels(width, height);
  }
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
  if (window_ == nullptr || windowLost_ || parts.empty()) return;
  if (wayland_) {
    wayland_->show(parts);
    sdl_->PumpEvents();
    wayland_->takeReleases();
    return;
  }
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
