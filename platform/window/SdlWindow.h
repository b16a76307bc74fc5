#pragma once
// The game's window, through SDL loaded at run time: SDL's video brought up
// on the program's thread, one resizable window, its pixels (drawn by the
// program itself, so that no graphics driver is loaded and only the parts
// that changed go to the display server: on X SDL's window surface, on
// Wayland shared-memory buffers of the window's own), its events, and the
// descriptor of the display connection, which the program's one wait polls.
//
// A display that goes away (the window destroyed by another client, the
// connection cut, the display server gone) comes out of nextEvent as
// SDL_QUIT, as SDL's Wayland driver reports a lost compositor itself:
// Xlib's own handlers would end the process with status 1 at once.
//
// Everything here runs on the program's thread. The speaker may share the
// same SDL (it brings the audio up on a thread of its own and closes it
// before the window goes); the window gives SDL back at the end.

#include <SDL.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/interface/Driver.h"
#include "platform/interface/Machine.h"
#include "platform/posix/LaunchOptions.h"
#include "platform/sdl/SdlLibrary.h"
#include "platform/pc/PictureDisplay.h"
#include "platform/pc/PictureGeometry.h"
#include "platform/window/WaylandBuffers.h"

namespace torva {

// No window can be had: the reason, in one line. The program says it on
// standard error after "torva --window: " and ends with kNoWindowStatus.
class WindowUnavailable : public MachineUnavailable {
 public:
  explicit WindowUnavailable(const std::string& why)
      : MachineUnavailable("torva --window: " + why, kNoWindowStatus), why_(why) {}
  const std::string& why() const { return why_; }

 private:
  std::string why_;
};

class SdlWindow final : public Driver, public PixelCanvas {
 public:
  static constexpr const char* kTitle = "torva";

  // The window will draw the picture in `aspect`, which sets its first size.
  // `faults` make loading SDL fail, for the tests.
  SdlWindow(PictureAspect aspect, SdlLibrary::Faults faults = {});
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  std::string_view name() const override { return "window"; }
  // Loads SDL and opens the window; throws WindowUnavailable when SDL cannot
  // be loaded, there is no display, SDL's video cannot start, no window can
  // be made or the window cannot be drawn.
  void init() override;
  // Closes the window and gives back what SDL holds.
  void shutdown() override;

  // The display connection's descriptor, readable when events arrive; -1
  // when SDL's video driver gives none, or once the connection is lost.
  int connectionFd() const { return connectionLost_ ? -1 : connectionFd_; }
  void setTitle(const std::string& title);
  // Whether SDL's queue holds events not yet taken (also those a round trip
  // to the display server has read meanwhile), or a lost display is still
  // to be told.
  bool eventsWaiting() const;
  // Takes the next of SDL's events, after taking in what has arrived; once
  // the display is lost, one SDL_QUIT.
  bool nextEvent(SDL_Event& event);
  // Whether the window is gone from the display (destroyed by another
  // client, or its connection lost): nothing is drawn any more.
  bool displayLost() const { return windowLost_; }
  // Whether SDL makes the repeats of a held key only while it is asked for
  // events (its Wayland driver does; the X server sends them itself).
  bool repeatNeedsPumping() const { return repeatNeedsPumping_; }
  const std::string& videoDriver() const { return videoDriver_; }
  // The Wayland buffers the window is drawn with (null on X).
  const WaylandBuffers* waylandBuffers() const { return wayland_.get(); }
  // The SDL the window runs on, for the speaker to share (null before init).
  const std::shared_ptr<SdlLibrary>& library() const { return sdl_; }

  CanvasPixels pixels() override;
  void show(std::span<const PixelRect> parts) override;

 private:
  friend class XConnectionWatch;

  void findConnection();
  void checkDrawable();
  // The window is gone; `connection`: its connection too.
  void lose(bool connection);
  void noteSystemEvent(const SDL_Event& event);
  std::string displayName() const;

  PictureAspect aspect_;
  SdlLibrary::Faults faults_;
  std::shared_ptr<SdlLibrary> sdl_;
  bool sdlUsed_ = false;
  bool videoUp_ = false;
  SDL_Window* window_ = nullptr;
  int connectionFd_ = -1;
  void* xDisplay_ = nullptr;          // SDL's X connection, watched for its loss
  unsigned long xWindow_ = 0;
  bool windowLost_ = false;
  bool connectionLost_ = false;
  bool lossToTell_ = false;
  std::unique_ptr<WaylandBuffers> wayland_;
  bool repeatNeedsPumping_ = false;
  std::string videoDriver_;
  // Used instead of the window surface's own pixels when those are not
  // 32-bit 0x00RRGGBB or must be locked: converted into it when shown.
  std::vector<std::uint32_t> staging_;
  SDL_Surface* stagingFor_ = nullptr;
};

}  // namespace torva
