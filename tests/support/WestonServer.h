#pragma once
// A private Wayland compositor for the tests and benchmarks that need one:
// weston with its X11 back end, drawing with pixman into a window at 0,0 of
// an X server (a private Xvfb), where what it shows can be read back; the
// desktop shell without its animations (a fade or a zoom would change the
// colours read back), no idle blanking, its socket in a runtime directory
// of its own, so that parallel runs never meet. Stopped with this object;
// it dies with the process that started it.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/XvfbServer.h"

namespace torva {

class WestonServer {
 public:
  static constexpr const char* kSocket = "wayland-torva";

  WestonServer(const XvfbServer& x, int width, int height);
  ~WestonServer();
  WestonServer(const WestonServer&) = delete;
  WestonServer& operator=(const WestonServer&) = delete;

  // Empty while the compositor runs; else why it could not be started.
  const std::string& problem() const { return problem_; }
  bool running() const { return problem_.empty(); }
  // Its runtime directory, for XDG_RUNTIME_DIR; WAYLAND_DISPLAY is kSocket.
  const std::filesystem::path& runtime() const { return runtime_; }

 private:
  pid_t server_ = -1;
  std::filesystem::path runtime_;
  std::string problem_;
};

}  // namespace torva
