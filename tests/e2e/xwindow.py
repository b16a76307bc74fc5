"""Drives the game's window on a private X server: Xvfb on a display number
it picks itself (-displayfd), keys typed as real key events with xdotool
(the XTest extension, as a keyboard types them), and the window read back
with xwd and decoded cell by cell: each cell's pixels against the glyphs of
the PC font, read here from the installed font file, and its two colours
against the PC palette.

Standard library only. Every XServer is stopped on close, also when the
test that used it fails.
"""

import gzip
import os
import select
import struct
import subprocess
import time
import unittest
import zlib

from tmuxdrive import PC_RGB, cp437_glyph

FONT = "/usr/share/consolefonts/default8x16.psf.gz"
PICTURE_WIDTH, PICTURE_HEIGHT = 720, 400
CELL_WIDTH, CELL_HEIGHT = 9, 16
DEFAULT_TIMEOUT = 20.0
POLL_INTERVAL = 0.05

RGB_TO_PC = {(r << 16) | (g << 8) | b: i for i, (r, g, b) in enumerate(PC_RGB)}


def end_process(proc, grace=10):
    """Ends a server: asked to, then killed if it has not ended in `grace`
    seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class GameProcessCase(unittest.TestCase):
    """A test of the built game run in a folder of its own (self.dir), its
    standard error kept in a file there: started by start_game, killed at
    the test's end if it still runs, its end read by finish."""

    def start_game(self, argv, env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.addCleanup(self.stderr.close)
        self.proc = subprocess.Popen(argv, cwd=self.dir, env=env, stdin=stdin, stdout=stdout, stderr=self.stderr)
        self.addCleanup(self.stop)
        return self.proc

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def finish(self, expected_status, timeout=DEFAULT_TIMEOUT):
        """Waits for the end; asserts its status and returns what the game
        wrote to standard error."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")
        with open(os.path.join(self.dir, "stderr.txt"), "rb") as f:
            errors = f.read().decode(errors="replace")
        self.assertEqual(status, expected_status, "standard error: %r" % errors)
        return errors


class XServerProblem(Exception):
    """Xvfb cannot be started; the message says why."""


class XServer:
    """A private Xvfb with one screen of the given size at depth 24."""

    def __init__(self, width=1600, height=1000):
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                 "-screen", "0", "%dx%dx24" % (width, height)],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError as e:
            os.close(read_end)
            os.close(write_end)
            raise XServerProblem("Xvfb cannot be run: %s (tools/install-deps installs xvfb)" % e)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1.0)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise XServerProblem("Xvfb did not say which display it serves")
        self.display = ":" + number.decode().strip()

    def env(self, base=None):
        """An environment for the server's clients: its display, a UTF-8
        locale, no Wayland and no session bus (nothing may start one)."""
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env["LANG"] = "C.UTF-8"
        env.pop("LC_ALL", None)
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        return env

    def close(self):
        end_process(self.proc)


class PcFont:
    """The 256 glyphs of the PSF1 font, 16 scan lines each, bit 7 leftmost.
    A pattern of bits finds its code; codes 32 to 126 win where several
    share one (the blanks 0, 32 and 255)."""

    def __init__(self, path=FONT):
        with gzip.open(path) as f:
            data = f.read()
        if data[:2] != b"\x36\x04" or data[3] != 16 or len(data) < 4 + 256 * 16:
            raise ValueError("%s is not a PSF1 font of 8x16 glyphs" % path)
        self.glyphs = [data[4 + 16 * c:4 + 16 * c + 16] for c in range(256)]
        order = list(range(32, 127)) + list(range(256))
        # Whole glyphs; and their top 15 or 8 lines, for a cell under the
        # cursor mark (the underline covers the bottom line, the half block
        # the lower half).
        self.by_lines = {}
        for lines in (16, 15, 8):
            table = {}
            for code in order:
                table.setdefault(self.glyphs[code][:lines], code)
            self.by_lines[lines] = table


class Cell:
    __slots__ = ("code", "fg", "bg", "under_cursor")

    def __init__(self, code, fg, bg, under_cursor=False):
        self.code = code   # None when the pixels are no glyph of the font
        self.fg = fg       # PC colour 0-15, None for a blank cell
        self.bg = bg
        self.under_cursor = under_cursor

    @property
    def char(self):
        return "\ufffd" if self.code is None else cp437_glyph(self.code)

    def describe(self):
        return "%r fg %s bg %s%s" % (self.char, self.fg, self.bg, " (cursor)" if self.under_cursor else "")


class WindowImage:
    """The window's pixels (0xRRGGBB) as xwd gives them, and the picture's
    place in them: scaled by the largest whole multiple, centred."""

    def __init__(self, xwd_bytes, font, area=None):
        """area: (left, top, width, height) of the window within the image,
        for an image of a whole screen (a compositor's output); None when
        the image is the window's own."""
        header = struct.unpack(">25I", xwd_bytes[:100])
        (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order,
         _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line) = header[:13]
        red_mask, green_mask, blue_mask = header[14:17]
        ncolors = header[19]
        if pixmap_format != 2 or bits_per_pixel != 32 or (red_mask, green_mask, blue_mask) != (0xFF0000, 0xFF00, 0xFF):
            raise ValueError("an xwd image of another kind than 32-bit TrueColor")
        if byte_order != 0:
            raise ValueError("an xwd image in MSBFirst order")
        start = header_size + 12 * ncolors
        self.raw = xwd_bytes[start:start + bytes_per_line * height]
        self.words = memoryview(self.raw).cast("I")
        self.stride = bytes_per_line // 4
        self.screen_width, self.screen_height = width, height
        self.origin = (0, 0)
        if area is not None:
            left, top, width, height = area
            self.origin = (left, top)
        self.width, self.height = width, height
        self.font = font
        self.scale = max(1, min(width // PICTURE_WIDTH, height // PICTURE_HEIGHT))
        self.left = (width - PICTURE_WIDTH * self.scale) // 2
        self.top = (height - PICTURE_HEIGHT * self.scale) // 2
        self._cells = {}

    def pixel(self, x, y):
        """The window pixel at (x, y), 0xRRGGBB."""
        return self.words[(y + self.origin[1]) * self.stride + x + self.origin[0]] & 0xFFFFFF

    def picture_pixel(self, x, y):
        """The pixel (x, y) of the 720x400 picture: the first window pixel of
        its block."""
        return self.pixel(self.left + x * self.scale, self.top + y * self.scale)

    def cell(self, row, column):
        key = (row, column)
        if key not in self._cells:
            self._cells[key] = self._decode(row, column)
        return self._cells[key]

    def _decode(self, row, column):
        x0 = (column - 1) * CELL_WIDTH
        y0 = (row - 1) * CELL_HEIGHT
        grid = [[self.picture_pixel(x0 + x, y0 + y) for x in range(8)] for y in range(CELL_HEIGHT)]
        colours = {p for line in grid for p in line}
        if len(colours) == 1:
            (only,) = colours
            return Cell(32, None, RGB_TO_PC.get(only))
        if len(colours) != 2:
            return Cell(None, None, None)
        first, second = sorted(colours)
        for lines, under_cursor in ((16, False), (15, True), (8, True)):
            found = []
            for ink, paper in ((first, second), (second, first)):
                bits = bytes(sum(0x80 >> x for x in range(8) if grid[y][x] == ink) for y in range(lines))
                code = self.font.by_lines[lines].get(bits)
                if code is not None:
                    found.append(Cell(code, RGB_TO_PC.get(ink), RGB_TO_PC.get(paper), under_cursor))
            if found:
                # A glyph whose inverse is a glyph too: the printable one.
                found.sort(key=lambda c: not (32 <= c.code < 127))
                return found[0]
        return Cell(None, None, None)

    # -- reading text ----------------------------------------------------

    def text(self, row, column=1, length=None):
        if length is None:
            length = 81 - column
        return "".join(self.cell(row, column + i).char for i in range(length))

    def at(self, row, column, text):
        return self.text(row, column, len(text)) == text

    def colours(self, row, column, length):
        return [self.cell(row, column + i).fg for i in range(length)]

    def find(self, text):
        for row in range(1, 26):
            i = self.text(row).find(text)
            if i >= 0:
                return row, i + 1
        return None

    def dump(self):
        return "\n".join("%2d|%s|" % (row, self.text(row)) for row in range(1, 26))

    # -- saving ------------------------------------------------------------

    def save_png(self, path):
        """The window's pixels as an 8-bit RGB PNG."""
        bgrx = bytes(self.raw)
        rows = []
        left, top = self.origin
        for y in range(top, top + self.height):
            start = (y * self.stride + left) * 4
            line = bgrx[start:start + self.width * 4]
            rgb = bytearray(self.width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(b"\x00" + bytes(rgb))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
               + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(png)


class GameWindow:
    """The window of a running program, found by its process id."""

    def __init__(self, server, pid, font, timeout=DEFAULT_TIMEOUT):
        self.server = server
        self.env = server.env()
        self.font = font
        self.id = None
        deadline = time.monotonic() + timeout
        while self.id is None and time.monotonic() < deadline:
            found = self.xdotool("search", "--pid", str(pid), check=False).split()
            if found:
                self.id = found[0]
            else:
                time.sleep(POLL_INTERVAL)
        if self.id is None:
            raise AssertionError("no window of process %d appeared" % pid)
        self.xdotool("windowfocus", "--sync", self.id)

    def xdotool(self, *args, check=True):
        done = subprocess.run(["xdotool"] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        if check and done.returncode != 0:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
        return done.stdout.decode()

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def capture(self):
        done = subprocess.run(["xwd", "-id", self.id, "-silent"], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        if done.returncode != 0:
            raise AssertionError("xwd: %s" % done.stderr.decode(errors="replace"))
        return WindowImage(done.stdout, self.font)

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="the window"):
        """The first capture for which predicate holds; fails after timeout."""
        deadline = time.monotonic() + timeout
        image = None
        while time.monotonic() < deadline:
            try:
                image = self.capture()
            except AssertionError:
                image = None  # the window may be going; try again
            if image is not None and predicate(image):
                return image
            time.sleep(POLL_INTERVAL)
        raise AssertionError("timed out waiting for %s; the window showed:\n%s" % (
            what, image.dump() if image is not None else "(nothing)"))


def tools_problem():
    """None when xdotool, xwd and xkill are there, else what is missing."""
    missing = [t for t in ("xdotool", "xwd", "xkill") if not _on_path(t)]
    return ("not installed: %s (tools/install-deps installs them)" % ", ".join(missing)) if missing else None


def _on_path(name):
    return any(os.access(os.path.join(d, name), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))
