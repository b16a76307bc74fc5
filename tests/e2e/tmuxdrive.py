"""Drives a program in a real terminal: an isolated tmux server with one
80x25 pane running a plain bash, keys typed with send-keys, and the pane read
back cell by cell (character, colours, blink) with capture-pane.

Standard library only. Every Terminal kills its tmux server on close, also
when the test that used it fails.
"""

import os
import re
import shlex
import shutil
import subprocess
import time
import unicodedata
import uuid

PROMPT = "$ "
DEFAULT_TIMEOUT = 20.0
POLL_INTERVAL = 0.05

# The sixteen colours of the PC text palette, as the terminal may show them
# in 24-bit colour.
PC_RGB = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
# PC colour numbers run blue-green-red in their low bits; terminal colours
# (ANSI) run red-green-blue.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]
ANSI_TO_PC = [PC_TO_ANSI.index(i) for i in range(16)]

# The glyphs of code page 437; 0 and 255 show as blanks.
_CP437_LOW = (" \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640"
              "\u266A\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191"
              "\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")


def cp437_glyph(code):
    if code < 32:
        return _CP437_LOW[code]
    if code == 127:
        return "\u2302"
    if code == 255:
        return " "
    return bytes([code]).decode("cp437")


class Cell:
    """One character cell as the terminal shows it. fg and bg are None for
    the terminal's default colour, ("index", n) for a palette colour 0-255
    or ("rgb", r, g, b)."""

    __slots__ = ("char", "fg", "bg", "bold", "blink", "reverse", "underline")

    def __init__(self, char=" ", fg=None, bg=None, bold=False, blink=False,
                 reverse=False, underline=False):
        self.char = char
        self.fg = fg
        self.bg = bg
        self.bold = bold
        self.blink = blink
        self.reverse = reverse
        self.underline = underline

    def shown_fg(self):
        return self.bg if self.reverse else self.fg

    def shown_bg(self):
        return self.fg if self.reverse else self.bg

    def pc_colour(self):
        """The PC colour number 0-15 of the foreground, or None when the
        colour is not one of the sixteen."""
        return _pc_colour(self.shown_fg(), self.bold)

    def on_black(self):
        bg = self.shown_bg()
        return bg is None or _pc_colour(bg, False) == 0

    def describe(self):
        parts = [repr(self.char), "fg=%s" % (self.fg,), "bg=%s" % (self.bg,)]
        for flag in ("bold", "blink", "reverse", "underline"):
            if getattr(self, flag):
                parts.append(flag)
        return " ".join(parts)


def _pc_colour(colour, bold):
    if colour is None:
        return None
    if colour[0] == "index":
        n = colour[1]
        if n < 16:
            if bold and n < 8:
                n += 8
            return ANSI_TO_PC[n]
        return None
    rgb = tuple(colour[1:])
    if rgb in PC_RGB:
        return PC_RGB.index(rgb)
    return None


class _SgrState:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None
        self.bg = None
        self.bold = False
        self.blink = False
        self.reverse = False
        self.underline = False

    def apply(self, params):
        # Sub-parameters written with colons count like semicolons here.
        values = [int(v) if v else 0 for v in re.split("[;:]", params)] if params else [0]
        i = 0
        while i < len(values):
            v = values[i]
            if v == 0:
                self.reset()
            elif v == 1:
                self.bold = True
            elif v == 4:
                self.underline = True
            elif v in (5, 6):
                self.blink = True
            elif v == 7:
                self.reverse = True
            elif v == 22:
                self.bold = False
            elif v == 24:
                self.underline = False
            elif v == 25:
                self.blink = False
            elif v == 27:
                self.reverse = False
            elif 30 <= v <= 37:
                self.fg = ("index", v - 30)
            elif 40 <= v <= 47:
                self.bg = ("index", v - 40)
            elif 90 <= v <= 97:
                self.fg = ("index", v - 90 + 8)
            elif 100 <= v <= 107:
                self.bg = ("index", v - 100 + 8)
            elif v == 39:
                self.fg = None
            elif v == 49:
                self.bg = None
            elif v in (38, 48, 58):
                colour = None
                if i + 2 < len(values) and values[i + 1] == 5:
                    colour = ("index", values[i + 2])
                    i += 2
                elif i + 4 < len(values) and values[i + 1] == 2:
                    colour = ("rgb", values[i + 2], values[i + 3], values[i + 4])
                    i += 4
                if v == 38:
                    self.fg = colour
                elif v == 48:
                    self.bg = colour
            i += 1

    def cell(self, char):
        return Cell(char, self.fg, self.bg, self.bold, self.blink, self.reverse, self.underline)


_ESCAPE = re.compile(r"\x1b(?:\[([0-9;:?]*)([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)|.)")


def parse_capture(text, width, height):
    """Turns the output of capture-pane -p -e into rows of Cells."""
    state = _SgrState()
    rows = []
    for line in text.split("\n")[:height]:
        cells = []
        pos = 0
        while pos < len(line):
            ch = line[pos]
            if ch == "\x1b":
                m = _ESCAPE.match(line, pos)
                if not m:
                    pos += 1
                    continue
                if m.group(2) == "m":
                    state.apply(m.group(1))
                pos = m.end()
                continue
            cells.append(state.cell(ch))
            if unicodedata.east_asian_width(ch) in ("W", "F"):
                cells.append(state.cell(""))
            pos += 1
        cells = cells[:width]
        while len(cells) < width:
            cells.append(Cell())
        rows.append(cells)
    while len(rows) < height:
        rows.append([Cell() for _ in range(width)])
    return rows


class Screen:
    """A snapshot of the pane. Rows and columns are 1-based, as the game
    counts them."""

    def __init__(self, rows, cursor_row, cursor_column, cursor_visible, width, height):
        self.rows = rows
        self.cursor_row = cursor_row
        self.cursor_column = cursor_column
        self.cursor_visible = cursor_visible
        self.width = width
        self.height = height

    def cell(self, row, column):
        return self.rows[row - 1][column - 1]

    def text(self, row, column=1, length=None):
        cells = self.rows[row - 1][column - 1:]
        if length is not None:
            cells = cells[:length]
        return "".join(c.char for c in cells)

    def line(self, row):
        return self.text(row).rstrip()

    def lines(self):
        return [self.line(r) for r in range(1, self.height + 1)]

    def all_text(self):
        return "\n".join(self.lines())

    def contains(self, needle):
        return any(needle in line for line in self.lines())

    def find(self, needle):
        """Every (row, column) where the text starts."""
        found = []
        for r in range(1, self.height + 1):
            text = self.text(r)
            start = text.find(needle)
            while start >= 0:
                found.append((r, start + 1))
                start = text.find(needle, start + 1)
        return found

    def at(self, row, column, text):
        return self.text(row, column, len(text)) == text

    def colours(self, row, column, length):
        """The PC colour numbers of a run of cells."""
        return [self.cell(row, column + i).pc_colour() for i in range(length)]

    def dump(self):
        out = ["screen %dx%d, cursor row %d column %d %s" % (
            self.width, self.height, self.cursor_row, self.cursor_column,
            "visible" if self.cursor_visible else "hidden")]
        out.append("    +" + "-" * self.width + "+")
        for r in range(1, self.height + 1):
            out.append("%3d |%s|" % (r, self.text(r)))
        out.append("    +" + "-" * self.width + "+")
        return "\n".join(out)


class WaitTimeout(AssertionError):
    pass


# Pane modes that a program may switch and must switch back.
PANE_FLAGS = ("cursor_flag", "alternate_on", "keypad_flag", "keypad_cursor_flag",
              "insert_flag", "wrap_flag", "origin_flag", "mouse_any_flag",
              "mouse_standard_flag", "mouse_button_flag", "mouse_all_flag",
              "mouse_sgr_flag", "mouse_utf8_flag")


def tmux_available():
    return shutil.which("tmux") is not None


def _terminal_type():
    for name in ("tmux-256color", "screen-256color", "screen"):
        if subprocess.run(["infocmp", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return name
    return "screen"


class Terminal:
    """One tmux server with one session, one window, one pane: a bash with
    the prompt "$ " in the given directory."""

    def __init__(self, directory, width=80, height=25, env=None):
        self.directory = directory
        self.socket = "torva-e2e-%d-%s" % (os.getpid(), uuid.uuid4().hex[:10])
        self.target = "e2e:0.0"
        self._closed = False
        self._marks = 0
        self.term = _terminal_type()
        tmux_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": directory,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TERM": self.term,
        }
        if "TMUX_TMPDIR" in os.environ:
            tmux_env["TMUX_TMPDIR"] = os.environ["TMUX_TMPDIR"]
        self._tmux_env = tmux_env
        pane_env = {
            "PATH": tmux_env["PATH"],
            "HOME": directory,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TERM": self.term,
            "COLORTERM": "truecolor",
            "PS1": PROMPT,
            "PS2": "> ",
            "HISTFILE": "/dev/null",
        }
        pane_env.update(env or {})
        shell = "exec env -i %s bash --norc --noprofile" % " ".join(
            shlex.quote("%s=%s" % kv) for kv in sorted(pane_env.items()))
        try:
            self.tmux("start-server", ";",
                      "set", "-g", "default-terminal", self.term, ";",
                      "set", "-g", "status", "off", ";",
                      "set", "-g", "history-limit", "200", ";",
                      "new-session", "-d", "-s", "e2e", "-x", str(width), "-y", str(height),
                      "-c", directory, shell)
            self.tmux("set", "-g", "status", "off")
            self.wait_for(lambda s: s.line(s.cursor_row) == PROMPT.rstrip()
                          or s.text(s.cursor_row).startswith(PROMPT),
                          what="the shell prompt")
        except BaseException:
            self.close()
            raise

    # -- tmux itself --------------------------------------------------------

    def tmux(self, *args, check=True):
        cmd = ["tmux", "-u", "-L", self.socket, "-f", "/dev/null"] + list(args)
        result = subprocess.run(cmd, env=self._tmux_env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (
                " ".join(args), result.stderr.decode(errors="replace").strip()))
        return result.stdout.decode("utf-8", errors="replace")

    def display(self, fmt):
        return self.tmux("display-message", "-p", "-t", self.target, fmt).rstrip("\n")

    def close(self):
        if self._closed:
            return
        self._closed = True
        self.tmux("kill-server", check=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- typing ---------------------------------------------------------------

    def send_text(self, text):
        """Types the characters literally."""
        if text:
            self.tmux("send-keys", "-t", self.target, "-l", "--", text)

    def send_keys(self, *keys):
        """Presses named keys: Enter, Space, Left, Home, C-c, ..."""
        self.tmux("send-keys", "-t", self.target, *keys)

    def type_line(self, text):
        self.send_text(text)
        self.send_keys("Enter")

    # -- reading --------------------------------------------------------------

    def size(self):
        w, h = self.display("#{pane_width} #{pane_height}").split()
        return int(w), int(h)

    def cursor(self):
        """(row, column, visible), 1-based."""
        x, y, flag = self.display("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def capture(self):
        info = self.display("#{pane_width} #{pane_height} #{cursor_x} #{cursor_y} #{cursor_flag}")
        width, height, x, y, flag = (int(v) for v in info.split())
        text = self.tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
        rows = parse_capture(text, width, height)
        return Screen(rows, y + 1, x + 1, flag == 1, width, height)

    def pane_flags(self):
        fmt = " ".join("#{%s}" % f for f in PANE_FLAGS)
        return dict(zip(PANE_FLAGS, self.display(fmt).split()))

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="the screen"):
        """Polls the pane until predicate(screen) is true; returns that
        screen. Raises WaitTimeout with the last screen otherwise."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            last = self.capture()
            try:
                if predicate(last):
                    return last
            except (IndexError, ValueError):
                pass
            if time.monotonic() >= deadline:
                raise WaitTimeout("timed out after %.0f s waiting for %s\n%s" % (
                    timeout, what, last.dump()))
            time.sleep(POLL_INTERVAL)

    def holds_for(self, predicate, seconds):
        """True when predicate(screen) stays true for the whole time (for
        checks that something does not happen)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not predicate(self.capture()):
                return False
            time.sleep(POLL_INTERVAL)
        return predicate(self.capture())

    def wait_for_file(self, name, timeout=DEFAULT_TIMEOUT, what=None):
        path = os.path.join(self.directory, name)
        deadline = time.monotonic() + timeout
        while True:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                if data.endswith(b"\n"):
                    return data.decode(errors="replace").strip()
            if time.monotonic() >= deadline:
                raise WaitTimeout("timed out after %.0f s waiting for %s\n%s" % (
                    timeout, what or name, self.capture().dump()))
            time.sleep(POLL_INTERVAL)

    # -- the shell ------------------------------------------------------------

    def run_shell(self, command, timeout=DEFAULT_TIMEOUT):
        """Runs a shell command in the pane and waits until it is done."""
        self._marks += 1
        mark = ".done.%d" % self._marks
        self.type_line("%s; echo $? > %s" % (command, mark))
        return int(self.wait_for_file(mark, timeout, what="the command %r" % command))

    def read_file(self, name):
        with open(os.path.join(self.directory, name), "rb") as f:
            return f.read()

    def stty(self, name):
        """Saves `stty -g` of the pane's terminal, as its shell sees it."""
        self.run_shell("stty -g > %s" % name)
        return self.read_file(name).decode().strip()

    def shell_pid(self):
        return int(self.display("#{pane_pid}"))

    def child_pid(self, name, timeout=DEFAULT_TIMEOUT):
        """The pid of the shell's child process with this command name."""
        parent = self.shell_pid()
        deadline = time.monotonic() + timeout
        while True:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                comm = stat[stat.index("(") + 1:stat.rindex(")")]
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                if ppid != parent:
                    continue
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        args = [os.path.basename(a.decode(errors="replace"))
                                for a in f.read().split(b"\0")]
                except OSError:
                    args = []
                if comm == name or name in args[:2]:
                    return int(entry)
            if time.monotonic() >= deadline:
                raise WaitTimeout("no process %r below the shell" % name)
            time.sleep(POLL_INTERVAL)

    def write_tty(self, text):
        """Writes straight to the pane's terminal, past the program."""
        with open(self.display("#{pane_tty}"), "w") as tty:
            tty.write(text)

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "e2e:0", "-x", str(width), "-y", str(height))
