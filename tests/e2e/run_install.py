#!/usr/bin/env python3
"""The game installed as a user installs it: `cmake --install` into a
temporary prefix, the installed files, the installed game run from an
unrelated directory in a real terminal (tmux), the manual pages rendered by
man, and the Debian package that CPack makes, checked by lintian and made
twice to the same bytes.

    run_install.py BUILD_DIR CMAKE CPACK [unittest arguments]

BUILD_DIR is a configured and built tree. Exit code 0 when every case
passed, 1 otherwise, 77 when a tool it needs is missing (the suite is
skipped; tools/install-deps installs them all).
"""

import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxdrive  # noqa: E402
from run_e2e import (GAME_CELLS, SOUND_QUESTION, SPACE_PROMPT, TABLE_HEADER, THANK_YOU,  # noqa: E402
                     image_mismatches, load_image, run_suite)

SKIP = 77
WAIT = 20.0
BUILD_DIR = CMAKE = CPACK = None
PREFIX = None  # the installation every case looks at, made once

ICON_SIZES = (16, 32, 48, 64, 128, 256)
# The window's picture of the screen, which the icons shrink.
CELL_WIDTH, CELL_HEIGHT = 9, 16
PICTURE_WIDTH, PICTURE_HEIGHT = 80 * CELL_WIDTH, 25 * CELL_HEIGHT
SHARED = (["share/torva/TITLE.DSC", "share/torva/SCREEN.DSC",
           "share/man/man6/torva.6.gz", "share/man/man1/dscimage.1.gz",
           "share/applications/torva.desktop", "share/pixmaps/torva.png",
           "share/doc/torva/copyright", "share/doc/torva/changelog.gz"]
          + ["share/icons/hicolor/%dx%d/apps/torva.png" % (n, n) for n in ICON_SIZES])
INSTALLED = sorted(["bin/torva", "bin/dscimage"] + SHARED)
# The package keeps its programs in /usr/games, as the games section does.
PACKAGED = sorted(["games/torva", "games/dscimage"] + SHARED)
TOOLS = ("tmux", "man", "groff", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "lintian")


def run(*args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kwargs)


def files_below(root):
    found = []
    for directory, _dirs, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


# -- PNG, read back with the standard library -------------------------------

def read_png(path):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG; fails on
    a damaged chunk."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: no PNG signature" % path)
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError("%s: bad CRC in %r" % (path, kind))
        chunks.append((kind, body))
        at += 12 + length
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise ValueError("%s: chunks out of order" % path)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("%s: not 8-bit RGBA without interlace" % path)
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(row[x * 4:x * 4 + 4]) for x in range(width)])
        previous = row
    return width, height, rows


PC_RGB = tmuxdrive.PC_RGB


def solid_colour(code, attribute):
    """The one colour a whole cell shows, for a full block or a blank."""
    if code == 0xDB:
        return PC_RGB[attribute & 0x0F]
    if code in (0x00, 0x20, 0xFF):
        return PC_RGB[(attribute >> 4) & 0x07]
    return None


# -- the cases ----------------------------------------------------------------

class InstalledFiles(unittest.TestCase):

    def test_the_installed_files(self):
        self.assertEqual(files_below(PREFIX), INSTALLED)
        for program in ("bin/torva", "bin/dscimage"):
            self.assertTrue(os.access(os.path.join(PREFIX, program), os.X_OK), program)
        for picture in ("TITLE.DSC", "SCREEN.DSC"):
            with open(os.path.join(PREFIX, "share/torva", picture), "rb") as f:
                installed = f.read()
            with open(os.path.join(BUILD_DIR, picture), "rb") as f:
                self.assertEqual(installed, f.read(), picture)

    def test_icons_show_the_title_picture(self):
        """Each icon is the title as the window draws it, 720x400 in cells
        of 9x16 pixels, shrunk to its width and centred: the bands above and
        below are transparent, the picture opaque, and every pixel that
        covers only full blocks or blanks of one colour has exactly that
        colour (a full block's 9th column repeats its 8th)."""
        title = load_image(os.path.join(PREFIX, "share/torva/TITLE.DSC"))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                width, height, rows = read_png(
                    os.path.join(PREFIX, "share/icons/hicolor/%dx%d/apps/torva.png" % (size, size)))
                self.assertEqual((width, height), (size, size))
                shown = (PICTURE_HEIGHT * size + PICTURE_WIDTH // 2) // PICTURE_WIDTH
                top = (size - shown) // 2
                for y in range(size):
                    alphas = {rows[y][x][3] for x in range(size)}
                    self.assertEqual(alphas, {255} if top <= y < top + shown else {0}, "row %d" % y)
                step, rise = PICTURE_WIDTH / size, PICTURE_HEIGHT / shown
                checked = 0
                for y in range(shown):
                    first_row = int(y * rise // CELL_HEIGHT)
                    last_row = int(((y + 1) * rise - 1e-9) // CELL_HEIGHT)
                    for x in range(size):
                        first_col = int(x * step // CELL_WIDTH)
                        last_col = int(((x + 1) * step - 1e-9) // CELL_WIDTH)
                        colours = {solid_colour(*title[r * 80 + c])
                                   for r in range(first_row, last_row + 1)
                                   for c in range(first_col, last_col + 1)}
                        if len(colours) != 1 or None in colours:
                            continue
                        (want,) = colours
                        got = rows[top + y][x][:3]
                        self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(got, want)),
                                        "pixel %d,%d: %s, want %s" % (x, top + y, got, want))
                        checked += 1
                self.assertGreater(checked, size * shown // 8, "too few solid pixels to check")
        with open(os.path.join(PREFIX, "share/pixmaps/torva.png"), "rb") as f, \
                open(os.path.join(PREFIX, "share/icons/hicolor/48x48/apps/torva.png"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_desktop_entry(self):
        path = os.path.join(PREFIX, "share/applications/torva.desktop")
        result = run("desktop-file-validate", path)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        self.assertEqual(result.stdout + result.stderr, b"")
        with open(path) as f:
            lines = f.read().splitlines()
        for line in ("Exec=torva --window", "Terminal=false", "Categories=Game;LogicGame;", "Icon=torva"):
            self.assertIn(line, lines)


class ManualPages(unittest.TestCase):

    PAGES = (("share/man/man6/torva.6.gz", "TORVA(6)"), ("share/man/man1/dscimage.1.gz", "DSCIMAGE(1)"))

    def test_pages_render_without_warnings(self):
        for page, heading in self.PAGES:
            path = os.path.join(PREFIX, page)
            with open(path, "rb") as f:
                source = zlib.decompress(f.read(), 16 + zlib.MAX_WBITS)
            for locale in ("C.UTF-8", "C"):
                with self.subTest(page=page, locale=locale):
                    env = dict(os.environ, LC_ALL=locale, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
                    shown = run("man", "--warnings=w", "-l", path, env=env)
                    self.assertEqual(shown.returncode, 0)
                    self.assertEqual(shown.stderr.decode(), "")
                    text = shown.stdout.decode(errors="replace")
                    self.assertTrue(text.startswith(heading), text[:200])
                    self.assertIn("EXIT STATUS", text)
                    for device in ("utf8", "ascii"):
                        typeset = run("groff", "-ww", "-man", "-T" + device, "-z", input=source)
                        self.assertEqual(typeset.stderr.decode(), "", device)


class InstalledGame(unittest.TestCase):
    """The installed game started in a terminal from a directory that holds
    none of its files. Enter turns sound on, so the title stays up for its
    tune; SDL's dummy audio driver stands in for a sound device."""

    def play_through(self, program, directory, title, playfield):
        """Starts the program by its name, found on PATH, and plays one
        game to the orderly end."""
        path = "%s:%s" % (os.path.dirname(program), os.environ.get("PATH", "/usr/bin:/bin"))
        term = tmuxdrive.Terminal(directory, env={"SDL_AUDIODRIVER": "dummy", "PATH": path})
        self.addCleanup(term.close)
        term.type_line("%s; echo $? > .exit" % shlex.quote(os.path.basename(program)))
        term.wait_for(lambda s: s.at(4, 1, SOUND_QUESTION), WAIT, "the sound question")
        term.type_line("")
        term.wait_for(lambda s: not image_mismatches(s, title), WAIT, "the title picture")
        s = term.wait_for(lambda s: (s.cursor_row, s.cursor_column) == (9, 37) and s.at(17, 33, "[1]")
                          and s.at(14, 31, "-1 WILL QUIT"), WAIT, "the guess prompt")
        wrong = image_mismatches(s, playfield, GAME_CELLS)
        self.assertFalse(wrong, "the playfield differs:\n  " + "\n  ".join(wrong[:12]) + "\n" + s.dump())
        term.type_line("-1")
        term.wait_for(lambda s: s.at(3, 20, TABLE_HEADER) and s.at(23, 26, SPACE_PROMPT), WAIT, "the table")
        term.send_keys("Space")
        term.wait_for(lambda s: s.at(15, 6, THANK_YOU), WAIT, "the closing notice")
        self.assertEqual(term.wait_for_file(".exit", WAIT, "the program's end"), "0")

    def empty_directory(self):
        directory = tempfile.mkdtemp(prefix="torva-elsewhere-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory

    def test_runs_from_any_directory(self):
        relocated = os.path.join(self.empty_directory(), "moved")
        shutil.copytree(PREFIX, relocated, symlinks=True)
        for name, program, pictures in [
                ("installed", os.path.join(PREFIX, "bin/torva"), os.path.join(PREFIX, "share/torva")),
                ("relocated prefix", os.path.join(relocated, "bin/torva"), os.path.join(relocated, "share/torva")),
                ("build directory", os.path.join(BUILD_DIR, "torva"), BUILD_DIR)]:
            with self.subTest(name):
                self.play_through(program, self.empty_directory(),
                                  load_image(os.path.join(pictures, "TITLE.DSC")),
                                  load_image(os.path.join(pictures, "SCREEN.DSC")))

    def test_a_title_in_the_current_directory_wins(self):
        directory = self.empty_directory()
        own = bytes([0xFD, 0x00, 0xB8, 0x00, 0x00, 0xA0, 0x0F]) + bytes([ord("Z"), 0x1E]) * 2000
        with open(os.path.join(directory, "title.dsc"), "wb") as f:
            f.write(own)
        self.play_through(os.path.join(PREFIX, "bin/torva"), directory,
                          load_image(os.path.join(directory, "title.dsc")),
                          load_image(os.path.join(PREFIX, "share/torva/SCREEN.DSC")))


def make_package(out):
    """Runs CPack into `out` as a builder would, with no SOURCE_DATE_EPOCH of
    its own; the path of the one .deb it made."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    made = run(CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out, env=env)
    if made.returncode != 0:
        raise AssertionError("cpack failed:\n" + made.stdout.decode() + made.stderr.decode())
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    if len(debs) != 1:
        raise AssertionError("expected one .deb, found %s" % debs)
    return os.path.join(out, debs[0])


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise AssertionError("%s is not in the cache of %s" % (name, build))


def source_file(*parts):
    return os.path.join(cache_value(BUILD_DIR, "torva_SOURCE_DIR"), *parts)


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="torva-deb-")
        try:
            cls.deb = make_package(cls.out)
        except AssertionError:
            shutil.rmtree(cls.out, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, True)

    def member(self, path):
        """The bytes of one file of the package."""
        listed = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], stdout=subprocess.PIPE, check=True)
        shown = subprocess.run(["tar", "-xOf", "-", "./usr/" + path], input=listed.stdout,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(shown.returncode, 0, shown.stderr.decode())
        return shown.stdout

    def field(self, name):
        result = run("dpkg-deb", "-f", self.deb, name)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout.decode().strip()

    def test_contents(self):
        listed = run("dpkg-deb", "-c", self.deb)
        self.assertEqual(listed.returncode, 0, listed.stderr.decode())
        files = sorted(line.split()[-1][len("./usr/"):] for line in listed.stdout.decode().splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, PACKAGED)
        # The copyright as written, the changelog compressed without a
        # time stamp.
        with open(source_file("dist", "copyright"), "rb") as f:
            self.assertEqual(self.member("share/doc/torva/copyright"), f.read())
        packed = self.member("share/doc/torva/changelog.gz")
        self.assertEqual(packed[4:8], b"\0\0\0\0", "the gzip header holds a time")
        with open(source_file("dist", "changelog"), "rb") as f:
            self.assertEqual(zlib.decompress(packed, 16 + zlib.MAX_WBITS), f.read())

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "torva")
        self.assertEqual(self.field("Section"), "games")
        recommends = [p.strip() for p in self.field("Recommends").split(",")]
        self.assertIn("libsdl2-2.0-0", recommends)
        self.assertIn("libpulse0", recommends)
        self.assertIn("console-data", recommends)
        # dpkg-shlibdeps found the C library among the program's dependencies.
        depends = [p.strip().split()[0] for p in self.field("Depends").split(",")]
        self.assertIn("libc6", depends)
        # Sound and the window load libpulse and SDL only when asked for: the
        # package must install, and the game play silently, without them.
        self.assertNotIn("libsdl2-2.0-0", depends)
        self.assertNotIn("libpulse0", depends)
        self.assertTrue(self.field("Description").startswith("number-guessing game"))
        self.assertEqual(self.field("Maintainer"), cache_value(BUILD_DIR, "TORVA_MAINTAINER"))
        # The version is that of the changelog's latest entry.
        with open(source_file("dist", "changelog")) as f:
            top = f.readline()
        self.assertEqual(top.split()[:2], ["torva", "(%s)" % self.field("Version")])

    def test_lintian_finds_no_error_and_no_warning(self):
        """Its informational tags are printed: the hardening of the
        compiler's flags is the build's, not the package's."""
        checked = run("lintian", "--no-cfg", "--display-info", self.deb)
        tags = checked.stdout.decode().splitlines()
        for tag in tags:
            print("lintian: " + tag)
        self.assertEqual([t for t in tags if t[:2] in ("E:", "W:")], [], checked.stderr.decode())
        self.assertEqual(checked.returncode, 0, checked.stderr.decode())

    def test_packaging_again_gives_the_same_bytes(self):
        """Every file carries the date of the changelog's latest entry, not
        the moment of packaging, so a second packaging gives the same .deb."""
        again = tempfile.mkdtemp(prefix="torva-deb-again-")
        self.addCleanup(shutil.rmtree, again, True)
        with open(self.deb, "rb") as first, open(make_package(again), "rb") as second:
            self.assertTrue(first.read() == second.read(), "the two packages differ")
        with open(source_file("dist", "changelog")) as f:
            dated = [line for line in f if line.startswith(" -- ")][0].split(">  ", 1)[1].strip()
        listed = run("dpkg-deb", "-c", self.deb).stdout.decode().splitlines()
        expected = run("date", "-u", "-d", dated, "+%Y-%m-%d %H:%M").stdout.decode().strip()
        self.assertTrue(listed)
        for line in listed:
            self.assertEqual(" ".join(line.split()[3:5]), expected, line)

    def test_the_maintainer_is_the_projects_not_the_builders(self):
        """A builder's own git identity does not reach the package: a fresh
        configuration under another identity gives the same maintainer."""
        work = tempfile.mkdtemp(prefix="torva-configure-")
        self.addCleanup(shutil.rmtree, work, True)
        identity = os.path.join(work, "gitconfig")
        with open(identity, "w") as f:
            f.write("[user]\n\tname = Some Builder\n\temail = builder@example.org\n")
        env = dict(os.environ, GIT_CONFIG_GLOBAL=identity, HOME=work)
        tree = os.path.join(work, "build")
        configured = run(CMAKE, "-S", cache_value(BUILD_DIR, "torva_SOURCE_DIR"), "-B", tree,
                         "-DTORVA_TESTS=OFF", "-DTORVA_BENCHMARKS=OFF", env=env)
        self.assertEqual(configured.returncode, 0, configured.stderr.decode())
        with open(os.path.join(tree, "CPackConfig.cmake")) as f:
            config = f.read()
        for trace in ("Some Builder", "builder@example.org"):
            self.assertFalse(trace in config, "the builder's identity %r is in CPackConfig.cmake" % trace)
        self.assertEqual(cache_value(tree, "TORVA_MAINTAINER"), "torva maintainers <maintainers@torva.invalid>")


def main(argv):
    global BUILD_DIR, CMAKE, CPACK, PREFIX
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    BUILD_DIR, CMAKE, CPACK = os.path.abspath(argv[1]), argv[2], argv[3]
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("not found: %s: installation suite skipped" % ", ".join(missing))
        return SKIP
    PREFIX = tempfile.mkdtemp(prefix="torva-prefix-")
    try:
        installed = run(CMAKE, "--install", BUILD_DIR, "--prefix", PREFIX)
        if installed.returncode != 0:
            print("cmake --install failed:\n" + installed.stdout.decode() + installed.stderr.decode())
            return 1
        return run_suite(__name__, [argv[0]] + argv[4:])
    finally:
        shutil.rmtree(PREFIX, True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
