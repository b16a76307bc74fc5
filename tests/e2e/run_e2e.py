#!/usr/bin/env python3
"""End-to-end runs of the built game in a real terminal (tmux), typed and
read as a person would.

    run_e2e.py BUILD_DIR [unittest arguments, e.g. -k Break]

BUILD_DIR holds torva with its two pictures TITLE.DSC and SCREEN.DSC. Every
case runs in a fresh temporary copy of these three files, in a tmux server
of its own. Exit code 0 when every case passed, 1 otherwise, 77 when tmux is
missing (the suite is skipped).
"""

import os
import re
import shutil
import signal
import struct
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxdrive  # noqa: E402
from tmuxdrive import Terminal, cp437_glyph  # noqa: E402

SKIP = 77
BUILD_DIR = None
FILES = ("torva", "TITLE.DSC", "SCREEN.DSC")
WAIT = 20.0  # generous: the machine is shared

SOUND_QUESTION = "Do You Want Sound?(Y/n)"
KEY_PROMPT = "Hit any key to return to system"
TABLE_HEADER = "GAME #  |  # OF GUESSES  |  WON  |  LOST"
SPACE_PROMPT = "Press <SPACE> When Done..."
THANK_YOU = "Thank you for your support!  And I hope you enjoy the game!"
LOCATION = r"[0-9A-F]{4}:[0-9A-F]{4}"

# Cells the game itself writes on the playfield.
GAME_CELLS = (
    {(9, c) for c in range(37, 40)}
    | {(11, c) for c in range(39, 43)}
    | {(14, c) for c in range(25, 47)}
    | {(17, c) for c in range(33, 36)}
    | {(17, c) for c in range(56, 59)}
)


# -- screen images --------------------------------------------------------

def load_image(path):
    """The cells of a screen image file: a list of (code, attribute) for
    the 2000 cells, row by row."""
    with open(path, "rb") as f:
        data = f.read()
    kind, _segment, _offset, length = struct.unpack("<BHHH", data[:7])
    body = data[7:7 + length]
    if kind != 0xFD or len(body) < 4000:
        raise ValueError("%s is not a whole-screen image" % path)
    return [(body[i], body[i + 1]) for i in range(0, 4000, 2)]


def image_mismatches(screen, image, skip=frozenset()):
    """Cells of the screen that do not show the image: character, foreground
    (for cells that show a glyph), background and blink."""
    wrong = []
    for row in range(1, 26):
        for column in range(1, 81):
            if (row, column) in skip:
                continue
            code, attribute = image[(row - 1) * 80 + column - 1]
            cell = screen.cell(row, column)
            glyph = cp437_glyph(code)
            blank = glyph == " "
            problems = []
            if blank:
                if cell.char not in (" ", "\u00a0"):
                    problems.append("char")
            elif cell.char != glyph:
                problems.append("char")
            if not blank and cell.pc_colour() != attribute & 0x0F:
                problems.append("fg")
            background = (attribute >> 4) & 0x07
            shown_bg = tmuxdrive._pc_colour(cell.shown_bg(), False)
            if (background == 0 and not cell.on_black()) or (background and shown_bg != background):
                problems.append("bg")
            if not blank and cell.blink != bool(attribute & 0x80):
                problems.append("blink")
            if problems:
                wrong.append("row %d col %d: want %r attr %02X, got %s (%s)" % (
                    row, column, glyph, attribute, cell.describe(), ",".join(problems)))
    return wrong


# -- the bytes of a redirected run -----------------------------------------

CRLF = b"\r\n"


def start_bytes():
    return CRLF * 3


def line_end_bytes():
    """The end of a typed line: the line input's new line."""
    return CRLF


def redo_bytes():
    """The new lines around "Redo from start", whose text goes to the screen."""
    return CRLF * 2


def setup_bytes():
    return b"-1 WILL QUIT" + CRLF


def pass_bytes(game):
    """Game number with its brackets, then the blanked entry cell."""
    return b" %d " % game + CRLF + b"[" + CRLF + b"]" + CRLF + b"   " + CRLF


def low_bytes(count):
    return b"    " + CRLF + b"LOW" + CRLF + b" %d " % count + CRLF + b"[" + CRLF + b"]" + CRLF


def error_bytes():
    return b" " * 17 + CRLF + b"ERROR!!" + CRLF


def table_bytes(records):
    """records: nine (count, won mark, lost mark)."""
    out = b" " * 19 + TABLE_HEADER.encode() + CRLF
    for game, (count, won, lost) in enumerate(records, 1):
        out += b"-" * 42 + CRLF
        out += (b"  " + b" %d " % game + b" " * 10 + b" %d " % count + b" " * 11
                + won + b" " * 7 + lost + b" " + CRLF)
    return out + SPACE_PROMPT.encode() + CRLF


def notice_bytes():
    """The closing notice. The five address lines are the maker's own, so
    only their form is fixed: 30 blanks, the text, blanks to a set length."""
    lines = [b" " * 45,
             b" " * 5 + b"If you would like to help support my programming please send",
             b" " * 5 + b"a donation to:" + b" " * 35,
             b" " * 39, b" " * 47, b" " * 41]
    lines += [b"\0A%d\0" % length for length in (57, 58, 59, 60, 56)]
    lines += [b" " * 39, b"", b" " * 40, b" " * 5 + THANK_YOU.encode()]
    return b"".join(line + CRLF for line in lines)


def report_bytes(message):
    return CRLF + message.encode() + b" in module TORVA    at address \0LOC\0" + CRLF


def line_fits(expected, actual):
    """Compares one line of output; \0LOC\0 stands for an error location,
    \0An\0 for an address line of n characters."""
    if b"\0" not in expected:
        return expected == actual
    pattern = b""
    for i, part in enumerate(expected.split(b"\0")):
        if i % 2 == 0:
            pattern += re.escape(part)
        elif part == b"LOC":
            pattern += LOCATION.encode()
        else:
            pattern += b" {30}[^ ].{%d}" % (int(part[1:]) - 31)
    return re.fullmatch(pattern, actual, re.DOTALL) is not None


def output_difference(expected, actual):
    """None when the output is as expected, else where it departs."""
    want = expected.split(CRLF)
    got = actual.split(CRLF)
    for number, (w, g) in enumerate(zip(want, got), 1):
        if not line_fits(w, g):
            return "line %d: expected %r, got %r" % (number, w, g)
    if len(want) != len(got):
        return "expected %d lines, got %d; the rest: %r" % (
            len(want), len(got), CRLF.join(got[len(want):] if len(got) > len(want) else want[len(got):]))
    return None


UNPLAYED = [(0, b"", b"")] * 9


# -- the cases ----------------------------------------------------------------

class TorvaTerminalCase(unittest.TestCase):
    """A fresh copy of the game in a fresh terminal for every case."""

    width, height = 80, 25

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torva-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in FILES:
            shutil.copy2(os.path.join(BUILD_DIR, name), self.dir)
        self.title = load_image(os.path.join(self.dir, "TITLE.DSC"))
        self.playfield = load_image(os.path.join(self.dir, "SCREEN.DSC"))
        self.term = Terminal(self.dir, self.width, self.height)
        self.addCleanup(self.term.close)
        self.stty_before = None

    # -- running the program --

    def fresh(self):
        """A new copy and a new terminal, for the next row of a table."""
        self.term.close()
        self.setUp()

    def record_terminal(self):
        self.stty_before = self.term.stty(".stty_before")
        self.flags_before = self.term.pane_flags()

    def launch(self, redirect=""):
        """Starts ./torva from the shell; the shell saves `stty -g` and the
        exit status when it ends."""
        self.record_terminal()
        self.term.type_line('./torva%s; s=$?; stty -g > .stty_after; echo $s > .exit; '
                            'echo "EXIT:$s"' % redirect)

    def wait_exit(self, timeout=WAIT):
        status = int(self.term.wait_for_file(".exit", timeout, what="the program's end"))
        screen = self.term.wait_for(
            lambda s: s.find("EXIT:%d" % status) and s.line(s.cursor_row).startswith("$"),
            what="EXIT:%d and the shell prompt" % status)
        return status, screen

    def assert_terminal_restored(self):
        with open(os.path.join(self.dir, ".stty_after")) as f:
            after = f.read().strip()
        self.assertEqual(self.stty_before, after, "stty -g differs after the run")
        flags = self.term.pane_flags()
        self.assertEqual(self.flags_before, flags, "terminal modes differ after the run")
        self.assertEqual(flags["cursor_flag"], "1", "cursor hidden after the run")

    def finish(self, expected_status, timeout=WAIT):
        status, screen = self.wait_exit(timeout)
        self.assertEqual(status, expected_status, screen.dump())
        self.assert_terminal_restored()
        return screen

    def wait(self, predicate, what, timeout=WAIT):
        return self.term.wait_for(predicate, timeout, what)

    def assert_screen(self, condition, message, screen):
        if not condition:
            self.fail("%s\n%s" % (message, screen.dump()))

    def assert_colour(self, screen, row, column, text, colour):
        self.assert_screen(screen.at(row, column, text),
                           "%r expected at row %d column %d" % (text, row, column), screen)
        for i in range(len(text)):
            cell = screen.cell(row, column + i)
            if text[i] != " ":
                self.assert_screen(cell.pc_colour() == colour,
                                   "row %d column %d: colour %d expected, got %s" % (
                                       row, column + i, colour, cell.describe()), screen)
            self.assert_screen(cell.on_black(), "row %d column %d: not on black: %s" % (
                row, column + i, cell.describe()), screen)

    def press_key_at_prompt(self, timeout=WAIT):
        """A key for "Hit any key to return to system". Keys typed before
        the prompt's short pause is over are dropped, so press again while
        the program has not ended."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(os.path.join(self.dir, ".exit")):
            if time.monotonic() > deadline:
                self.fail("the key prompt did not end the program\n" + self.term.capture().dump())
            self.term.send_text("q")
            end = time.monotonic() + 1.5
            while time.monotonic() < end and not os.path.exists(os.path.join(self.dir, ".exit")):
                time.sleep(0.05)

    # -- the game's screens --

    def sound_question(self):
        return self.wait(lambda s: s.at(4, 1, SOUND_QUESTION)
                         and (s.cursor_row, s.cursor_column) == (4, 24), "the sound question")

    def entry_ready(self, s):
        return (s.cursor_row, s.cursor_column) == (9, 37) and s.at(9, 37, "   ")

    def game_ready(self, game):
        return self.wait(lambda s: self.entry_ready(s) and s.at(17, 33, "[%d]" % game)
                         and s.at(14, 31, "-1 WILL QUIT"),
                         "the guess prompt of game %d" % game)

    def assert_playfield(self, screen, game):
        wrong = image_mismatches(screen, self.playfield, GAME_CELLS)
        self.assert_screen(not wrong, "the playfield differs from SCREEN.DSC:\n  "
                           + "\n  ".join(wrong[:12]), screen)
        self.assert_colour(screen, 14, 31, "-1 WILL QUIT", 15)
        self.assert_screen(screen.colours(17, 33, 3) == [11, 12, 11],
                           "game number brackets 11, digit 12", screen)

    def start_game(self, answer="n"):
        self.launch()
        self.sound_question()
        self.term.type_line(answer)
        screen = self.game_ready(1)
        self.assert_playfield(screen, 1)
        return screen

    def wrong_count(self, s):
        m = re.fullmatch(r"\[(\d)\]", s.text(17, 56, 3))
        return int(m.group(1)) if m else None

    def judged(self, count_before):
        """Waits until a guess has been answered: the wrong count moved on
        (and the next guess is asked for) or the game ended."""
        return self.wait(lambda s: s.at(14, 33, "YOU GOT IT!") or s.at(14, 30, "SORRY...YOU LOSE!")
                         or (self.wrong_count(s) == count_before + 1 and self.entry_ready(s)),
                         "the answer to the guess")

    def win_by_search(self, wrong=0):
        """Finds the drawn number from the HIGH/LOW answers. Returns the
        count of wrong guesses."""
        low, high = 1, 100
        while True:
            self.assertLessEqual(low, high, "HIGH/LOW answers contradict each other")
            guess = (low + high) // 2
            self.term.type_line(str(guess))
            s = self.judged(wrong)
            if s.at(14, 33, "YOU GOT IT!"):
                self.assert_colour(s, 14, 33, "YOU GOT IT!", 14)
                return wrong
            self.assert_screen(not s.at(14, 30, "SORRY"), "lost while searching", s)
            wrong += 1
            self.assertLessEqual(wrong, 7, "more than 7 wrong guesses in a binary search")
            answer = s.text(11, 39, 4)
            self.assert_screen(answer in ("HIGH", "LOW "), "HIGH or LOW expected on row 11", s)
            self.assert_colour(s, 11, 39, answer.strip(), 12)
            self.assert_screen(s.colours(17, 56, 3) == [11, 12, 11],
                               "wrong count brackets 11, digit 12", s)
            if answer == "HIGH":
                high = guess - 1
            else:
                low = guess + 1

    def quit_to_table(self):
        self.term.type_line("-1")
        return self.wait(lambda s: s.at(3, 20, TABLE_HEADER) and s.at(23, 26, SPACE_PROMPT),
                         "the results table")

    def table_to_end(self):
        self.term.send_keys("Space")
        return self.wait(lambda s: s.at(15, 6, THANK_YOU), "the closing notice")

    def shows_size_message(self, s):
        text = s.all_text()
        return bool(re.search(r"\b80\b", text) and re.search(r"\b25\b", text))


class StartAndTitle(TorvaTerminalCase):

    def test_sound_question_title_then_playfield(self):
        self.launch()
        s = self.sound_question()
        for row in (1, 2, 3):
            self.assertEqual(s.line(row), "", "rows 1-3 are empty\n" + s.dump())
        self.assert_colour(s, 4, 1, SOUND_QUESTION, 15)
        self.assertTrue(s.cursor_visible, "the cursor mark shows while the answer is typed")
        # Sound on: the title stays up while its tune plays.
        self.term.type_line("")
        s = self.wait(lambda s: not image_mismatches(s, self.title), "the title picture")
        s = self.game_ready(1)
        self.assert_playfield(s, 1)
        self.quit_to_table()
        self.table_to_end()
        self.finish(0)


class WholeRun(TorvaTerminalCase):

    def test_won_and_lost_games_table_and_notice(self):
        s = self.start_game("n")
        # Out of range: refused and not counted.
        self.term.type_line("101")
        s = self.wait(lambda s: s.at(14, 35, "ERROR!!") and self.entry_ready(s), "ERROR!!")
        self.assert_colour(s, 14, 35, "ERROR!!", 12)
        self.assert_colour(s, 14, 42, "T", 15)  # the last letter of "-1 WILL QUIT" stays
        count_after_error = self.wrong_count(s)
        # Not a number: the line input asks again on the rows below.
        self.term.type_line("abc")
        s = self.wait(lambda s: s.at(11, 1, "Redo from start")
                      and (s.cursor_row, s.cursor_column) == (12, 1), "Redo from start")
        self.assertEqual(s.text(9, 37, 3), "abc", s.dump())
        self.assertEqual(self.wrong_count(s), count_after_error, "refused lines are not counted")
        won_wrong = self.win_by_search()

        s = self.wait(lambda s: s.at(12, 30, "Play Again(y/n):")
                      and (s.cursor_row, s.cursor_column) == (12, 46), "Play Again(y/n):")
        self.assert_colour(s, 12, 30, "Play Again(y/n):", 11)
        self.term.type_line("y")

        s = self.game_ready(2)
        self.assert_playfield(s, 2)
        for wrong in range(9):
            self.term.type_line("0")  # 0 is always LOW
            s = self.judged(wrong)
            self.assert_screen(not s.at(14, 33, "YOU GOT IT!"), "0 can never hit", s)
        self.assert_colour(s, 14, 30, "SORRY...YOU LOSE!", 12)
        self.assertEqual(self.wrong_count(s), 9, s.dump())
        self.assertEqual(s.text(11, 39, 4), "LOW ", s.dump())

        self.wait(lambda s: s.at(12, 30, "Play Again(y/n):"), "Play Again(y/n): after the loss")
        self.term.type_line("n")
        s = self.wait(lambda s: s.at(3, 20, TABLE_HEADER) and s.at(23, 26, SPACE_PROMPT),
                      "the results table")
        self.assert_colour(s, 3, 20, TABLE_HEADER, 11)
        self.assert_colour(s, 4, 19, "-" * 42, 11)
        self.assert_colour(s, 23, 26, SPACE_PROMPT, 10)
        rows = [(5, 1, won_wrong, "X", "-"), (7, 2, 9, "-", "X"), (9, 3, 0, " ", " ")]
        for row, game, count, won, lost in rows:
            want = ("  " + " %d " % game + " " * 10 + " %d " % count + " " * 11 + won
                    + " " * 7 + lost + " ")
            self.assertEqual(s.text(row, 20, 39), want, "row %d\n%s" % (row, s.dump()))
            self.assert_screen(s.cell(row, 23).pc_colour() == 15, "table rows in colour 15", s)
        self.assertEqual(s.text(21, 23, 1), "9", s.dump())
        # Only the space bar leaves the table.
        self.term.send_text("x")
        self.term.send_keys("Enter")
        self.assertTrue(self.term.holds_for(lambda s: s.at(3, 20, TABLE_HEADER), 0.5),
                        "a key other than space left the table")

        s = self.table_to_end()
        self.assert_colour(s, 2, 6, "If you would like to help support my programming please send", 14)
        self.assert_colour(s, 3, 6, "a donation to:", 14)
        self.assert_colour(s, 15, 6, THANK_YOU, 14)
        for row in range(7, 12):
            self.assert_screen(s.text(row, 1, 30).strip() == "" and s.text(row, 31, 1) != " ",
                               "address line %d starts at column 31" % row, s)
        s = self.finish(0)
        (exit_row, _), = s.find("EXIT:0")
        self.assertGreater(exit_row, 15, "the shell goes on below the notice\n" + s.dump())
        self.assertTrue(s.at(15, 6, THANK_YOU), "the notice stays on the screen\n" + s.dump())
        self.assertTrue(s.line(exit_row + 1).startswith("$"), s.dump())


class FatalErrors(TorvaTerminalCase):

    def _truncate(self, name, size):
        path = os.path.join(self.dir, name)
        with open(path, "r+b") as f:
            f.truncate(size)

    def start_screen_below(self, s, row, message):
        """The report stands on the screen as it was: below the message a
        blank row, then the key prompt."""
        self.assertEqual(s.line(row + 1), "", s.dump())
        self.assertTrue(s.at(4, 1, SOUND_QUESTION) or row == 2, s.dump())

    def partial_title(self, s, row, message):
        """The 1000 cells that arrived stay on the screen under the report;
        the rest of the screen is as the start left it."""
        report_cells = ({(row, c) for c in range(1, len(message) + 56)}
                        | {(row + 2, c) for c in range(1, len(KEY_PROMPT) + 2)})
        covered = {(r, c) for r in range(1, 26) for c in range(1, 81)
                   if (r - 1) * 80 + c > 1000}
        wrong = image_mismatches(s, self.title, report_cells | covered)
        self.assert_screen(not wrong, "the loaded part of TITLE.DSC is not shown:\n  "
                           + "\n  ".join(wrong[:12]), s)
        for r in range(14, 26):
            self.assertEqual(s.line(r), "", "row %d after the loaded part\n%s" % (r, s.dump()))

    CASES = [
        # what is done to the files, message, exit status, row of the message,
        # the check of the rest of the screen
        ("TITLE.DSC missing", lambda self: os.remove(os.path.join(self.dir, "TITLE.DSC")),
         "File not found", 53, 6, start_screen_below),
        ("SCREEN.DSC missing", lambda self: os.remove(os.path.join(self.dir, "SCREEN.DSC")),
         "File not found", 53, 2, start_screen_below),
        ("TITLE.DSC shorter than its header says", lambda self: self._truncate("TITLE.DSC", 2007),
         "Bad file mode", 54, 6, partial_title),
    ]

    def test_reports(self):
        for index, (name, damage, message, status, row, check) in enumerate(self.CASES):
            with self.subTest(name):
                if index:
                    self.fresh()
                damage(self)
                self.launch()
                self.sound_question()
                self.term.type_line("n")
                s = self.wait(lambda s: s.at(row + 2, 1, KEY_PROMPT), "the key prompt")
                self.assert_screen(re.match(
                    re.escape(message) + r" in module TORVA    at address " + LOCATION + "( |$)",
                    s.line(row)), "the report on row %d" % row, s)
                check(self, s, row, message)
                self.press_key_at_prompt()
                self.finish(status)


class BreakKey(TorvaTerminalCase):

    def test_break(self):
        cases = [
            # where, what is done, expected text and its place, key prompt row
            ("Ctrl+C at the sound question", None, lambda: self.term.send_keys("C-c"),
             (4, 24, "*Break*"), 5),
            ("Ctrl+C at the guess, cursor moved back", "game",
             lambda: (self.term.send_text("42"), self.term.send_keys("Left", "C-c")),
             (9, 37, "42*Break*"), 10),
            ("kill -INT at the guess", "game",
             lambda: os.kill(self.term.child_pid("torva"), signal.SIGINT),
             (9, 37, "*Break*"), 10),
        ]
        for index, (name, where, act, (row, column, text), prompt_row) in enumerate(cases):
            with self.subTest(name):
                if index:
                    self.fresh()
                if where == "game":
                    self.start_game("n")
                else:
                    self.launch()
                    self.sound_question()
                act()
                s = self.wait(lambda s: s.at(prompt_row, 1, KEY_PROMPT), "the key prompt")
                self.assert_screen(s.at(row, column, text),
                                   "%r expected at row %d column %d" % (text, row, column), s)
                self.press_key_at_prompt()
                self.finish(0)


class Signals(TorvaTerminalCase):

    def test_termination_signals(self):
        for index, (sig, status) in enumerate(
                [(signal.SIGTERM, 143), (signal.SIGHUP, 129), (signal.SIGQUIT, 131)]):
            with self.subTest(sig.name):
                if index:
                    self.fresh()
                self.start_game("n")
                os.kill(self.term.child_pid("torva"), sig)
                s = self.finish(status)
                self.assertFalse(s.contains(KEY_PROMPT), "no key prompt after %s\n%s" % (
                    sig.name, s.dump()))

    def test_stop_and_continue(self):
        self.record_terminal()
        self.term.type_line("./torva")
        self.sound_question()
        self.term.type_line("n")
        self.game_ready(1)
        self.term.type_line("0")
        self.judged(0)
        os.kill(self.term.child_pid("torva"), signal.SIGTSTP)
        s = self.wait(lambda s: s.contains("Stopped") and s.line(s.cursor_row).startswith("$"),
                      "the shell after the stop")
        self.assertTrue(s.cursor_visible, "cursor hidden while stopped\n" + s.dump())
        self.assertEqual(self.term.pane_flags(), self.flags_before, "terminal modes while stopped")
        self.assertEqual(self.term.stty(".stty_stopped"), self.stty_before)
        self.term.run_shell("stty -a > .stty_stopped_all")
        modes = self.term.read_file(".stty_stopped_all").decode().split()
        for mode in ("echo", "icanon", "isig", "icrnl", "opost"):
            self.assertIn(mode, modes, "stty %s while stopped" % mode)
        self.term.run_shell("echo typed-while-stopped > .typed; printf '\\033[H\\033[2J'")
        self.assertEqual(self.term.read_file(".typed"), b"typed-while-stopped\n")

        self.term.type_line('fg; s=$?; stty -g > .stty_after; echo $s > .exit; echo "EXIT:$s"')
        s = self.wait(lambda s: self.entry_ready(s) and not image_mismatches(s, self.playfield, GAME_CELLS)
                      and self.wrong_count(s) == 1, "the playfield drawn again after fg")
        self.assertEqual(s.text(11, 39, 4), "LOW ", s.dump())
        self.term.type_line("0")
        s = self.judged(1)
        self.assertEqual(self.wrong_count(s), 2, "the game goes on after fg\n" + s.dump())
        self.quit_to_table()
        self.table_to_end()
        self.finish(0)


class TerminalSize(TorvaTerminalCase):

    def test_too_small_at_start(self):
        self.term.resize(60, 20)
        self.launch()
        s = self.wait(self.shows_size_message, "a message naming 80x25")
        self.assertFalse(s.contains(SOUND_QUESTION), s.dump())
        self.term.resize(80, 25)
        s = self.sound_question()
        self.assert_colour(s, 4, 1, SOUND_QUESTION, 15)
        self.term.type_line("n")
        self.assert_playfield(self.game_ready(1), 1)
        self.quit_to_table()
        self.table_to_end()
        self.finish(0)

    def test_resize_during_game(self):
        self.start_game("n")
        self.term.type_line("0")
        self.judged(0)
        self.term.resize(70, 20)
        self.wait(lambda s: s.width == 70 and s.height == 20, "the smaller terminal")
        # Blank the terminal behind the program's back, as a terminal that
        # does not keep its contents over a resize would: only a redraw brings
        # the playfield back.
        self.term.write_tty("\033[H\033[2J")
        self.term.resize(80, 25)
        s = self.wait(lambda s: s.width == 80 and self.entry_ready(s)
                      and not image_mismatches(s, self.playfield, GAME_CELLS),
                      "the playfield drawn again in full")
        self.assert_playfield(s, 1)
        self.assertEqual(self.wrong_count(s), 1, s.dump())
        self.assertEqual(s.text(11, 39, 4), "LOW ", s.dump())
        self.term.type_line("0")
        self.assertEqual(self.wrong_count(self.judged(1)), 2)
        self.quit_to_table()
        self.table_to_end()
        self.finish(0)


class Redirected(TorvaTerminalCase):
    """Standard input from a file and standard output to a file: the keys
    are the file's bytes, the printed text goes into the output file, and no
    key is asked for at the end."""

    def cases(self):
        start = start_bytes() + line_end_bytes() + setup_bytes() + pass_bytes(1)
        guess = line_end_bytes()
        return [
            ("a short run", b"n\r0\r101\rabc\r-1\r ",
             start + guess + low_bytes(1) + pass_bytes(1) + guess + error_bytes() + pass_bytes(1)
             + guess + redo_bytes() + guess + table_bytes(UNPLAYED) + notice_bytes(), 0),
            ("input ends at the guess", b"n\r", start + report_bytes("Input past end of file"), 62),
            ("Ctrl+C in the input", b"n\r\x03", start + b"*Break*", 0),
            ("input ends on the results table", b"n\r-1\r", start + guess + table_bytes(UNPLAYED), 0),
        ]

    def test_files(self):
        for index, (name, keys, expected, status) in enumerate(self.cases()):
            with self.subTest(name):
                if index:
                    self.fresh()
                with open(os.path.join(self.dir, "keys.bin"), "wb") as f:
                    f.write(keys)
                self.launch(" < keys.bin > out.bin")
                s = self.finish(status)
                self.assertFalse(s.contains(KEY_PROMPT), s.dump())
                difference = output_difference(expected, self.term.read_file("out.bin"))
                if difference:
                    self.fail("output file differs: " + difference)

    def test_output_alone_to_a_file(self):
        """Keys from the terminal, printed text into the file; the break
        report goes into the file too, and no key is asked for."""
        self.launch(" > out.bin")
        self.wait(lambda s: s.find(SOUND_QUESTION)
                  and s.text(s.cursor_row, s.cursor_column - len(SOUND_QUESTION),
                             len(SOUND_QUESTION)) == SOUND_QUESTION, "the sound question")
        self.term.type_line("n")
        self.wait(lambda s: (s.cursor_row, s.cursor_column) == (9, 37), "the guess prompt")
        self.term.send_keys("C-c")
        s = self.finish(0)
        self.assertFalse(s.contains(KEY_PROMPT), s.dump())
        expected = start_bytes() + line_end_bytes() + setup_bytes() + pass_bytes(1) + b"*Break*"
        difference = output_difference(expected, self.term.read_file("out.bin"))
        if difference:
            self.fail("output file differs: " + difference)

    def test_input_alone_from_a_file(self):
        """The report on the screen below the guess, and no key prompt."""
        with open(os.path.join(self.dir, "keys.bin"), "wb") as f:
            f.write(b"n\r")
        self.launch(" < keys.bin")
        s = self.finish(62)
        # The report came on row 10, under the guess on row 9; the shell then
        # went on below the playfield, which scrolled up for it.
        guess_row = next(r for r in range(1, 26) if "YOUR GUESS" in s.line(r))
        self.assert_screen(re.match("Input past end of file in module TORVA    at address "
                                    + LOCATION + "( |$)", s.line(guess_row + 1)),
                           "the report on the row under the guess", s)
        self.assertFalse(s.contains(KEY_PROMPT), s.dump())


def run_suite(module, argv):
    """Runs the test cases of `module`, or those `argv` names after the
    program's name; prints the closing count and returns the exit code."""
    program = unittest.main(module=module, argv=argv, exit=False, verbosity=2)
    result = program.result
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if result.wasSuccessful() else 1


def main(argv):
    global BUILD_DIR
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    BUILD_DIR = os.path.abspath(argv[1])
    if not tmuxdrive.tmux_available():
        print("tmux not found: end-to-end suite skipped")
        return SKIP
    missing = [n for n in FILES if not os.path.exists(os.path.join(BUILD_DIR, n))]
    if missing:
        print("not built in %s: %s: end-to-end suite skipped" % (BUILD_DIR, ", ".join(missing)))
        return SKIP
    return run_suite(__name__, [argv[0]] + argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
