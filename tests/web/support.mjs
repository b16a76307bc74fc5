// What the page's tests share: a static server for the page's folder on a
// free port of 127.0.0.1, Debian's Chromium through playwright-core, the
// screen read back from the canvas cell by cell against the PC font's own
// glyphs, and a private PulseAudio whose null sink records what the page
// plays.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { after, before } from 'node:test';

import { chromium } from 'playwright-core';

export const FONT = '/usr/share/consolefonts/default8x16.psf.gz';
export const WAIT = 20000;

// The folder of the built page: TORVA_WEB_DIR, else build-web/web of the
// source tree.
export const WEB_DIR = process.env.TORVA_WEB_DIR ||
  path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../build-web/web');

export const SOUND_QUESTION = 'Do You Want Sound?(Y/n)';
export const PLAYFIELD = '-1 WILL QUIT';
export const PLAY_AGAIN = 'Play Again(y/n):';
export const TABLE_HEADER = 'GAME #  |  # OF GUESSES  |  WON  |  LOST';
export const NOTICE_END = 'Thank you for your support!';
export const KEY_PROMPT = 'Hit any key to return to system';
export const LIGHT_RED = 12;
export const LIGHT_CYAN = 11;

// ------------------------------------------------------------ the server

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm' };

// Serves `dir` on a free port, each name of `without` answered as missing;
// `served` counts the bytes of each response.
export async function serve(dir, { without = [] } = {}) {
  const served = [];
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/$/, '/index.html');
    const file = path.join(dir, path.normalize(name));
    if (without.includes(name) || !file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const body = fs.readFileSync(file);
    served.push({ name, bytes: body.length });
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, served, close: () => server.close() };
}

// A free port of 127.0.0.1, for a server of another program.
export async function freePort() {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// ------------------------------------------------------------ the browser

export function findChromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}

// Why the tests cannot run on this machine, or null.
export function missing() {
  if (!findChromium()) return 'no chromium on PATH';
  if (!fs.existsSync(FONT)) return 'no PC font at ' + FONT;
  if (!fs.existsSync(path.join(WEB_DIR, 'index.html'))) return 'no built page in ' + WEB_DIR;
  return null;
}

// Headless Chromium; with `pulseServer` its sound goes there (Playwright's
// --mute-audio dropped).
export async function launch({ pulseServer } = {}) {
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const env = { ...process.env };
  const options = { executablePath: findChromium(), args, env };
  if (pulseServer) {
    env.PULSE_SERVER = pulseServer;
    options.ignoreDefaultArgs = ['--mute-audio'];
  }
  return chromium.launch(options);
}

// ------------------------------------------------------------ the screen

// The font's 256 glyphs, 16 bytes each.
export function fontGlyphs() {
  const data = zlib.gunzipSync(fs.readFileSync(FONT));
  if (data[0] !== 0x36 || data[1] !== 0x04 || data[3] !== 16) throw new Error(FONT + ' is not an 8x16 PSF1 font');
  return Array.from(data.subarray(4, 4 + 256 * 16));
}

const GLYPHS = fs.existsSync(FONT) ? fontGlyphs() : [];

// Runs in the page: every cell of the picture on the canvas as its code
// and colours, the picture found where the display puts it (the largest
// whole scale, centred). Codes 32 to 126 win where glyphs are alike. With
// `snapshot`, the canvas as watchCanvas copied it then.
function decodeCanvas({ glyphs, palette, snapshot = null }) {
  const canvas = document.getElementById('screen');
  const image = snapshot === null
    ? canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
    : window.torvaCanvasWatch.snapshots[snapshot];
  const { width, height, data } = image;
  const scale = Math.max(1, Math.min(Math.floor(width / 720), Math.floor(height / 400)));
  const left = Math.floor((width - 720 * scale) / 2);
  const top = Math.floor((height - 400 * scale) / 2);
  const colourOf = new Map(palette.map((rgb, i) => [rgb, i]));
  const order = [];
  for (let c = 32; c < 127; c++) order.push(c);
  for (let c = 0; c < 256; c++) order.push(c);
  const tables = {};
  for (const lines of [16, 15, 8]) {
    const table = new Map();
    for (const code of order) {
      const key = glyphs.slice(code * 16, code * 16 + lines).join(',');
      if (!table.has(key)) table.set(key, code);
    }
    tables[lines] = table;
  }
  const pixel = (x, y) => {
    const at = ((top + y * scale) * width + left + x * scale) * 4;
    return (data[at] << 16) | (data[at + 1] << 8) | data[at + 2];
  };
  const rows = [];
  for (let row = 0; row < 25; row++) {
    const cells = [];
    for (let column = 0; column < 80; column++) {
      const grid = [];
      const colours = new Set();
      for (let y = 0; y < 16; y++) {
        const line = [];
        for (let x = 0; x < 8; x++) {
          const p = pixel(column * 9 + x, row * 16 + y);
          line.push(p);
          colours.add(p);
        }
        grid.push(line);
      }
      let cell = { code: null, fg: null, bg: null };
      if (colours.size === 1) {
        cell = { code: 32, fg: null, bg: colourOf.get([...colours][0]) ?? null };
      } else if (colours.size === 2) {
        const [a, b] = [...colours].sort((p, q) => p - q);
        search: for (const lines of [16, 15, 8]) {
          const found = [];
          for (const [ink, paper] of [[a, b], [b, a]]) {
            const bits = grid.slice(0, lines).map((line) => line.reduce((v, p, x) => (p === ink ? v | (0x80 >> x) : v), 0));
            const code = tables[lines].get(bits.join(','));
            if (code !== undefined) found.push({ code, fg: colourOf.get(ink) ?? null, bg: colourOf.get(paper) ?? null });
          }
          if (found.length) {
            found.sort((p, q) => Number(!(p.code >= 32 && p.code < 127)) - Number(!(q.code >= 32 && q.code < 127)));
            cell = found[0];
            break search;
          }
        }
      }
      cells.push(cell);
    }
    rows.push(cells);
  }
  return { rows, width, height, scale, left, top };
}

const PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF];

export class Screen {
  constructor(decoded) {
    Object.assign(this, decoded);
  }
  cell(row, column) {
    return this.rows[row - 1][column - 1];
  }
  // Row `row` from `column` on, ASCII as itself, other codes as '\u00b7',
  // what is no glyph as '\ufffd'.
  text(row, column = 1, length = 81 - column) {
    let out = '';
    for (let i = 0; i < length; i++) {
      const { code } = this.cell(row, column + i);
      out += code === null ? '\ufffd' : code === 0 || code === 255 ? ' ' : code >= 32 && code < 127 ? String.fromCharCode(code) : '\u00b7';
    }
    return out;
  }
  at(row, column, text) {
    return this.text(row, column, text.length) === text;
  }
  colours(row, column, length) {
    return Array.from({ length }, (_, i) => this.cell(row, column + i).fg);
  }
  find(text) {
    for (let row = 1; row <= 25; row++) {
      const i = this.text(row).indexOf(text);
      if (i >= 0) return [row, i + 1];
    }
    return null;
  }
  dump() {
    return Array.from({ length: 25 }, (_, i) => String(i + 1).padStart(2) + '|' + this.text(i + 1) + '|').join('\n');
  }
}

export async function readScreen(page) {
  return new Screen(await page.evaluate(decodeCanvas, { glyphs: GLYPHS, palette: PALETTE }));
}

// The screen in a copy that watchCanvas made, read with the palette
// inverted when `inverted` (the bell's flash).
export async function readSnapshot(page, index, { inverted = false } = {}) {
  const palette = inverted ? PALETTE.map((rgb) => rgb ^ 0xFFFFFF) : PALETTE;
  return new Screen(await page.evaluate(decodeCanvas, { glyphs: GLYPHS, palette, snapshot: index }));
}

// An init script (openPage's `init`): the page's timers and its canvas
// watched from outside the page's own code. Each timer that fires and each
// picture put on a canvas is noted with its performance.now(), a picture
// with its rectangle; while `copying` is set, a copy of the whole canvas is
// kept after each picture.
export function watchCanvas() {
  const watch = (window.torvaCanvasWatch = { fires: [], puts: [], snapshots: [], copying: false });
  const setTimeout = window.setTimeout;
  window.setTimeout = function (handler, ...rest) {
    return setTimeout.call(this, function (...args) {
      watch.fires.push(performance.now());
      return handler.apply(this, args);
    }, ...rest);
  };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, dx, dy, x = 0, y = 0, w = image.width, h = image.height) {
    put.call(this, image, dx, dy, x, y, w, h);
    watch.puts.push({ at: performance.now(), x, y, w, h });
    if (watch.copying) watch.snapshots.push(this.getImageData(0, 0, this.canvas.width, this.canvas.height));
  };
}

// Reads the screen until `predicate` holds; fails with the last screen.
export async function waitFor(page, predicate, what, timeout = WAIT) {
  const deadline = Date.now() + timeout;
  let screen;
  for (;;) {
    screen = await readScreen(page);
    if (predicate(screen)) return screen;
    if (Date.now() > deadline) throw new Error(`${what} did not show:\n${screen.dump()}`);
    await page.waitForTimeout(40);
  }
}

// The page's own account of its runs (window.torvaWatch).
export function watch(page) {
  return page.evaluate(() => ({ ...window.torvaWatch }));
}

export async function waitForStatus(page, timeout = WAIT) {
  await page.waitForFunction(() => window.torvaWatch.status !== null, null, { timeout });
  return watch(page);
}

// Opens the page in a fresh context of `browser`; `init` runs in the page
// before its own scripts.
export async function openPage(browser, url, { viewport = { width: 1000, height: 600 }, deviceScaleFactor = 1, isMobile = false, hasTouch = false, init = null } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor, isMobile, hasTouch });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  return { page, context, errors };
}

// Plays one game to its win by halving: each guess's hint read back from
// the screen, HIGH or LOW in light red; `wrong` guesses have been made
// already. Returns the hints seen.
export async function winByHalving(page, wrong = 0) {
  let low = 1;
  let high = 100;
  const hints = [];
  for (; wrong < 9; wrong++) {
    const guess = Math.floor((low + high) / 2);
    await page.keyboard.type(String(guess));
    await page.keyboard.press('Enter');
    const screen = await waitFor(page, (s) => s.find('YOU GOT IT!') || s.at(17, 56, `[${wrong + 1}]`),
      `the answer to ${guess}`);
    if (screen.find('YOU GOT IT!')) return { hints, screen };
    const hint = screen.at(11, 39, 'HIGH') ? 'HIGH' : screen.at(11, 39, 'LOW ') ? 'LOW' : null;
    if (!hint) throw new Error('no hint for ' + guess + ':\n' + screen.dump());
    hints.push({ hint, colours: screen.colours(11, 39, hint.length) });
    if (hint === 'HIGH') high = guess - 1;
    else low = guess + 1;
  }
  throw new Error('halving did not win');
}

// ------------------------------------------------------------ the sound

// A private PulseAudio: its own runtime directory and socket, one null sink
// at 44100 Hz float32 mono, and parec recording that sink's monitor into a
// file from the start. Chromium's audio context takes the server's default
// rate, 44100 Hz, so nothing is resampled on the way.
export class SoundServer {
  static RATE = 44100;

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'torva-web-pulse-'));
    const socket = path.join(this.dir, 'native');
    this.address = 'unix:' + socket;
    const env = { ...process.env, PULSE_RUNTIME_PATH: this.dir, PULSE_STATE_PATH: this.dir, HOME: this.dir,
      XDG_RUNTIME_DIR: this.dir, PULSE_SERVER: this.address };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    this.env = env;
    this.server = spawn('pulseaudio', ['-n', '--daemonize=no', '--use-pid-file=no', '--system=false',
      '--exit-idle-time=-1', '--no-cpu-limit', '--realtime=no', '--high-priority=no', '--log-target=stderr',
      '--log-level=error', '--load=module-native-protocol-unix auth-anonymous=1 socket=' + socket,
      '--load=module-null-sink sink_name=torva rate=44100 format=float32le channels=1',
      '--load=module-always-sink'], { env, stdio: 'ignore' });
    const deadline = Date.now() + 10000;
    while (spawnSync('pactl', ['info'], { env }).status !== 0) {
      if (Date.now() > deadline || this.server.exitCode !== null) throw new Error('pulseaudio did not start');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    spawnSync('pactl', ['set-default-sink', 'torva'], { env });
    this.file = path.join(this.dir, 'recording.raw');
    this.recorder = spawn('sh', ['-c', 'exec parec --device=torva.monitor --format=float32le --rate=44100 ' +
      '--channels=1 --raw --latency-msec=10 > "$0"', this.file], { env, stdio: 'ignore' });
  }

  // The samples recorded so far.
  samples() {
    const bytes = fs.readFileSync(this.file);
    return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
  }

  stop() {
    for (const child of [this.recorder, this.server]) if (child && child.exitCode === null) child.kill('SIGTERM');
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

export function pulseProblem() {
  for (const tool of ['pulseaudio', 'parec', 'pactl']) {
    if (spawnSync('sh', ['-c', 'command -v ' + tool]).status !== 0) return 'no ' + tool;
  }
  return null;
}

// The loud stretches of a recording of the speaker (amplitude 0.25): the
// first and last sample at or above 0.3 of it, split where it stays quiet
// longer than any half cycle, and the pitch from the upward zero crossings.
export function soundStretches(y, rate = SoundServer.RATE) {
  const loud = 0.3 * 0.25;
  const silence = 500;
  const out = [];
  let quiet = silence + 1;
  for (let i = 0; i < y.length; i++) {
    const isLoud = Math.abs(y[i]) >= loud;
    if (isLoud && quiet > silence) out.push({ first: i, last: i, pitch: 0 });
    quiet = isLoud ? 0 : quiet + 1;
    if (isLoud) out[out.length - 1].last = i;
  }
  for (const s of out) {
    let count = 0;
    let first = 0;
    let last = 0;
    for (let i = s.first + 1; i <= s.last; i++) {
      if (y[i - 1] < 0 && y[i] >= 0) {
        const at = i - 1 + y[i - 1] / (y[i - 1] - y[i]);
        if (count === 0) first = at;
        last = at;
        count++;
      }
    }
    s.pitch = count > 1 ? ((count - 1) * rate) / (last - first) : 0;
  }
  return out;
}

// The sample, from the start of a run, at which its step `step` begins.
export function sampleOfStep(step, rate = SoundServer.RATE) {
  return Math.floor((step * 2048 * rate * 2 + 1193180) / (2 * 1193180));
}

export function speakerPitch(frequency) {
  return 1193180 / Math.floor(1193180 / frequency);
}

// The page served and a browser started before the tests of the suite that
// calls this, both stopped after them; the returned object holds `server`
// and `browser` once the suite runs.
export function servedPage() {
  const served = {};
  before(async () => {
    served.server = await serve(WEB_DIR);
    served.browser = await launch();
  });
  after(async () => {
    await served.browser?.close();
    served.server?.close();
  });
  return served;
}
