/* Sends WM_DELETE_WINDOW to the window of a given name on the X display
   named by DISPLAY, as a window manager does when the window's close button
   is pressed (xdotool cannot send it). The window is found by its WM_NAME or
   its _NET_WM_NAME, anywhere in the window tree, so also inside a window
   manager's frame.

   Exit status: 0 sent; 1 no window of that name; 2 wrong use or no display;
   3 the window does not take WM_DELETE_WINDOW. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kSent = 0, kNotFound = 1, kWrongUse = 2, kNoDeleteProtocol = 3 };

static int hasName(Display* display, Window window, const char* name) {
  int found = 0;
  char* wmName = NULL;
  if (XFetchName(display, window, &wmName) && wmName != NULL) {
    found = strcmp(wmName, name) == 0;
    XFree(wmName);
  }
  if (found) return 1;

  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* netName = NULL;
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &netName) == Success &&
      netName != NULL) {
    found = type == utf8 && format == 8 && strlen(name) == count && memcmp(netName, name, count) == 0;
    XFree(netName);
  }
  return found;
}

/* The first window of that name in the tree under `window`, depth first. */
static Window findWindow(Display* display, Window window, const char* name) {
  if (hasName(display, window, name)) return window;
  Window root = None;
  Window parent = None;
  Window* children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) found = findWindow(display, children[i], name);
  if (children != NULL) XFree(children);
  return found;
}

static int takesDelete(Display* display, Window window, Atom deleteWindow) {
  Atom* protocols = NULL;
  int count = 0;
  int takes = 0;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int i = 0; i < count; ++i) takes = takes || protocols[i] == deleteWindow;
    XFree(protocols);
  }
  return takes;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WINDOW-NAME\n", argv[0]);
    return kWrongUse;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "%s: cannot open the X display \"%s\"\n", argv[0], XDisplayName(NULL));
    return kWrongUse;
  }
  const Window window = findWindow(display, DefaultRootWindow(display), argv[1]);
  if (window == None) {
    fprintf(stderr, "%s: no window named \"%s\"\n", argv[0], argv[1]);
    XCloseDisplay(display);
    return kNotFound;
  }
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  if (!takesDelete(display, window, deleteWindow)) {
    fprintf(stderr, "%s: window \"%s\" does not take WM_DELETE_WINDOW\n", argv[0], argv[1]);
    XCloseDisplay(display);
    return kNoDeleteProtocol;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)deleteWindow;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  /* The message is with the server before this program ends. */
  XSync(display, False);
  XCloseDisplay(display);
  return kSent;
}
