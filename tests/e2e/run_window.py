#!/usr/bin/env python3
"""End-to-end runs of the built game in its window (torva --window) on a
private Xvfb, typed with real key events (xdotool) and read back from the
window's pixels (xwd), cell by cell against the PC font.

    run_window.py BUILD_DIR [unittest arguments, e.g. -k Break]

BUILD_DIR holds torva with its two pictures, and tests/wm_delete_window.
Every case runs in a fresh temporary copy of the game. The case that plays
a game saves the window as BUILD_DIR/window.png (tools/window-screenshot
puts it into doc/). Exit code 0 when every case passed, 1 otherwise (also
when xdotool, xwd or xkill is missing), 77 when Xvfb cannot be started (the reason
is printed).
"""

import os
import shutil
import socket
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

SOUND_QUESTION = "Do You Want Sound?(Y/n)"
PLAY_AGAIN = "Play Again(y/n):"
KEY_PROMPT = "Hit any key to return to system"
TABLE_HEADER = "GAME #  |  # OF GUESSES  |  WON  |  LOST"
LOSE = "SORRY...YOU LOSE!"
NOTICE_END = "Thank you for your support!"
LIGHT_RED, LIGHT_CYAN, WHITE = 12, 11, 15


class WindowCase(xwindow.GameProcessCase):
    server = None
    font = None

    @classmethod
    def setUpClass(cls):
        cls.server = xwindow.XServer(1600, 1000)
        cls.font = xwindow.PcFont()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torva-window-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in FILES:
            shutil.copy2(os.path.join(BUILD_DIR, name), self.dir)
        self.proc = None

    def launch(self, *args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=None):
        """Starts the game as a launcher does: standard input and output on
        /dev/null unless given, standard error kept in a file."""
        return self.start_game(["./torva"] + list(args or ("--window",)),
                               self.server.env() if env is None else env, stdin, stdout)

    def window(self):
        return xwindow.GameWindow(self.server, self.proc.pid, self.font)

    def sound_question(self, window):
        return window.wait_for(lambda s: s.at(4, 1, SOUND_QUESTION), what="the sound question")

    def assert_colour(self, screen, row, column, text, colour):
        self.assertTrue(screen.at(row, column, text),
                        "%r expected at row %d column %d:\n%s" % (text, row, column, screen.dump()))
        for i, ch in enumerate(text):
            cell = screen.cell(row, column + i)
            if ch != " ":
                self.assertEqual(cell.fg, colour, "row %d column %d: %s" % (row, column + i, cell.describe()))
            self.assertEqual(cell.bg, 0, "row %d column %d: %s" % (row, column + i, cell.describe()))


class WholeGame(WindowCase):
    def test_a_lost_game_by_real_keys_then_the_break(self):
        self.launch()
        window = self.window()
        screen = self.sound_question(window)
        self.assertEqual((screen.width, screen.height), (1440, 800), "twice the picture on a 1600x1000 screen")
        self.assert_colour(screen, 4, 1, SOUND_QUESTION, WHITE)

        # A held key repeats at the X server's rate (Xvfb's: after 660 ms,
        # 25 a second); Esc erases the line.
        window.xdotool("keydown", "x")
        time.sleep(1.5)
        window.xdotool("keyup", "x")
        window.wait_for(lambda s: s.at(4, 24, "xxx"), what="the held key's repeats")
        window.key("Escape")
        window.wait_for(lambda s: s.at(4, 24, " " * 40), what="the line erased")

        window.type("n")
        window.key("Return")
        window.wait_for(lambda s: s.at(14, 31, "-1 WILL QUIT") and s.at(17, 33, "[1]"), what="the first game")

        # 0 is a guess below every number the game draws.
        window.type("0")
        window.key("Return")
        screen = window.wait_for(lambda s: s.at(11, 39, "LOW") and s.at(17, 56, "[1]"), what="LOW")
        self.assert_colour(screen, 11, 39, "LOW", LIGHT_RED)
        self.assertEqual(screen.colours(17, 56, 3), [LIGHT_CYAN, LIGHT_RED, LIGHT_CYAN])
        screen.save_png(os.path.join(BUILD_DIR, "window.png"))

        for wrong in range(2, 9):
            window.type("0")
            window.key("Return")
            window.wait_for(lambda s, w=wrong: s.at(17, 56, "[%d]" % w), what="wrong guess %d" % wrong)

        # The ninth: the game is lost and waits three seconds, which Shift
        # alone ends. The pause lasts at least 2.966 s from its start, which
        # comes after the last look that did not show the loss.
        window.type("0")
        window.key("Return")
        not_yet = time.monotonic()
        deadline = not_yet + WAIT
        while True:
            looked = time.monotonic()
            screen = window.capture()
            if screen.at(14, 30, LOSE):
                break
            not_yet = looked
            self.assertLess(looked, deadline, "the loss did not show:\n" + screen.dump())
        self.assert_colour(screen, 14, 30, LOSE, LIGHT_RED)
        window.key("shift")
        screen = window.wait_for(lambda s: s.at(12, 30, PLAY_AGAIN), what="the play-again question")
        ended = time.monotonic()
        self.assertLess(ended - not_yet, 2.9, "Shift did not end the pause")
        self.assert_colour(screen, 12, 30, PLAY_AGAIN, LIGHT_CYAN)

        # A character of another keyboard layout, typed as text: its code
        # page 437 code.
        window.type("\u00e9")
        screen = window.wait_for(lambda s: s.cell(12, 46).code == 130, what="the typed \u00e9")

        window.key("ctrl+Pause")
        screen = window.wait_for(lambda s: s.find("*Break*") and s.at(13, 1, KEY_PROMPT), what="*Break*")
        self.assertEqual(screen.find("*Break*"), (12, 47), screen.dump())
        # Keys typed before the prompt's short pause is over are dropped.
        deadline = time.monotonic() + WAIT
        while self.proc.poll() is None and time.monotonic() < deadline:
            window.key("q")
            time.sleep(0.3)
        self.assertEqual(self.finish(0), "")


class Ends(WindowCase):
    def test_the_closing_notice_stays_until_a_key(self):
        self.launch()
        window = self.window()
        self.sound_question(window)
        window.type("n")
        window.key("Return")
        window.wait_for(lambda s: s.at(14, 31, "-1 WILL QUIT"), what="the first game")
        window.key("minus", "1", "Return")
        window.wait_for(lambda s: s.at(3, 20, TABLE_HEADER), what="the results table")
        window.key("space")
        screen = window.wait_for(lambda s: s.find(NOTICE_END), what="the closing notice")
        # The game has ended, but its window keeps the notice for the player.
        time.sleep(1.0)
        self.assertIsNone(self.proc.poll(), "the window closed with the notice")
        self.assertTrue(window.capture().find(NOTICE_END), screen.dump())
        self.assertIn("ended", window.xdotool("getwindowname", window.id))
        window.key("q")
        self.assertEqual(self.finish(0), "")

    def test_closing_the_window_ends_as_a_hang_up(self):
        self.launch()
        self.sound_question(self.window())
        self.close_window()
        self.assertEqual(self.finish(129), "")

    def test_a_display_that_goes_away_is_a_hang_up(self):
        # Another client destroys the window; the server cuts the
        # connection (xkill). Xlib's own handlers would end with status 1.
        cases = [
            ("xdotool windowclose", lambda window: window.xdotool("windowclose", window.id)),
            ("xkill", lambda window: subprocess.run(["xkill", "-id", window.id], env=self.server.env(),
                                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                    timeout=WAIT, check=True)),
        ]
        for name, end in cases:
            with self.subTest(name):
                self.launch()
                window = self.window()
                self.sound_question(window)
                end(window)
                self.assertEqual(self.finish(129), "")

    def test_no_window_to_be_had_is_said_in_one_line(self):
        cases = [
            ("no display", {"DISPLAY": None}, ("--window",), 3, "torva --window: there is no display"),
            ("nobody serves the display", {"DISPLAY": ":65001"}, ("--window",), 3,
             "torva --window: no window can be opened on DISPLAY=:65001: "),
            ("help", {}, ("--help",), 2, "usage: torva [--window [--stretch]]"),
            ("an unknown option", {}, ("--windowed",), 2, "torva: unknown option '--windowed'"),
        ]
        for name, changes, args, status, start in cases:
            with self.subTest(name):
                env = self.server.env()
                for key, value in changes.items():
                    if value is None:
                        env.pop(key, None)
                    else:
                        env[key] = value
                self.launch(*args, env=env)
                errors = self.finish(status)
                self.assertTrue(errors.startswith(start), repr(errors))
                self.assertTrue(errors.endswith("\n") and errors.count("\n") == 1, repr(errors))

    def test_stretched_the_window_is_four_by_three(self):
        self.launch("--window", "--stretch")
        window = self.window()
        window.wait_for(lambda s: (s.width, s.height) == (1067, 800), what="a window of 1067x800")
        self.close_window()
        self.finish(129)

    def close_window(self):
        closer = subprocess.run([os.path.join(BUILD_DIR, "tests", "wm_delete_window"), "torva"],
                                env=self.server.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=WAIT)
        self.assertEqual(closer.returncode, 0, closer.stdout)


class Redirection(WindowCase):
    def test_input_from_a_pipe_output_to_a_socket_the_window_shows_the_screen(self):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        with theirs:
            self.launch(stdin=subprocess.PIPE, stdout=theirs.fileno())
        window = self.window()
        self.sound_question(window)
        # The keys come from the pipe: the window's keys type nothing.
        window.type("y")
        window.key("Return")
        time.sleep(1.0)
        self.assertTrue(window.capture().at(4, 1, SOUND_QUESTION + " "), "a window key was typed")
        self.proc.stdin.write(b"n\n")
        self.proc.stdin.flush()
        window.wait_for(lambda s: s.at(14, 31, "-1 WILL QUIT"), what="the first game")
        self.proc.stdin.write(b"-1\n")
        self.proc.stdin.flush()
        window.wait_for(lambda s: s.at(3, 20, TABLE_HEADER), what="the results table")
        # The end of the input at the table's key poll is the orderly end.
        self.proc.stdin.close()
        self.assertEqual(self.finish(0), "")
        ours.setblocking(False)
        try:
            written = ours.recv(4096)
        except BlockingIOError:
            written = b""
        self.assertEqual(written, b"", "the socket took the screen's text")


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
    problem = xwindow.tools_problem()
    if problem is not None:
        print(problem, file=sys.stderr)
        return 1
    try:
        xwindow.XServer(320, 200).close()
    except xwindow.XServerProblem as e:
        print("window suite skipped: %s" % e)
        return SKIP
    return run_suite(__name__, [argv[0]] + argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
