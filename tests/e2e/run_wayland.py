#!/usr/bin/env python3
"""End-to-end runs of the built game in its window on Wayland: a private
weston (its X11 back end, drawing with pixman into a window of a private
Xvfb) with the game started with DISPLAY unset, so that SDL can only take
its Wayland driver; and the game as an X client of the same weston's
XWayland, as in a Wayland session where both displays are named. What the compositor shows is read back from
its output on the X server (xwd), the game's window found in it, and each
cell decoded against the PC font as the X suite does; keys and the mouse
go in through the X server with xdotool, as weston takes them from its
window.

    run_wayland.py BUILD_DIR [unittest arguments, e.g. -k close]

BUILD_DIR holds torva with its two pictures. Every case runs in a fresh
temporary copy of the game and a weston of its own (in a runtime directory
of its own), on one Xvfb. Exit code 0 when every case passed, 1 otherwise,
77 when weston or Xvfb is not installed (the reason is printed); the XWayland
case is skipped when Xwayland is not installed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwindow  # noqa: E402
from run_e2e import run_suite  # noqa: E402

SKIP = 77
BUILD_DIR = None
FILES = ("torva", "TITLE.DSC", "SCREEN.DSC")
WAIT = 20.0
OUTPUT = (1600, 1000)
# The X server's screen: the output, and a strip below it where the pointer
# can leave weston's window.
SCREEN = (1600, 1040)

SOUND_QUESTION = "Do You Want Sound?(Y/n)"
LIGHT_RED, WHITE = 12, 15
PURE_BLACK = 0x000000


class WestonProblem(Exception):
    """weston could not be started; the message says why."""


class Weston:
    """A private weston on the X server: one output (its window at 0,0 on
    the otherwise empty screen), the desktop shell
    without its animations (a fade or a zoom would change the colours read
    back), no idle blanking, a socket in a runtime directory of its own."""

    SOCKET = "wayland-torva"
    CONFIG = """[core]
idle-time=0
[shell]
startup-animation=none
animation=none
close-animation=none
focus-animation=none
"""

    def __init__(self, xserver, width, height, xwayland=False):
        """xwayland: with an XWayland server for X clients (see x_display)."""
        self.xserver = xserver
        self.height = height
        self.runtime = tempfile.mkdtemp(prefix="torva-weston-")  # mode 0700
        self.log = os.path.join(self.runtime, "weston.log")
        config = os.path.join(self.runtime, "weston.ini")
        with open(config, "w") as f:
            f.write(self.CONFIG)
        env = xserver.env()
        env["XDG_RUNTIME_DIR"] = self.runtime
        try:
            self.proc = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + self.SOCKET,
                 "--width=%d" % width, "--height=%d" % height, "--config=" + config, "--idle-time=0",
                 "--log=" + self.log] + (["--xwayland"] if xwayland else []),
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError as e:
            shutil.rmtree(self.runtime, True)
            raise WestonProblem("weston cannot be run: %s" % e)
        # Ready once its socket is there and the shell is loaded (it then
        # starts the shell's own client).
        socket = os.path.join(self.runtime, self.SOCKET)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            if os.path.exists(socket) and "weston-desktop-shell" in self.log_text():
                # weston draws its pointer where it last saw it (the X
                # server's starts in the middle of the screen): it goes to
                # the top left, over the panel, where no window lies.
                self.point_at(1, 1)
                return
            time.sleep(0.05)
        problem = "weston did not start (status %s); its log ends:\n%s" % (self.proc.poll(), self.log_text()[-2000:])
        self.close()
        raise WestonProblem(problem)

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def x_display(self):
        """The display XWayland serves X clients on, as weston's log names it."""
        found = re.search(r"xserver listening on display (:\d+)", self.log_text())
        if found is None:
            raise AssertionError("weston names no XWayland display; its log ends:\n" + self.log_text()[-2000:])
        return found.group(1)

    def client_env(self):
        """The environment of a client that has only Wayland: no DISPLAY."""
        env = self.xserver.env()
        if "ASAN_OPTIONS" in env:
            # Under the sanitizers: what SDL's Wayland driver leaves behind
            # is allocated in Mesa's EGL, which SDL unloads before the leak
            # check; the slow unwinder's whole stacks still pass through SDL,
            # whose leaks the suppressions name.
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
            # and the suppressions used are not listed on standard error,
            # which the cases read.
            env["LSAN_OPTIONS"] = env.get("LSAN_OPTIONS", "") + ":print_suppressions=0"
        env.pop("DISPLAY")
        env["WAYLAND_DISPLAY"] = self.SOCKET
        env["XDG_RUNTIME_DIR"] = self.runtime
        env.pop("SDL_VIDEODRIVER", None)
        return env

    def xdotool(self, *args):
        done = subprocess.run(["xdotool"] + list(args), env=self.xserver.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=WAIT)
        if done.returncode != 0:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))

    def point_at(self, x, y):
        """The pointer on the output at (x, y), coming in from below it: weston
        takes the pointer's moves only after it has entered its window."""
        self.xdotool("mousemove", "0", str(self.height + 10))
        self.xdotool("mousemove", str(x), str(y))

    def screen(self):
        """The X server's screen, the output at its top left as weston's
        window holds it."""
        done = subprocess.run(["xwd", "-root", "-silent"], env=self.xserver.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=WAIT)
        if done.returncode != 0:
            raise AssertionError("xwd: %s" % done.stderr.decode(errors="replace"))
        return done.stdout

    def close(self):
        xwindow.end_process(self.proc)
        shutil.rmtree(self.runtime, True)


def window_area(image, output_height):
    """Where the game's window lies on the output: the first row with a run
    of pure black at least a picture wide is the top of its blank first
    text rows (weston's desktop and the window's decorations have no pure
    black), the run its width, the pure black down its right edge (the 9th
    column of the 80th cell is blank) its height. None when not found."""
    words, stride = image.words, image.stride
    for y in range(output_height):
        row = y * stride
        x = 0
        while x < image.screen_width:
            if words[row + x] & 0xFFFFFF != PURE_BLACK:
                x += 1
                continue
            start = x
            while x < image.screen_width and words[row + x] & 0xFFFFFF == PURE_BLACK:
                x += 1
            if x - start >= xwindow.PICTURE_WIDTH:
                right = x - 1
                bottom = y
                while bottom < output_height and words[bottom * stride + right] & 0xFFFFFF == PURE_BLACK:
                    bottom += 1
                return start, y, x - start, bottom - y
    return None


class WaylandCase(xwindow.GameProcessCase):
    xserver = None
    font = None

    @classmethod
    def setUpClass(cls):
        cls.xserver = xwindow.XServer(*SCREEN)
        cls.font = xwindow.PcFont()

    @classmethod
    def tearDownClass(cls):
        cls.xserver.close()

    def setUp(self):
        self.start_weston()
        self.dir = tempfile.mkdtemp(prefix="torva-wayland-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in FILES:
            shutil.copy2(os.path.join(BUILD_DIR, name), self.dir)
        self.proc = None
        self.area = None

    def start_weston(self, **options):
        self.weston = Weston(self.xserver, *OUTPUT, **options)
        self.addCleanup(self.weston.close)

    def launch(self, env=None):
        self.start_game(["./torva", "--window"], self.weston.client_env() if env is None else env)

    def capture(self):
        return xwindow.WindowImage(self.weston.screen(), self.font, self.area)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT
        image = None
        while time.monotonic() < deadline:
            self.assertIsNone(self.proc.poll(), "the program ended while waiting for " + what)
            image = self.capture()
            if predicate(image):
                return image
            time.sleep(xwindow.POLL_INTERVAL)
        self.fail("timed out waiting for %s; the window showed:\n%s" % (what, image.dump()))

    def sound_question(self):
        """Finds the window once it shows the sound question."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.assertIsNone(self.proc.poll(), "the program ended before its window showed")
            whole = xwindow.WindowImage(self.weston.screen(), self.font)
            area = window_area(whole, OUTPUT[1])
            if area is not None:
                screen = xwindow.WindowImage(self.weston.screen(), self.font, area)
                if screen.at(4, 1, SOUND_QUESTION):
                    self.area = area
                    return screen
            time.sleep(xwindow.POLL_INTERVAL)
        self.fail("no window showed the sound question on the compositor's output")

    def key(self, *keys):
        self.weston.xdotool("key", "--delay", "30", *keys)


class OnWeston(WaylandCase):
    def test_the_window_shows_and_plays_and_its_close_button_is_a_hang_up(self):
        self.launch()
        screen = self.sound_question()
        self.assertGreaterEqual((screen.width, screen.height), (xwindow.PICTURE_WIDTH, xwindow.PICTURE_HEIGHT))
        for i, ch in enumerate(SOUND_QUESTION):
            if ch != " ":
                self.assertEqual(screen.cell(4, 1 + i).fg, WHITE, screen.cell(4, 1 + i).describe())
        # Keys through the compositor, once a click on the window's title
        # bar (where the pointer hides nothing of the picture) has made sure
        # it has the keyboard: the first game, and its first guess.
        left, top, width, _ = self.area
        self.weston.point_at(left + width // 2, top - 12)
        self.weston.xdotool("click", "1")
        self.key("n")
        self.wait_for(lambda s: s.at(4, 24, "n"), "the typed n")
        self.key("Return")
        self.wait_for(lambda s: s.at(14, 31, "-1 WILL QUIT") and s.at(17, 33, "[1]"), "the first game")
        self.key("0", "Return")
        screen = self.wait_for(lambda s: s.at(11, 39, "LOW"), "LOW")
        self.assertEqual(screen.colours(11, 39, 3), [LIGHT_RED] * 3)

        # The close button of the window's title bar, above its right end.
        self.weston.point_at(left + width - 14, top - 12)
        self.weston.xdotool("click", "1")
        self.assertEqual(self.finish(129), "")

    def test_the_compositor_going_away_is_a_hang_up(self):
        self.launch()
        self.sound_question()
        self.weston.proc.send_signal(signal.SIGKILL)
        self.weston.proc.wait()
        self.assertEqual(self.finish(129), "")

    def test_a_compositor_nobody_serves_is_said_in_one_line(self):
        env = self.weston.client_env()
        env["WAYLAND_DISPLAY"] = "wayland-nobody"
        self.launch(env)
        errors = self.finish(3)
        self.assertTrue(errors.startswith("torva --window: no window can be opened on WAYLAND_DISPLAY=wayland-nobody: "),
                        repr(errors))
        self.assertEqual(errors.count("\n"), 1, repr(errors))


class UnderXWayland(WaylandCase):
    def setUp(self):
        if shutil.which("Xwayland") is None:
            self.skipTest("Xwayland is not installed (tools/install-deps installs xwayland)")
        super().setUp()

    def start_weston(self, **options):
        super().start_weston(xwayland=True)

    def test_the_window_shows_on_xwayland_and_the_sessions_end_is_a_hang_up(self):
        # Both displays named, as in a Wayland session with XWayland: the
        # window is an X client of XWayland, its title bar weston's.
        env = self.weston.client_env()
        env["DISPLAY"] = self.weston.x_display()
        self.launch(env)
        self.sound_question()
        left, top, width, _ = self.area
        self.weston.point_at(left + width // 2, top - 12)
        self.weston.xdotool("click", "1")
        self.key("n")
        self.wait_for(lambda s: s.at(4, 24, "n"), "the typed n")
        # The session ends: the compositor, and XWayland with it. The X
        # connection is cut under the game.
        self.weston.proc.send_signal(signal.SIGKILL)
        self.weston.proc.wait()
        self.assertEqual(self.finish(129), "")


def main(argv):
    global BUILD_DIR
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    BUILD_DIR = os.path.abspath(argv[1])
    missing = [n for n in FILES if not os.path.exists(os.path.join(BUILD_DIR, n))]
    if missing:
        print("not built in %s: %s" % (BUILD_DIR, ", ".join(missing)), file=sys.stderr)
        return 1
    if shutil.which("weston") is None:
        print("Wayland suite skipped: weston is not installed (tools/install-deps installs it)")
        return SKIP
    problem = xwindow.tools_problem()
    if problem is not None:
        print(problem, file=sys.stderr)
        return 1
    try:
        xwindow.XServer(320, 200).close()
    except xwindow.XServerProblem as e:
        print("Wayland suite skipped: %s" % e)
        return SKIP
    return run_suite(__name__, [argv[0]] + argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
