#pragma once
// A private X server for the tests and benchmarks that need one: Xvfb on a
// display number it picks itself (-displayfd), so that parallel runs never
// meet, with a screen of the given size at depth 24, no TCP listener, and
// stopped with this object. It dies with the process that started it.

#include <sys/types.h>

#include <string>

namespace torva {

class XvfbServer {
 public:
  XvfbServer(int width = 1600, int height = 1000);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Empty while the server runs; else why it could not be started.
  const std::string& problem() const { return problem_; }
  bool running() const { return problem_.empty(); }
  // The display's name for DISPLAY, ":N".
  const std::string& display() const { return display_; }

 private:
  pid_t server_ = -1;
  std::string display_;
  std::string problem_;
};

}  // namespace torva
