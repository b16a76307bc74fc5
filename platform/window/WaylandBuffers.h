#pragma once
// The window's pixels on Wayland. SDL's Wayland driver gives a window no
// surface of its own to draw into unless a graphics driver renders it
// (EGL, and on a machine without a GPU the whole of Mesa's software
// rasteriser with its threads), so the window hands the compositor buffers
// of shared memory itself, attached to SDL's wl_surface, as SDL's X11
// driver does with the X server's shared memory.
//
// The program draws into one canvas of its own that keeps its pixels from
// one frame to the next. Each show copies into a buffer the compositor has
// given back what changed since that buffer was last written, then
// attaches it with the changed parts as its damage. While the compositor
// holds every buffer, the show waits for the first one it gives back.
//
// libwayland-client is the one SDL has loaded: its functions are found
// there, and the window's objects live on an event queue of their own,
// dispatched here, so that SDL's dispatch never runs their handlers. Main
// thread only.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/pc/PictureDisplay.h"
#include "platform/pc/PictureGeometry.h"

struct wl_display;
struct wl_surface;
struct wl_buffer;
struct wl_event_queue;
struct wl_proxy;

namespace torva {

class WaylandBuffers {
 public:
  // At most this many buffers at once: one on the screen, one the
  // compositor may still be reading, one being written.
  static constexpr std::size_t kMaxBuffers = 3;

  // The compositor's shared memory bound for `surface` of `display`, with
  // a first buffer of the window's size; or null with the reason in `why`
  // (the library lacks a function, the compositor offers no shared memory,
  // no buffer can be made).
  static std::unique_ptr<WaylandBuffers> open(wl_display* display, wl_surface* surface, int width, int height,
                                              std::string& why);
  ~WaylandBuffers();
  WaylandBuffers(const WaylandBuffers&) = delete;
  WaylandBuffers& operator=(const WaylandBuffers&) = delete;

  // The canvas at the window's size (a new size starts black).
  CanvasPixels pixels(int width, int height);
  // Puts these parts of the canvas on the screen, now or as soon as the
  // compositor gives a buffer back.
  void show(std::span<const PixelRect> parts);
  // Takes in the buffers the compositor has given back since (what SDL's
  // dispatch has read for this queue) and sends a show that waited.
  void takeReleases();
  // Whether the connection has failed (the compositor has gone).
  bool failed() const;

  // For the tests and benchmarks: buffers made so far, and frames sent.
  std::size_t buffersMade() const { return buffersMade_; }
  std::size_t commits() const { return commits_; }

 private:
  struct Buffer;
  struct Library;

  WaylandBuffers(const Library& library, wl_display* display, wl_surface* surface);
  bool bindSharedMemory(std::string& why);
  Buffer* makeBuffer(std::string& why);
  Buffer* freeBuffer();
  void present(Buffer& buffer);
  void destroy(Buffer& buffer);
  static void released(void* data, wl_buffer* buffer);

  const Library& wl_;
  wl_display* display_;
  wl_surface* surface_;
  wl_event_queue* queue_ = nullptr;
  wl_proxy* shm_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> canvas_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  // The surface's damage since its last commit, and whether a show waits
  // for a buffer.
  std::vector<PixelRect> damage_;
  bool waiting_ = false;
  std::size_t buffersMade_ = 0;
  std::size_t commits_ = 0;
};

}  // namespace torva
