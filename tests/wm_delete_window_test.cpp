// The test helper that closes a window as a window manager does: on a
// private Xvfb display, windows made here receive its WM_DELETE_WINDOW
// message, found by either of their names, also inside another window; a
// missing window, one that does not take the message, and no display are
// told apart by the exit status.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/XvfbServer.h"

// After gtest: Xlib defines macros with common names (None, Bool).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace torva {
namespace {

// Runs the helper; returns its exit status.
int closeWindow(const std::string& display, const std::string& arguments) {
  const std::string command = (display.empty() ? std::string("env -u DISPLAY ") : "DISPLAY=" + display + " ") +
                              "'" WM_DELETE_WINDOW_PROGRAM "' " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WmDeleteWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.problem();
    name_ = server_.display();
    display_ = XOpenDisplay(name_.c_str());
    ASSERT_NE(display_, nullptr) << name_;
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Window makeWindow(Window parent, const char* wmName, const char* netWmName, bool takesDelete) {
    const Window w = XCreateSimpleWindow(display_, parent, 0, 0, 10, 10, 0, 0, 0);
    if (wmName != nullptr) XStoreName(display_, w, wmName);
    if (netWmName != nullptr) {
      XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(netWmName), static_cast<int>(std::string(netWmName).size()));
    }
    if (takesDelete) XSetWMProtocols(display_, w, &delete_, 1);
    XSync(display_, False);
    return w;
  }

  // Whether `w` has received WM_DELETE_WINDOW (what the helper sent is
  // here after one round trip, since the helper waited for the server).
  bool receivedDelete(Window w) {
    XSync(display_, False);
    XEvent event;
    bool got = false;
    while (XCheckTypedWindowEvent(display_, w, ClientMessage, &event)) {
      got = got || (event.xclient.message_type == protocols_ && event.xclient.format == 32 &&
                    static_cast<Atom>(event.xclient.data.l[0]) == delete_);
    }
    return got;
  }

  XvfbServer server_{320, 200};
  std::string name_;
  Display* display_ = nullptr;
  Atom protocols_ = None;
  Atom delete_ = None;
};

TEST_F(WmDeleteWindowTest, SendsTheMessageToTheWindowOfThatName) {
  const Window root = DefaultRootWindow(display_);
  const Window other = makeWindow(root, "torva-other", nullptr, true);
  const Window byWmName = makeWindow(root, "torva", nullptr, true);
  const Window frame = makeWindow(root, "a frame", nullptr, false);
  const Window inFrame = makeWindow(frame, nullptr, "torva \xE2\x98\xBA", true);

  EXPECT_EQ(closeWindow(name_, "torva"), 0);
  EXPECT_TRUE(receivedDelete(byWmName));
  EXPECT_FALSE(receivedDelete(other));

  EXPECT_EQ(closeWindow(name_, "'torva \xE2\x98\xBA'"), 0);
  EXPECT_TRUE(receivedDelete(inFrame));
  EXPECT_FALSE(receivedDelete(byWmName));
}

TEST_F(WmDeleteWindowTest, ExitStatusTellsWhyNothingWasSent) {
  const Window deaf = makeWindow(DefaultRootWindow(display_), "torva-deaf", nullptr, false);
  EXPECT_EQ(closeWindow(name_, "torva-missing"), 1);
  EXPECT_EQ(closeWindow(name_, "torva-deaf"), 3);
  EXPECT_FALSE(receivedDelete(deaf));
  EXPECT_EQ(closeWindow(name_, ""), 2);
  EXPECT_EQ(closeWindow(name_, "one two"), 2);
  EXPECT_EQ(closeWindow("", "torva"), 2);
}

}  // namespace
}  // namespace torva
