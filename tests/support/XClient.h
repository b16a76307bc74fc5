#pragma once
// What the tests and benchmarks of the window do as another client of the X
// server: find the window of a process, send it keys as the server
// delivers them. Xlib's headers come in here, after which its macros whose
// names the program uses too (KeyPress, KeyRelease, CursorShape) are gone:
// include this last.

#include <sys/types.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace torva::xclient {

inline constexpr int kKeyPress = KeyPress;
inline constexpr int kKeyRelease = KeyRelease;

}  // namespace torva::xclient

#undef KeyPress
#undef KeyRelease
#undef CursorShape

namespace torva::xclient {

// The first window under `under` (depth first) whose _NET_WM_PID is `pid`,
// or 0.
inline Window windowOfProcess(Display* x, pid_t pid, Window under) {
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, under, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    const bool ours = count == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
    XFree(data);
    if (ours) return under;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(x, under, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && found == 0; ++i) found = windowOfProcess(x, pid, children[i]);
    if (children != nullptr) XFree(children);
  }
  return found;
}

inline Window windowOfProcess(Display* x, pid_t pid) { return windowOfProcess(x, pid, DefaultRootWindow(x)); }

// The key's press and release (either may be left out) sent to `window`,
// on their way to the server once this returns.
inline void sendKey(Display* x, Window window, KeySym symbol, bool down = true, bool up = true) {
  XEvent e{};
  e.xkey.display = x;
  e.xkey.window = window;
  e.xkey.root = DefaultRootWindow(x);
  e.xkey.keycode = XKeysymToKeycode(x, symbol);
  e.xkey.same_screen = True;
  if (down) {
    e.xkey.type = kKeyPress;
    XSendEvent(x, window, True, KeyPressMask, &e);
  }
  if (up) {
    e.xkey.type = kKeyRelease;
    XSendEvent(x, window, True, KeyReleaseMask, &e);
  }
  XFlush(x);
}

}  // namespace torva::xclient
